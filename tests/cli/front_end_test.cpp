// quenlow-cli as a script or a person uses it: the options, the exit
// statuses, and a dry run that posts nothing and writes nothing beside the
// export.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>
#include <csignal>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/cli/text_out.h"
#include "common/utf.h"
#include "conversion/conversion_run.h"
#include "platform/codepage.h"
#include "tests/core/test_support.h"
#include "tests/common/child_process.h"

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

// Runs a shell command and keeps what it writes to stdout and its status.
Result Capture(const std::string& command) {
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

// Runs a command with the stand-in's store in `home`; stdout only, or with
// `redirect` " 2>&1 >/dev/null", stderr only.
Result Shell(const std::string& args, const fs::path& home, const std::string& faults = "",
             const char* redirect = " 2>/dev/null") {
  const std::string command = "ZENMOOR_STANDIN_HOME='" + home.string() +
                              "' ZENMOOR_STANDIN_FAULTS='" + faults + "' " + args + redirect;
  return Capture(command);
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
      {"a client busy for a moment is waited for", Cli(""), "busy:entries.Add@2=3", 0},
      {"an entry busy past the limit: the general box", Cli("--busy-timeout 0"),
       "busy:entries.Add@2=3", 1},
      {"the login busy past the limit: the window would close", Cli("--busy-timeout 0.3"),
       "busy:session.Login@1=1000", 2},
      {"a limit below nothing", Cli("--busy-timeout -1"), "", 64},
      {"a limit that is no number", Cli("--busy-timeout soon"), "", 64},
      {"a limit of nan", Cli("--busy-timeout nan"), "", 64},
      {"a limit of inf", Cli("--busy-timeout inf"), "", 64},
      {"a limit of -inf", Cli("--busy-timeout -inf"), "", 64},
      {"a limit too large for a double", Cli("--busy-timeout 1e999"), "", 64},
      {"a limit past a day", Cli("--busy-timeout 86401"), "", 64},
      {"a limit with trailing garbage", Cli("--busy-timeout 5s"), "", 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shell(c.command, Home(), c.faults).status, c.status) << c.name;
  }
}

