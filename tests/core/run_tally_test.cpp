// The tally of a whole run through the in-process stand-in: what it counts
// for each way a contact can fare, the box text made from it, and that a
// complete run leaves nothing to tell.
#include <gtest/gtest.h>

#include "conversion/conversion_run.h"
#include "conversion/user_texts.h"
#include "conversion/run_tally.h"
#include "standin/standin.h"
#include "tests/core/test_support.h"

namespace quenlow {
namespace {

using testing::RecordingView;
using testing::TempDir;
using testing::WriteFile;

// The export's first columns, enough for names, a title and a department
// (column 36); a value with a line break in it moves every later line's
// start in the export one down from the cleaned copy's.
std::string Line(const std::string& first, const std::string& last,
                 const std::string& department = "Sales") {
  std::string line = "\"1\",\"" + first + "\",\"" + last + "\",\"Dr.\",\"Boss\"";
  for (int column = 6; column < 36; ++column) line += ",\"\"";
  return line + ",\"" + department + "\"";
}

const std::string kExport = Line("First Name", "Last Name", "Department") + "\r\n" +
                            Line("Ann", "Archer") + "\r\n" +
                            Line("Bob", "Baker\r\nJr") + "\r\n" +  // export lines 3-4
                            "\"stray, short\"\r\n" +                // 5: skipped
                            ",,\"\", \x1a\r\n" +                     // 6: no values, no loss
                            Line("Cy", "Cole") + "\r\n";            // 7

class TallyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::RegisterInProcess(activator_);
    WriteFile(dir_.path() / "export.txt", kExport);
  }
  // The run's tally after a run with these faults, and `observer` as the
  // front-end's.
  RunTally RunWith(const std::string& faults, RunObserver* observer = nullptr) {
    standin::Options o;
    o.home = (dir_.path() / ("store" + std::to_string(++runs_))).string();
    o.faults = faults;
    standin::Configure(o);
    RecordingView view;
    view.export_path = (dir_.path() / "export.txt").string();
    ConversionRun run(view, activator_);
    run.set_observer(observer);
    run.Convert();
    run.ReleaseAutomation();
    return run.tally();
  }
  gw::InProcessActivator activator_;
  TempDir dir_;
  int runs_ = 0;
};

