// The progress line: what it says, and that it shows only on a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/cli/progress.h"
#include "tests/core/test_support.h"

namespace quenlow::cli {
namespace {

namespace fs = std::filesystem;
using quenlow::testing::ReadFile;
using quenlow::testing::TempDir;
using quenlow::testing::WriteFile;

// Checks the progress text at two levels: the strings built from plain numbers, and the bytes that
// reach a stream or a terminal. The string tests need no clock, since the elapsed and waited times
// are passed in. The stream test calls Start, Tick and Clear in that order on a file that stands
// for a terminal or not. The last test runs the program itself through the shell and searches what
// it showed.
TEST(Progress, SaysDoneOfTotalTheRateAndTheTimeLeft) {
  // The rate is done over seconds and the time left is the remainder over that rate: 50 in 10 s is
  // 5.0/s, and 450 / 5.0 = 90 s, shown as 1:30. With nothing done there is no rate, so the count
  // stands alone. Minutes do not roll over into hours: 7199 s is 119:59.
  const struct {
    uint64_t done, total;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 500, 0.0, "0/500 contacts"},
      {50, 500, 10.0, "50/500 contacts, 5.0/s, 1:30 left"},
      {500, 500, 4.0, "500/500 contacts, 125.0/s, 0:00 left"},
      {1, 7200, 1.0, "1/7200 contacts, 1.0/s, 119:59 left"},
  };
  for (const auto& c : cases) EXPECT_EQ(Progress::Line(c.done, c.total, c.seconds), c.line);
}

TEST(Progress, SaysZenmoorIsBusyOnceItHasBeenForASecond) {
  using std::chrono::milliseconds;
  // The wait is cut down to whole seconds, not rounded: 999 ms still gives an empty line, and
  // 61750 ms gives 61 s.
  const struct {
    uint64_t done, total;
    milliseconds waited;
    const char* line;
  } cases[] = {
      {3, 40, milliseconds(0), ""},
      {3, 40, milliseconds(999), ""},
      {3, 40, milliseconds(1000), "3/40 contacts, Zenmoor is busy, waiting 1 s"},
      {0, 40, milliseconds(61750), "0/40 contacts, Zenmoor is busy, waiting 61 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Progress::BusyLine(c.done, c.total, c.waited), c.line);
}

TEST(Progress, WritesNothingWhenNotOnATerminalAndClearsItsLine) {
  TempDir dir;
  const fs::path path = dir.path() / "err";
  for (bool terminal : {false, true}) {
    // Opening with "wb" empties the file, so the second pass does not see bytes of the first.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Progress progress(f, terminal);
    progress.Start(3);
    for (uint64_t i = 1; i <= 3; ++i) progress.Tick(i);
    progress.Clear();
    // Closing flushes the stream; read earlier, the file could lack the last bytes.
    std::fclose(f);
    const std::string out = ReadFile(path);
    if (!terminal) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.rfind("\r1/3 contacts", 0), 0u) << out;
      EXPECT_NE(out.find("\r3/3 contacts"), std::string::npos) << "the last count always shows";
      EXPECT_EQ(out.substr(out.size() - 1), "\r") << "the line is taken away at the end";
    }
  }
}

TEST(Progress, TheFrontEndShowsItOnATerminalOnly) {
  // `script` gives the program a terminal; a pipe gives it none.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
  TempDir dir;
  WriteFile(dir.path() / "export.txt",
            "\"Record\",\"First\",\"Last\"\r\n\"1\",\"Ann\",\"Archer\",\"x\"\r\n"
            "\"2\",\"Bob\",\"Baker\",\"y\"\r\n");
  const std::string run = std::string(CLI_PATH) + " '" + (dir.path() / "export.txt").string() + "'";
  const std::string env = "ZENMOOR_STANDIN_HOME='" + (dir.path() / "store").string() + "' ";
  const std::string on_terminal = (dir.path() / "terminal").string();
  const std::string on_pipe = (dir.path() / "pipe").string();
  ASSERT_EQ(std::system((env + "script -qec \"" + run + "\" '" + on_terminal + "' >/dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(std::system((env + run + " 2>'" + on_pipe + "' | cat").c_str()), 0);
  EXPECT_NE(ReadFile(on_terminal).find("2/2 contacts"), std::string::npos) << ReadFile(on_terminal);
  EXPECT_EQ(ReadFile(on_pipe).find("contacts"), std::string::npos) << ReadFile(on_pipe);

  // The second entry turned away for a little over a second: the line says
  // so while it lasts, and the count takes over again once it is through.
  const std::string busy = (dir.path() / "busy").string();
  ASSERT_EQ(std::system((env + "ZENMOOR_STANDIN_FAULTS='busy:entries.Add@2=13' script -qec \"" +
                         run + "\" '" + busy + "' >/dev/null")
                            .c_str()),
            0);
  const std::string shown = ReadFile(busy);
  // The position is kept so that the next search starts there: "2/2 contacts" has to come after
  // the busy line, not just somewhere in the output.
  const size_t said = shown.find("1/2 contacts, Zenmoor is busy, waiting 1 s");
  EXPECT_NE(said, std::string::npos) << shown;
  EXPECT_NE(shown.find("2/2 contacts", said), std::string::npos) << shown;
}

}  // namespace
}  // namespace quenlow::cli
