// The report of a real run, row by row, against a run with refused fields
// and a refused entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/cli/dry_run.h"
#include "app/cli/run_record.h"
#include "common/sha256.h"
#include "conversion/conversion_run.h"
#include "standin/standin.h"
#include "standin/store.h"
#include "tests/core/test_support.h"

namespace quenlow::cli {
namespace {

namespace fs = std::filesystem;
using quenlow::testing::ReadFile;
using quenlow::testing::RecordingView;
using quenlow::testing::TempDir;
using quenlow::testing::WriteFile;
using Op = quenlow::testing::FaultyFileSystem::Op;

// Forty columns, as the export has them.
std::string Line(int id, const std::string& first, const std::string& last,
                 const std::string& title = "") {
  // Columns that are not set stay empty but are still written as a pair of quotes, so the line has
  // its full forty fields. No line end is added, and quotes inside a value are not doubled, so
  // callers must not pass any.
  std::vector<std::string> cols(40);
  cols[0] = std::to_string(id);
  cols[1] = first;
  cols[2] = last;
  cols[4] = title;
  std::string line;
  for (size_t i = 0; i < cols.size(); ++i) line += (i ? ",\"" : "\"") + cols[i] + "\"";
  return line;
}

// Line numbers of the export: the header 1; Ann 2; Bob spreads over 3-4;
// "Suite 200" 5 is too short; Cy 6; Di 7; Ed 8.
const std::string kExport = Line(0, "First Name", "Last Name") + "\r\n" +
                            Line(1, "Ann", "Archer", "Dr") + "\r\n" +
                            Line(2, "Bob", "Baker\r\nJr") + "\r\n" + "\"Suite 200\"\r\n" +
                            Line(3, "Cy", "Cole") + "\r\n" + Line(4, "D\xed", "Dunn") + "\r\n" +
                            Line(5, "Ed", "Eng") + "\r\n";

class RunRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::RegisterInProcess(activator_); }

  // A real run into a fresh store with these faults; returns the report.
  std::string RunWith(const std::string& faults, Format format, int* status_out = nullptr) {
    standin::Options o;
    o.home = (dir_.path() / ("store" + std::to_string(++runs_))).string();
    o.faults = faults;
    standin::Configure(o);
    const fs::path export_path = dir_.path() / "export.txt";
    WriteFile(export_path, kExport);
    const fs::path report_path = dir_.path() / "report";
    {
      RecordingView view;
      view.export_path = export_path.string();
      ConversionRun run(view, activator_);
      RunRecord record(export_path.string(), format, nullptr, nullptr, run.tally());
      WriteGuard guard(FileSystem::Native());
      std::string error;
      EXPECT_TRUE(record.OpenReport(report_path.string(), guard, &error)) << error;
      // Every row is on disk when the next line is read: a run that stops
      // leaves what it reached.
      struct Watch : RunObserver {
        RunRecord& record;
        const fs::path& path;
        std::vector<size_t> sizes;
        Watch(RunRecord& r, const fs::path& p) : record(r), path(p) {}
        void OnEncoding(StringEncoding e) override { record.OnEncoding(e); }
        void OnExportMark(std::string_view m) override { record.OnExportMark(m); }
        void OnExportBytes(std::string_view b) override { record.OnExportBytes(b); }
        void OnSurvey(ExportSurvey s) override { record.OnSurvey(std::move(s)); }
        void OnCleaned() override { record.OnCleaned(); }
        bool ShouldPost(uint64_t l) override { return record.ShouldPost(l); }
        bool Failed(std::string* why) override { return record.Failed(why); }
        void OnSkipped(uint64_t l, std::string_view t) override {
          record.OnSkipped(l, t);
          sizes.push_back(fs::file_size(path));
        }
        // The contact's first row is on disk before its entry is asked for.
        void OnContact(uint64_t l, std::string_view n) override {
          record.OnContact(l, n);
          sizes.push_back(fs::file_size(path));
        }
        void OnFieldRefused(std::string_view f, std::string_view e) override {
          record.OnFieldRefused(f, e);
        }
        void OnContactDone(std::string_view n, std::string_view e) override {
          record.OnContactDone(n, e);
          sizes.push_back(fs::file_size(path));
        }
      } watch(record, report_path);
      run.set_observer(&watch);
      run.Convert();
      run.ReleaseAutomation();
      for (size_t i = 1; i < watch.sizes.size(); ++i) {
        EXPECT_GT(watch.sizes[i], watch.sizes[i - 1]) << "row " << i << " was not written at once";
      }
      const int status = view.general_errors.empty() ? 0 : 1;
      if (status_out) *status_out = status;
      EXPECT_TRUE(record.Finish(status, status ? "stopped" : "finished", &error)) << error;
    }
    return ReadFile(report_path);
  }

