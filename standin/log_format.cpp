/*
 * Turns calls into one-line JSON records and reads them back. To write, Begin leaves room for a
 * checksum, the members follow, and Seal fills the sum in and ends the line. To read, ReadLog
 * feeds pieces to a Reader, which joins them into lines and checks each sum; FlatSax then collects
 * the members in a Flat, and Decode makes of them the Record that the handler gets. A record is
 * known by the byte offset where its line starts, and that is how entries and fields name their
 * parent. A Reader keeps its place between pieces, so they must come in order, with Finish last.
 */
#include "standin/log_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/utf.h"

namespace quenlow::standin::logfmt {
namespace {

using gw::CallKind;
using gw::WireArg;

constexpr std::string_view kSumOpen = "{\"s\":\"";
constexpr std::string_view kSumClose = "\",";
constexpr size_t kSumDigits = 8;
// 6 + 8 + 2 = 16 bytes stand before the summed part, which runs from byte 16 through the closing
// brace.
constexpr size_t kPrefix = kSumOpen.size() + kSumDigits + kSumClose.size();
// How every record began before keys were one letter.
constexpr std::string_view kEarlierOpen = "{\"sum\":\"";

void AppendString(std::string& out, std::u16string_view s) {
  // Kept between calls so that its capacity is reused and not every string allocates.
  static thread_local std::string utf8;
  utf8.clear();
  utf::AppendUtf8(utf8, s);
  json_text::AppendQuoted(out, utf8);
}

// Opens a record with room for its sum, filled in by Seal. `head` is
// what follows the sum, e.g. "\"k\":\"b\"".
size_t Begin(std::string& out, std::string_view head) {
  const size_t start = out.size();
  out += kSumOpen;
  out.append(kSumDigits, '0');
  out += kSumClose;
  out += head;
  // An offset and not a pointer, as the buffer may move while the record grows and may already
  // hold earlier records.
  return start;
}

// The sum leaves out the line feed, which Reader also strips before it checks. Digits are filled
// from the last to the first, four bits each, so a sum of 0x1234 becomes "00001234".
void Seal(std::string& out, size_t start) {
  out.push_back('}');
  uint32_t sum = Checksum(std::string_view(out).substr(start + kPrefix));
  // Taken only after the brace is added, since that may move the buffer.
  char* hex = out.data() + start + kSumOpen.size();
  for (size_t i = kSumDigits; i-- > 0; sum >>= 4) hex[i] = ascii::kHexDigits[sum & 15];
  out.push_back('\n');
}

// Digits are made lowest first, from the back of the buffer. The largest 64-bit value has exactly
// 20 of them, and the do loop runs once even for 0, which gives "0".
void AppendNumber(std::string& out, uint64_t n) {
  char digits[20];
  size_t i = sizeof digits;
  do {
    digits[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  out.append(digits + i, sizeof digits - i);
}

void AppendNumber(std::string& out, int32_t n) {
  if (n < 0) out.push_back('-');
  // Widened before it is negated: the magnitude of INT32_MIN, 2147483648, does not fit in 32 bits.
  AppendNumber(out, n < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(n))
                          : static_cast<uint64_t>(n));
}

// What every record has after its kind (and parent): member, read flag,
// outcome other than ok, description, arguments.
void AppendCallTail(std::string& out, const CallRecord& call, bool with_read) {
  out += ",\"m\":";
  AppendString(out, call.member);
  // A record of something stored never gets "g", as DecodeAdded would refuse it as an extra
  // member.
  if (with_read && call.kind == CallKind::kRead) out += ",\"g\":1";
  // Ok is left out to keep records short; a missing "o" is read back as ok.
  if (call.outcome != CallOutcome::kOk) {
    out += ",\"o\":\"";
    out += OutcomeName(call.outcome);
    out.push_back('"');
  }
  // Written for kFailed and no other outcome, even when the text is empty, because Decode refuses
  // one without the other.
  if (call.outcome == CallOutcome::kFailed) {
    out += ",\"d\":";
    json_text::AppendQuoted(out, call.description);
  }
  if (call.args.empty()) return;
  out += ",\"a\":[";
  const char* sep = "";
  for (const WireArg& arg : call.args) {
    out += sep;
    sep = ",";
    // The three shapes let the reader tell the argument types apart: a string, the number 5 and a
    // by-reference string give ["x",5,{"r":"y"}].
    switch (arg.type) {
      case WireArg::Type::kInt:
        AppendNumber(out, arg.number);
        break;
      case WireArg::Type::kStringRef:
        out += "{\"r\":";
        AppendString(out, arg.text);
        out.push_back('}');
        break;
      default:
        AppendString(out, arg.text);
    }
  }
  out.push_back(']');
}

// `parent` is null for a book, which has none. An entry in the book whose record starts at byte
// 120 begins, after its sum, "k":"e","p":120,"m":"Add".
void AppendAdded(std::string& out, std::string_view head, const uint64_t* parent,
                 const CallRecord& call) {
  const size_t start = Begin(out, head);
  if (parent) {
    out += ",\"p\":";
    AppendNumber(out, *parent);
  }
  AppendCallTail(out, call, false);
  Seal(out, start);
}

// Goes by OutcomeName, so both directions share one spelling. An outcome missing from this list
// could be written but not read back. *code is left alone when nothing matches.
bool OutcomeCode(std::string_view name, CallOutcome* code) {
  for (CallOutcome c : {CallOutcome::kOk, CallOutcome::kEmpty, CallOutcome::kFailed,
                        CallOutcome::kUnknown, CallOutcome::kBusy}) {
    if (OutcomeName(c) == name) {
      *code = c;
      return true;
    }
  }
  return false;
}

using Json = nlohmann::json;

// One record's members as nlohmann's event parser hands them over, without
// building a document: loading a large store is mostly this.
struct Flat {
  // Only the field that goes with `type` means anything. Nulls, floats and nested values are
  // kOther, which no member accepts except "a", whose list is marked by its text.
  struct Value {
    enum class Type { kString, kUnsigned, kInteger, kBool, kOther } type = Type::kOther;
    std::string text;
    uint64_t unsigned_number = 0;
    int64_t integer = 0;
    bool flag = false;
  };
  bool object = false;  // the line is one JSON object
  // Repeated keys are kept, so that Members can notice them by counting; Find returns the first.
  std::vector<std::pair<std::string, Value>> members;
  std::vector<JournalRecord::Arg> args;
  bool args_ok = true;  // every argument a string, a 32-bit integer or {"ref": string}

  Value* Find(std::string_view key) {
    for (auto& m : members) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }
  const Value* Find(std::string_view key) const { return const_cast<Flat*>(this)->Find(key); }
  // Lets one Flat serve line after line while its vectors keep their capacity.
  void Clear() {
    object = false;
    members.clear();
    args.clear();
    args_ok = true;
  }
};

// Goes by depth: 1 is the record itself, 2 its argument list or another nested value, 3 a
// by-reference argument inside the list. A wrong shape does not stop the parse; it clears args_ok
// or leaves a kOther member, so that Decode can refuse the record with a reason. Only a syntax
// error ends it early.
class FlatSax final : public nlohmann::json_sax<Json> {
 public:
  explicit FlatSax(Flat* flat) : flat_(flat) {}
  std::string error;

  bool null() override { return Scalar({}); }
  bool boolean(bool b) override {
    Flat::Value v;
    v.type = Flat::Value::Type::kBool;
    v.flag = b;
    return Scalar(std::move(v));
  }
  bool number_integer(number_integer_t n) override {
    Flat::Value v;
    v.type = Flat::Value::Type::kInteger;
    v.integer = n;
    return Scalar(std::move(v));
  }
  bool number_unsigned(number_unsigned_t n) override {
    Flat::Value v;
    v.type = Flat::Value::Type::kUnsigned;
    v.unsigned_number = n;
    return Scalar(std::move(v));
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar({}); }
  bool string(string_t& text) override {
    Flat::Value v;
    v.type = Flat::Value::Type::kString;
    v.text = std::move(text);
    return Scalar(std::move(v));
  }
  bool binary(binary_t&) override { return Scalar({}); }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 1) {
      flat_->object = true;
    } else if (depth_ == 2) {
      // The contents of a nested object are dropped, but its key still counts as a member.
      Member({});
    } else if (depth_ == 3 && in_args_) {
      ref_ = {};
      ref_keys_ = 0;
    } else if (in_args_) {
      flat_->args_ok = false;
    }
    return true;
  }
  bool end_object() override {
    if (depth_ == 3 && in_args_) {
      // Exactly one key, "r", with a string: {"r":"x"} is taken, while {} with no key and
      // {"r":"x","r":"y"} with two are not.
      if (ref_keys_ == 1 && ref_.type == Flat::Value::Type::kString) {
        flat_->args.push_back({'r', std::move(ref_.text)});
      } else {
        flat_->args_ok = false;
      }
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 2) {
      // A second "a" is recorded as an ordinary member, so its items do not join the first list's,
      // and the repeated key then makes Members refuse the record.
      if (key_ == "a" && !seen_args_) {
        seen_args_ = in_args_ = true;
        flat_->members.emplace_back(key_, Flat::Value{});
        flat_->members.back().second.type = Flat::Value::Type::kOther;
        flat_->members.back().second.text = "[";  // a list, told apart from other values
      } else {
        Member({});
      }
    } else if (in_args_) {
      flat_->args_ok = false;
    }
    return true;
  }
  bool end_array() override {
    // Only the list itself closes at depth 2; an array nested in it closes deeper and must not end
    // the arguments.
    if (depth_ == 2) in_args_ = false;
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1) {
      key_ = std::move(key);
    } else if (depth_ == 3 && in_args_) {
      ++ref_keys_;
      ref_key_ok_ = key == "r";
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  bool Scalar(Flat::Value v) {
    if (depth_ == 0) return true;  // not an object: told by Decode
    if (depth_ == 1) {
      Member(std::move(v));
    } else if (depth_ == 2 && in_args_) {
      if (v.type == Flat::Value::Type::kString) {
        flat_->args.push_back({'s', std::move(v.text)});
      } else if ((v.type == Flat::Value::Type::kUnsigned && v.unsigned_number <= INT32_MAX) ||
                 (v.type == Flat::Value::Type::kInteger && v.integer >= INT32_MIN &&
                  v.integer <= INT32_MAX)) {
        // The parser reports numbers from 0 up as unsigned and negative ones as signed, hence the
        // two range checks: 2147483647 passes, 2147483648 clears args_ok. The value is kept as
        // decimal text.
        flat_->args.push_back(
            {'i', v.type == Flat::Value::Type::kUnsigned ? std::to_string(v.unsigned_number)
                                                        : std::to_string(v.integer)});
      } else {
        flat_->args_ok = false;
      }
    } else if (depth_ == 3 && in_args_) {
      if (ref_key_ok_) ref_ = std::move(v);
      else flat_->args_ok = false;
    }
    return true;
  }
  void Member(Flat::Value v) { flat_->members.emplace_back(key_, std::move(v)); }

  Flat* flat_;
  int depth_ = 0;
  std::string key_;
  bool in_args_ = false, seen_args_ = false;
  Flat::Value ref_;
  int ref_keys_ = 0;
  bool ref_key_ok_ = false;
};

// Moves the text out, so each member can be fetched once. A missing key and a value of another
// type give the same message.
bool GetString(Flat& j, const char* key, std::string* out, std::string* why) {
  Flat::Value* v = j.Find(key);
  if (!v || v->type != Flat::Value::Type::kString) {
    *why = std::string("its \"") + key + "\" is not a string";
    return false;
  }
  *out = std::move(v->text);
  return true;
}

// The members a record has beside "s" and "k": `required` and any of
// `optional`, nothing else and none twice.
bool Members(const Flat& j, std::string_view required, std::string_view optional,
             std::string* why) {
  // Starts at 2 for "s" and "k". A book record with "m" and "a" comes to 4; a fifth member passes
  // only if it is an "o", and a key given twice also makes the count differ.
  size_t known = 2;
  for (char key : required) {
    if (!j.Find(std::string_view(&key, 1))) {
      *why = std::string("it lacks its \"") + key + "\"";
      return false;
    }
    ++known;
  }
  for (char key : optional) known += j.Find(std::string_view(&key, 1)) ? 1 : 0;
  if (j.members.size() != known) {
    *why = "it has other members than a record of its kind";
    return false;
  }
  return true;
}

bool IsText(const JournalRecord::Arg& arg) { return arg.type == 's' || arg.type == 'r'; }

// A record of a call that stored something: its arguments are what it
// stored, in the shape the call takes.
bool DecodeAdded(Flat& j, Record* r, std::string* why) {
  JournalRecord& c = r->call;
  const bool book = r->kind == Record::Kind::kBook;
  if (!Members(j, book ? "ma" : "pma", "o", why) || !GetString(j, "m", &c.member, why)) {
    return false;
  }
  // Reader uses the same Record for line after line, so what the previous one left must be
  // overwritten even where this line says nothing.
  c.read = false;
  c.outcome = CallOutcome::kOk;
  c.description.clear();
  // Only "empty" may be spelled out here: ok is shown by leaving "o" out, and the other outcomes
  // do not belong to a call that stored something.
  if (const Flat::Value* outcome = j.Find("o")) {
    if (outcome->type != Flat::Value::Type::kString || outcome->text != OutcomeName(CallOutcome::kEmpty)) {
      *why = "its outcome is none a call that stored something has";
      return false;
    }
    c.outcome = CallOutcome::kEmpty;
  }
  r->ref = 0;
  if (!book) {
    // Not checked for null, as Members has already shown that "p" is there, and likewise "a"
    // below. Whether a record really starts at that offset is not checked here.
    const Flat::Value* parent = j.Find("p");
    if (parent->type != Flat::Value::Type::kUnsigned) {
      *why = "its \"p\" is not a record's position";
      return false;
    }
    r->ref = parent->unsigned_number;
  }
  const Flat::Value* args = j.Find("a");
  if (args->type != Flat::Value::Type::kOther || args->text != "[" || !j.args_ok) {
    *why = "its \"a\" is not a list of strings, 32-bit integers and {\"r\": string}";
    return false;
  }
  c.args = std::move(j.args);
  const auto& a = c.args;
  bool shaped = false;
  // The arguments must match the call: a name for a book, two strings for an entry, and string,
  // integer, string for a field. Strings may have been passed by value or by reference.
  switch (r->kind) {
    case Record::Kind::kBook:
      c.object = "books";
      shaped = a.size() == 1 && IsText(a[0]);
      if (shaped) r->text = a[0].value;
      break;
    case Record::Kind::kEntry:
      c.object = "entries";
      shaped = a.size() == 2 && IsText(a[0]) && IsText(a[1]);
      if (shaped) {
        r->text = a[0].value;
        r->second = a[1].value;
      }
      break;
    default:
      c.object = "fields";
      shaped = a.size() == 3 && IsText(a[0]) && a[1].type == 'i' && IsText(a[2]);
      if (shaped) {
        r->text = a[0].value;
        // Cannot overflow, since FlatSax lets through only integers that fit in 32 bits.
        r->type = static_cast<int32_t>(std::strtol(a[1].value.c_str(), nullptr, 10));
        r->second = a[2].value;
      }
  }
  if (!shaped) *why = "its arguments are not what the call that stores it takes";
  return shaped;
}

// Picks the rules by kind: "b", "e" and "f" stored something and go to DecodeAdded, while "c" is a
// journaled call checked here. Text and arguments are moved out of `j`, so a Flat can be decoded
// only once.
bool Decode(Flat& j, Record* r, std::string* why) {
  const Flat::Value* kind_value = j.Find("k");
  if (!j.object || !kind_value || kind_value->type != Flat::Value::Type::kString) {
    *why = "it has no kind";
    return false;
  }
  const std::string& kind = kind_value->text;
  if (kind == "b" || kind == "e" || kind == "f") {
    r->kind = kind == "b" ? Record::Kind::kBook
              : kind == "e" ? Record::Kind::kEntry
                            : Record::Kind::kField;
    return DecodeAdded(j, r, why);
  }
  if (kind != "c") {
    *why = "its kind \"" + kind + "\" is none the store knows";
    return false;
  }
  r->kind = Record::Kind::kCall;
  JournalRecord& c = r->call;
  if (!Members(j, "cm", "goda", why) || !GetString(j, "c", &c.object, why) ||
      !GetString(j, "m", &c.member, why)) {
    return false;
  }
  c.read = false;
  if (const Flat::Value* read = j.Find("g")) {
    if (read->type != Flat::Value::Type::kUnsigned || read->unsigned_number != 1) {
      *why = "its \"g\" is not 1";
      return false;
    }
    c.read = true;
  }
  c.outcome = CallOutcome::kOk;
  if (const Flat::Value* outcome = j.Find("o")) {
    if (outcome->type != Flat::Value::Type::kString || !OutcomeCode(outcome->text, &c.outcome)) {
      *why = "its outcome is none a call has";
      return false;
    }
  }
  c.description.clear();
  const bool described = j.Find("d") != nullptr;
  // A description must be there exactly when the outcome is failed.
  if ((c.outcome == CallOutcome::kFailed) != described) {
    *why = "its outcome does not go with its description";
    return false;
  }
  if (described && !GetString(j, "d", &c.description, why)) return false;
  // A call without arguments has no "a", so the previous record's list must not linger.
  c.args.clear();
  if (const Flat::Value* args = j.Find("a")) {
    if (args->type != Flat::Value::Type::kOther || args->text != "[" || !j.args_ok) {
      *why = "its \"a\" is not a list of strings, 32-bit integers and {\"r\": string}";
      return false;
    }
    c.args = std::move(j.args);
  }
  return true;
}

}  // namespace

// Carries the object's name as "c", which the other kinds do without because their kind implies
// it.
void AppendCall(std::string& out, const CallRecord& call) {
  const size_t start = Begin(out, "\"k\":\"c\",\"c\":");
  json_text::AppendQuoted(out, call.object);
  AppendCallTail(out, call, true);
  Seal(out, start);
}

void AppendBookAdded(std::string& out, const CallRecord& call) {
  AppendAdded(out, "\"k\":\"b\"", nullptr, call);
}

void AppendEntryAdded(std::string& out, uint64_t book, const CallRecord& call) {
  AppendAdded(out, "\"k\":\"e\"", &book, call);
}

void AppendFieldAdded(std::string& out, uint64_t entry, const CallRecord& call) {
  AppendAdded(out, "\"k\":\"f\"", &entry, call);
}

namespace {

WireArg Text(std::u16string_view text, WireArg::Type type) {
  WireArg arg;
  arg.type = type;
  arg.text = text;
  return arg;
}

}  // namespace

// Builds the same record an ordinary successful Add leaves, so one decoder reads both; AppendEntry
// and AppendField do likewise.
void AppendBook(std::string& out, std::u16string_view name) {
  const WireArg args[] = {Text(name, WireArg::Type::kString)};
  AppendBookAdded(out, CallRecord{"books", u"Add", CallKind::kCall, args, CallOutcome::kOk, {}});
}

void AppendEntry(std::string& out, uint64_t book, std::u16string_view display_name,
                 std::u16string_view email) {
  const WireArg args[] = {Text(display_name, WireArg::Type::kStringRef),
                          Text(email, WireArg::Type::kStringRef)};
  AppendEntryAdded(out, book, CallRecord{"entries", u"Add", CallKind::kCall, args, CallOutcome::kOk, {}});
}

void AppendField(std::string& out, uint64_t entry, std::u16string_view name, int32_t type,
                 std::u16string_view value) {
  // The middle argument is filled in below, as Text makes only strings. The order name, type,
  // value is the one DecodeAdded insists on.
  WireArg args[] = {Text(name, WireArg::Type::kString), {}, Text(value, WireArg::Type::kStringRef)};
  args[1].type = WireArg::Type::kInt;
  args[1].number = type;
  AppendFieldAdded(out, entry, CallRecord{"fields", u"add", CallKind::kCall, args, CallOutcome::kOk, {}});
}

// `start` must be where a record begins, since each record's position is counted on from it.
Reader::Reader(std::string path, uint64_t start, Handler on_record)
    : path_(std::move(path)), on_record_(std::move(on_record)), end_(start),
      from_start_(start == 0) {}

std::string Reader::Where() const {
  std::string where = "The store \"" + path_ + "\" is damaged: the record at byte " +
                      std::to_string(end_);
  // Lines are counted from where reading began, so the number means something only when that was
  // byte 0.
  if (from_start_) where += " (line " + std::to_string(line_number_) + ")";
  return where;
}

// Takes one record without its line feed. On any failure end_ stays at the start of that record,
// so both the message and end() point at it, and nothing from it on counts as read.
bool Reader::Line(std::string_view line, std::string* error) {
  ++line_number_;
  std::string why;
  uint32_t sum = 0;
  // Tested before the checksum, or such a log would be reported as damaged instead of with advice
  // on what to do.
  if (line.substr(0, kEarlierOpen.size()) == kEarlierOpen) {
    *error = "The store \"" + path_ +
             "\" was written by an earlier version of the stand-in, whose records this one "
             "does not read: move it away, or empty it with zenmoor-standin reset";
    return false;
  }
  // The length comes first because substr throws when it starts past the end. Capital hex digits
  // are refused, so each sum has a single spelling.
  if (line.size() < kPrefix + 1 || line.substr(0, kSumOpen.size()) != kSumOpen ||
      line.substr(kSumOpen.size() + kSumDigits, kSumClose.size()) != kSumClose ||
      line.substr(kSumOpen.size(), kSumDigits).find_first_of("ABCDEF") != std::string_view::npos ||
      !ascii::ParseWhole(line.substr(kSumOpen.size(), kSumDigits), &sum, 16)) {
    why = "it does not begin with its checksum";
  } else if (Checksum(line.substr(kPrefix)) != sum) {
    why = "its checksum does not match its content";
  } else {
    static thread_local Flat flat;
    flat.Clear();
    FlatSax sax(&flat);
    if (!Json::sax_parse(line, &sax)) {
      why = "it is not JSON (" + sax.error + ")";
    } else {
      record_.at = end_;
      // Below, `why` alone decides, so a handler that refuses without a reason is given one here,
      // and one that accepts must leave it empty.
      if (Decode(flat, &record_, &why) && !on_record_(record_, &why) && why.empty()) {
        why = "it was refused";
      }
    }
  }
  if (!why.empty()) {
    *error = Where() + ": " + why;
    return false;
  }
  // The 1 is for the line feed: a 60-byte line at byte 0 puts the next record at byte 61.
  end_ += line.size() + 1;
  return true;
}

// A line that lies whole in one piece is read in place, and only a split one is gathered in
// carry_. Pieces "ab" and "c\nd" give the line "abc" and leave "d" waiting. After a refused line
// the rest of the piece is dropped.
bool Reader::Feed(std::string_view bytes, std::string* error) {
  while (!bytes.empty()) {
    const size_t newline = bytes.find('\n');
    if (newline == std::string_view::npos) {
      carry_.append(bytes);
      return true;
    }
    bool ok;
    if (carry_.empty()) {
      ok = Line(bytes.substr(0, newline), error);
    } else {
      carry_.append(bytes.substr(0, newline));
      ok = Line(carry_, error);
      carry_.clear();
    }
    if (!ok) return false;
    bytes.remove_prefix(newline + 1);
  }
  return true;
}

// Bytes left without a line feed are a record cut short, which is not an error: torn() reports it,
// and end() is where it starts, so a caller can cut the log there.
void Reader::Finish() {
  torn_ = !carry_.empty();
  carry_.clear();
  carry_.shrink_to_fit();
}

// These words are stored in the log, so changing one makes records already written with it
// unreadable.
std::string_view OutcomeName(CallOutcome outcome) {
  switch (outcome) {
    case CallOutcome::kOk: return "ok";
    case CallOutcome::kEmpty: return "empty";
    case CallOutcome::kFailed: return "failed";
    case CallOutcome::kUnknown: return "unknown";
    case CallOutcome::kBusy: return "busy";
  }
  return "failed";
}

}  // namespace quenlow::standin::logfmt

#include "standin/files.h"

namespace quenlow::standin::logfmt {

// Reads from `from` up to `to` in pieces of 1 MiB. `from` must be the offset the reader was
// started at, or its positions would be wrong. When it fails, Finish has not run, but reader.end()
// still tells how far whole records reached.
bool ReadLog(files::LogFile& file, uint64_t from, uint64_t to, Reader& reader,
             std::string* error) {
  constexpr size_t kPiece = size_t{1} << 20;
  std::string buffer(kPiece, '\0');
  while (from < to) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, to - from));
    size_t got = 0;
    std::string why;
    if (!file.ReadAt(from, buffer.data(), want, &got, &why)) {
      *error = "Cannot read the store \"" + reader.path() + "\": " + why;
      return false;
    }
    if (got == 0) break;  // cut short under the reader: what is there counts
    if (!reader.Feed(std::string_view(buffer.data(), got), error)) return false;
    // Moves on by what was read, not by what was asked for, so a short read is simply continued.
    from += got;
  }
  reader.Finish();
  return true;
}

}  // namespace quenlow::standin::logfmt
