#include "standin/log_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/utf.h"

namespace quenlow::standin::logfmt {
namespace {

using gw::CallKind;
using gw::WireArg;

constexpr std::string_view kSumOpen = "{\"sum\":\"";
constexpr std::string_view kSumClose = "\",";
constexpr size_t kSumDigits = 8;
constexpr size_t kPrefix = kSumOpen.size() + kSumDigits + kSumClose.size();

// Every stored string goes through here in durable mode, so it is written
// through a pointer into room made once per piece: six bytes a unit is the
// most JSON ever needs (\u001f), three the most UTF-8 does.
void AppendString(std::string& out, std::u16string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    const size_t piece = s.size() > utf::kPieceUnits ? utf::NextPiece(s) : s.size();
    const std::u16string_view part = s.substr(0, piece);
    s.remove_prefix(piece);
    const size_t start = out.size();
    out.resize(start + 6 * part.size());
    char* p = out.data() + start;
    for (size_t i = 0; i < part.size();) {
      const char16_t c = part[i];
      if (c >= 0x80) {
        size_t end = i;
        while (end < part.size() && part[end] >= 0x80) ++end;
        p += utf::EncodeUtf8(p, part.substr(i, end - i));
        i = end;
        continue;
      }
      ++i;
      if (c == u'"' || c == u'\\') {
        *p++ = '\\';
        *p++ = static_cast<char>(c);
      } else if (c == u'\n') {
        *p++ = '\\';
        *p++ = 'n';
      } else if (c == u'\t') {
        *p++ = '\\';
        *p++ = 't';
      } else if (c == u'\r') {
        *p++ = '\\';
        *p++ = 'r';
      } else if (c < 0x20) {
        std::memcpy(p, "\\u00", 4);
        p[4] = ascii::kHexDigits[c >> 4];
        p[5] = ascii::kHexDigits[c & 15];
        p += 6;
      } else {
        *p++ = static_cast<char>(c);
      }
    }
    out.resize(static_cast<size_t>(p - out.data()));
  }
  out.push_back('"');
}

void AppendString(std::string& out, std::string_view ascii) {
  out.push_back('"');
  out += ascii;
  out.push_back('"');
}

// Opens a record with room for its sum, filled in by Seal. `head` is
// what follows the sum, e.g. "\"kind\":\"book\"".
size_t Begin(std::string& out, std::string_view head) {
  const size_t start = out.size();
  out += "{\"sum\":\"00000000\",";
  out += head;
  return start;
}

void Seal(std::string& out, size_t start) {
  out.push_back('}');
  uint32_t sum = Checksum(std::string_view(out).substr(start + kPrefix));
  char* hex = out.data() + start + kSumOpen.size();
  for (size_t i = kSumDigits; i-- > 0; sum >>= 4) hex[i] = ascii::kHexDigits[sum & 15];
  out.push_back('\n');
}

// `key` is the member's name with its quotes and colon: ",\"name\":".
void Key(std::string& out, std::string_view key) { out += key; }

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
  AppendNumber(out, n < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(n))
                          : static_cast<uint64_t>(n));
}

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
  struct Value {
    enum class Type { kString, kUnsigned, kInteger, kBool, kOther } type = Type::kOther;
    std::string text;
    uint64_t unsigned_number = 0;
    int64_t integer = 0;
    bool flag = false;
  };
  bool object = false;  // the line is one JSON object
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
  void Clear() {
    object = false;
    members.clear();
    args.clear();
    args_ok = true;
  }
};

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
      if (key_ == "args" && !seen_args_) {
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
    if (depth_ == 2) in_args_ = false;
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1) {
      key_ = std::move(key);
    } else if (depth_ == 3 && in_args_) {
      ++ref_keys_;
      ref_key_ok_ = key == "ref";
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

// The members a record of each kind has, exactly.
bool Members(const Flat& j, std::initializer_list<std::string_view> names, std::string* why) {
  // "sum" and "kind" besides.
  if (j.members.size() != names.size() + 2) {
    *why = "it has other members than a record of its kind";
    return false;
  }
  for (std::string_view n : names) {
    if (!j.Find(n)) {
      *why = "it lacks its \"" + std::string(n) + "\"";
      return false;
    }
  }
  return true;
}

bool GetString(Flat& j, const char* key, std::string* out, std::string* why) {
  Flat::Value* v = j.Find(key);
  if (!v || v->type != Flat::Value::Type::kString) {
    *why = std::string("its \"") + key + "\" is not a string";
    return false;
  }
  *out = std::move(v->text);
  return true;
}

bool GetId(const Flat& j, const char* key, uint64_t* out, std::string* why) {
  const Flat::Value* v = j.Find(key);
  if (!v || v->type != Flat::Value::Type::kUnsigned) {
    *why = std::string("its \"") + key + "\" is not a record's position";
    return false;
  }
  *out = v->unsigned_number;
  return true;
}

bool GetInt32(const Flat& j, const char* key, int32_t* out, std::string* why) {
  const Flat::Value* v = j.Find(key);
  if (v && v->type == Flat::Value::Type::kUnsigned && v->unsigned_number <= INT32_MAX) {
    *out = static_cast<int32_t>(v->unsigned_number);
    return true;
  }
  if (v && v->type == Flat::Value::Type::kInteger && v->integer >= INT32_MIN &&
      v->integer <= INT32_MAX) {
    *out = static_cast<int32_t>(v->integer);
    return true;
  }
  *why = std::string("its \"") + key + "\" is not a 32-bit integer";
  return false;
}

bool Decode(Flat& j, Record* r, std::string* why) {
  const Flat::Value* kind_value = j.Find("kind");
  if (!j.object || !kind_value || kind_value->type != Flat::Value::Type::kString) {
    *why = "it has no kind";
    return false;
  }
  const std::string& kind = kind_value->text;
  if (kind == "book") {
    r->kind = Record::Kind::kBook;
    return Members(j, {"name"}, why) && GetString(j, "name", &r->text, why);
  }
  if (kind == "entry") {
    r->kind = Record::Kind::kEntry;
    return Members(j, {"book", "display_name", "email"}, why) && GetId(j, "book", &r->ref, why) &&
           GetString(j, "display_name", &r->text, why) && GetString(j, "email", &r->second, why);
  }
  if (kind == "field") {
    r->kind = Record::Kind::kField;
    return Members(j, {"entry", "name", "type", "value"}, why) &&
           GetId(j, "entry", &r->ref, why) && GetString(j, "name", &r->text, why) &&
           GetInt32(j, "type", &r->type, why) && GetString(j, "value", &r->second, why);
  }
  if (kind != "call") {
    *why = "its kind \"" + kind + "\" is none the store knows";
    return false;
  }
  r->kind = Record::Kind::kCall;
  JournalRecord& c = r->call;
  std::string outcome;
  const bool failed = j.Find("description") != nullptr;
  if (!Members(j, failed ? std::initializer_list<std::string_view>{"object", "member", "read",
                                                                     "outcome", "args",
                                                                     "description"}
                         : std::initializer_list<std::string_view>{"object", "member", "read",
                                                                     "outcome", "args"},
               why) ||
      !GetString(j, "object", &c.object, why) || !GetString(j, "member", &c.member, why) ||
      !GetString(j, "outcome", &outcome, why)) {
    return false;
  }
  c.description.clear();
  if (failed && !GetString(j, "description", &c.description, why)) return false;
  const Flat::Value* read = j.Find("read");
  if (read->type != Flat::Value::Type::kBool) {
    *why = "its \"read\" is not true or false";
    return false;
  }
  c.read = read->flag;
  if (!OutcomeCode(outcome, &c.outcome) || (c.outcome == CallOutcome::kFailed) != failed) {
    *why = "its outcome \"" + outcome + "\" is none a call has, or does not go with its description";
    return false;
  }
  const Flat::Value* args = j.Find("args");
  if (args->type != Flat::Value::Type::kOther || args->text != "[") {
    *why = "its \"args\" is not a list";
    return false;
  }
  if (!j.args_ok) {
    *why = "an argument is neither a string, a 32-bit integer nor {\"ref\": string}";
    return false;
  }
  c.args = std::move(j.args);
  return true;
}

}  // namespace

