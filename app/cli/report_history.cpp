#include "app/cli/report_history.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "app/cli/report_schema.h"
#include "common/ascii.h"
#include "common/sha256.h"
#include "conversion/line_reader.h"
#include "conversion/user_texts.h"

namespace quenlow::cli {
namespace {

// A row may hold a whole line of the export as its name, escaped (JSON's
// \u00XX makes six bytes of one), besides the field errors and warnings of
// that line; a record longer than this is no row a run of it wrote.
uint64_t LongestRow(const ExportFacts& now) {
  constexpr uint64_t kBesidesTheLine = 1 << 20;
  const uint64_t cap = std::numeric_limits<uint64_t>::max() / 8;
  return (now.fingerprint.size < cap ? now.fingerprint.size * 6 : cap) + kBesidesTheLine;
}

// Takes lower-case digits only; the same hash in upper case is refused.
bool IsHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "N bytes, SHA-256 HEX", exactly as DescribeFingerprint writes it.
bool ParseFingerprint(std::string_view text, ExportFingerprint* out) {
  const size_t bytes = text.find(report::kFingerprintJoin);
  if (bytes == std::string_view::npos) return false;
  const std::string_view hex = text.substr(bytes + report::kFingerprintJoin.size());
  if (!ascii::ParseWhole(text.substr(0, bytes), &out->size) || !IsHex64(hex)) return false;
  out->sha256 = std::string(hex);
  return true;
}

// A cell the writer kept from running as a formula in a spreadsheet, back
// as the run had it.
std::string_view Unguarded(std::string_view cell) {
  if (cell.size() >= 2 && cell[0] == '\'' &&
      std::string_view("=+-@\t\r").find(cell[1]) != std::string_view::npos) {
    cell.remove_prefix(1);
  }
  return cell;
}

// One CSV record (without its line end) split into fields; false when a
// quote is left open or stray text follows a closing quote.
bool SplitCsv(std::string_view record, std::vector<std::string>* fields) {
  fields->assign(1, std::string());
  size_t i = 0;
  while (i <= record.size()) {
    std::string& field = fields->back();
    if (i < record.size() && record[i] == '"') {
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
      while (i < record.size() && record[i] != ',') {
        if (record[i] == '"') return false;  // a quote only opens a field
        field += record[i++];
      }
    }
    if (i >= record.size()) break;
    ++i;  // the comma
    fields->emplace_back();
  }
  return true;
}

// The same row as CSV fields, for one way through both formats; false when
// the line is no JSON object of a report's row.
bool JsonFields(std::string_view record, std::vector<std::string>* fields,
                ExportFingerprint* fingerprint) {
  const nlohmann::json j = nlohmann::json::parse(record, nullptr, false);
  if (!j.is_object() || !j.contains("outcome") || !j["outcome"].is_string()) return false;
  fields->assign(report::kColumnCount, std::string());
  using report::Column;
  if (j.contains("line")) {
    if (!j["line"].is_number_unsigned()) return false;
    (*fields)[Column::kLine] = std::to_string(j["line"].get<uint64_t>());
  }
  if (j.contains("display_name")) {
    if (!j["display_name"].is_string()) return false;
    (*fields)[Column::kDisplayName] = j["display_name"].get<std::string>();
  }
  (*fields)[Column::kOutcome] = j["outcome"].get<std::string>();
  if (fingerprint) {
    if (!j.contains("size") || !j["size"].is_number_unsigned() || !j.contains("sha256") ||
        !j["sha256"].is_string()) {
      return false;
    }
    fingerprint->size = j["size"].get<uint64_t>();
    fingerprint->sha256 = j["sha256"].get<std::string>();
    (*fields)[Column::kErrors] = DescribeFingerprint(*fingerprint);
  }
  return true;
}

bool IsLineOutcome(std::string_view o) {
  using namespace report;
  return o == kPosting || o == kPosted || o == kPartial || o == kNotPosted || o == kInDoubt ||
         o == kSkipped;
}

}  // namespace

std::string DescribeFingerprint(const ExportFingerprint& fingerprint) {
  return std::to_string(fingerprint.size) + std::string(report::kFingerprintJoin) +
         fingerprint.sha256;
}

bool ReadExportFacts(InputFile& in, FileStatus& status, ExportFacts* out) {
  Sha256 sha;
  std::vector<char> buf(1 << 16);
  uint64_t size = 0, ends = 0;
  LineEndRule rule;
  bool open_line = false;  // bytes after the last line end
  while (size_t n = in.ReadSome(buf.data(), buf.size())) {
    sha.Update(buf.data(), n);
    size += n;
    for (size_t i = 0; i < n; ++i) {
      const auto step = rule.Step(buf[i]);
      if (step == LineEndRule::kEnd) ++ends;
      open_line = step == LineEndRule::kText;
    }
  }
  if (status.Peek() != kStatusOk) return false;
  out->fingerprint.size = size;
  out->fingerprint.sha256 = sha.HexDigest();
  out->lines = ends + (open_line ? 1 : 0);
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
  // Lines were checked against the export's: the states grow no longer
  // than its lines.
  if (line >= states_.size()) states_.resize(static_cast<size_t>(line) + 1, 0);
  auto set = [&](State s) { states_[line] = static_cast<uint8_t>(s); };
  const State was = StateOf(line);
  using namespace report;
  if (outcome == kPosting) {
    if (was == State::kPosted) --posted_;
    set(State::kPosting);
    names_[line] = std::string(name);
  } else if (outcome == kPosted || outcome == kPartial) {
    if (was != State::kPosted) ++posted_;
    set(State::kPosted);
    names_.erase(line);
  } else if (outcome == kNotPosted) {
    if (was == State::kPosted) --posted_;
    set(State::kNotPosted);
    names_.erase(line);
  } else if (outcome == kInDoubt) {
    if (was == State::kPosted) --posted_;
    set(State::kInDoubt);
    if (!name.empty() || !names_.count(line)) names_[line] = std::string(name);
  } else if (outcome == kSkipped && was == State::kNone) {
    set(State::kShort);
  }
}

// The order a run writes its rows in, held against each row: the export
// row first; in each run, lines in rising order, each contact's outcome
// right after its "posting" row, a summary at its end; a resumed run's
// rows begin with a "resume" row and the contacts it names in doubt.
class ReportHistory::Rows {
 public:
  Rows(ReportHistory& h, const ExportFacts& now) : h_(h), now_(now) {}