  TempDir dir_;
  int runs_ = 0;
  gw::InProcessActivator activator_;
};

// Splits at line feeds alone and knows nothing of CSV quotes, so it suits reports whose fields
// hold no line breaks. Text after the last line end comes back as a row too, which the full-disk
// test has to allow for.
std::vector<std::string> Rows(const std::string& report) {
  std::vector<std::string> rows;
  std::istringstream in(report);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

std::string ExportFingerprintText() {
  Sha256 sha;
  sha.Update(kExport);
  return std::to_string(kExport.size()) + " bytes, SHA-256 " + sha.HexDigest();
}

TEST_F(RunRecordTest, CsvRowsSayWhatBecameOfEachLine) {
  const std::string report =
      RunWith("fields.add=Title,fields.add=Fax Number,entries.Add@4", Format::kCsv);
  const std::vector<std::string> rows = Rows(report);
  ASSERT_EQ(rows.size(), 12u) << report;
  EXPECT_EQ(rows[0], "line,display_name,outcome,failed_fields,errors,warnings");
  EXPECT_EQ(rows[1], "," + (dir_.path() / "export.txt").string() + ",export,,\"" +
                         ExportFingerprintText() + "\",")
      << "the first row says whose report it is";
  const std::string partial =
      ",posted without some fields,Title; Fax Number,\"Title: Injected fault in fields.add: "
      "field \"\"Title\"\" refused; Fax Number: Injected fault in fields.add: field \"\"Fax "
      "Number\"\" refused\",";
  EXPECT_EQ(rows[2], "2, Ann Archer,posting,,,");
  EXPECT_EQ(rows[3], "2, Ann Archer" + partial);
  EXPECT_EQ(rows[4], "3, Bob Baker Jr,posting,,,") << "Bob starts on line 3";
  EXPECT_EQ(rows[5], "3, Bob Baker Jr" + partial);
  EXPECT_EQ(rows[6],
            "5,,skipped,,too short for a contact (11 bytes),"
            "\"line 5: skipped, too short for a contact (11 bytes): \"\"\"\"Suite 200\"\"\"\"\"");
  EXPECT_EQ(rows[7], "6, Cy Cole,posting,,,");
  EXPECT_EQ(rows[8], "6, Cy Cole" + partial);
  EXPECT_EQ(rows[9], "7, D\xc3\xad Dunn,posting,,,");
  EXPECT_EQ(rows[10], "7, D\xc3\xad Dunn,not posted,,Injected fault in entries.Add call 4,")
      << "the refused entry, in UTF-8";
  EXPECT_EQ(rows[11].rfind(",,summary,,\"posted 0, posted without some fields 3, not posted 1, "
                           "skipped 1, warnings 1; exit status 1; stopped\"",
                           0),
            0u)
      << rows[11];
  EXPECT_EQ(report.find("Ed Eng"), std::string::npos) << "Ed was never reached";
}

TEST_F(RunRecordTest, JsonLinesCarryTheSameOutcomes) {
  int status = -1;
  const std::string report = RunWith("fields.add=City", Format::kJsonLines, &status);
  EXPECT_EQ(status, 0);
  const std::vector<std::string> rows = Rows(report);
  ASSERT_EQ(rows.size(), 13u) << report;
  const std::string fingerprint = ExportFingerprintText();
  EXPECT_EQ(rows[0], R"({"outcome":"export","export":")" + (dir_.path() / "export.txt").string() +
                         R"(","size":)" + std::to_string(kExport.size()) + R"(,"sha256":")" +
                         fingerprint.substr(fingerprint.size() - 64) + R"("})");
  EXPECT_EQ(rows[1], R"({"line":2,"display_name":" Ann Archer","outcome":"posting"})");
  EXPECT_EQ(rows[2],
            R"({"line":2,"display_name":" Ann Archer","outcome":"posted without some fields",)"
            R"("failed_fields":[{"field":"City","error":"Injected fault in fields.add: field \"City\" refused"}]})");
  EXPECT_EQ(rows[5].rfind(R"({"line":5,"display_name":"","outcome":"skipped")", 0), 0u) << rows[5];
  EXPECT_NE(rows[12].find(R"("outcome":"summary","posted":0,"posted_without_some_fields":5,)"
                          R"("not_posted":0,"skipped":1,"contacts_in_export":5,)"),
            std::string::npos)
      << rows[12];
}