TEST_F(TallyTest, CountsEachWayAContactFaresAndNamesTheFirstLosses) {
  const struct {
    const char* name;
    std::string faults;
    uint64_t whole, partial, not_posted, in_doubt, skipped;
    bool reached_end;
    std::string refused;  // the summary's "(...)"
    std::vector<std::string> losses;  // "export line:what:fields"
  } cases[] = {
      {"a complete run but for the short line", "", 3, 0, 0, 0, 1, true, "", {"5:skipped:"}},
      {"two fields refused, one of them twice", "fields.add=Title,fields.add@19",
       0, 3, 0, 0, 1, true, "(Title 3, Department 1)",
       {"2:refused:Title", "3:refused:Title Department", "5:skipped:", "7:refused:Title"}},
      {"the second entry refused stops the run", "entries.Add@2", 1, 0, 1, 0, 0, false, "",
       {"3:not posted:"}},
      {"the second entry's answer lost", "lost:entries.Add@2", 1, 0, 0, 1, 0, false, "",
       {"3:in doubt:"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunTally tally = RunWith(c.faults);
    EXPECT_TRUE(tally.import_started());
    EXPECT_EQ(tally.whole(), c.whole);
    EXPECT_EQ(tally.partial(), c.partial);
    EXPECT_EQ(tally.not_posted(), c.not_posted);
    EXPECT_EQ(tally.in_doubt(), c.in_doubt);
    EXPECT_EQ(tally.skipped(), c.skipped);
    EXPECT_EQ(tally.reached_end(), c.reached_end);
    EXPECT_TRUE(tally.LeftSomethingBehind());
    std::vector<std::string> losses;
    for (const LineLoss& loss : tally.losses()) {
      static const char* kWhat[] = {"refused", "not posted", "in doubt", "skipped"};
      std::string fields;
      for (const auto& f : loss.fields) fields += (fields.empty() ? "" : " ") + f;
      losses.push_back(std::to_string(loss.export_line) + ":" +
                       kWhat[static_cast<int>(loss.what)] + ":" + fields);
    }
    EXPECT_EQ(losses, c.losses);
    const std::string summary = SummaryLine(tally, "");
    if (!c.refused.empty()) {
      EXPECT_NE(summary.find(c.refused), std::string::npos) << summary;
    }
    EXPECT_EQ(summary.find("stopped before the end") != std::string::npos, !c.reached_end)
        << summary;
  }
}

TEST_F(TallyTest, TheBoxSaysWhatArrivedAndTheFirstLinesThatDidNot) {
  // The 19th field sent is the second contact's fifth, its Department.
  const RunTally tally = RunWith("fields.add@19,entries.Add@3");
  EXPECT_EQ(EndBoxText(tally),
            "Not everything in the export arrived in the address book \"from Organizer\".\n\n"
            "1 contact arrived whole.\n"
            "1 contact arrived without some fields; refused: Department 1.\n"
            "1 contact was not posted.\n"
            "The run stopped before the end of the export: the contacts after the last one "
            "posted were not posted.\n"
            "1 line holding values was skipped as too short to be a contact.\n\n"
            "The first lines that did not arrive whole:\n"
            "Line 3, Dr. Bob Baker Jr: arrived without Department\n"
            "Line 5, \"stray, short\": skipped, too short to be a contact\n"
            "Line 7, Dr. Cy Cole: not posted");
}

TEST_F(TallyTest, OnlyLossesKeptAndTheRestCounted) {
  std::string data = Line("First Name", "Last Name") + "\r\n";
  for (int i = 0; i < 8; ++i) data += Line("N" + std::to_string(i), "L") + "\r\n";
  WriteFile(dir_.path() / "export.txt", data);
  const RunTally tally = RunWith("fields.add=City");
  EXPECT_EQ(tally.partial(), 8u);
  EXPECT_EQ(tally.losses().size(), RunTally::kLossesKept);
  EXPECT_EQ(tally.losses_total(), 8u);
  EXPECT_NE(EndBoxText(tally).find("\n3 more lines."), std::string::npos) << EndBoxText(tally);
}

// A name of a hundred thousand characters, each two bytes in UTF-8: the
// box shows its start, cut between characters, never the whole of it.
TEST_F(TallyTest, ALongNameIsCutBetweenCharacters) {
  std::string last;
  for (int i = 0; i < 100000; ++i) last += "\xC5\x81";  // U+0141
  WriteFile(dir_.path() / "export.txt",
            "\xEF\xBB\xBF" + Line("First Name", "Last Name") + "\r\n" + Line("Ann", last) + "\r\n");
  const RunTally tally = RunWith("fields.add=Title");
  ASSERT_EQ(tally.losses().size(), 1u);
  const std::string& name = tally.losses()[0].name;
  std::string expected = "Dr. Ann ";
  for (size_t i = expected.size(); i < RunTally::kNameChars; ++i) expected += "\xC5\x81";
  EXPECT_EQ(name, expected + "\xE2\x80\xA6");
  EXPECT_EQ(tally.losses()[0].export_line, 2u) << "the mark is no line";
}

TEST_F(TallyTest, NothingToTellAfterACompleteRunOrOneThatNeverPosted) {
  WriteFile(dir_.path() / "export.txt", Line("First Name", "Last Name") + "\r\n" +
                                            Line("Ann", "Archer") + "\r\n\r\n");
  const RunTally complete = RunWith("");
  EXPECT_EQ(complete.whole(), 1u);
  EXPECT_TRUE(complete.reached_end());
  EXPECT_FALSE(complete.LeftSomethingBehind());

  // The login refused: the error box says so, and no contact was at stake.
  const RunTally refused = RunWith("session.Login");
  EXPECT_FALSE(refused.import_started());
  EXPECT_FALSE(refused.LeftSomethingBehind());
  EXPECT_EQ(SummaryLine(refused, "r.csv"),
            "Summary: nothing posted; the run stopped before its first contact; report: r.csv.");
}

// The front-end's own observer sees every event the tally counts, and its
// answers stand: a line it passes over is not posted, and counted as
// passed over.
TEST_F(TallyTest, TheFrontEndsObserverSeesEveryEventAndItsAnswersStand) {
  struct Next : RunObserver {
    int skipped = 0, contacts = 0, done = 0, ended = 0;
    void OnSkipped(uint64_t, std::string_view) override { ++skipped; }
    bool ShouldPost(uint64_t line) override { return line != 1; }
    void OnContact(uint64_t, std::string_view) override { ++contacts; }
    void OnFieldRefused(std::string_view, std::string_view) override {}
    void OnContactDone(std::string_view, std::string_view) override { ++done; }
    void OnRunEnded(bool) override { ++ended; }
  } next;
  const RunTally tally = RunWith("", &next);
  EXPECT_EQ(tally.passed_over(), 1u);
  EXPECT_EQ(tally.whole(), 2u);
  EXPECT_EQ(tally.short_lines(), 2u);
  EXPECT_EQ(tally.skipped(), 1u) << "only the short line holding values";
  EXPECT_EQ(next.contacts, 2);
  EXPECT_EQ(next.done, 2);
  EXPECT_EQ(next.skipped, 2) << "both short lines, whether they hold values or not";
  EXPECT_EQ(next.ended, 1);
  EXPECT_NE(SummaryLine(tally, "", 1).find("; passed over: 1 posted by an earlier run; into"),
            std::string::npos)
      << SummaryLine(tally, "", 1);
  EXPECT_NE(SummaryLine(tally, "", 0).find(
                "; passed over: 0 posted by an earlier run, 1 left in doubt by one (not posted "
                "again); into"),
            std::string::npos)
      << SummaryLine(tally, "", 0);
}

}  // namespace
}  // namespace quenlow