  enum class Verdict { kTaken, kDamaged, kOtherExport };

  // `fields` empty: the record did not parse.
  Verdict Take(const std::vector<std::string>& f, std::string* why) {
    using namespace report;
    ++row_;
    const bool csv = h_.format_ == Format::kCsv;
    const bool shaped = f.size() == kColumnCount;
    if (csv && row_ == 1) {
      if (shaped && Join(f) == kCsvHeader) return Verdict::kTaken;
      *why = cli_text::kReportNotHeaded;
      return Verdict::kDamaged;
    }
    const size_t fingerprint_row = csv ? 2 : 1;
    if (row_ == fingerprint_row) {
      if (!shaped || f[kOutcome] != kExport || !f[kLine].empty() ||
          !ParseFingerprint(f[kErrors], &h_.fingerprint_)) {
        *why = cli_text::ReportWithoutExportRow(row_);
        return Verdict::kDamaged;
      }
      if (!(h_.fingerprint_ == now_.fingerprint)) return Verdict::kOtherExport;
      phase_ = Phase::kRun;
      return Verdict::kTaken;
    }
    if (!shaped) return Damage(cli_text::kRowUnparsed, why);
    const std::string& outcome = f[kOutcome];
    if (outcome == kResume || outcome == kSummary || outcome == kExport) {
      if (!f[kLine].empty()) return Damage(cli_text::RowNamesALine(outcome), why);
      if (outcome == kExport) return Damage(cli_text::kRowSecondExport, why);
      if (outcome == kSummary) {
        if (phase_ == Phase::kEnded) return Damage(cli_text::kRowSecondSummary, why);
        phase_ = Phase::kEnded;
      } else {
        phase_ = Phase::kResumeDoubts;
        last_ = 0;
        pending_ = 0;
      }
      return Verdict::kTaken;
    }
    if (!IsLineOutcome(outcome)) return Damage(cli_text::kRowUnknownOutcome, why);
    uint64_t line = 0;
    if (!ascii::ParseWhole(f[kLine], &line) || line == 0) {
      return Damage(cli_text::kRowNoLineNumber, why);
    }
    if (line > now_.lines) {
      return Damage(cli_text::RowPastLastLine(f[kLine], now_.lines), why);
    }
    if (line >= std::numeric_limits<size_t>::max()) {
      return Damage(cli_text::RowPastWhatThisBuildKeeps(f[kLine]), why);
    }
    if (phase_ == Phase::kEnded) return Damage(cli_text::kRowAfterSummary, why);
    const std::string_view name = Unguarded(f[kDisplayName]);
    if (outcome == kPosting || outcome == kSkipped) {
      if (pending_ != 0) {
        return Damage(cli_text::RowAfterUnansweredPosting(pending_), why);
      }
      if (phase_ == Phase::kRun && line <= last_) {
        return Damage(cli_text::RowOutOfOrder(f[kLine], last_), why);
      }
      if (outcome == kPosting && h_.Posted(line)) {
        return Damage(cli_text::RowPostsAgain(f[kLine]), why);
      }
      phase_ = Phase::kRun;
      last_ = line;
      if (outcome == kPosting) pending_ = line;
    } else if (pending_ == line) {
      pending_ = 0;  // the outcome of the contact just sent
    } else if (outcome == kInDoubt && phase_ == Phase::kResumeDoubts && line > last_ &&
               (h_.StateOf(line) == State::kPosting || h_.StateOf(line) == State::kInDoubt)) {
      last_ = line;  // a contact an earlier run left in doubt, named again
    } else {
      return Damage(cli_text::RowOutcomeWithoutPosting(f[kLine]), why);
    }
    h_.Take(line, outcome, name);
    return Verdict::kTaken;
  }

