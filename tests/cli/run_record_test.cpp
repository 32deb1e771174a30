// The report of a real run, row by row, against a run with refused fields
// and a refused entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/cli/run_record.h"
#include "conversion/conversion_run.h"
#include "standin/standin.h"
#include "tests/core/test_support.h"

namespace quenlow::cli {
namespace {

namespace fs = std::filesystem;
using quenlow::testing::ReadFile;
using quenlow::testing::RecordingView;
using quenlow::testing::TempDir;
using quenlow::testing::WriteFile;

// Forty columns, as the export has them.
std::string Line(int id, const std::string& first, const std::string& last,
                 const std::string& title = "") {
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
    std::FILE* report = std::fopen(report_path.c_str(), "wb");
    {
      RunRecord record(export_path.string(), report, format, nullptr);
      // Every row is on disk when the next line is read: a run that stops
      // leaves what it reached.
      struct Watch : RunObserver {
        RunRecord& record;
        const fs::path& path;
        std::vector<size_t> sizes;
        Watch(RunRecord& r, const fs::path& p) : record(r), path(p) {}
        void OnCleaned() override { record.OnCleaned(); }
        void OnSkipped(uint64_t l, std::string_view t) override {
          record.OnSkipped(l, t);
          sizes.push_back(fs::file_size(path));
        }
        void OnContact(uint64_t l, std::string_view n) override { record.OnContact(l, n); }
        void OnFieldRefused(std::string_view f, std::string_view e) override {
          record.OnFieldRefused(f, e);
        }
        void OnContactDone(std::string_view e) override {
          record.OnContactDone(e);
          sizes.push_back(fs::file_size(path));
        }
      } watch(record, report_path);
      RecordingView view;
      view.export_path = export_path.string();
      ConversionRun run(view, activator_);
      run.set_observer(&watch);
      run.Button1Click();
      run.ReleaseAutomation();
      for (size_t i = 1; i < watch.sizes.size(); ++i) {
        EXPECT_GT(watch.sizes[i], watch.sizes[i - 1]) << "row " << i << " was not written at once";
      }
      const int status = view.general_errors.empty() ? 0 : 1;
      if (status_out) *status_out = status;
      StringSourceSurvey(export_path, &record, status);
    }
    std::fclose(report);
    return ReadFile(report_path);
  }

  static void StringSourceSurvey(const fs::path& export_path, RunRecord* record, int status) {
    quenlow::testing::StringSource source(ReadFile(export_path));
    record->Finish(SurveyExport(source), status, status ? "stopped" : "finished");
  }

  TempDir dir_;
  int runs_ = 0;
  gw::InProcessActivator activator_;
};

TEST_F(RunRecordTest, CsvRowsSayWhatBecameOfEachLine) {
  const std::string report =
      RunWith("fields.add=Title,fields.add=Fax Number,entries.Add@4", Format::kCsv);
  std::vector<std::string> rows;
  std::istringstream in(report);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 7u) << report;
  EXPECT_EQ(rows[0], "line,display_name,outcome,failed_fields,errors,warnings");
  const std::string partial =
      ",posted without some fields,Title; Fax Number,\"Title: Injected fault in fields.add: "
      "field \"\"Title\"\" refused; Fax Number: Injected fault in fields.add: field \"\"Fax "
      "Number\"\" refused\",";
  EXPECT_EQ(rows[1], "2, Ann Archer" + partial);
  EXPECT_EQ(rows[2], "3, Bob Baker Jr" + partial) << "Bob starts on line 3";
  EXPECT_EQ(rows[3],
            "5,,skipped,,too short for a contact (11 bytes),"
            "\"line 5: skipped, too short for a contact (11 bytes): \"\"\"\"Suite 200\"\"\"\"\"");
  EXPECT_EQ(rows[4], "6, Cy Cole" + partial);
  EXPECT_EQ(rows[5], "7, D\xc3\xad Dunn,not posted,,Injected fault in entries.Add call 4,")
      << "the refused entry, in UTF-8";
  EXPECT_EQ(rows[6].rfind(",,summary,,\"posted 0, posted without some fields 3, not posted 1, "
                          "skipped 1, warnings 1; exit status 1; stopped\"",
                          0),
            0u)
      << rows[6];
  EXPECT_EQ(report.find("Ed Eng"), std::string::npos) << "Ed was never reached";
}

TEST_F(RunRecordTest, JsonLinesCarryTheSameOutcomes) {
  int status = -1;
  const std::string report = RunWith("fields.add=City", Format::kJsonLines, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> rows;
  std::istringstream in(report);
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  ASSERT_EQ(rows.size(), 7u) << report;
  EXPECT_EQ(rows[0],
            R"({"line":2,"display_name":" Ann Archer","outcome":"posted without some fields",)"
            R"("failed_fields":[{"field":"City","error":"Injected fault in fields.add: field \"City\" refused"}]})");
  EXPECT_EQ(rows[2].rfind(R"({"line":5,"display_name":"","outcome":"skipped")", 0), 0u) << rows[2];
  EXPECT_NE(rows[6].find(R"("outcome":"summary","posted":0,"posted_without_some_fields":5,)"
                         R"("not_posted":0,"skipped":1,"contacts_in_export":5,)"),
            std::string::npos)
      << rows[6];
}

TEST_F(RunRecordTest, ARunWithoutFaultsPostsEveryRow) {
  const std::string report = RunWith("", Format::kCsv);
  for (const char* row : {"2, Ann Archer,posted,,,", "3, Bob Baker Jr,posted,,,", "6, Cy Cole,posted,,,",
                          "8, Ed Eng,posted,,,"}) {
    EXPECT_NE(report.find(std::string(row) + "\n"), std::string::npos) << row << "\n" << report;
  }
  EXPECT_NE(report.find("posted 5, posted without some fields 0, not posted 0, skipped 1"),
            std::string::npos);
}

}  // namespace
}  // namespace quenlow::cli
