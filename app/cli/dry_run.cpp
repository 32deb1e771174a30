#include "app/cli/dry_run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "app/cli/export_check.h"
#include "app/cli/text_out.h"
#include "conversion/carried_columns.h"
#include "conversion/contact_pipeline.h"
#include "conversion/conversion_run.h"
#include "conversion/line_breaks.h"

namespace quenlow::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string PathText(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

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
    if (MakePrivateFolder(PathText(temp), "quenlow-dry-run-", &made, &code_)) path_ = made;
  }
  ~ScratchFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(PathFromText(path_), ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool made() const { return !path_.empty(); }
  int code() const { return code_; }
  std::string File(const char* name) const { return PathText(PathFromText(path_) / name); }

 private:
  static fs::path PathFromText(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
  }
  std::string path_;
  int code_ = 0;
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
        std::string head = FitWidth("Line", kLineWidth, true) + " " +
                           FitWidth("Display name", kNameWidth, true) + " " +
                           FitWidth("E-mail", kEmailWidth, true);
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
        Spill(0);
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
          AppendJsonString(row_, kPostedFields[i].name);
          row_ += ':';
          JsonValue(PostedValue(record, to_send, i));
        }
        row_ += "}}";
        Spill(0);
        first_ = false;
        break;
      }
    }
    GiveBackIfLong(row_);
  }

  void End(const ExportSurvey& survey, uint64_t contacts, const std::vector<LeftColumn>& left) {
    Json summary;
    summary["contacts"] = contacts;
    summary["short_lines_skipped"] = survey.short_skipped;
    summary["warnings"] = survey.warnings.size();
    std::string text = "Contacts: " + std::to_string(contacts) +
                       "; short lines skipped: " + std::to_string(survey.short_skipped) +
                       "; warnings: " + std::to_string(survey.warnings.size()) + "\n";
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
    ForEachUtf8Piece(encoding_, bytes, [&](std::string_view piece) {
      shown += piece;
      for (char c : piece) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      return chars <= width;
    });
    return FitWidth(shown, width, true);
  }

  void Spill(size_t keep_below) {
    if (row_.size() < keep_below) return;
    Write(o_.out, row_);
    row_.clear();
  }

  void CsvValue(std::string_view bytes) { Value(bytes, ValueForm::kCsv); }
  void JsonValue(std::string_view bytes) { Value(bytes, ValueForm::kJson); }
  void Value(std::string_view bytes, ValueForm form) {
    AppendValue(row_, encoding_, bytes, form, [this] {
      Spill(kRowSpill);
      return !broken();
    });
  }

  static void GiveBackIfLong(std::string& s) {
    if (s.capacity() > 2 * kRowSpill) std::string().swap(s);
  }

  const DryRunOutput& o_;
  StringEncoding encoding_;
  std::string row_;
  bool first_ = true;
  int error_ = 0;
};

void Say(std::FILE* err, const std::string& text) { WriteText(err, text); }

}  // namespace

int DryRun(const std::string& export_path, const DryRunOutput& output, FileSystem& files) {
  FileStatus status;
  auto fail = [&output](const std::string& message) {
    Say(output.err, "Error: " + message + "\n");
    return 1;
  };
  InputFile in(files, status);
  if (export_path.empty() || !in.Open(export_path, FileSystem::OpenMode::kReadShared)) {
    return fail(status.Take() == kStatusNotAFile ? text::kErrExportNotAFile
                                                 : text::kErrOpenImport);
  }
  ExportSource source(in);
  if (source.form() == ExportForm::kUtf16) return fail(text::kErrUtf16Export);
  const StringEncoding encoding = ChooseEncoding(source.form(), output.encoding);

  // Cleaned by the same pass a run uses, into a place of our own, through
  // the same guard as every other file Quenlow writes; surveyed in the same
  // read.
  ScratchFolder scratch;
  if (!scratch.made()) {
    return fail(std::string(text::kErrCreateOutput) + " (no folder of its own for the cleaned copy: " +
                StatusText(scratch.code()) + ")");
  }
  const std::string copy_path = scratch.File(kCleanedCopyName);
  ExportSurveyor surveyor(encoding);
  {
    WriteGuard guard(files);
    ProtectRunFiles(guard, export_path);
    OutputFile copy(files, status);
    Refusal refusal;
    if (!copy.Create(copy_path, guard, FileRole::kCleanedCopy, &refusal)) {
      return fail(status.Take() == kStatusProtected ? RefusalText(refusal)
                                                    : std::string(text::kErrCreateOutput));
    }
    WatchedSource watched(source, [&surveyor](std::string_view bytes) { surveyor.Feed(bytes); });
    RemoveEmbeddedLineBreaks(watched, copy);
    copy.Close();
    in.Close();
  }
  if (status.Take() != kStatusOk) return fail(text::kErrOpenTemp);
  // The warnings before the contacts they concern.
  const ExportSurvey survey = surveyor.Finish();
  PrintWarnings(survey.warnings, output.err);

  // The copy read as the import reads it; where each contact starts comes
  // from the survey.
  InputFile copy(files, status);
  if (!copy.Open(copy_path, FileSystem::OpenMode::kReadDenyWrite)) return fail(text::kErrOpenTemp);
  ContactWriter writer(output, encoding);
  writer.Begin();
  uint64_t contacts = 0;
  ColumnsLeftBehind left(encoding);
  ForEachContact(
      copy,
      [&](const ContactLine& line, const fieldtyp& record, const ContactToSend& to_send) {
        writer.Add(survey.starts.Find(line.number), record, to_send);
        ++contacts;
        return !writer.broken();  // a full disk: no point going on
      },
      [&left](const ContactLine& line) {
        if (line.number == 0) left.Header(line.text);
        else left.Contact(line.text);
      });
  if (status.Take() != kStatusOk) return fail(text::kErrReadTemp);
  writer.End(survey, contacts, left.Result());
  if (!writer.Ok()) return fail("cannot write the dry run's output: " + writer.Failure());
  return 0;
}

}  // namespace quenlow::cli