  // The last row, cut short by the end of the run that wrote it: a contact
  // it names, when its line can be read whole, is in doubt.
  void TakeTorn(std::string_view record, bool quoted) {
    uint64_t line = 0;
    std::string name;
    if (h_.format_ == Format::kCsv) {
      std::vector<std::string> f;
      std::string closed(record);
      if (quoted) closed += '"';
      if (SplitCsv(closed, &f) && f.size() > report::kLine + 1 && !f[report::kLine].empty()) {
        ascii::ParseWhole(f[report::kLine], &line);
        if (f.size() > report::kDisplayName + 1) name = Unguarded(f[report::kDisplayName]);
        // A short line's row names no contact.
        if (f.size() > report::kOutcome && !f[report::kOutcome].empty() &&
            report::kSkipped.starts_with(f[report::kOutcome])) {
          line = 0;
        }
      }
    } else {
      constexpr std::string_view kLead = "{\"line\":";
      if (record.starts_with(kLead)) {
        const size_t comma = record.find(',', kLead.size());
        if (comma != std::string_view::npos) {
          ascii::ParseWhole(record.substr(kLead.size(), comma - kLead.size()), &line);
        }
        if (record.find("\"outcome\":\"s") != std::string_view::npos) line = 0;
      }
    }
    // A cut-short outcome leaves its contact in doubt through its posting
    // row; a cut-short posting row names the contact the run was about to send.
    const bool next = line != 0 && line <= now_.lines && pending_ == 0 && !h_.Posted(line) &&
                      (phase_ != Phase::kRun || line > last_) && phase_ != Phase::kEnded;
    if (next) h_.Take(line, report::kPosting, name);
  }

  size_t row() const { return row_; }
  size_t first_rows() const { return h_.format_ == Format::kCsv ? 2 : 1; }

 private:
  enum class Phase { kFirstRows, kRun, kResumeDoubts, kEnded };

  static std::string Join(const std::vector<std::string>& f) {
    std::string out;
    for (const std::string& field : f) out += (out.empty() ? "" : ",") + field;
    return out;
  }

  Verdict Damage(std::string_view what, std::string* why) {
    *why = cli_text::RowDamage(row_, what);
    return Verdict::kDamaged;
  }