void AppendBook(std::string& out, std::u16string_view name) {
  const size_t start = Begin(out, "\"kind\":\"book\"");
  Key(out, ",\"name\":");
  AppendString(out, name);
  Seal(out, start);
}

void AppendEntry(std::string& out, uint64_t book, std::u16string_view display_name,
                 std::u16string_view email) {
  const size_t start = Begin(out, "\"kind\":\"entry\"");
  Key(out, ",\"book\":");
  AppendNumber(out, book);
  Key(out, ",\"display_name\":");
  AppendString(out, display_name);
  Key(out, ",\"email\":");
  AppendString(out, email);
  Seal(out, start);
}

void AppendField(std::string& out, uint64_t entry, std::u16string_view name, int32_t type,
                 std::u16string_view value) {
  const size_t start = Begin(out, "\"kind\":\"field\"");
  Key(out, ",\"entry\":");
  AppendNumber(out, entry);
  Key(out, ",\"name\":");
  AppendString(out, name);
  Key(out, ",\"type\":");
  AppendNumber(out, type);
  Key(out, ",\"value\":");
  AppendString(out, value);
  Seal(out, start);
}

void AppendCall(std::string& out, const CallRecord& call) {
  const size_t start = Begin(out, "\"kind\":\"call\"");
  Key(out, ",\"object\":");
  AppendString(out, std::string_view(call.object));
  Key(out, ",\"member\":");
  AppendString(out, call.member);
  Key(out, ",\"read\":");
  out += call.kind == CallKind::kRead ? "true" : "false";
  Key(out, ",\"outcome\":");
  AppendString(out, OutcomeName(call.outcome));
  if (call.outcome == CallOutcome::kFailed) {
    Key(out, ",\"description\":");
    AppendString(out, utf::ToUtf16(call.description));
  }
  Key(out, ",\"args\":");
  out.push_back('[');
  const char* sep = "";
  for (const WireArg& arg : call.args) {
    out += sep;
    sep = ",";
    switch (arg.type) {
      case WireArg::Type::kInt:
        AppendNumber(out, arg.number);
        break;
      case WireArg::Type::kStringRef:
        out += "{\"ref\":";
        AppendString(out, arg.text);
        out.push_back('}');
        break;
      default:
        AppendString(out, arg.text);
    }
  }
  out.push_back(']');
  Seal(out, start);
}

Reader::Reader(std::string path, uint64_t start, Handler on_record)
    : path_(std::move(path)), on_record_(std::move(on_record)), end_(start),
      from_start_(start == 0) {}

std::string Reader::Where() const {
  std::string where = "The store \"" + path_ + "\" is damaged: the record at byte " +
                      std::to_string(end_);
  if (from_start_) where += " (line " + std::to_string(line_number_) + ")";
  return where;
}

bool Reader::Line(std::string_view line, std::string* error) {
  ++line_number_;
  std::string why;
  uint32_t sum = 0;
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
      if (Decode(flat, &record_, &why) && !on_record_(record_, &why) && why.empty()) {
        why = "it was refused";
      }
    }
  }
  if (!why.empty()) {
    *error = Where() + ": " + why;
    return false;
  }
  end_ += line.size() + 1;
  return true;
}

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

void Reader::Finish() {
  torn_ = !carry_.empty();
  carry_.clear();
  carry_.shrink_to_fit();
}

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
    from += got;
  }
  reader.Finish();
  return true;
}

}  // namespace quenlow::standin::logfmt
