#include "app/cli/dry_run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "app/cli/export_check.h"
#include "app/cli/text_out.h"
#include "common/json_text.h"
#include "common/utf8_path.h"
#include "conversion/carried_columns.h"
#include "conversion/contact_pipeline.h"
#include "conversion/conversion_run.h"
#include "conversion/file_path.h"
#include "conversion/run_files.h"
#include "conversion/user_texts.h"
#include "platform/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace quenlow::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

#ifdef _WIN32
// Ctrl-C and Ctrl-Break: the dry run stops at its next contact and clears
// up; the copy cannot be deleted from the handler's thread while it is open.
volatile LONG g_stop_asked = 0;
BOOL WINAPI AskStop(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&g_stop_asked, 1);
  return TRUE;
}
bool StopAsked() { return InterlockedCompareExchange(&g_stop_asked, 0, 0) != 0; }
#else
// A dry run ended by a signal (Ctrl-C, a termination, the reader of its
// output gone) would leave its copy of the export behind: the handler
// removes it, with the calls a handler may make, and ends the process by
// the same signal. The paths are copied here beforehand for it.
char g_copy[4096];
char g_folder[4096];
volatile std::sig_atomic_t g_armed = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
struct sigaction g_before[std::size(kEndingSignals)];

extern "C" void RemoveScratchAndEnd(int signal_number) {
  if (g_armed) {
    unlink(g_copy);
    rmdir(g_folder);
  }
  // SA_RESETHAND made the action the default again.
  raise(signal_number);
}
bool StopAsked() { return false; }
#endif

// A folder made anew for this dry run alone under the system's temporary
// folder, and gone afterwards however the dry run ends: nobody can have
// prepared a file in it for the copy to be written through.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
      code_ = ec.value();
      return;
    }
    std::string made;
    if (MakePrivateFolder(utf::PathToUtf8(temp), "quenlow-dry-run-", &made, &code_)) path_ = made;
    if (!path_.empty()) Arm();
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    Disarm();
    std::error_code ec;
    fs::remove_all(utf::PathFromUtf8(path_), ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool made() const { return !path_.empty(); }
  int code() const { return code_; }
  std::string File(const char* name) const {
    return utf::PathToUtf8(utf::PathFromUtf8(path_) / name);
  }

 private:
  void Arm() {
#ifdef _WIN32
    g_stop_asked = 0;
    SetConsoleCtrlHandler(AskStop, TRUE);
#else
    const std::string copy = File(kCleanedCopyName);
    if (copy.size() >= sizeof g_copy) return;  // the destructor alone clears up
    std::memcpy(g_copy, copy.c_str(), copy.size() + 1);
    std::memcpy(g_folder, path_.c_str(), path_.size() + 1);
    struct sigaction action {};
    action.sa_handler = RemoveScratchAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    g_armed = 1;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &action, &g_before[i]);
    }
    armed_ = true;
#endif
  }
  void Disarm() {
#ifdef _WIN32
    SetConsoleCtrlHandler(AskStop, FALSE);
#else
    if (!armed_) return;
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &g_before[i], nullptr);
    }
    g_armed = 0;
#endif
  }
  std::string path_;
  int code_ = 0;
  bool armed_ = false;
};

// Writes each contact as it comes, each value converted and escaped a
// piece at a time into a row buffer that goes out whenever it grows large,
// so that a long value is never held again as UTF-8, as a row or as JSON.
class ContactWriter {
 public:
  ContactWriter(const DryRunOutput& o, StringEncoding encoding) : o_(o), encoding_(encoding) {}

  // Every piece of the output, checked: the first failure is kept, with
  // the system's reason, and nothing is written after it.
  void Write(std::FILE* f, std::string_view s) {
    if (error_ != 0) return;
    if (!WriteText(f, s)) error_ = errno != 0 ? errno : EIO;
  }
  // After the last piece: what is still buffered must reach its file too.
  bool Ok() {
    if (error_ == 0 && (!FlushText(o_.out) || !FlushText(o_.err))) error_ = errno != 0 ? errno : EIO;
    return error_ == 0;
  }
  bool broken() const { return error_ != 0; }
  std::string Failure() const { return std::strerror(error_); }

  void Begin() {
    switch (o_.format) {
      case Format::kTable: {
        std::string head = FitWidth(cli_text::kDryRunLineHeading, kLineWidth, true) + " " +
                           FitWidth(cli_text::kDryRunNameHeading, kNameWidth, true) + " " +
                           FitWidth(cli_text::kDryRunEmailHeading, kEmailWidth, true);
        for (const PostedField& f : kPostedFields) {
          head += ' ';
          head += FitWidth(f.name, kFieldWidth, true);
        }
        Row(head);
        break;
      }
      case Format::kCsv: {
        std::string head = "line,display_name,email";
        for (const PostedField& f : kPostedFields) {
          head += ',';
          head += CsvField(f.name);
        }
        Write(o_.out, head + "\n");
        break;
      }
      case Format::kJson:
      case Format::kJsonLines:
        Write(o_.out, "{\"contacts\":[");
        break;
    }
  }

