/*
 * Reads an earlier report back and works out what became of each contact line. Read tells CSV from
 * JSON Lines by the first bytes, cuts the text into records and brings both formats to the same
 * six fields. TakeRow checks the opening rows, which must name the export, and passes contact rows
 * to Take, where later rows update what earlier ones said. InDoubt then lists the lines whose
 * posting has no known end. DescribePrint and PrintFile deal with the size and SHA-256 by which an
 * export is named.
 */
#include "app/cli/report_history.h"

#include <nlohmann/json.hpp>

#include "common/ascii.h"
#include "common/sha256.h"

namespace quenlow::cli {
namespace {

// The order matters beyond the header check: TakeRow reads fields by position, with the outcome at
// 2 and the export's size and hash at 4, and JsonFields fills the same places.
constexpr char kCsvHeader[] = "line,display_name,outcome,failed_fields,errors,warnings";
constexpr size_t kCsvColumns = 6;
// Past this many, the rows left out are only counted.
constexpr size_t kIgnoredShown = 20;

// Takes lower-case digits only; the same hash in upper case is refused.
bool IsHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "N bytes, SHA-256 HEX", exactly as DescribePrint writes it.
bool ParsePrint(std::string_view text, ExportPrint* out) {
  const size_t bytes = text.find(" bytes, SHA-256 ");
  if (bytes == std::string_view::npos) return false;
  // 16 is the length of the separator searched for above, so both must change together with
  // DescribePrint.
  const std::string_view hex = text.substr(bytes + 16);
  if (!ascii::ParseWhole(text.substr(0, bytes), &out->size) || !IsHex64(hex)) return false;
  out->sha256 = std::string(hex);
  return true;
}

// One CSV record (without its line end) split into fields; false when a
// quote is left open or stray text follows a closing quote.
bool SplitCsv(std::string_view record, std::vector<std::string>* fields) {
  // There is at least one field, so an empty record gives a single empty one.
  fields->assign(1, std::string());
  size_t i = 0;
  while (i <= record.size()) {
    std::string& field = fields->back();
    if (i < record.size() && record[i] == '"') {
      // Inside quotes a doubled quote stands for one, so "a""b" gives a"b, and commas and line
      // breaks are plain text.
      for (++i;; ++i) {
        if (i == record.size()) return false;
        if (record[i] != '"') {
          field += record[i];
        } else if (i + 1 < record.size() && record[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          break;
        }
      }
      ++i;  // past the closing quote
      if (i < record.size() && record[i] != ',') return false;
    } else {
      while (i < record.size() && record[i] != ',') field += record[i++];
    }
    // A comma at the very end still opens a field: "a," gives "a" and an empty one, which is why
    // the loop also runs with i at the end.
    if (i >= record.size()) break;
    ++i;  // the comma
    fields->emplace_back();
  }
  return true;
}

// The same row as CSV fields, for one way through both formats; false when
// the line is no JSON object of a report's row.
bool JsonFields(std::string_view record, std::vector<std::string>* fields, ExportPrint* print) {
  // With exceptions off, broken JSON gives a discarded value, which is no object and fails the
  // next test.
  const nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
  if (!j.is_object() || !j.contains("outcome") || !j["outcome"].is_string()) return false;
  fields->assign(kCsvColumns, std::string());
  if (j.contains("line")) {
    // A missing line number is allowed, as in summary rows, but a negative, fractional or quoted
    // one rejects the whole row.
    if (!j["line"].is_number_unsigned()) return false;
    (*fields)[0] = std::to_string(j["line"].get<uint64_t>());
  }
  if (j.contains("display_name")) {
    if (!j["display_name"].is_string()) return false;
    (*fields)[1] = j["display_name"].get<std::string>();
  }
  (*fields)[2] = j["outcome"].get<std::string>();
  // The hash is only known to be a string here. Written into the errors field as DescribePrint
  // words it, it goes through the same ParsePrint check as a CSV row.
  if (print && j.contains("size") && j["size"].is_number_unsigned() && j.contains("sha256") &&
      j["sha256"].is_string()) {
    print->size = j["size"].get<uint64_t>();
    print->sha256 = j["sha256"].get<std::string>();
    (*fields)[4] = DescribePrint(*print);
  }
  return true;
}

}  // namespace

std::string DescribePrint(const ExportPrint& print) {
  return std::to_string(print.size) + " bytes, SHA-256 " + print.sha256;
}

bool PrintFile(InputFile& in, FileStatus& status, ExportPrint* out) {
  Sha256 sha;
  std::vector<char> buf(1 << 16);
  uint64_t size = 0;
  while (size_t n = in.ReadSome(buf.data(), buf.size())) {
    sha.Update(buf.data(), n);
    size += n;
  }
  // The loop ends when a read gives nothing, so the status has to tell the end of the file from a
  // failure. On failure the output is left untouched.
  if (status.Peek() != kStatusOk) return false;
  out->size = size;
  out->sha256 = sha.HexDigest();
  return true;
}

std::map<uint64_t, std::string> ReportHistory::InDoubt() const {
  std::map<uint64_t, std::string> out;
  for (const auto& [line, name] : names_) {
    // A line still at "posting" belongs here too: the run stopped before it could write the
    // outcome.
    const State s = StateOf(line);
    if (s == State::kPosting || s == State::kInDoubt) out[line] = name;
  }
  return out;
}

void ReportHistory::Take(uint64_t line, std::string_view outcome, std::string_view name) {
  // States are indexed by line number, so the gaps up to this line are filled with kNone before
  // any state is read.
  if (line >= states_.size()) states_.resize(line + 1, static_cast<uint8_t>(State::kNone));
  auto set = [&](State s) { states_[line] = static_cast<uint8_t>(s); };
  const State was = StateOf(line);
  if (outcome == "posting") {
    set(State::kPosting);
    names_[line] = std::string(name);
  } else if (outcome == "posted" || outcome == "posted without some fields") {
    // A repeated "posted" row for a line already posted is not counted twice.
    if (was != State::kPosted) ++posted_;
    set(State::kPosted);
    names_.erase(line);
  } else if (outcome == "not posted") {
    // A later row overrules an earlier "posted", so its count is taken back.
    if (was == State::kPosted) --posted_;
    set(State::kNotPosted);
    names_.erase(line);
  } else if (outcome == "in doubt") {
    if (was == State::kPosted) --posted_;
    set(State::kInDoubt);
    // An empty name does not replace one known from the "posting" row, yet a line without a name
    // still gets an entry, since InDoubt goes through names_.
    if (!name.empty() || !names_.count(line)) names_[line] = std::string(name);
  } else if (outcome == "skipped" && was == State::kNone) {
    set(State::kShort);
  }
}

// False means the report cannot be used at all. A strange row further down is only noted, and
// reading goes on.
bool ReportHistory::TakeRow(const std::vector<std::string>& f, size_t number, std::string* error) {
  // The first rows say whose report this is; nothing else may stand there.
  if (format_ == Format::kCsv && number == 1) {
    if (f.size() == kCsvColumns && f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + f[4] +
                                           "," + f[5] == kCsvHeader) {
      return true;
    }
    *error = "its first row is not the header of a report";
    return false;
  }
  // JSON Lines has no header row, so its export row comes first.
  const size_t print_row = format_ == Format::kCsv ? 2 : 1;
  if (number == print_row) {
    if (f.size() == kCsvColumns && f[2] == "export" && ParsePrint(f[4], &print_)) return true;
    *error = "it has no row that names its export's size and SHA-256 (row " +
             std::to_string(number) + ")";
    return false;
  }
  static constexpr const char* kLineOutcomes[] = {
      "posting", "posted", "posted without some fields", "not posted", "skipped", "in doubt"};
  uint64_t line = 0;
  // Read empties the fields of a record it could not parse, so such a row fails this test and is
  // noted below.
  if (f.size() == kCsvColumns) {
    for (const char* outcome : kLineOutcomes) {
      if (f[2] == outcome && ascii::ParseWhole(f[0], &line) && line > 0) {
        Take(line, f[2], f[1]);
        return true;
      }
    }
    // Rows about the run as a whole are accepted without changing any contact's state.
    if (f[0].empty() && (f[2] == "summary" || f[2] == "resume")) return true;
  }
  // The first 20 get a note each and the next one a single closing note. With 21 entries neither
  // branch applies, so the list stops growing here.
  if (ignored_.size() < kIgnoredShown) {
    ignored_.push_back("row " + std::to_string(number) + " is no row of a report; left out");
  } else if (ignored_.size() == kIgnoredShown) {
    ignored_.push_back("more rows that are no rows of a report; left out");
  }
  return true;
}

bool ReportHistory::Read(ByteSource& in, std::string* error) {
  std::string record;
  std::vector<std::string> fields;
  size_t number = 0;
  bool quoted = false;
  auto finish = [&]() -> bool {
    ++number;
    // Lets files with CRLF line ends read the same as those with LF.
    if (!record.empty() && record.back() == '\r') record.pop_back();
    if (record.find('\0') != std::string::npos) {
      *error = "it holds NUL bytes, so it is not the UTF-8 text Quenlow writes reports in "
               "(saved again as UTF-16?)";
      return false;
    }
    const bool ok = format_ == Format::kCsv
                        ? SplitCsv(record, &fields)
                        : JsonFields(record, &fields, number == 1 ? &print_ : nullptr);
    if (!ok) fields.clear();
    record.clear();
    return TakeRow(fields, number, error);
  };
  auto feed = [&](char c) -> bool {
    if (c == '\n' && !quoted) return finish();
    // A doubled quote flips the flag twice and leaves it as it was, so a line break ends a CSV
    // record only outside quotes. JSON writes line breaks inside strings as escapes and needs no
    // such flag.
    if (c == '"' && format_ == Format::kCsv) quoted = !quoted;
    record += c;
    return true;
  };
  // The form is told from the first bytes: a byte-order mark, then a
  // brace for JSON Lines.
  std::string head;
  bool told = false;
  auto tell = [&]() -> bool {
    told = true;
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
      *error = "it is UTF-16 text, not the UTF-8 Quenlow writes reports in (saved again in "
               "another encoding?)";
      return false;
    }
    if (head.starts_with("\xEF\xBB\xBF")) head.erase(0, 3);
    format_ = !head.empty() && head[0] == '{' ? Format::kJsonLines : Format::kCsv;
    // The bytes held back belong to the first record and are fed again, but only once format_ is
    // set, because feed treats quotes by it.
    for (char c : head) {
      if (!feed(c)) return false;
    }
    return true;
  };
  char buf[1 << 14];
  while (size_t n = in.ReadSome(buf, sizeof buf)) {
    for (size_t i = 0; i < n; ++i) {
      if (told) {
        if (!feed(buf[i])) return false;
      } else {
        head += buf[i];
        // Three bytes are enough for the longest mark looked for, the UTF-8 one.
        if (head.size() == 3 && !tell()) return false;
      }
    }
  }
  // An input of fewer than three bytes never reached the test in the loop, so its form is settled
  // here.
  if (!told && !tell()) return false;
  if (number == 0 && record.empty()) {
    *error = "it is empty";
    return false;
  }
  const size_t first_rows = format_ == Format::kCsv ? 2 : 1;
  if (!record.empty()) {
    // The run that wrote it ended in the middle of this row: what it was
    // to say had not happened yet (a contact's first row is written before
    // it is posted, its outcome after). It is closed, so that the next row
    // stands apart.
    if (number + 1 <= first_rows) {
      *error = "it ends before its first rows do";
      return false;
    }
    // This is what must be appended to close the cut row. One that stops inside a quoted field,
    // such as 12,"Ann, needs the closing quote before the line end, or the next row would be read
    // as part of the name.
    mend_ = quoted ? "\"\n" : "\n";
    ignored_.push_back("row " + std::to_string(number + 1) +
                       " was cut short by the end of the run that wrote it; left out");
  }
  // Catches input that ends cleanly but too soon, such as a CSV with its header row alone: number
  // is 1 where 2 are needed.
  if (number < first_rows) {
    *error = "it ends before its first rows do";
    return false;
  }
  return true;
}

}  // namespace quenlow::cli
