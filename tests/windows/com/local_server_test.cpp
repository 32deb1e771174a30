// The stand-in as a server process of its own, the way the real client
// serves the session: which kind of server the prefix registered, that it
// ends by itself, and what a run does when that process dies mid-run.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <thread>
#include <vector>

#include "conversion/conversion_run.h"
#include "groupware/automation.h"
#include "groupware/com_backend.h"
#include "platform/system.h"
#include "standin/store.h"
#include "tests/windows/com/child_process.h"
#include "tests/windows/com/com_test_support.h"
#include "tests/windows/com/server_pins.h"

namespace quenlow {
namespace {

using namespace std::chrono_literals;
using comtest::ServerProcesses;

// How long a test waits for what must come: only a hang outlasts it,
// however busy the machine.
constexpr auto kPatience = 90s;

constexpr wchar_t kServerDll[] = L"zenmoor-standin-com.dll";

// Which server scripts/windows-test.sh registered: "dll" or "local".
std::string RegisteredKind() {
  const char* kind = std::getenv("QUENLOW_STANDIN_SERVER");
  return kind && *kind ? kind : "dll";
}
bool LocalServer() { return RegisteredKind() == "local"; }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(LocalServer, TheRegisteredKindServesTheSessionAndALocalServerEndsWithItsLastObject) {
  // Servers of earlier tests end a moment after their last object, later
  // on a busy machine; the test counts only the servers it starts, and
  // follows them through handles, which a process id reused meanwhile
  // cannot fool.
  WaitUntil([] { return ServerProcesses().empty(); }, kPatience);
  const std::vector<DWORD> before = ServerProcesses();
  auto started = [&before] {
    std::vector<DWORD> ours;
    for (DWORD id : ServerProcesses())
      if (std::find(before.begin(), before.end(), id) == before.end()) ours.push_back(id);
    return ours;
  };
  std::vector<comtest::OwnedHandle> ours;
  {
    gw::ComActivator activator;
    gw::ObjectRef session = gw::ObjectRef::Create(activator, kProgId);
    session.Call("Login", {});
    gw::ObjectRef account = session.Read("RootAccount");
    if (LocalServer()) {
      EXPECT_EQ(::GetModuleHandleW(kServerDll), nullptr) << "the DLL is loaded in process";
      EXPECT_EQ(started().size(), 1u);
      // Each client gets a server of its own, started with its settings.
      gw::ObjectRef second = gw::ObjectRef::Create(activator, kProgId);
      second.Call("Login", {});
      const std::vector<DWORD> ids = started();
      EXPECT_EQ(ids.size(), 2u);
      for (DWORD id : ids) {
        ours.emplace_back(::OpenProcess(SYNCHRONIZE, FALSE, id));
        EXPECT_TRUE(ours.back()) << "server " << id << " cannot be followed";
      }
    } else {
      EXPECT_NE(::GetModuleHandleW(kServerDll), nullptr);
      EXPECT_TRUE(started().empty());
    }
  }
  for (const comtest::OwnedHandle& server : ours) {
    EXPECT_EQ(::WaitForSingleObject(server.get(),
                                    static_cast<DWORD>(
                                        std::chrono::milliseconds(kPatience).count())),
              WAIT_OBJECT_0)
        << "the server outlives its objects";
  }
}

using View = comtest::RecordingView;

std::string Contact(int i) {
  std::string line = "\"" + std::to_string(i) + "\",\"First" + std::to_string(i) + "\",\"Last" +
                     std::to_string(i) + "\"";
  for (int column = 4; column <= 40; ++column) line += ",\"v" + std::to_string(column) + "\"";
  return line + "\r\n";
}

standin::StoreCounts Counts(const std::string& home) {
  standin::Store store;
  std::string why;
  EXPECT_TRUE(standin::LoadStore(home, &store, nullptr, &why)) << why;
  return standin::CountsOf(store);
}

// Ends the test process if a run never comes back: a hang must fail the
// test rather than stall the suite.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what)
      : thread_([this, limit, what = std::move(what)] {
          const auto end = std::chrono::steady_clock::now() + limit;
          while (!done_) {
            if (std::chrono::steady_clock::now() > end) {
              std::fprintf(stderr, "%s hung for %lld s after the server died\n", what.c_str(),
                           static_cast<long long>(limit.count()));
              std::fflush(stderr);
              ::TerminateProcess(::GetCurrentProcess(), 70);
            }
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

constexpr int kDyingContacts = 3;
constexpr size_t kFieldsPerEntry = 14;

struct ServerDeath {
  const char* faults;
  bool book_first;          // a run before makes the book, so Add fails and item is asked
  const char* fixed_error;  // the step's own box, or null for the general error box
  bool closes;
  size_t entries, fields;   // in the store afterwards, the earlier run's included
};

// Each death costs Wine a couple of seconds to notice, so the deaths are
// told in two tests, during the set-up and once contacts are being posted,
// and neither waits for all eleven.
void EachServerDeathIsReportedAndTheRunReturnsToIdle(const std::vector<ServerDeath>& cases,
                                                     const char* group) {
  constexpr int kContacts = kDyingContacts;
  using Case = ServerDeath;
  std::string contacts;
  for (int i = 1; i <= kContacts; ++i) contacts += Contact(i);
  const std::string export_bytes = "\"Record\",\"First Name\",\"Last Name\"\r\n" + contacts;

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    // A store and a folder of its own; the server started for the run
    // takes both from this process's environment.
    std::error_code ec;
    const auto folder = std::filesystem::path(comtest::StandinHome()) /
                        ("server-dies-" + std::string(group) + "-" + std::to_string(++n));
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder / "store", ec);
    const std::string home = (folder / "store").string();
    const std::string export_path = (folder / "export.txt").string();
    { std::ofstream(export_path, std::ios::binary) << export_bytes; }
    _putenv_s("ZENMOOR_STANDIN_HOME", home.c_str());

    View view;
    view.export_path = export_path;
    gw::ComActivator activator;
    ConversionRun run(view, activator);
    if (c.book_first) {
      _putenv_s("ZENMOOR_STANDIN_FAULTS", "");
      run.Convert();
      ASSERT_TRUE(view.errors.empty() && view.general_errors.empty());
    }

    _putenv_s("ZENMOOR_STANDIN_FAULTS", c.faults);
    {
      // A run that waited for the dead server rather than notice it hangs.
      Watchdog watchdog(kPatience, std::string("the run with ") + c.faults);
      run.Convert();
    }
    _putenv_s("ZENMOOR_STANDIN_FAULTS", "");

    EXPECT_FALSE(run.running());
    if (c.fixed_error) {
      EXPECT_EQ(view.errors, std::vector<std::string>{c.fixed_error});
      EXPECT_TRUE(view.general_errors.empty());
    } else {
      EXPECT_TRUE(view.errors.empty());
      ASSERT_EQ(view.general_errors.size(), 1u);
      const std::string& shown = view.general_errors[0];
      EXPECT_FALSE(shown.empty());
      EXPECT_EQ(shown.find("Injected"), std::string::npos) << "a crash, not a refusal: " << shown;
      EXPECT_EQ(shown.back(), '.') << shown;
      std::printf("  %s: general error box \"%s\"\n", c.faults, shown.c_str());
    }
    EXPECT_EQ(view.closed, c.closes);
    // The idle look, whichever caption the run started from.
    EXPECT_TRUE(view.caption == text::kCaptionStart || view.caption == text::kCaptionIdle)
        << view.caption;

    const standin::StoreCounts counts = Counts(home);
    EXPECT_EQ(counts.entries, c.entries);
    EXPECT_EQ(counts.fields, c.fields);

    if (!c.closes) {
      // The window stays, so the user may simply try again: a new server
      // takes over and the run goes through.
      view.errors.clear();
      view.general_errors.clear();
      {
        Watchdog watchdog(kPatience, std::string("the run after ") + c.faults);
        run.Convert();
      }
      EXPECT_TRUE(view.errors.empty());
      EXPECT_TRUE(view.general_errors.empty()) << view.general_errors[0];
      EXPECT_EQ(Counts(home).entries, c.entries + kContacts);
    }
    Watchdog watchdog(kPatience, std::string("releasing the objects after ") + c.faults);
    run.ReleaseAutomation();
  }
  _putenv_s("ZENMOOR_STANDIN_HOME", comtest::StandinHome().c_str());
}


TEST(ServerDies, DuringTheSetUpTheRunReportsItReturnsToIdleAndKeepsWhatWasStored) {
  if (!LocalServer()) GTEST_SKIP() << "the server's death would be this process's own";
  EachServerDeathIsReportedAndTheRunReturnsToIdle(
      {
          {"exit:session.Login@1", false, text::kErrAccess, true, 0, 0},
          {"exit:session.RootAccount@1", false, nullptr, false, 0, 0},
          {"exit:account.AddressBooks@1", false, text::kErrBook, true, 0, 0},
          {"exit:books.Add@1", false, text::kErrBook, true, 0, 0},
          {"exit:books.item@1", true, text::kErrBook, true, kDyingContacts,
           kDyingContacts * kFieldsPerEntry},
          {"exit:book.AddressBookEntries@1", false, nullptr, false, 0, 0},
      },
      "set-up");
}

TEST(ServerDies, DuringThePostingTheRunReportsItReturnsToIdleAndKeepsWhatWasStored) {
  if (!LocalServer()) GTEST_SKIP() << "the server's death would be this process's own";
  EachServerDeathIsReportedAndTheRunReturnsToIdle(
      {
          {"exit:entries.Add@1", false, nullptr, false, 0, 0},
          {"exit:entry.Fields@1", false, nullptr, false, 1, 0},
          {"exit:fields.add@1", false, nullptr, false, 1, 0},
          // Mid-run: whatever came before the crash is stored whole.
          {"exit:entries.Add@3", false, nullptr, false, 2, 2 * kFieldsPerEntry},
          {"exit:fields.add@20", false, nullptr, false, 2, kFieldsPerEntry + 5},
      },
      "posting");
}

}  // namespace
}  // namespace quenlow