  void Add(uint64_t line, const fieldtyp& record, const ContactToSend& to_send) {
    switch (o_.format) {
      case Format::kTable: {
        // A cell shows a few characters, so only those are converted.
        std::string row = FitWidth(std::to_string(line), kLineWidth, true) + " " +
                          Cell(to_send.display_name, kNameWidth) + " " +
                          Cell(to_send.email, kEmailWidth);
        for (size_t i = 0; i < kPostedFieldCount; ++i) {
          row += ' ';
          row += Cell(PostedValue(record, to_send, i), kFieldWidth);
        }
        Row(row);
        break;
      }
      case Format::kCsv: {
        row_ = std::to_string(line);
        row_ += ',';
        CsvValue(to_send.display_name);
        row_ += ',';
        CsvValue(to_send.email);
        for (size_t i = 0; i < kPostedFieldCount; ++i) {
          row_ += ',';
          CsvValue(PostedValue(record, to_send, i));
        }
        row_ += '\n';
        WriteRow();
        break;
      }
      case Format::kJson:
      case Format::kJsonLines: {
        row_ = first_ ? "{\"line\":" : ",{\"line\":";
        row_ += std::to_string(line);
        row_ += ",\"display_name\":";
        JsonValue(to_send.display_name);
        row_ += ",\"email\":";
        JsonValue(to_send.email);
        row_ += ",\"fields\":{";
        for (size_t i = 0; i < kPostedFieldCount; ++i) {
          if (i > 0) row_ += ',';
          json_text::AppendQuoted(row_, kPostedFields[i].name);
          row_ += ':';
          JsonValue(PostedValue(record, to_send, i));
        }
        row_ += "}}";
        WriteRow();
        first_ = false;
        break;
      }
    }
    quenlow::FreeIfLarge(row_);
  }

  void End(const ExportSurvey& survey, uint64_t contacts, const std::vector<LeftColumn>& left) {
    Json summary;
    summary["contacts"] = contacts;
    summary["short_lines_skipped"] = survey.short_skipped;
    summary["warnings"] = survey.warning_count();
    const std::string text =
        cli_text::DryRunCountsLine(contacts, survey.short_skipped, survey.warning_count());
    switch (o_.format) {
      case Format::kTable:
        Write(o_.out, "\n" + text + DescribeColumnsLeft(left));
        break;
      case Format::kCsv:
        Write(o_.err, text + DescribeColumnsLeft(left));  // the CSV stays one table
        break;
      case Format::kJson:
      case Format::kJsonLines: {
        Json warnings = Json::array();
        for (const ExportWarning& w : survey.warnings) {
          Json x;
          x["kind"] = KindName(w.kind);
          x["line"] = w.physical_line;
          x["text"] = Describe(w);
          warnings.push_back(std::move(x));
        }
        Json not_carried = Json::array();
        for (const LeftColumn& c : left) {
          not_carried.push_back({{"column", c.column}, {"name", c.name}, {"values", c.values}});
        }
        Write(o_.out, "],\"summary\":" +
                          summary.dump(-1, ' ', false, Json::error_handler_t::replace) +
                          ",\"warnings\":" +
                          warnings.dump(-1, ' ', false, Json::error_handler_t::replace) +
                          ",\"warnings_left_out\":" + std::to_string(survey.warnings_left_out) +
                          ",\"not_carried_over\":" +
                          not_carried.dump(-1, ' ', false, Json::error_handler_t::replace) + "}\n");
        break;
      }
    }
  }

 private:
  static constexpr size_t kLineWidth = 5;
  static constexpr size_t kNameWidth = 26;
  static constexpr size_t kEmailWidth = 24;
  static constexpr size_t kFieldWidth = 16;