// Options that cannot go together are wrong usage before anything is read
// or written, and the message names the options at fault.
TEST_F(FrontEnd, OptionsThatCannotGoTogetherAreNamedAndNothingRuns) {
  const struct {
    const char* options;
    std::vector<const char*> named;
  } cases[] = {
      {"--report ''", {"--report", "a file name"}},
      {"--resume ''", {"--resume", "report of an earlier run"}},
      {"--dry-run --report r.csv", {"--dry-run", "--report"}},
      {"--resume r.csv --dry-run", {"--resume", "--dry-run"}},
      {"--resume r.csv --report s.csv", {"--resume", "--report"}},
      {"--resume r.csv --format csv", {"--resume", "--format"}},
      {"--resume-in-doubt post", {"--resume-in-doubt", "--resume"}},
      {"--resume r.csv --resume-in-doubt maybe", {"--resume-in-doubt", "maybe"}},
      {"--format table", {"--format", "table", "--dry-run"}},
      {"--format csv", {"--format", "--dry-run", "--report"}},
      {"--format jsonl --no-progress", {"--format", "--dry-run", "--report"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const Result r = Shell(Cli(c.options), Home(), "", " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 64);
    for (const char* word : c.named) EXPECT_NE(r.out.find(word), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--help"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Summary"), std::string::npos) << "no run: " << r.out;
  }
  EXPECT_FALSE(fs::exists(Home())) << "the store was opened";
  EXPECT_FALSE(fs::exists(dir_.path() / "zmcnvt.cvt"));
}

// Whatever the exit status, a run's last line on stderr says what became of
// the contacts, where they went and where the report is; a usage error
// runs nothing and says nothing of contacts.
TEST_F(FrontEnd, EveryRunEndsWithASummaryOfWhatArrived) {
  const std::string report = (dir_.path() / "r.csv").string();
  const std::string book = "; into the address book \"from Organizer\"";
  const std::string before = "Summary: nothing posted; the run stopped before its first contact";
  // A run that ended with its second contact in doubt, to be resumed below.
  const std::string crashed = (dir_.path() / "crashed.csv").string();
  ASSERT_EQ(Shell(Cli("--report '" + crashed + "'"), Home(), "exit:entries.Add@2").status, 70);
  const struct {
    const char* name;
    std::string command;
    std::string faults;
    int status;
    std::string summary;  // empty: no summary at all
  } cases[] = {
      {"complete but for the short line", Cli(""), "", 0,
       "Summary: 2 posted whole, 0 posted without some fields, 0 not posted, 0 in doubt; "
       "1 line holding values skipped" + book + "; no report kept."},
      {"fields refused, with a report", Cli("--report '" + report + "'"),
       "fields.add=Title,fields.add=Last Name", 3,
       "Summary: 0 posted whole, 2 posted without some fields (Title 2, Last Name 2), "
       "0 not posted, 0 in doubt; 1 line holding values skipped" + book + "; report: " +
       report + "."},
      {"an entry refused", Cli(""), "entries.Add@2", 1,
       "Summary: 1 posted whole, 0 posted without some fields, 1 not posted, 0 in doubt; "
       "0 lines holding values skipped; the run stopped before the end of the export" + book +
       "; no report kept."},
      {"an answer lost", Cli(""), "lost:entries.Add@2", 1,
       "Summary: 1 posted whole, 0 posted without some fields, 0 not posted, 1 in doubt; "
       "0 lines holding values skipped; the run stopped before the end of the export" + book +
       "; no report kept."},
      {"the login refused", Cli(""), "session.Login", 2, before + "; no report kept."},
      {"an export that is not there", std::string(CLI_PATH) + " /nonexistent/x.txt", "", 1,
       before + "; no report kept."},
      {"a report that would overwrite the export",
       Cli("--report '" + (dir_.path() / "export.txt").string() + "'"), "", 1,
       before + "; no report kept."},
      {"a report on a full disk", Cli("--report /dev/full"), "", 1,
       before + "; no report kept."},
      {"resumed, one posted before and one in doubt", Cli("--resume '" + crashed + "'"), "", 3,
       "Summary: 0 posted whole, 0 posted without some fields, 0 not posted, 0 in doubt; "
       "1 line holding values skipped; passed over: 1 posted by an earlier run, 1 left in doubt "
       "by one (not posted again)" + book + "; report: " + crashed + "."},
      {"wrong usage", Cli("--frobnicate"), "", 64, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Shell(c.command, Home(), c.faults, " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, c.status) << r.out;
    std::string last = r.out.substr(0, r.out.empty() ? 0 : r.out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    if (c.summary.empty()) {
      EXPECT_EQ(r.out.find("Summary:"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(last, c.summary) << r.out;
    }
  }
}

TEST_F(FrontEnd, HelpListsEveryOptionWithAnExample) {
  const std::string help = Shell(std::string(CLI_PATH) + " --help", Home()).out;
  for (const char* option :
       {"--dry-run", "--format", "--report", "--no-progress", "--encoding", "--busy-timeout",
        "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  for (const char* example :
       {"(e.g. --dry-run contacts.txt)", "(e.g. --format csv)", "(e.g. --report run.csv",
        "(e.g. --no-progress)", "(e.g. --encoding utf-8)", "(e.g. --busy-timeout 300)",
        "quenlow-cli --dry-run --format csv contacts.txt"}) {
    EXPECT_NE(help.find(example), std::string::npos) << example;
  }
  EXPECT_NE(help.find("3   the run ended normally, but some fields were refused"),
            std::string::npos);
}

// What the dry run shows is what a run sends: over the bundled sample, every
// contact's display name, e-mail and fourteen values, in order, against the
// entries the same export leaves in the stand-in's book.
TEST_F(FrontEnd, ADryRunShowsWhatTheRunSendsTheEmailIncluded) {
  WriteFile(dir_.path() / "export.txt", ReadFile(SAMPLE_EXPORT));
  const Result dry = Shell(Cli("--dry-run --format json"), Home());
  ASSERT_EQ(dry.status, 0);
  ASSERT_EQ(Shell(Cli("--no-progress"), Home()).status, 0);
  const Result dump = Shell(std::string(STANDIN_TOOL) + " dump", Home());
  ASSERT_EQ(dump.status, 0);

  using Json = nlohmann::ordered_json;
  const Json shown = Json::parse(dry.out)["contacts"];
  const Json entries = Json::parse(dump.out)["books"][0]["entries"];
  ASSERT_GT(shown.size(), 3u);
  ASSERT_EQ(shown.size(), entries.size());
  bool any_email = false;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Json& s = shown[i];
    const Json& e = entries[i];
    EXPECT_EQ(s["display_name"], e["display_name"]) << i;
    EXPECT_EQ(s["email"], e["email"]) << i;
    any_email = any_email || !s["email"].get<std::string>().empty();
    ASSERT_EQ(e["fields"].size(), kPostedFieldCount) << i;
    size_t row = 0;
    for (const auto& [name, value] : s["fields"].items()) {
      EXPECT_EQ(name, e["fields"][row][0]) << i;
      EXPECT_EQ(value, e["fields"][row][2]) << i << " " << name;
      ++row;
    }
  }
  EXPECT_TRUE(any_email) << "the sample should give some contact an e-mail";
}

// The dry run names what a run would leave behind, in each of its forms:
// here only the export's own record numbers; the short line is no contact.
TEST_F(FrontEnd, ADryRunNamesTheColumnsNotCarriedOver) {
  const std::string listed =
      "Not carried over: 1 column holding 2 values that no entry gets:\n"
      "  \"Record\" (column 1): 2 values\n";
  const Result table = Shell(Cli("--dry-run"), Home());
  EXPECT_NE(table.out.find("warnings: 1\n" + listed), std::string::npos) << table.out;
  const Result csv = Shell(Cli("--dry-run --format csv"), Home(), "", " 2>&1 >/dev/null");
  EXPECT_NE(csv.out.find(listed), std::string::npos) << csv.out;
  EXPECT_EQ(Shell(Cli("--dry-run --format csv"), Home()).out.find("Not carried"),
            std::string::npos) << "the CSV stays one table";
  const Result json = Shell(Cli("--dry-run --format json"), Home());
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(nlohmann::json::parse(json.out)["not_carried_over"],
            nlohmann::json::parse(R"([{"column":1,"name":"Record","values":2}])"));
}

TEST_F(FrontEnd, ADryRunPostsNothingAndWritesNothingBesideTheExport) {
  const Result csv = Shell(Cli("--dry-run --format csv"), Home());
  ASSERT_EQ(csv.status, 0);
  EXPECT_EQ(csv.out,
            "line,display_name,email,Title,First Name,Last Name,Organization,Department,Address,"
            "City,State,ZIP Code,Country,Office Phone Number,Phone Number,Fax Number,"
            "Home Phone Number\n"
            "2,Dr. Ann Archer,,\"Chief \"\"Bean\"\" Counter\",Ann,Archer,,,,,,,,,,,\n"
            "3, Bob Baker Jr,,,Bob,Baker Jr,,,,,,,,,,,\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "zmcnvt.cvt")) << "the cleaned copy went beside the export";
  EXPECT_EQ(ReadFile(dir_.path() / "export.txt"), kExport);
  // Not a single call reached the server: its journal is empty.
  EXPECT_EQ(Shell(std::string(STANDIN_TOOL) + " journal", Home()).out, "");
  EXPECT_EQ(Count(), "books=0 entries=0 fields=0\n");

  const Result json = Shell(Cli("--dry-run --format json"), Home());
  EXPECT_EQ(json.out.substr(0, 74),
            R"({"contacts":[{"line":2,"display_name":"Dr. Ann Archer","email":"","fields")");
  EXPECT_NE(json.out.find(R"("summary":{"contacts":2,"short_lines_skipped":1,"warnings":1})"),
            std::string::npos)
      << json.out;

  const Result table = Shell(Cli("--dry-run"), Home());
  EXPECT_NE(table.out.find("3      Bob Baker Jr"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Contacts: 2; short lines skipped: 1; warnings: 1"), std::string::npos);
}

// A value too long to convert whole is written a piece at a time; it must
// read exactly as the whole value converted at once reads: quoted in the
// CSV when its only comma comes at its end, quotes doubled and characters
// kept whole where pieces meet, JSON escaped as the JSON library escapes,
// and the table's cells cut as before.
TEST_F(FrontEnd, ALongValueIsShownExactlyAsTheWholeValueConverted) {
  const std::string first_piece(16383, 'a');  // pieces are 16 KiB of the export
  const std::string euro_e = "\x80\xe9";      // Windows-1252
  std::string many_euros;
  for (int i = 0; i < 40000; ++i) many_euros += euro_e;
  std::string many_e_acute = "x";  // so that pieces would cut characters in two
  for (int i = 0; i < 50000; ++i) many_e_acute += "\xc3\xa9";
  const struct {
    const char* what;
    bool utf8;               // the export starts with the UTF-8 mark
    std::string value;       // the first name's bytes
    std::string shown;       // as UTF-8
  } cases[] = {
      {"a comma only at the end", false, std::string(100000, 'a') + ",",
       std::string(100000, 'a') + ","},
      {"a quote where pieces meet", false, first_piece + "\"" + std::string(70000, 'b'),
       first_piece + "\"" + std::string(70000, 'b')},
      {"control characters and a backslash where pieces meet", false,
       first_piece + "\x01\\\t\x1f" + std::string(70000, 'c'),
       first_piece + "\x01\\\t\x1f" + std::string(70000, 'c')},
      {"code page letters", false, many_euros, utf::ToUtf8(Cp1252ToWide(many_euros))},
      {"UTF-8 letters and a broken byte", true, many_e_acute + "\xff!",
       many_e_acute + "\xef\xbf\xbd!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string quoted;
    for (char ch : c.value) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    WriteFile(dir_.path() / "export.txt",
              std::string(c.utf8 ? "\xef\xbb\xbf" : "") +
                  "\"Record\",\"First Name\",\"Last Name\"\r\n\"1\",\"" + quoted +
                  "\",\"Archer\"\r\n");
    const std::string display = " " + c.shown + " Archer";

    const Result csv = Shell(Cli("--dry-run --format csv"), Home());
    ASSERT_EQ(csv.status, 0);
    const std::string row = "2," + CsvField(display) + ",,," + CsvField(c.shown) + ",Archer" +
                            std::string(11, ',') + "\n";
    const size_t head_end = csv.out.find('\n') + 1;
    EXPECT_TRUE(csv.out.substr(head_end) == row) << "the CSV row differs";

    const Result json = Shell(Cli("--dry-run --format json"), Home());
    ASSERT_EQ(json.status, 0);
    using Json = nlohmann::ordered_json;
    const Json parsed = Json::parse(json.out);
    EXPECT_TRUE(parsed["contacts"][0]["fields"]["First Name"] == c.shown);
    EXPECT_TRUE(parsed["contacts"][0]["display_name"] == display);
    EXPECT_TRUE(parsed.dump() + "\n" == json.out) << "escaped otherwise than the library does";

    const Result table = Shell(Cli("--dry-run"), Home());
    ASSERT_EQ(table.status, 0);
    const std::string cells = FitWidth("2", 5, true) + " " + FitWidth(display, 26, true) + " " +
                              FitWidth("", 24, true) + " " + FitWidth("", 16, true) + " " +
                              FitWidth(c.shown, 16, true) + " Archer\n";
    EXPECT_NE(table.out.find("\n" + cells), std::string::npos) << table.out.substr(0, 600);

    // The run's report writes the name it sent the same way.
    const fs::path csv_report = dir_.path() / "report.csv";
    const fs::path json_report = dir_.path() / "report.jsonl";
    fs::remove(csv_report);
    fs::remove(json_report);
    ASSERT_EQ(Shell(Cli("--no-progress --report '" + csv_report.string() + "'"), Home()).status, 0);
    const std::string rows = ReadFile(csv_report);
    for (const char* outcome : {"posting", "posted"}) {
      EXPECT_NE(rows.find("\n2," + CsvField(display) + "," + outcome + ",,,\n"), std::string::npos)
          << outcome;
    }
    ASSERT_EQ(Shell(Cli("--no-progress --report '" + json_report.string() + "'"), Home()).status, 0);
    const std::string lines = ReadFile(json_report);
    size_t named = 0;
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = lines.substr(at, end - at);
      const Json row = Json::parse(line);
      EXPECT_TRUE(row.dump() == line) << "escaped otherwise than the library does";
      named += row.contains("display_name") && row["display_name"] == display;
    }
    EXPECT_EQ(named, 2u) << "the posting row and the outcome row";
  }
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

// stderr only, for the messages; stdout goes to `out`.
Result ShellErr(const std::string& args, const fs::path& home,
                const std::string& out = "/dev/null") {
  const std::string command =
      "ZENMOOR_STANDIN_HOME='" + home.string() + "' " + args + " 2>&1 >" + out;
  return Capture(command);
}

// Whatever a careless or hostile --report names, it never lands on the
// export (by any name), on the cleaned copy the run writes and reads back,
// on the stand-in's store, or on something that is not a file; it is
// refused before any automation call, with both paths named, and nothing
// is posted.
TEST_F(FrontEnd, AReportNeverLandsOnWhatTheRunReadsOrStores) {
  const fs::path d = dir_.path();
  const std::string exp = (d / "export.txt").string();
  fs::create_hard_link(d / "export.txt", d / "hard-link.txt");
  fs::create_symlink(d / "export.txt", d / "sym-link.txt");
  fs::create_directories(d / "sub");
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
  WriteFile(d / "other-export.txt", kExport + kExport);
  // A first run fills the store, so that its log exists to be aimed at.
  ASSERT_EQ(Shell(Cli(""), Home()).status, 0);
  const std::string store_log = ReadFile(Home() / "store.log");
  ASSERT_FALSE(store_log.empty());
  const std::string kept_copy = ReadFile(d / "zmcnvt.cvt");
  const struct {
    const char* name;
    std::string report;
    int status;
    std::string names;  // the protected file the message must name
  } refused[] = {
      {"the export itself", exp, 1, exp},
      {"a hard link to the export", (d / "hard-link.txt").string(), 1, exp},
      {"a symbolic link to the export", (d / "sym-link.txt").string(), 1, exp},
      {"the export through ..", (d / "sub" / ".." / "export.txt").string(), 1, exp},
      {"the cleaned copy beside the export", (d / "zmcnvt.cvt").string(), 1, "zmcnvt.cvt"},
      {"the cleaned copy through ..", (d / "sub" / ".." / "zmcnvt.cvt").string(), 1, "zmcnvt.cvt"},
      {"the stand-in's store", (Home() / "store.log").string(), 1, "store.log"},
      {"a full device", "/dev/full", 1, "not a file"},
      {"a folder", (d / "sub").string(), 1, "not a file"},
      {"a pipe nobody reads", (d / "pipe").string(), 1, "not a file"},
      {"a folder that does not exist", (d / "none" / "r.csv").string(), 1, "r.csv"},
      // --report and the export the wrong way round: the file given as the
      // report is another export, which must come through untouched.
      {"another export, the names swapped", (d / "other-export.txt").string(), 1,
       "exists already"},
      {"an empty name", "", 64, "--report"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string command = Cli("--no-progress --report '" + c.report + "'");
    EXPECT_EQ(Shell(command, Home()).status, c.status);
    const std::string message = ShellErr(command, Home()).out;
    EXPECT_NE(message.find(c.names), std::string::npos) << message;
    if (c.status == 1 && c.names != "not a file" && c.names != "r.csv") {
      EXPECT_NE(message.find(c.report), std::string::npos) << "both paths named: " << message;
    }
    EXPECT_EQ(ReadFile(d / "export.txt"), kExport);
    EXPECT_EQ(ReadFile(d / "other-export.txt"), kExport + kExport);
    EXPECT_EQ(ReadFile(d / "zmcnvt.cvt"), kept_copy);
    EXPECT_EQ(ReadFile(Home() / "store.log"), store_log) << "something was posted or stored";
  }
  // With no cleaned copy yet, a report given its name is refused all the
  // same, and the file made to find that out is gone again.
  fs::remove(d / "zmcnvt.cvt");
  EXPECT_EQ(Shell(Cli("--report '" + (d / "zmcnvt.cvt").string() + "'"), Home()).status, 1);
  EXPECT_FALSE(fs::exists(d / "zmcnvt.cvt"));
  EXPECT_EQ(ReadFile(Home() / "store.log"), store_log);

  // A new file is written; an existing one, which may be the only record
  // of an earlier run, is never replaced: the message points to --resume.
  const fs::path fresh = d / "new.csv";
  EXPECT_EQ(Shell(Cli("--report '" + fresh.string() + "'"), Home()).status, 0);
  EXPECT_EQ(ReadFile(fresh).rfind("line,display_name,outcome", 0), 0u);
  const std::string posted = ReadFile(Home() / "store.log");
  const std::string first_report = ReadFile(fresh);
  WriteFile(d / "old.csv", std::string(10000, '\x01'));
  for (const fs::path& report : {fresh, d / "old.csv"}) {
    SCOPED_TRACE(report.string());
    const Result again = ShellErr(Cli("--report '" + report.string() + "'"), Home());
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.out.find("--resume " + report.string()), std::string::npos) << again.out;
    EXPECT_EQ(ReadFile(Home() / "store.log"), posted) << "something was posted";
  }
  EXPECT_EQ(ReadFile(fresh), first_report);
  EXPECT_EQ(ReadFile(d / "old.csv"), std::string(10000, '\x01'));
}

// The export must be a file: a pipe, a device or a folder is told apart
// before any automation call, in the run and the dry run, and never hangs.
TEST_F(FrontEnd, AnExportThatIsNoFileIsRefusedAndNothingHangs) {
  const fs::path d = dir_.path();
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
  for (const std::string& path : {(d / "pipe").string(), std::string("/dev/null"), d.string()}) {
    for (const char* mode : {"", "--dry-run "}) {
      SCOPED_TRACE(path + " " + mode);
      const std::string command = std::string(CLI_PATH) + " " + mode + "'" + path + "'";
      // A pipe given on stdin too, as a script might: still no hang.
      EXPECT_EQ(Shell("printf x | " + command, Home()).status, 1);
      EXPECT_NE(ShellErr(command, Home()).out.find("not a file"), std::string::npos);
    }
  }
  EXPECT_EQ(Shell(std::string(STANDIN_TOOL) + " journal", Home()).out, "") << "a call was made";
}

// Output that cannot be written is a failure with the system's reason,
// never an ending as if the contacts had been shown: the dry run in every
// format, and the stand-in tool's dump.
TEST_F(FrontEnd, OutputIntoAFullDiskFails) {
  ASSERT_EQ(Shell(Cli(""), Home()).status, 0);  // something in the store to dump
  const std::string tool = std::string(STANDIN_TOOL);
  for (const std::string& command :
       {Cli("--dry-run --format table"), Cli("--dry-run --format csv"),
        Cli("--dry-run --format json"), tool + " dump", tool + " dump --format table",
        tool + " journal", tool + " count"}) {
    SCOPED_TRACE(command);
    const Result r = ShellErr(command, Home(), "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
  }
}

// The same contact in each form an export comes in, through the dry run
// and a real run with a report: what is shown, what is refused, and the
// warning for UTF-8 read as ANSI, which says how to read it right.
TEST_F(FrontEnd, EachEncodingOfTheExportIsShownAsItArrivesOrRefused) {
  const std::string text =
      "\"Record\",\"First Name\",\"Last Name\",\"Prefix\"\r\n"
      "\"1\",\"Zo\xC3\xAB\",\"M\xC3\xBCller\",\"Dr.\"\r\n";
  std::string utf16;
  for (char16_t c : u"\uFEFF" + utf::ToUtf16(text)) utf16 += {char(c & 0xFF), char(c >> 8)};
  const std::string whole = "Dr. Zo\xC3\xAB M\xC3\xBCller";
  const std::string garbled = "Dr. Zo\xC3\x83\xC2\xAB M\xC3\x83\xC2\xBCller";
  const struct {
    const char* name;
    std::string bytes;
    const char* options;
    std::string shown;  // empty: refused
    bool warns;
  } cases[] = {
      {"ANSI", WideToCp1252(utf::ToUtf16(text)), "", whole, false},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text, "", whole, false},
      {"UTF-8 without a mark, read as asked", text, "--encoding utf-8 ", whole, false},
      {"UTF-8 without a mark", text, "", whole, false},
      {"UTF-8 without a mark, ANSI asked for", text, "--encoding ansi ", garbled, true},
      {"UTF-16", utf16, "", "", false},
      {"UTF-16, UTF-8 asked for", utf16, "--encoding utf-8 ", "", false},
  };
  const std::string report = (dir_.path() / "r.jsonl").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_.path() / "export.txt", c.bytes);
    fs::remove_all(Home());
    fs::remove(report);  // a report is never written over
    const Result dry = Shell(Cli(std::string("--dry-run --format csv ") + c.options), Home());
    const Result dry_err = Shell(Cli(std::string("--dry-run --format csv ") + c.options), Home(),
                                 "", " 2>&1 >/dev/null");
    const Result run = Shell(Cli(std::string(c.options) + "--report '" + report + "'"), Home(),
                             "", " 2>&1 >/dev/null");
    const std::string record = ReadFile(report);
    if (c.shown.empty()) {
      for (const Result* r : {&dry, &run}) EXPECT_EQ(r->status, 1);
      for (const Result* r : {&dry_err, &run}) {
        EXPECT_NE(r->out.find(text::kErrUtf16Export), std::string::npos) << r->out;
      }
      EXPECT_EQ(Shell(std::string(STANDIN_TOOL) + " journal", Home()).out, "");
      continue;
    }
    EXPECT_EQ(dry.status, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(dry.out.find("\n2," + c.shown + ","), std::string::npos) << dry.out;
    EXPECT_NE(record.find("\"display_name\":\"" + c.shown + "\""), std::string::npos) << record;
    EXPECT_NE(Shell(std::string(STANDIN_TOOL) + " dump", Home()).out.find(c.shown),
              std::string::npos);
    // Stderr and the report alike; a dry run's csv keeps the warning out
    // of the table.
    for (const std::string* where : {&dry_err.out, &run.out, &record}) {
      EXPECT_EQ(where->find("--encoding ansi reads it in the ANSI code page") != std::string::npos,
                c.warns)
          << *where;
    }
  }
}

// An export that is plainly none: the run and the dry run both end with
// exit 1 and the message that names the trouble's line, the run before
// any automation call; a report keeps no contact row. The warnings stay.
TEST_F(FrontEnd, WhatIsPlainlyNoExportEndsWithExit1AndNothingPosted) {
  const std::string header = "\"Record\",\"First Name\",\"Last Name\",\"Prefix\"\r\n";
  const std::string ann = "\"1\",\"Ann\",\"Archer\",\"Dr.\"\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string message;  // a part of the error
    const char* warning;  // a part of a warning on stderr, or none
  } cases[] = {
      {"semicolons", "\"Record\";\"First Name\";\"Last Name\"\r\n\"1\";\"Ann\";\"Archer\";\"Dr.\"\r\n",
       "not comma-delimited: line 2, its first contact, has no comma between its values but "
       "semicolons",
       nullptr},
      {"tabs", "Record\tFirst Name\tLast Name\r\n1\tAnn\tArcher\tDr.\tAcme\r\n",
       "has no comma between its values but tabs", nullptr},
      {"an open quote", header + ann + "\"2\",\"B\"ob\",\"Baker\",\"\"\r\n" + ann + ann,
       "The trouble starts on line 3.", "a quote opened on this line is never closed"},
      {"merged lines", header + ann + "\"2\",\"B\"ob\",\"Baker\",\"\"\r\n" + ann +
                           "\"3\",\"C\"y\",\"Cole\",\"\"\r\n" + ann,
       "merge several contacts into one: line 3 holds", "contacts may have been merged into it"},
      {"empty", "", text::kErrNoContacts, nullptr},
      {"the header alone", header, text::kErrNoContacts, nullptr},
      {"a UTF-8 mark and the header", "\xEF\xBB\xBF" + header, text::kErrNoContacts, nullptr},
  };
  const std::string report = (dir_.path() / "r.csv").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_.path() / "export.txt", c.bytes);
    fs::remove_all(Home());
    fs::remove(report);
    const Result dry = Shell(Cli("--dry-run"), Home(), "", " 2>&1 >/dev/null");
    const Result run = Shell(Cli("--no-progress --report '" + report + "'"), Home(), "",
                             " 2>&1 >/dev/null");
    for (const Result* r : {&dry, &run}) {
      EXPECT_EQ(r->status, 1) << r->out;
      EXPECT_NE(r->out.find("Error: "), std::string::npos) << r->out;
      EXPECT_NE(r->out.find(c.message), std::string::npos) << r->out;
      if (c.warning) {
        EXPECT_NE(r->out.find(c.warning), std::string::npos) << r->out;
      }
    }
    EXPECT_EQ(Shell(std::string(STANDIN_TOOL) + " journal", Home()).out, "");
    const std::string record = ReadFile(report);
    EXPECT_EQ(record.find("posting"), std::string::npos) << record;
  }
}

TEST_F(FrontEnd, RunningOutOfMemoryEndsWithAMessageNotAnAbort) {
  // The limit has to leave the program room to start. Where something
  // besides it takes the address space (AddressSanitizer reserves
  // terabytes at start-up; an emulator running a 32-bit build needs its
  // own buffers), no limit tells the program's memory apart: said, not
  // passed.
  const std::string limit = "prlimit --as=67108864 ";
  const Result starts =
      Shell(limit + std::string(CLI_PATH) + " --version", Home(), "", " 2>&1");
  if (starts.status != 0) {
    GTEST_SKIP() << "quenlow-cli does not start under a 64 MB address-space limit here: "
                 << starts.out;
  }
  // One line far longer than the address space the front-end is allowed
  // past its own start-up: whichever part of the run or the dry run first
  // needs the line whole runs out of memory there.
  const fs::path big = dir_.path() / "long-line.txt";
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\"Record\",\"First Name\",\"Last Name\"\r\n\"1\",\"", f);
    const std::string block(1 << 20, 'A');
    for (int i = 0; i < 96; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fputs("\",\"Archer\"\r\n", f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  // 64 MB of address space (prlimit, so that the store's setting before it
  // reaches the front-end).
  const std::string cli = std::string(CLI_PATH) + " --no-progress ";
  // Where it runs out (the survey of the export before the run, the run
  // itself, the dry run) decides whose words say so; both say this.
  const std::string message = "not enough memory to go on";
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"a run", ""},
      {"a run with a report", "--report '" + (dir_.path() / "r.csv").string() + "' "},
      {"a dry run", "--dry-run --format csv "},
      {"a dry run as a table", "--dry-run "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = Shell(limit + cli + c.args + "'" + big.string() + "'", Home(), "",
                           " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1) << r.out;  // an abort would be 134
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("terminate"), std::string::npos) << r.out;
  }
  // The same front-end under the same limit converts an ordinary export.
  const Result ordinary = Shell(limit + Cli("--no-progress"), Home(), "", " 2>&1 >/dev/null");
  EXPECT_EQ(ordinary.status, 0) << ordinary.out;
  EXPECT_NE(Count().find("entries=2"), std::string::npos) << Count();
}

}  // namespace
}  // namespace quenlow::cli

namespace quenlow::cli {
namespace {

// Whatever a careless or hostile --resume names, nothing is posted and
// nothing is written to it: the export, the cleaned copy, the store,
// what is no file, and what is no report of this export, the report of
// another export of the same size included.
TEST_F(FrontEnd, AResumeTakesOnlyAReportOfThisExport) {
  const fs::path d = dir_.path();
  const std::string exp = (d / "export.txt").string();
  fs::create_directories(d / "sub");
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(Shell(Cli("--report '" + (d / "good.csv").string() + "'"), Home()).status, 0);
  const std::string good = ReadFile(d / "good.csv");
  // Another export of the same size: one letter differs.
  std::string other = kExport;
  other[other.find("Ann")] = 'E';
  WriteFile(d / "other.txt", other);
  ASSERT_EQ(Shell(std::string(CLI_PATH) + " --report '" + (d / "other.csv").string() + "' '" +
                      (d / "other.txt").string() + "'",
                  Home())
                .status,
            0);
  std::string utf16;
  for (char c : good) utf16 += {c, '\0'};
  WriteFile(d / "utf16.csv", "\xFF\xFE" + utf16);
  WriteFile(d / "empty.csv", "");
  std::string damaged = good;
  damaged.replace(damaged.find("SHA-256"), 7, "SHA-255");
  WriteFile(d / "damaged.csv", damaged);
  WriteFile(d / "garbage.csv", "\x01\x7f\xfe garbage\n");
  const std::string store_log = ReadFile(Home() / "store.log");
  const std::string kept_copy = ReadFile(d / "zmcnvt.cvt");
  const struct {
    const char* name;
    std::string report;
    std::string says;
  } refused[] = {
      {"the export itself", exp, "that is the export"},
      {"the cleaned copy", (d / "zmcnvt.cvt").string(), "that is the cleaned copy"},
      {"the stand-in's store", (Home() / "store.log").string(), "store"},
      {"a folder", (d / "sub").string(), "not a file"},
      {"a pipe", (d / "pipe").string(), "not a file"},
      {"a report that is not there", (d / "none.csv").string(), "No such file"},
      {"an empty file", (d / "empty.csv").string(), "it is empty"},
      {"a damaged first row", (d / "damaged.csv").string(), "no row that names its export"},
      {"garbage", (d / "garbage.csv").string(), "not the header"},
      {"another encoding", (d / "utf16.csv").string(), "UTF-16"},
      {"another export of the same size", (d / "other.csv").string(), "report of another export"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const bool file = fs::is_regular_file(c.report);
    const std::string before = file ? ReadFile(c.report) : "";
    const std::string command = Cli("--no-progress --resume '" + c.report + "'");
    const Result r = ShellErr(command, Home());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << "the report is named: " << r.out;
    if (file) {
      EXPECT_EQ(ReadFile(c.report), before) << "something was written to it";
    }
    EXPECT_EQ(ReadFile(d / "export.txt"), kExport);
    EXPECT_EQ(ReadFile(d / "zmcnvt.cvt"), kept_copy);
    EXPECT_EQ(ReadFile(Home() / "store.log"), store_log) << "something was posted or stored";
  }
  EXPECT_FALSE(fs::exists(d / "none.csv"));

  // Wrong usage, before anything is looked at.
  for (const std::string options :
       {"--resume ''", "--resume r.csv --report s.csv", "--resume r.csv --dry-run",
        "--resume r.csv --format csv", "--resume-in-doubt post",
        "--resume r.csv --resume-in-doubt maybe"}) {
    EXPECT_EQ(Shell(Cli(options), Home()).status, 64) << options;
  }
  // The finished report again: everything is posted already.
  const Result again = ShellErr(Cli("--resume '" + (d / "good.csv").string() + "'"), Home());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("Posted 0, posted without some fields 0, not posted 0; skipped as "
                           "already posted 2; in doubt 0."),
            std::string::npos)
      << again.out;
  EXPECT_EQ(ReadFile(d / "good.csv").rfind(good, 0), 0u) << "the report was not appended to";
  EXPECT_EQ(Count(), "books=1 entries=4 fields=56\n") << "the two runs' entries, no more";
}

// The server took entries.Add and its answer was lost: the entry may exist.
// The report says the contact is in doubt, not that it was not posted, so
// a resumed run does not make it twice unless asked to, and names it.
TEST_F(FrontEnd, AContactWhoseAnswerWasLostIsInDoubtNotPostedAgain) {
  const fs::path d = dir_.path();
  const std::string report = (d / "lost.csv").string();
  const Result first = Shell(Cli("--no-progress --report '" + report + "'"), Home(),
                             "lost:entries.Add@2", " 2>&1 >/dev/null");
  EXPECT_EQ(first.status, 1) << first.out;
  EXPECT_NE(ReadFile(report).find("3, Bob Baker Jr,in doubt,,\"the answer to entries.Add was lost"),
            std::string::npos)
      << ReadFile(report);
  EXPECT_EQ(Count(), "books=1 entries=2 fields=14\n") << "Bob's entry was made, its fields not";

  for (const char* policy : {"skip", "post"}) {
    SCOPED_TRACE(policy);
    const Result resumed = ShellErr(
        Cli("--no-progress --resume '" + report + "' --resume-in-doubt " + policy), Home());
    EXPECT_NE(resumed.out.find("In doubt: line 3,  Bob Baker Jr"), std::string::npos)
        << resumed.out;
    if (std::string(policy) == "skip") {
      EXPECT_EQ(resumed.status, 3) << resumed.out;
      EXPECT_EQ(Count(), "books=1 entries=2 fields=14\n") << "Bob was not posted a second time";
    } else {
      EXPECT_EQ(resumed.status, 0) << resumed.out;
      EXPECT_EQ(Count(), "books=1 entries=3 fields=28\n") << "posted again, as asked";
    }
  }
}

}  // namespace
}  // namespace quenlow::cli

namespace quenlow::cli {
namespace {

// Values a hostile export carries: formulas a spreadsheet would run, and
// control sequences a terminal would obey (ESC ] retitles the window, BEL
// rings, ESC [2J clears the screen, U+009B is the one-byte CSI).
const std::string kHostileExport =
    "\"Record\",\"First Name\",\"Last Name\",\"Prefix\",\"Title\"\r\n"
    "\"1\",\"Ann\",\"Archer\",\"=HYPERLINK(\"\"http://x\"\")\",\"+cmd|' /C calc'!A0\"\r\n"
    "\"2\",\"Bob\x1b]0;owned\x07\",\"Baker\xc2\x9b\",\"\",\"-2+3\"\r\n"
    "\x1b[2J\r\n"
    "\"3\",\"Cy\",\"Carter\",\"@SUM(A1)\",\"\tTab\"\r\n";

bool HasRawControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
      return true;
  }
  return false;
}

TEST(Visible, ShowsControlCharactersAndLeavesTheRest) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"plain, tab\tand\nline feed", "plain, tab\tand\nline feed"},
      {"\x1b]0;t\x07", "\\x1b]0;t\\x07"},
      {std::string("nul\0cr\rdel\x7f", 11), "nul\\x00cr\\x0ddel\\x7f"},
      {"C1 \xc2\x9b and \xc2\x80, not \xc2\xa0 nor \xe2\x80\x9b", "C1 \\x9b and \\x80, not \xc2\xa0 nor \xe2\x80\x9b"},
      {"cut \xc2", "cut \xc2"},
      {"invalid \x9b stays", "invalid \x9b stays"},
  };
  for (const auto& row : rows) EXPECT_EQ(Visible(row.in), row.out) << row.in;
}

TEST(CsvField, AFormulaGetsAnApostropheWhateverItsQuoting) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"=1+1", "'=1+1"},       {"+1", "'+1"},           {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"}, {"\tx", "'\tx"},         {"\rx", "\"'\rx\""},
      {"=a,b", "\"'=a,b\""},    {"=\"q\"", "\"'=\"\"q\"\"\""}, {"a=b", "a=b"},
      {"", ""},                 {"'=x", "'=x"},
  };
  for (const auto& row : rows) EXPECT_EQ(CsvField(row.in), row.out) << row.in;
}

