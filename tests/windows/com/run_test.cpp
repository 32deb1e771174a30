// Whole conversions through COM and the registered stand-in DLL, each in a
// process of its own with a store of its own, checked against the same
// wire table as the native runs; and the export left usable by others
// while a run reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  explicit CaseDir(const std::string& name) {
    static int cases = 0;
    path_ = fs::temp_directory_path() /
            ("quenlow-com-run-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(++cases) + "-" + name);
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
    std::ofstream(export_path(), std::ios::binary) << wiretable::ExportText();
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
// set up from `faults`.
RunResult ConvertInChild(const CaseDir& dir, const std::string& faults, int runs = 1) {
  RunResult out;
  ChildProcess child;
  std::string why;
  std::wstring wide_faults(faults.begin(), faults.end());
  if (!child.Start({L"--child-convert", dir.export_path().wstring(), dir.report().wstring(),
                    std::to_wstring(runs)},
                   {{L"ZENMOOR_STANDIN_HOME", dir.store().wstring()},
                    {L"ZENMOOR_STANDIN_FAULTS", wide_faults},
                    {L"ZENMOOR_STANDIN_STORE", L""}},
                   &why)) {
    ADD_FAILURE() << why;
    return out;
  }
  out.exit_code = child.Wait(kChildTimeoutMs);
  std::ifstream report(dir.report());
  for (std::string line; std::getline(report, line);) out.seen.push_back(line);

  standin::Store store;
  std::vector<standin::JournalRecord> journal;
  const std::u8string home = dir.store().u8string();
  EXPECT_TRUE(standin::LoadStore(std::string(home.begin(), home.end()), &store, &journal, &why))
      << why;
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
  EXPECT_EQ(got.exit_code, 0);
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
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.seen, std::vector<std::string>{});
    std::vector<std::string> want = wiretable::ExpectedWire(c);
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

    EXPECT_EQ(got.exit_code, 0);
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
