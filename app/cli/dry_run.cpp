#include "app/cli/dry_run.h"

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "app/cli/export_check.h"
#include "app/cli/text_out.h"
#include "conversion/contact.h"
#include "conversion/conversion_run.h"
#include "conversion/export_lines.h"
#include "conversion/line_breaks.h"
#include "conversion/line_reader.h"

#ifdef _WIN32
#include <process.h>
#define QUENLOW_GETPID _getpid
#else
#include <unistd.h>
#define QUENLOW_GETPID getpid
#endif

namespace quenlow::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Contact {
  uint64_t line = 0;
  std::string display_name;                       // UTF-8
  std::vector<std::string> fields;                // UTF-8, in kPostedFields order
};

std::string PathText(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// A folder of our own under the system's temporary folder, gone afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> serial{0};
    std::error_code ec;
    path_ = fs::temp_directory_path(ec) /
            ("quenlow-dry-run-" + std::to_string(QUENLOW_GETPID()) + "-" +
             std::to_string(++serial));
    fs::create_directories(path_, ec);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void Write(std::FILE* f, const std::string& s) { WriteText(f, s); }

class ContactWriter {
 public:
  explicit ContactWriter(const DryRunOutput& o) : o_(o) {}

  void Begin() {
    switch (o_.format) {
      case Format::kTable: {
        std::string head = FitWidth("Line", kLineWidth, true) + " " +
                           FitWidth("Display name", kNameWidth, true);
        for (const PostedField& f : kPostedFields) {
          head += ' ';
          head += FitWidth(f.name, kFieldWidth, true);
        }
        Row(head);
        break;
      }
      case Format::kCsv: {
        std::string head = "line,display_name";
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

  void Add(const Contact& c) {
    switch (o_.format) {
      case Format::kTable: {
        std::string row = FitWidth(std::to_string(c.line), kLineWidth, true) + " " +
                          FitWidth(c.display_name, kNameWidth, true);
        for (const std::string& v : c.fields) {
          row += ' ';
          row += FitWidth(v, kFieldWidth, true);
        }
        Row(row);
        break;
      }
      case Format::kCsv: {
        std::string row = std::to_string(c.line);
        row += ',';
        row += CsvField(c.display_name);
        for (const std::string& v : c.fields) {
          row += ',';
          row += CsvField(v);
        }
        Write(o_.out, row + "\n");
        break;
      }
      case Format::kJson:
      case Format::kJsonLines: {
        Json j;
        j["line"] = c.line;
        j["display_name"] = c.display_name;
        Json fields = Json::object();
        for (size_t i = 0; i < kPostedFieldCount; ++i) fields[kPostedFields[i].name] = c.fields[i];
        j["fields"] = std::move(fields);
        std::string item = first_ ? "" : ",";
        item += j.dump(-1, ' ', false, Json::error_handler_t::replace);
        Write(o_.out, item);
        first_ = false;
        break;
      }
    }
  }

  void End(const ExportSurvey& survey, uint64_t contacts) {
    Json summary;
    summary["contacts"] = contacts;
    summary["short_lines_skipped"] = survey.short_skipped;
    summary["warnings"] = survey.warnings.size();
    std::string text = "Contacts: " + std::to_string(contacts) +
                       "; short lines skipped: " + std::to_string(survey.short_skipped) +
                       "; warnings: " + std::to_string(survey.warnings.size()) + "\n";
    switch (o_.format) {
      case Format::kTable:
        Write(o_.out, "\n" + text);
        break;
      case Format::kCsv:
        Write(o_.err, text);  // the CSV stays one table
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
        Write(o_.out, "],\"summary\":" +
                          summary.dump(-1, ' ', false, Json::error_handler_t::replace) +
                          ",\"warnings\":" +
                          warnings.dump(-1, ' ', false, Json::error_handler_t::replace) + "}\n");
        break;
      }
    }
    std::fflush(o_.out);
  }

 private:
  static constexpr size_t kLineWidth = 5;
  static constexpr size_t kNameWidth = 26;
  static constexpr size_t kFieldWidth = 16;

  void Row(std::string row) {
    while (!row.empty() && row.back() == ' ') row.pop_back();
    if (o_.width > 0) row = FitWidth(row, static_cast<size_t>(o_.width), false);
    Write(o_.out, row + "\n");
  }

  const DryRunOutput& o_;
  bool first_ = true;
};

}  // namespace

int DryRun(const std::string& export_path, const DryRunOutput& output) {
  FileSystem& files = FileSystem::Native();
  FileStatus status;
  // The survey first, so the warnings come before the contacts they concern.
  ExportSurvey survey;
  {
    InputFile in(files, status);
    if (export_path.empty() || !in.Open(export_path, FileSystem::OpenMode::kReadShared)) {
      Write(output.err, std::string("Error: ") + text::kErrOpenImport + "\n");
      return 1;
    }
    survey = SurveyExport(in);
  }
  PrintWarnings(survey.warnings, output.err);

  // Cleaned by the same pass a run uses, into a place of our own.
  ScratchFolder scratch;
  const std::string copy_path = PathText(scratch.path() / kCleanedCopyName);
  {
    InputFile in(files, status);
    OutputFile copy(files, status);
    if (!in.Open(export_path, FileSystem::OpenMode::kReadShared) || !copy.Create(copy_path)) {
      Write(output.err, std::string("Error: ") + text::kErrCreateOutput + "\n");
      return 1;
    }
    RemoveEmbeddedLineBreaks(in, copy);
    copy.Close();
    in.Close();
  }
  if (status.Take() != kStatusOk) {
    Write(output.err, std::string("Error: ") + text::kErrOpenTemp + "\n");
    return 1;
  }

  // The copy read as the import reads it, beside the export read again for
  // the physical line each contact starts on.
  InputFile copy(files, status);
  InputFile again(files, status);
  if (!copy.Open(copy_path, FileSystem::OpenMode::kReadDenyWrite) ||
      !again.Open(export_path, FileSystem::OpenMode::kReadShared)) {
    Write(output.err, std::string("Error: ") + text::kErrOpenTemp + "\n");
    return 1;
  }
  LineReader reader(copy);
  ExportLines lines(again);
  ExportLine where;
  ContactWriter writer(output);
  writer.Begin();
  fieldtyp record;
  Contact contact;
  uint64_t contacts = 0;
  reader.ReadLine();  // the header
  lines.Next(&where);
  while (!reader.AtEnd()) {
    std::string_view line = reader.ReadLine();
    if (!lines.Next(&where) || where.text != line) {
      Write(output.err, "Error: the export's lines could not be matched with the cleaned copy's\n");
      return 1;
    }
    if (line.size() < kShortestContactLine) continue;
    record.Clear();
    GetFields(line, record);
    contact.line = where.physical_line;
    contact.display_name = AnsiToUtf8(DisplayName(record));
    contact.fields.clear();
    const std::string phone = PhoneNumber(record);
    for (const PostedField& f : kPostedFields) {
      contact.fields.push_back(AnsiToUtf8(f.column == kPhoneColumn ? std::string_view(phone)
                                                                   : record[f.column]));
    }
    writer.Add(contact);
    ++contacts;
  }
  if (status.Take() != kStatusOk) {
    Write(output.err, std::string("Error: ") + text::kErrReadTemp + "\n");
    return 1;
  }
  writer.End(survey, contacts);
  return 0;
}

}  // namespace quenlow::cli