TEST_F(RunRecordTest, ARunWithoutFaultsPostsEveryRow) {
  const std::string report = RunWith("", Format::kCsv);
  for (const char* row : {"2, Ann Archer,posted,,,", "3, Bob Baker Jr,posted,,,", "6, Cy Cole,posted,,,",
                          "8, Ed Eng,posted,,,"}) {
    EXPECT_NE(report.find(std::string(row) + "\n"), std::string::npos) << row << "\n" << report;
  }
  // The total also covers Di, whose row is not in the list above.
  EXPECT_NE(report.find("posted 5, posted without some fields 0, not posted 0, skipped 1"),
            std::string::npos);
}

// The front-end reads the export once: the pass, the survey behind the
// warnings and progress, and where each row's line starts all come from
// that one read, in a run with a report and in a dry run alike.
TEST_F(RunRecordTest, TheExportIsReadOnce) {
  standin::Options o;
  o.home = (dir_.path() / "store-once").string();
  standin::Configure(o);
  const fs::path export_path = dir_.path() / "export.txt";
  WriteFile(export_path, kExport);
  const fs::path report_path = dir_.path() / "once.csv";

  quenlow::testing::FaultyFileSystem files;
  files.max_chunk = 7;  // blocks that cut lines, quotes and CR LFs apart
  {
    RecordingView view;
    view.export_path = export_path.string();
    ConversionRun run(view, activator_, files);
    RunRecord record(export_path.string(), Format::kCsv, nullptr, nullptr, run.tally(), files);
    std::string error;
    ASSERT_TRUE(record.OpenReport(report_path.string(), run.write_guard(), &error)) << error;
    run.set_observer(&record);
    run.Convert();
    run.ReleaseAutomation();
    EXPECT_TRUE(view.general_errors.empty());
    EXPECT_EQ(record.survey().contacts, 5u);
    EXPECT_TRUE(record.Finish(0, "finished", &error)) << error;
  }
  EXPECT_EQ(files.bytes_read[export_path.string()], kExport.size());
  const std::string report = ReadFile(report_path);
  for (const char* row : {"3, Bob Baker Jr,posted,,,", "5,,skipped,", "8, Ed Eng,posted,,,"}) {
    EXPECT_NE(report.find(row), std::string::npos) << row << "\n" << report;
  }

  quenlow::testing::FaultyFileSystem dry_files;
  dry_files.max_chunk = 7;
  TempDir out_dir;
  std::FILE* out = std::fopen((out_dir.path() / "out.csv").string().c_str(), "w+");
  std::FILE* err = std::fopen((out_dir.path() / "err.txt").string().c_str(), "w+");
  ASSERT_TRUE(out && err);
  DryRunOutput output;
  output.format = Format::kCsv;
  output.out = out;
  output.err = err;
  EXPECT_EQ(DryRun(export_path.string(), output, dry_files), 0);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(dry_files.bytes_read[export_path.string()], kExport.size());
  const std::string shown = ReadFile(out_dir.path() / "out.csv");
  EXPECT_NE(shown.find("\n3, Bob Baker Jr,,"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n8, Ed Eng,,"), std::string::npos) << shown;
  EXPECT_NE(ReadFile(out_dir.path() / "err.txt").find("Warning: line 5: skipped"),
            std::string::npos);
}

// A report that fills the disk part-way stops the run before its next
// contact, wherever in a row the disk fills: every contact posted has the
// row written before it was posted, at most the last one lacks its outcome,
// the message names the report and the system's reason, and the summary is
// not claimed.
TEST_F(RunRecordTest, AReportThatCanNoLongerBeWrittenStopsTheRun) {
  const fs::path export_path = dir_.path() / "export.txt";
  WriteFile(export_path, kExport);
  const fs::path report_path = dir_.path() / "full.csv";
  const size_t first_rows = std::string("line,display_name,outcome,failed_fields,errors,warnings\n")
                                .size() +
                            ("," + export_path.string() + ",export,,\"" + ExportFingerprintText() +
                             "\",\n")
                                .size();
  // From a disk full at the first contact's first row to one full mid-way.
  for (size_t extra : {0, 1, 20, 27, 40, 56, 90, 130, 170}) {
    SCOPED_TRACE("room for " + std::to_string(extra) + " bytes after the first rows");
    standin::Options o;
    o.home = (dir_.path() / ("store-full-" + std::to_string(extra))).string();
    standin::Configure(o);
    fs::remove(report_path);  // a report is never written over
    quenlow::testing::FaultyFileSystem files;
    files.disk_room = static_cast<int64_t>(first_rows + extra);
    RecordingView view;
    view.export_path = export_path.string();
    ConversionRun run(view, activator_);
    RunRecord record(export_path.string(), Format::kCsv, nullptr, nullptr, run.tally(), files);
    WriteGuard guard(files);
    std::string error;
    ASSERT_TRUE(record.OpenReport(report_path.string(), guard, &error)) << error;
    run.set_observer(&record);
    run.Convert();
    run.ReleaseAutomation();

    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find(report_path.string()), std::string::npos) << view.errors[0];
    EXPECT_NE(view.errors[0].find("No space left on device"), std::string::npos) << view.errors[0];
    EXPECT_TRUE(view.general_errors.empty());
    EXPECT_FALSE(record.Finish(1, "stopped", &error));
    size_t sent = 0, outcomes = 0;
    for (const std::string& row : Rows(ReadFile(report_path))) {
      if (row.find(",posting,") != std::string::npos) {
        ++sent;
      } else if (row.find(",posted,") != std::string::npos) {
        ++outcomes;
      }
    }
    // A row cut short by the full disk has no line end and is no row.
    const std::string report = ReadFile(report_path);
    if (!report.empty() && report.back() != '\n') {
      const std::string cut = report.substr(report.rfind('\n') + 1);
      if (cut.find(",posting,") != std::string::npos) --sent;
      if (cut.find(",posted,") != std::string::npos) --outcomes;
    }
    standin::Store store;
    ASSERT_TRUE(standin::LoadStore(o.home, &store, nullptr, &error)) << error;
    const size_t posted = standin::CountsOf(store).entries;
    EXPECT_LT(posted, 5u) << "the run went on past the failed row";
    EXPECT_EQ(posted, sent) << "a contact was posted without its first row, or not after it";
    EXPECT_LE(posted, outcomes + 1) << "more than the last contact posted lacks its outcome";
    EXPECT_EQ(report.find("summary"), std::string::npos);
  }
}

// Each posting row reaches the disk itself before its entry is asked for:
// a disk that will not confirm the row (fdatasync failing, as a pulled
// drive or a full thin volume does) stops the run before that contact is
// posted, and a run whose disk confirms posts every contact after a sync.
TEST_F(RunRecordTest, EachPostingRowIsOnTheDiskBeforeItsEntryIsAskedFor) {
  const fs::path export_path = dir_.path() / "export.txt";
  WriteFile(export_path, kExport);
  const fs::path report_path = dir_.path() / "synced.csv";
  struct Case {
    int failing_sync;  // 0: none fails
    size_t posted;
  };
  for (const Case& c : {Case{0, 5}, Case{1, 0}, Case{3, 2}}) {
    SCOPED_TRACE("sync " + std::to_string(c.failing_sync) + " fails");
    standin::Options o;
    o.home = (dir_.path() / ("store-sync-" + std::to_string(c.failing_sync))).string();
    standin::Configure(o);
    fs::remove(report_path);
    quenlow::testing::FaultyFileSystem files;
    if (c.failing_sync) files.faults = {{Op::kSync, c.failing_sync, false, 5, "synced.csv"}};
    RecordingView view;
    view.export_path = export_path.string();
    ConversionRun run(view, activator_);
    RunRecord record(export_path.string(), Format::kCsv, nullptr, nullptr, run.tally(), files);
    WriteGuard guard(files);
    std::string error;
    ASSERT_TRUE(record.OpenReport(report_path.string(), guard, &error)) << error;
    run.set_observer(&record);
    run.Convert();
    run.ReleaseAutomation();
    standin::Store store;
    ASSERT_TRUE(standin::LoadStore(o.home, &store, nullptr, &error)) << error;
    EXPECT_EQ(standin::CountsOf(store).entries, c.posted);
    if (c.failing_sync == 0) {
      EXPECT_TRUE(view.errors.empty());
      EXPECT_EQ(files.calls[Op::kSync], 5);
    } else {
      ASSERT_EQ(view.errors.size(), 1u);
      EXPECT_NE(view.errors[0].find(report_path.string()), std::string::npos) << view.errors[0];
    }
  }
}

}  // namespace
}  // namespace quenlow::cli