  void Row(std::string row) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (o_.width > 0) row = FitWidth(row, static_cast<size_t>(o_.width), false);
    Write(o_.out, row + "\n");
  }

  // What FitWidth makes of the value, from no more of it than it shows:
  // one character past the width tells it that the value goes on.
  std::string Cell(std::string_view bytes, size_t width) {
    std::string shown;
    size_t chars = 0;
    ForEachUtf8Piece(TextPieces(encoding_, bytes), [&](std::string_view piece) {
      shown += piece;
      for (char c : piece) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      return chars <= width;
    });
    return FitWidth(Visible(shown), width, true);
  }

  void WriteRow() {
    Write(o_.out, row_);
    row_.clear();
  }
  // Mid-row, once a long value has made the row long: the row is written
  // out in parts rather than held whole.
  void WriteRowIfLong() {
    if (row_.size() >= kLongText) WriteRow();
  }

  void CsvValue(std::string_view bytes) { Value(bytes, ValueForm::kCsv); }
  void JsonValue(std::string_view bytes) { Value(bytes, ValueForm::kJson); }
  void Value(std::string_view bytes, ValueForm form) {
    AppendValue(row_, TextPieces(encoding_, bytes), form, [this] {
      WriteRowIfLong();
      return !broken();
    });
  }

  const DryRunOutput& o_;
  StringEncoding encoding_;
  std::string row_;
  bool first_ = true;
  int error_ = 0;
};

void Say(std::FILE* err, const std::string& text) { WriteForPeople(err, text); }

}  // namespace

int DryRun(const std::string& export_path, const DryRunOutput& output, FileSystem& files) {
  FileStatus status;
  auto fail = [&output](const std::string& message) {
    Say(output.err, cli_text::ErrorLine(message));
    return 1;
  };
  // Cleaned by the same file sequence a run takes, into a place of our
  // own, through the same guard as every other file Quenlow writes.
  ScratchFolder scratch;
  WriteGuard guard(files);
  RunFiles run_files(files, status, guard);
  const std::string copy_path = scratch.made() ? scratch.File(kCleanedCopyName) : std::string();
  switch (run_files.OpenExport(export_path, copy_path)) {
    case RunFiles::Failure::kNone: break;
    case RunFiles::Failure::kNotAFile: return fail(text::kErrExportNotAFile);
    case RunFiles::Failure::kUtf16: return fail(text::kErrUtf16Export);
    case RunFiles::Failure::kRefused: return fail(RefusalText(run_files.refusal()));
    default: return fail(text::kErrOpenImport);
  }
  if (!scratch.made()) {
    return fail(std::string(text::kErrCreateOutput) + " (no folder of its own for the cleaned copy: " +
                StatusText(scratch.code()) + ")");
  }
  RunFiles::Steps quiet;
  switch (run_files.Clean(output.encoding, quiet)) {
    case RunFiles::Failure::kNone: break;
    case RunFiles::Failure::kRefused: return fail(RefusalText(run_files.refusal()));
    case RunFiles::Failure::kPass: return fail(text::kErrOpenTemp);
    default: return fail(text::kErrCreateOutput);
  }
  const StringEncoding encoding = run_files.encoding();
  // The warnings before the contacts they concern; an export a run would
  // refuse is refused here too, after them.
  const ExportSurvey survey = run_files.TakeSurvey();
  PrintWarnings(survey, output.err);
  if (survey.shape.problem != ExportShape::Problem::kNone) {
    return fail(ShapeRefusalText(survey.shape));
  }

  // The copy read back as the import reads it, through the run's contact
  // loop; where each contact starts comes from the survey.
  if (!run_files.ReadBack() || status.Take() != kStatusOk) return fail(text::kErrOpenTemp);
  ContactLines lines(run_files.copy());
  ColumnsLeftBehind left(encoding);
  left.Header(lines.SkipHeader());
  if (status.Take() != kStatusOk) return fail(text::kErrReadTemp);
  ContactWriter writer(output, encoding);
  writer.Begin();
  struct Visit : ContactVisitor {
    bool Contact(const ContactLine& line) {
      left->Contact(line.text);  // before the parse cuts the line up
      GetFields(line.text, record);
      MakeContactToSend(record, &to_send);
      writer->Add(survey->starts.Find(line.number), record, to_send);
      ++contacts;
      return !writer->broken() && !StopAsked();  // a full disk: no point going on
    }
    ContactWriter* writer;
    ColumnsLeftBehind* left;
    const ExportSurvey* survey;
    fieldtyp record;
    ContactToSend to_send;
    uint64_t contacts = 0;
  } visit;
  visit.writer = &writer;
  visit.left = &left;
  visit.survey = &survey;
  const LoopEnd end = ForEachContact(lines, status, visit.record, visit);
  run_files.CloseAll();
  if (StopAsked()) return fail(cli_text::kDryRunStopped);
  if (end == LoopEnd::kReadFailed || status.Take() != kStatusOk) return fail(text::kErrReadTemp);
  writer.End(survey, visit.contacts, left.Result());
  if (!writer.Ok()) return fail(cli_text::DryRunOutputFailed(writer.Failure()));
  return 0;
}

}  // namespace quenlow::cli
