// quenlow-cli as a script or a person uses it: the options, the exit
// statuses, and a dry run that posts nothing and writes nothing beside the
// export.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "tests/core/test_support.h"

namespace quenlow::cli {
namespace {

namespace fs = std::filesystem;
using quenlow::testing::ReadFile;
using quenlow::testing::TempDir;
using quenlow::testing::WriteFile;

struct Result {
  int status = -1;
  std::string out;
};

// Runs a command with the stand-in's store in `home`; stdout only.
Result Shell(const std::string& args, const fs::path& home, const std::string& faults = "") {
  const std::string command = "ZENMOOR_STANDIN_HOME='" + home.string() +
                              "' ZENMOOR_STANDIN_FAULTS='" + faults + "' " + args +
                              " 2>/dev/null";
  Result r;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return r;
}

const std::string kExport =
    "\"Record\",\"First Name\",\"Last Name\",\"Prefix\",\"Title\"\r\n"
    "\"1\",\"Ann\",\"Archer\",\"Dr.\",\"Chief \"\"Bean\"\" Counter\"\r\n"
    "\"2\",\"Bob\",\"Baker\r\nJr\",\"\",\"\"\r\n"
    "\"Suite 9\"\r\n";

class FrontEnd : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir_.path() / "export.txt", kExport); }
  std::string Cli(const std::string& args) {
    return std::string(CLI_PATH) + " " + args + " '" + (dir_.path() / "export.txt").string() + "'";
  }
  fs::path Home() const { return dir_.path() / "store"; }
  std::string Count() { return Shell(std::string(STANDIN_TOOL) + " count", Home()).out; }
  TempDir dir_;
};

TEST_F(FrontEnd, ExitStatusesTellScriptsWhatHappened) {
  const struct {
    const char* name;
    std::string command;
    std::string faults;
    int status;
  } cases[] = {
      {"a run that ends normally", Cli(""), "", 0},
      {"some fields refused", Cli("--no-progress"), "fields.add=Title", 3},
      {"an entry refused: the general box", Cli(""), "entries.Add@2", 1},
      {"the login refused: the window would close", Cli(""), "session.Login", 2},
      {"an export that is not there", std::string(CLI_PATH) + " /nonexistent/x.txt", "", 1},
      {"the export is the cleaned copy itself", "cp '" + (dir_.path() / "export.txt").string() +
       "' '" + (dir_.path() / "zmcnvt.cvt").string() + "' && " + std::string(CLI_PATH) + " '" +
       (dir_.path() / "zmcnvt.cvt").string() + "'", "", 1},
      {"a dry run", Cli("--dry-run"), "", 0},
      {"no path", std::string(CLI_PATH), "", 64},
      {"an unknown option", Cli("--frobnicate"), "", 64},
      {"an unknown format", Cli("--dry-run --format xml"), "", 64},
      {"a dry run with a report", Cli("--dry-run --report r.csv"), "", 64},
      {"help", std::string(CLI_PATH) + " --help", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shell(c.command, Home(), c.faults).status, c.status) << c.name;
  }
}

TEST_F(FrontEnd, HelpListsEveryOptionWithAnExample) {
  const std::string help = Shell(std::string(CLI_PATH) + " --help", Home()).out;
  for (const char* option : {"--dry-run", "--format", "--report", "--no-progress", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const char* example :
       {"(e.g. --dry-run contacts.txt)", "(e.g. --format csv)", "(e.g. --report run.csv",
        "(e.g. --no-progress)", "quenlow-cli --dry-run --format csv contacts.txt"}) {
    EXPECT_NE(help.find(example), std::string::npos) << example;
  }
  EXPECT_NE(help.find("3   the run ended normally, but some fields were refused"),
            std::string::npos);
}

TEST_F(FrontEnd, ADryRunPostsNothingAndWritesNothingBesideTheExport) {
  const Result csv = Shell(Cli("--dry-run --format csv"), Home());
  ASSERT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out,
            "line,display_name,Title,First Name,Last Name,Organization,Department,Address,City,"
            "State,ZIP Code,Country,Office Phone Number,Phone Number,Fax Number,Home Phone Number\n"
            "2,Dr. Ann Archer,\"Chief \"\"Bean\"\" Counter\",Ann,Archer,,,,,,,,,,,\n"
            "3, Bob Baker Jr,,Bob,Baker Jr,,,,,,,,,,,\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "zmcnvt.cvt")) << "the cleaned copy went beside the export";
  EXPECT_EQ(ReadFile(dir_.path() / "export.txt"), kExport);
  // Not a single call reached the server: its journal is empty.
  EXPECT_EQ(Shell(std::string(STANDIN_TOOL) + " journal", Home()).out, "");
  EXPECT_EQ(Count(), "books=0 entries=0 fields=0\n");

  const Result json = Shell(Cli("--dry-run --format json"), Home());
  EXPECT_EQ(json.out.substr(0, 63),
            R"({"contacts":[{"line":2,"display_name":"Dr. Ann Archer","fields")");
  EXPECT_NE(json.out.find(R"("summary":{"contacts":2,"short_lines_skipped":1,"warnings":1})"),
            std::string::npos)
      << json.out;

  const Result table = Shell(Cli("--dry-run"), Home());
  EXPECT_NE(table.out.find("3      Bob Baker Jr"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Contacts: 2; short lines skipped: 1; warnings: 1"), std::string::npos);
}

TEST_F(FrontEnd, TheRealRunPostsWhatTheDryRunShowed) {
  ASSERT_EQ(Shell(Cli("--report '" + (dir_.path() / "r.csv").string() + "'"), Home()).status, 0);
  EXPECT_EQ(Count(), "books=1 entries=2 fields=28\n");
  const std::string report = ReadFile(dir_.path() / "r.csv");
  EXPECT_NE(report.find("2,Dr. Ann Archer,posted,,,"), std::string::npos) << report;
  EXPECT_NE(report.find("3, Bob Baker Jr,posted,,,"), std::string::npos) << report;
  EXPECT_NE(report.find("5,,skipped,,too short for a contact (9 bytes)"), std::string::npos)
      << report;
}

}  // namespace
}  // namespace quenlow::cli