class HostileValues : public FrontEnd {
 protected:
  void SetUp() override { WriteFile(dir_.path() / "export.txt", kHostileExport); }
};

TEST_F(HostileValues, FormulasAreGuardedInCsvAndControlsShownOnlyToPeople) {
  const std::string enc = "--encoding utf-8 ";
  const Result csv = Shell(Cli(enc + "--dry-run --format csv"), Home());
  ASSERT_EQ(csv.status, 0);
  for (const char* cell : {"\n2,\"'=HYPERLINK(\"\"http://x\"\") Ann Archer\",",
                           ",'+cmd|' /C calc'!A0,", ",'-2+3,", "\n5,'@SUM(A1) Cy Carter,",
                           ",'\tTab,"}) {
    EXPECT_NE(csv.out.find(cell), std::string::npos) << cell << "\n" << csv.out;
  }
  // The csv is a file's content: its bytes stay exact besides the guard.
  EXPECT_NE(csv.out.find("Bob\x1b]0;owned\x07"), std::string::npos);

  const Result json = Shell(Cli(enc + "--dry-run --format json"), Home());
  ASSERT_EQ(json.status, 0);
  const auto contacts = nlohmann::json::parse(json.out)["contacts"];
  EXPECT_EQ(contacts[0]["display_name"], "=HYPERLINK(\"http://x\") Ann Archer");
  EXPECT_EQ(contacts[1]["fields"]["First Name"], "Bob\x1b]0;owned\x07");
  EXPECT_EQ(contacts[1]["fields"]["Title"], "-2+3");

  const Result table = Shell(Cli(enc + "--dry-run"), Home(), "", " 2>&1");
  ASSERT_EQ(table.status, 0);
  EXPECT_FALSE(HasRawControl(table.out)) << table.out;
  EXPECT_NE(table.out.find("Bob\\x1b]0;o"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("Baker\\x9b"), std::string::npos) << table.out;
  // The short line's warning, on stderr.
  EXPECT_NE(table.out.find("\"\\x1b[2J\""), std::string::npos) << table.out;

  const fs::path report = dir_.path() / "r.csv";
  const Result run = Shell(Cli(enc + "--no-progress --report '" + report.string() + "'"), Home(),
                           "", " 2>&1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_FALSE(HasRawControl(run.out)) << run.out;
  const std::string rows = ReadFile(report);
  EXPECT_NE(rows.find("2,\"'=HYPERLINK(\"\"http://x\"\") Ann Archer\",posted,"), std::string::npos)
      << rows;
  EXPECT_NE(rows.find("5,'@SUM(A1) Cy Carter,posted,"), std::string::npos) << rows;
  EXPECT_NE(rows.find("Bob\x1b]0;owned\x07"), std::string::npos) << rows;

  const fs::path jsonl = dir_.path() / "r.jsonl";
  ASSERT_EQ(Shell(Cli(enc + "--no-progress --report '" + jsonl.string() + "'"), Home()).status, 0);
  EXPECT_NE(ReadFile(jsonl).find("\"display_name\":\"=HYPERLINK(\\\"http://x\\\") Ann Archer\""),
            std::string::npos)
      << ReadFile(jsonl);

  // The guarded report still resumes: every contact is known as posted.
  const Result again = ShellErr(Cli(enc + "--no-progress --resume '" + report.string() + "'"), Home());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("skipped as already posted 3; in doubt 0"), std::string::npos)
      << again.out;

  // A server's failure text, shown in the message that ends the run.
  const Result box = Shell(Cli("--no-progress"), Home(),
                           "entries.Add@1,text:entries.Add=bad \x1b]0;owned\x07 name", " 2>&1");
  EXPECT_EQ(box.status, 1) << box.out;
  EXPECT_NE(box.out.find("bad \\x1b]0;owned\\x07 name"), std::string::npos) << box.out;
  EXPECT_FALSE(HasRawControl(box.out)) << box.out;
}

TEST_F(FrontEnd, TheDryRunAndTheRunCountSkippedLinesAlike) {
  // A blank line holds nothing to lose; the short line is the one skipped.
  WriteFile(dir_.path() / "export.txt", kExport + "\r\n\r\n");
  const Result table = Shell(Cli("--dry-run"), Home());
  EXPECT_NE(table.out.find("short lines skipped: 1;"), std::string::npos) << table.out;
  const fs::path report = dir_.path() / "r.csv";
  ASSERT_EQ(Shell(Cli("--no-progress --report '" + report.string() + "'"), Home()).status, 0);
  EXPECT_NE(ReadFile(report).find(", skipped 1,"), std::string::npos) << ReadFile(report);
}

TEST_F(FrontEnd, AWarningOnEveryLineKeepsMemoryBounded) {
  // Under a limit a few warnings' worth above what the front-end needs to
  // start: a million warnings kept whole would take some 450 MB.
  const std::string limit = "prlimit --as=157286400 ";
  const Result starts = Shell(limit + std::string(CLI_PATH) + " --version", Home(), "", " 2>&1");
  if (starts.status != 0) {
    GTEST_SKIP() << "quenlow-cli does not start under a 150 MB address-space limit here: "
                 << starts.out;
  }
  constexpr int kLines = 1000000;
  {
    // One contact, so that the export is one, then nothing but short lines.
    std::string text =
        "\"Record\",\"First Name\",\"Last Name\"\r\n\"1\",\"Ada\",\"King, Countess Lovelace\"\r\n";
    char line[32];
    for (int i = 0; i < kLines; ++i) {
      std::snprintf(line, sizeof line, "x;y;%07d\r\n", i);  // short, and one column
      text += line;
    }
    WriteFile(dir_.path() / "export.txt", text);
  }
  const Result json = Shell(limit + Cli("--dry-run --format json"), Home());
  ASSERT_EQ(json.status, 0);
  const auto dry = nlohmann::json::parse(json.out);
  EXPECT_EQ(dry["summary"]["warnings"], kLines);
  EXPECT_EQ(dry["warnings"].size() + dry["warnings_left_out"].get<size_t>(), size_t{kLines});
  EXPECT_LE(dry["warnings"].size(), 1001u);

  const fs::path report = dir_.path() / "r.csv";
  const Result run =
      Shell(limit + Cli("--no-progress --report '" + report.string() + "'"), Home(), "", " 2>&1");
  EXPECT_EQ(run.status, 0) << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find("Warning: ... and 999980 more"), std::string::npos);
  const std::string rows = ReadFile(report);
  EXPECT_NE(rows.find("skipped 1000000, warnings 1000000;"), std::string::npos);
}

