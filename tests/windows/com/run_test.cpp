// Whole conversions through COM and the registered stand-in DLL, each in a
// process of its own with a store of its own, checked against the same
// wire table as the native runs; and the export left usable by others
// while a run reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf.h"
#include "common/utf8_path.h"
#include "conversion/conversion_run.h"
#include "standin/store.h"
#include "tests/common/wire_table.h"
#include "tests/windows/com/child_process.h"

namespace quenlow::comtest {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kChildTimeoutMs = 120000;

// A folder of its own for one case: the export, the stand-in's store and
// the child's report.
class CaseDir {
 public:
  explicit CaseDir(const std::string& name,
                   const std::string& export_bytes = wiretable::ExportText()) {
    static int cases = 0;
    path_ = fs::temp_directory_path() /
            ("quenlow-com-run-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(++cases) + "-" + name);
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
    std::ofstream(export_path(), std::ios::binary) << export_bytes;
  }
  ~CaseDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path export_path() const { return path_ / "export.txt"; }
  fs::path store() const { return path_ / "store"; }
  fs::path report() const { return path_ / "report.txt"; }

 private:
  fs::path path_;
};

struct RunResult {
  int exit_code = -1;
  std::vector<std::string> seen;  // the report: error boxes and the like
  std::vector<std::string> wire;  // the journal, as printed
  size_t entries = 0;             // in "from Organizer"
};

// Converts the case's export `runs` times in a child process, the stand-in
// set up from `faults`; a busy client is waited for `busy_limit_ms`, or the
// default when that is negative.
RunResult ConvertInChild(const CaseDir& dir, const std::string& faults, int runs = 1,
                         long long busy_limit_ms = -1) {
  RunResult out;
  ChildProcess child;
  std::string why;
  const std::wstring wide_faults = utf::ToWide(faults);
  std::vector<std::wstring> args = {L"--child-convert", dir.export_path().wstring(),
                                    dir.report().wstring(), std::to_wstring(runs)};
  if (busy_limit_ms >= 0) args.push_back(std::to_wstring(busy_limit_ms));
  if (!child.Start(args,
                   {{L"ZENMOOR_STANDIN_HOME", dir.store().wstring()},
                    {L"ZENMOOR_STANDIN_FAULTS", wide_faults},
                    {L"ZENMOOR_STANDIN_STORE", L""}},
                   &why)) {
    ADD_FAILURE() << why;
    return out;
  }
  out.exit_code = child.Wait(kChildTimeoutMs);
  if (out.exit_code != 0) {
    std::ifstream trail(TrailOf(dir.report()));
    std::string steps;
    for (std::string line; std::getline(trail, line);) steps += "\n  " + line;
    ADD_FAILURE() << (out.exit_code == -1 ? std::string("the child never ended")
                                          : "the child ended with " + std::to_string(out.exit_code))
                  << "; its steps:" << steps;
  }
  std::ifstream report(dir.report());
  for (std::string line; std::getline(report, line);) out.seen.push_back(line);

  standin::Store store;
  std::vector<standin::JournalRecord> journal;
  EXPECT_TRUE(standin::LoadStore(utf::PathToUtf8(dir.store()), &store, &journal, &why)) << why;
  for (const auto& r : journal) out.wire.push_back(standin::FormatJournalLine(r));
  uint32_t book = store.FindBook("from Organizer");
  if (book != standin::Store::kNone) {
    for (uint32_t e = store.books()[book].first_entry; e != standin::Store::kNone;
         e = store.entries()[e].next) {
      ++out.entries;
    }
  }
  return out;
}

TEST(ComRun, TheWholeWireOfTwoRunsIsTheTable) {
  CaseDir dir("wire");
  RunResult got = ConvertInChild(dir, "", 2);
  EXPECT_EQ(got.seen, std::vector<std::string>{});
  std::vector<std::string> want = wiretable::ExpectedWire(false, wiretable::ExpectedContacts());
  std::vector<std::string> second = wiretable::ExpectedWire(true, wiretable::ExpectedContacts());
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(got.wire, want) << wiretable::FirstDifference(got.wire, want);
}

TEST(ComRun, ByReferenceValuesComeBackOnlyFromSuccessfulCalls) {
  for (const auto& c : wiretable::kCopyBackCases) {
    SCOPED_TRACE(c.name);
    CaseDir dir("copy-back");
    RunResult got = ConvertInChild(dir, c.faults);
    EXPECT_EQ(got.seen, std::vector<std::string>{});
    std::vector<std::string> want = wiretable::ExpectedWire(c);
    EXPECT_EQ(got.wire, want) << wiretable::FirstDifference(got.wire, want);
  }
}

// A client that turns calls away while it shows a dialog, in process or in
// a server process of its own: each call turned away is made again, so
// every entry and field arrives once, and the journal shows each attempt
// turned away where it was made; busy past the limit, the call fails as
// it would have failed anyway.
TEST(ComRun, ABusyClientIsWaitedForAndNothingArrivesTwice) {
  const std::vector<std::string> all = wiretable::ExpectedWire(false, wiretable::ExpectedContacts());
  const std::string kTurnedAway = " -> busy, retry later";
  struct Case {
    const char* faults;
    long long limit_ms;  // -1: the default
    const char* member;  // turned away, as the journal names it
    size_t least, most;  // attempts turned away
    std::vector<std::string> seen;  // "general:" alone: the general box, any text
    bool stops;          // the run ends at the call turned away
    int lost_field;      // which fields.add (from 1) is missing from it; 0: none
  };
  const Case cases[] = {
      {"busy:session.Login@1=3", -1, "session.Login", 3, 3, {}, false, 0},
      {"busy:entries.Add@2=4", -1, "entries.Add", 4, 4, {}, false, 0},
      {"busy:fields.add@17=3", -1, "fields.add", 3, 3, {}, false, 0},
      {"busy:entry.Fields@5=2,busy:books.Add@1=1", -1, "", 3, 3, {}, false, 0},
      // Past a limit of 0.3 s, which the fourth or fifth attempt reaches.
      {"busy:session.Login@1=1000", 300, "session.Login", 4, 5,
       {"error:Unable to access Zenmoor!", "close"}, true, 0},
      {"busy:entries.Add@2=1000", 300, "entries.Add", 4, 5, {"general:"}, true, 0},
      // No waiting at all: the one field turned away is lost alone.
      {"busy:fields.add@17=1", 0, "fields.add", 1, 1, {}, false, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    CaseDir dir("busy");
    RunResult got = ConvertInChild(dir, c.faults, 1, c.limit_ms);
    if (c.seen.size() == 1 && c.seen[0] == "general:") {
      ASSERT_EQ(got.seen.size(), 1u);
      EXPECT_EQ(got.seen[0].rfind("general:", 0), 0u) << got.seen[0];
      std::printf("  %s: %s\n", c.faults, got.seen[0].c_str());
    } else {
      EXPECT_EQ(got.seen, c.seen);
    }

    std::vector<std::string> served;
    size_t turned_away = 0, first = 0;
    for (size_t i = 0; i < got.wire.size(); ++i) {
      const std::string& line = got.wire[i];
      if (!line.ends_with(kTurnedAway)) {
        served.push_back(line);
        continue;
      }
      if (*c.member) {
        EXPECT_EQ(line.rfind(std::string(c.member) + " ", 0), 0u) << line;
      }
      if (turned_away++ == 0) first = served.size();
    }
    EXPECT_GE(turned_away, c.least);
    EXPECT_LE(turned_away, c.most);
    std::vector<std::string> want = all;
    if (c.lost_field) {
      int n = 0;
      std::erase_if(want, [&](const std::string& line) {
        return line.rfind("fields.add ", 0) == 0 && ++n == c.lost_field;
      });
    }
    // A run that stopped served what came before the call turned away.
    if (c.stops) want.resize(first);
    EXPECT_EQ(served, want) << wiretable::FirstDifference(served, want);
  }
}

// The window's way: an export in the ANSI code page or marked as UTF-8
// arrives as written, one in UTF-16 is refused before any call, and what
// the server hands back goes back into the run's encoding. An export
// without a mark is read as UTF-8 when all of it is valid UTF-8 with more
// than ASCII in it, else as ANSI.
TEST(ComRun, ExportsInEveryEncodingArriveWholeOrAreRefused) {
  for (const auto& c : wiretable::EncodingCases()) {
    if (c.asks) continue;  // the front-end's choice, not the window's
    SCOPED_TRACE(c.name);
    CaseDir dir("encoding", c.export_bytes);
    RunResult got = ConvertInChild(dir, c.faults);
    if (c.refused) {
      EXPECT_EQ(got.seen, std::vector<std::string>{std::string("error:") + text::kErrUtf16Export});
      EXPECT_EQ(got.wire, std::vector<std::string>{}) << "an automation call was made";
      continue;
    }
    EXPECT_EQ(got.seen, std::vector<std::string>{});
    const std::vector<std::string> want = wiretable::ExpectedWire(false, {c.arrives});
    EXPECT_EQ(got.wire, want) << wiretable::FirstDifference(got.wire, want);
  }
}

// Another process holds the export open while the run starts. Read
// sharing is all the run may ask of it: it opens the export to read and
// lets others read and write.
TEST(ComRun, AnExportOthersHoldOpenIsReadUnlessTheyShareNothing) {
  struct Case {
    const char* name;
    DWORD share;
    bool converts;
  };
  const Case cases[] = {
      {"held to read, shared for reading only", FILE_SHARE_READ, true},
      {"held to read, shared for reading and writing", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"held to read, shared with nobody", 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaseDir dir("held");
    const std::wstring tag = L"quenlow-com-tests-" + std::to_wstring(::GetCurrentProcessId()) +
                             L"-" + std::to_wstring(++n);
    const std::wstring ready_name = tag + L"-ready", release_name = tag + L"-release";
    OwnedHandle ready(::CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    OwnedHandle release(::CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
    ASSERT_TRUE(ready && release);

    ChildProcess holder;
    std::string why;
    ASSERT_TRUE(holder.Start({L"--child-hold", dir.export_path().wstring(),
                              std::to_wstring(c.share), ready_name, release_name},
                             {}, &why))
        << why;
    HANDLE waits[] = {ready.get(), holder.handle()};
    ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, kChildTimeoutMs), WAIT_OBJECT_0)
        << "the holder did not get the export open; exit status " << holder.Wait(0);

    RunResult got = ConvertInChild(dir, "");
    ::SetEvent(release.get());
    EXPECT_EQ(holder.Wait(kChildTimeoutMs), 0);

    if (c.converts) {
      EXPECT_EQ(got.seen, std::vector<std::string>{});
      EXPECT_EQ(got.entries, wiretable::ExpectedContacts().size());
      std::vector<std::string> want = wiretable::ExpectedWire(false, wiretable::ExpectedContacts());
      EXPECT_EQ(got.wire, want) << wiretable::FirstDifference(got.wire, want);
    } else {
      EXPECT_EQ(got.seen, std::vector<std::string>{"error:Unable to open import file."});
      EXPECT_EQ(got.wire, std::vector<std::string>{}) << "an automation call was made";
      EXPECT_EQ(got.entries, 0u);
    }
  }
}

}  // namespace
}  // namespace quenlow::comtest