  ReportHistory& h_;
  const ExportFacts& now_;
  size_t row_ = 0;
  Phase phase_ = Phase::kFirstRows;
  uint64_t last_ = 0;     // the last line of this run, or named again in doubt
  uint64_t pending_ = 0;  // a contact sent, its outcome not yet read
};

bool ReportHistory::Read(ByteSource& in, const ExportFacts& now, std::string* error) {
  Rows rows(*this, now);
  std::string record;
  std::vector<std::string> fields;
  bool quoted = false;
  bool stopped = false;  // another export's report: no row after its first is read
  // A damaged record ended by the line end a resumed run adds to a row cut
  // short: damage, unless that run's resume row follows it.
  std::string suspect, suspect_why;
  const uint64_t longest = LongestRow(now);
  auto finish = [&]() -> bool {
    if (!record.empty() && record.back() == '\r') record.pop_back();
    if (record.find('\0') != std::string::npos) {
      *error = cli_text::kReportHoldsNul;
      return false;
    }
    const bool ok = format_ == Format::kCsv
                        ? SplitCsv(record, &fields)
                        : JsonFields(record, &fields, rows.row() == 0 ? &fingerprint_ : nullptr);
    if (!ok) fields.clear();
    if (!suspect.empty()) {
      if (fields.size() != report::kColumnCount || fields[report::kOutcome] != report::kResume) {
        *error = suspect_why;
        return false;
      }
      rows.TakeTorn(suspect, false);
      suspect.clear();
    }
    std::string why;
    switch (rows.Take(fields, &why)) {
      case Rows::Verdict::kTaken:
        break;
      case Rows::Verdict::kOtherExport:
        stopped = true;
        return false;
      case Rows::Verdict::kDamaged:
        if (rows.row() <= rows.first_rows()) {
          *error = why;
          return false;
        }
        suspect = record.empty() ? std::string(1, '\n') : record;
        suspect_why = why;
        break;
    }
    record.clear();
    return true;
  };
  auto feed = [&](char c) -> bool {
    if (c == '\n' && !quoted) return finish();
    if (c == '"' && format_ == Format::kCsv) quoted = !quoted;
    record += c;
    if (record.size() > longest) {
      *error = cli_text::RowTooLong(rows.row() + 1, quoted);
      return false;
    }
    return true;
  };
  // The form is told from the first bytes: a byte-order mark, then a
  // brace for JSON Lines.
  std::string head;
  bool told = false;
  auto tell = [&]() -> bool {
    told = true;
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
      *error = cli_text::kReportUtf16;
      return false;
    }
    if (head.starts_with("\xEF\xBB\xBF")) head.erase(0, 3);
    format_ = !head.empty() && head[0] == '{' ? Format::kJsonLines : Format::kCsv;
    for (char c : head) {
      if (!feed(c)) return false;
    }
    return true;
  };
  char buf[1 << 14];
  while (size_t n = in.ReadSome(buf, sizeof buf)) {
    for (size_t i = 0; i < n; ++i) {
      if (told) {
        if (!feed(buf[i])) return stopped;
      } else {
        head += buf[i];
        if (head.size() == 3 && !tell()) return stopped;
      }
    }
  }
  if (!told && !tell()) return stopped;
  if (rows.row() == 0 && record.empty()) {
    *error = cli_text::kReportEmpty;
    return false;
  }
  if (!suspect.empty()) {
    *error = suspect_why;
    return false;
  }
  if (!record.empty()) {
    if (rows.row() + 1 <= rows.first_rows()) {
      *error = cli_text::kReportEndsEarly;
      return false;
    }
    if (quoted && record.find('\n') != std::string::npos) {
      // A row cut short ends within one line; a quote that swallowed the
      // rows after it is damage, and those rows would be lost.
      *error = cli_text::RowQuoteNeverClosed(rows.row() + 1);
      return false;
    }
    // The run that wrote it ended in the middle of this row. It is closed,
    // so that the next row stands apart.
    rows.TakeTorn(record, quoted);
    cut_row_ending_ = quoted ? "\"\n" : "\n";
    notes_.push_back(cli_text::RowCutShort(rows.row() + 1));
  }
  if (rows.row() < rows.first_rows()) {
    *error = cli_text::kReportEndsEarly;
    return false;
  }
  return true;
}

}  // namespace quenlow::cli