// A dry run whose reader stops reading (a closed pipe) or that is ended by
// Ctrl-C or a termination leaves no copy of the export behind.
TEST_F(FrontEnd, ADryRunEndedBySignalLeavesNoScratchCopy) {
  {
    std::string text = "\"Record\",\"First Name\",\"Last Name\"\r\n";
    for (int i = 0; i < 20000; ++i) {
      text += "\"" + std::to_string(i) + "\",\"First" + std::to_string(i) + "\",\"Last\"\r\n";
    }
    WriteFile(dir_.path() / "export.txt", text);
  }
  for (int sig : {SIGPIPE, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path temp = dir_.path() / ("tmp" + std::to_string(sig));
    fs::create_directories(temp);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string export_path = (dir_.path() / "export.txt").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      setenv("TMPDIR", temp.c_str(), 1);
      execl(CLI_PATH, CLI_PATH, "--dry-run", "--format", "csv", export_path.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // The first contact out: the copy is made and the rows are being
    // written, and the pipe will soon be full.
    pollfd ready{out[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30000), 1) << "no output within 30 s";
    char byte;
    ASSERT_EQ(read(out[0], &byte, 1), 1);
    if (sig == SIGPIPE) {
      close(out[0]);
    } else {
      kill(pid, sig);
    }
    int status = 0;
    ASSERT_TRUE(test::WaitForChild(pid, &status)) << "the dry run did not end";
    if (sig != SIGPIPE) close(out[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();
  }
}

// A damaged report is refused whole, with the row named, before anything
// is posted or appended; the one damage a run itself leaves, its last row
// cut short, resumes with that contact in doubt.
TEST_F(FrontEnd, ADamagedReportIsRefusedBeforeAnythingIsPosted) {
  const fs::path report = dir_.path() / "r.csv";
  ASSERT_EQ(Shell(Cli("--no-progress --report '" + report.string() + "'"), Home()).status, 0);
  const std::string good = ReadFile(report);
  const std::string bob = "3, Bob Baker Jr,";
  ASSERT_NE(good.find(bob + "posted,"), std::string::npos) << good;
  auto replaced = [&](std::string text, const std::string& from, const std::string& to) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } damaged[] = {
      {"a line of 2^64-1", replaced(good, bob, "18446744073709551615, Bob Baker Jr,"),
       "row 5 names line 18446744073709551615, past the export's last line (5)"},
      {"a line of 2^32+2", replaced(good, bob, "4294967298, Bob Baker Jr,"),
       "row 5 names line 4294967298"},
      {"a line past the export's end", replaced(good, bob, "6, Bob Baker Jr,"),
       "row 5 names line 6"},
      {"a line that is no number", replaced(good, bob, "3x, Bob Baker Jr,"),
       "row 5 has a line number"},
      {"lines out of order", replaced(good, "5,,skipped", "1,,skipped"),
       "row 7 names line 1 after line 3"},
      {"a lost quote in a name", replaced(good, "2,Dr. Ann Archer,posted,", "2,\"Dr. Ann Archer,posted,"),
       "row 4 opens a quote that is never closed"},
      {"an empty file", "", "it is empty"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    WriteFile(report, c.bytes);
    const Result r = ShellErr(Cli("--no-progress --resume '" + report.string() + "'"), Home());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(Count(), "books=1 entries=2 fields=28\n");
    EXPECT_EQ(ReadFile(report), c.bytes) << "nothing is appended to a refused report";
  }
  // Cut short in Bob's outcome row, as a run that died writing it leaves it.
  const std::string torn = good.substr(0, good.find(bob + "posted,") + bob.size() + 3);
  WriteFile(report, torn);
  const Result r = ShellErr(Cli("--no-progress --resume '" + report.string() + "'"), Home());
  EXPECT_EQ(r.status, 3) << r.out;  // Bob left in doubt, not posted again
  EXPECT_NE(r.out.find("In doubt: line 3,  Bob Baker Jr"), std::string::npos) << r.out;
  EXPECT_EQ(Count(), "books=1 entries=2 fields=28\n");
  // The mended report reads whole again.
  const Result again = ShellErr(Cli("--no-progress --resume '" + report.string() + "'"), Home());
  EXPECT_EQ(again.status, 3) << again.out << ReadFile(report);
}

}  // namespace
}  // namespace quenlow::cli
