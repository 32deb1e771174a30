// The window while a slow server keeps it waiting: the stand-in answers
// calls late, and a person clicks, types and closes meanwhile. The run must
// stay the only run, no dialog may open while it goes on, the close waits
// for the run, and across processes the window keeps painting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/resource.h"
#include "tests/windows/ui/ui_harness.h"

namespace quenlow::uitest {
namespace {

bool LocalServer() {
  const char* kind = std::getenv("QUENLOW_STANDIN_SERVER");
  return kind && std::string(kind) == "local";
}

bool Has(const std::vector<std::string>& trace, const std::string& line) {
  return std::find(trace.begin(), trace.end(), line) != trace.end();
}

// The screen's colour at a point of the window's client area.
COLORREF PixelAt(HWND window, int x, int y) {
  POINT at{x, y};
  ClientToScreen(window, &at);
  HDC screen = GetDC(nullptr);
  const COLORREF colour = GetPixel(screen, at.x, at.y);
  ReleaseDC(nullptr, screen);
  return colour;
}

// A call the stand-in keeps waiting until the test lets it go: a run that
// lasts exactly as long as the test needs it to, on any machine. Released
// when the test is done with it at the latest, so a failed assertion never
// leaves the window held.
class HeldCall {
 public:
  explicit HeldCall(const std::wstring& name)
      : release_(Join(TestPaths().scratch, L"release-" + name)) {
    DeleteFileW(release_.c_str());
  }
  ~HeldCall() { Release(); }
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;

  // The fault term that holds the nth call of `member`.
  std::wstring Term(const wchar_t* member, int n) const {
    return L"hold:" + std::wstring(member) + L"@" + std::to_wstring(n) + L"=" + release_;
  }
  void Release() { WriteFileBytes(release_, "go\n"); }

 private:
  std::wstring release_;
};

// Waits until the window has handled every message given to it before the
// call: a selection posted to Edit1 is seen taken, twice over, so whatever
// the earlier messages posted in turn has been handled as well. The
// selection changes nothing a run reads. False only when the window hangs.
bool HandledEverythingPosted(const Quenlow& q) {
  HWND edit = q.control(IDC_EDIT1);
  for (int mark = 1; mark <= 2; ++mark) {
    PostMessageW(edit, EM_SETSEL, 0, mark);
    const bool seen = WaitUntil([&] {
      DWORD_PTR selection = 0;
      return SendMessageTimeoutW(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 1000, &selection) &&
             HIWORD(selection) == mark && LOWORD(selection) == 0;
    });
    if (!seen) return false;
  }
  return true;
}

std::wstring PlaceExport(const Quenlow& q) {
  const std::wstring target = Join(q.folder(), L"export-six.txt");
  CopyFileW(Join(TestPaths().fixtures, L"export-six.txt").c_str(), target.c_str(), FALSE);
  return target;
}

TEST(SlowServer, InputDuringTheRunWaitsForItAndTheWindowKeepsPainting) {
  // An in-process server answers on the window's own thread, which lets
  // nothing through while it waits: the input is handled at the run's end,
  // by the same rules.
  const bool across = LocalServer();
  struct Case {
    const char* name;
    bool close;  // the person also closes the window during the run
    bool busy;   // turned away and tried again, rather than one slow reply
  };
  const Case cases[] = {
      // The first entry's third field answered only once the test has
      // seen what it waits for.
      {"convert, open, type and close", true, false},
      {"convert, open and type", false, false},
      // The first entry's third field turned away for about 8 s: the
      // window waits between attempts as it waits for a slow reply. The
      // attempts' pace is what is tested, so this one runs on the clock.
      {"busy: convert, open, type and close", true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = utf::ToWide("slow-" + std::to_string(++n));
    HeldCall held(name);
    const std::wstring faults = c.busy ? L"busy:fields.add@3=40" : held.Term(L"fields.add", 3);
    Quenlow q(name, {faults, L"", /*traced=*/true});
    ASSERT_TRUE(q.started()) << q.start_failure();
    const std::wstring path = PlaceExport(q);
    q.Convert(path);
    // The first entry is stored only after the run's one pass through
    // waiting messages: from here on only the wait for each reply lets
    // messages in.
    ASSERT_TRUE(WaitUntil([&] { return !ReadStore(q.store()).display_names.empty(); }));

    RECT before{};
    GetClientRect(q.main(), &before);
    PostMessageW(q.control(IDC_BUTTON1), BM_CLICK, 0, 0);
    PostMessageW(q.control(IDC_BITBTN1), BM_CLICK, 0, 0);
    PostMessageW(q.control(IDC_EDIT1), WM_KEYDOWN, VK_END, 1);
    for (wchar_t ch : std::wstring(L".bak")) PostMessageW(q.control(IDC_EDIT1), WM_CHAR, ch, 1);
    if (c.close) PostMessageW(q.main(), WM_CLOSE, 0, 0);
    // Larger, so there is new area that only the window's own painting
    // fills.
    const RECT outer = ScreenRect(q.main());
    SetWindowPos(q.main(), nullptr, 0, 0, outer.right - outer.left + 160,
                 outer.bottom - outer.top + 120,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);

    if (across) {
      // Mid-run: the window took the new size and painted the new area,
      // read without sending it anything, and the keys went in; all that
      // while the run still converts. Read as soon as it shows, then asked
      // whether the run was still on: a window that handled it all only at
      // the run's end fails there.
      RECT after{};
      const COLORREF face = GetSysColor(COLOR_BTNFACE);
      WaitUntil(
          [&] {
            GetClientRect(q.main(), &after);
            return after.right > before.right &&
                   PixelAt(q.main(), after.right - 20, after.bottom - 20) == face &&
                   PixelAt(q.main(), after.right - 20, before.bottom / 2) == face &&
                   Text(q.control(IDC_EDIT1)) == path + L".bak";
          });
      const bool still_running = !Has(q.Trace(), "SetCaption &Convert");
      EXPECT_GT(after.right, before.right) << "the window took no resize while waiting";
      EXPECT_EQ(PixelAt(q.main(), after.right - 20, after.bottom - 20), face)
          << "the new area of the window is not painted";
      EXPECT_EQ(PixelAt(q.main(), after.right - 20, before.bottom / 2), face);
      EXPECT_EQ(Text(q.control(IDC_EDIT1)), path + L".bak") << "typing reached the path box";
      ASSERT_TRUE(still_running) << "the run ended before the window had painted";
      if (c.close && n == 1) SaveScreenshot(q.main(), L"screenshot-slow-server-mid-run");
    }
    // In process the input waits in the queue for the held call, so the
    // run goes on as soon as everything is given.
    held.Release();

    // No dialog while the run lasts.
    bool dialog_in_run = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
          dialog_in_run = dialog_in_run || !q.Dialogs().empty();
          return Has(q.Trace(), "SetCaption &Convert");
        }))
        << "the run never ended";
    EXPECT_FALSE(dialog_in_run) << "a dialog opened during the run";

    if (c.close) {
      // The close comes after the run, and the Open click is forgotten.
      DWORD code = 1;
      ASSERT_TRUE(q.WaitForExit(&code)) << "the close never took effect";
      EXPECT_EQ(code, 0u);
      const auto trace = q.Trace();
      const auto idle = std::find(trace.begin(), trace.end(), "SetCaption &Convert");
      const auto destroyed = std::find(trace.begin(), trace.end(), "WindowDestroyed");
      EXPECT_TRUE(idle < destroyed && destroyed != trace.end())
          << "the window must close only after the run has ended";
    } else {
      // The Open click takes effect once the run is over; the typing too,
      // in process only then.
      HWND open = q.WaitForDialog();
      ASSERT_NE(open, nullptr) << "the Open click was lost";
      EXPECT_EQ(Text(q.control(IDC_EDIT1)), path + L".bak") << "typing reached the path box";
      PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
      EXPECT_TRUE(WaitUntil([&] { return q.Dialogs().empty(); }));
      EXPECT_TRUE(q.running());
    }
    const auto trace = q.Trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(),
                         "SetCaption Converting to Zenmoor, please wait."),
              1)
        << "a second run started";
    for (const auto& line : trace) EXPECT_NE(line.rfind("Show", 0), 0u) << line;
    EXPECT_EQ(ReadStore(q.store()).display_names.size(), 6u);
  }
}

// An export of `contacts` contacts under the header of export-six.txt,
// in place of any the folder had.
std::wstring PlaceExportOf(const Quenlow& q, int contacts) {
  const std::string six = ReadFileBytes(Join(TestPaths().fixtures, L"export-six.txt"));
  std::string bytes = six.substr(0, six.find("\r\n") + 2);
  for (int i = 1; i <= contacts; ++i) {
    const std::string n = std::to_string(i);
    bytes += "\"ID" + n + "\",\"First" + n + "\",\"Last" + n + "\"";
    for (int column = 4; column <= 40; ++column) bytes += ",\"\"";
    bytes += "\r\n";
  }
  const std::wstring target = Join(q.folder(), L"export-many.txt");
  EXPECT_TRUE(WriteFileBytes(target, bytes));
  return target;
}

// The store once it holds `entries` entries or more, read again until it
// does or the patience runs out: across processes the test reads it beside
// the server that writes it.
StoreView StoreWithEntries(const Quenlow& q, size_t entries) {
  StoreView store;
  WaitUntil([&] {
    store = ReadStore(q.store());
    return store.display_names.size() >= entries;
  });
  return store;
}

size_t Logins(const StoreView& store) {
  size_t logins = 0;
  for (size_t at = store.journal.find("session.Login call("); at != std::string::npos;
       at = store.journal.find("session.Login call(", at + 1))
    ++logins;
  return logins;
}

// Each way a person presses Convert; Button1 has the focus, as the first
// press left it.
void PressConvert(const Quenlow& q, const std::string& how) {
  HWND button = q.control(IDC_BUTTON1);
  if (how == "mouse") {
    RECT r{};
    GetClientRect(button, &r);
    const LPARAM middle = MAKELPARAM(r.right / 2, r.bottom / 2);
    PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    PostMessageW(button, WM_LBUTTONUP, 0, middle);
  } else if (how == "Enter") {
    PressKey(q.main(), VK_RETURN);
  } else if (how == "Space") {
    PressKey(q.main(), VK_SPACE);
  } else {
    PressAltLetter(q.main(), L'c');
  }
}

// A person presses Convert again while a long run goes on, as if the first
// press had been lost. In process the run lets waiting input through only
// once, so the press waits in the queue for the run's end; across processes
// it arrives while a call waits. Either way it must count for nothing: one
// login, one entry per contact, then and later. The same press once the run
// is over starts the next run, so each press is one that works.
TEST(SlowServer, ConvertPressedAgainDuringTheRunNeverStartsASecondRun) {
  // Entry 2 is held, so three make a run that has stored one entry and has
  // one still to come while the press is handled.
  constexpr int kContacts = 3;
  const bool across = LocalServer();
  for (const std::string how : {"mouse", "Enter", "Space", "Alt+C"}) {
    SCOPED_TRACE(how);
    const std::wstring name = utf::ToWide("again-" + how.substr(0, how.find('+')));
    // The second entry held: the run is on, one entry stored, until the
    // test lets it go.
    HeldCall held(name);
    Quenlow q(name, {held.Term(L"entries.Add", 2), L"", /*traced=*/true});
    ASSERT_TRUE(q.started()) << q.start_failure();
    q.Convert(PlaceExportOf(q, kContacts));
    ASSERT_TRUE(WaitUntil([&] { return !ReadStore(q.store()).display_names.empty(); }))
        << "the run never stored its first entry";
    ASSERT_EQ(FocusOf(q.main()), q.control(IDC_BUTTON1));
    PressConvert(q, how);
    if (across) {
      // The press is handled while the call waits, and counts for nothing.
      ASSERT_TRUE(HandledEverythingPosted(q)) << "the window hangs in the run";
      EXPECT_EQ(q.CountTrace("SetCaption Converting to Zenmoor, please wait."), 1u)
          << "a second run started during the first";
    }
    ASSERT_FALSE(Has(q.Trace(), "SetCaption &Convert")) << "the run ended while held";
    held.Release();

    ASSERT_TRUE(q.WaitForRunEnd(1)) << "the run never ended";
    // Anything the press left for later, in process from the queue, is
    // handled by now: a second run would have started.
    ASSERT_TRUE(HandledEverythingPosted(q)) << "the window hangs after the run";
    const auto trace = q.Trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(),
                         "SetCaption Converting to Zenmoor, please wait."),
              1)
        << "a second run started";
    StoreView store = StoreWithEntries(q, kContacts);
    EXPECT_EQ(Logins(store), 1u);
    EXPECT_EQ(store.display_names.size(), static_cast<size_t>(kContacts));
    EXPECT_TRUE(q.Dialogs().empty());

    // One contact this time, for a short run.
    PlaceExportOf(q, 1);
    PressConvert(q, how);
    ASSERT_TRUE(q.WaitForRunEnd(2)) << "the press does not press Convert";
    store = StoreWithEntries(q, kContacts + 1);
    EXPECT_EQ(Logins(store), 2u);
    EXPECT_EQ(store.display_names.size(), static_cast<size_t>(kContacts + 1));
  }
}

// The server's process ends in the middle of a run: the window tells the
// user in the box of that step, or in the general error box, and comes
// back to its idle look with what was stored still there.
TEST(ServerDies, TheWindowShowsTheFailureAndComesBackIdle) {
  if (!LocalServer()) GTEST_SKIP() << "the server's death would be the window's own";
  struct Case {
    const wchar_t* faults;
    const wchar_t* caption;  // of the box
    const wchar_t* text;     // null: the system's words for the lost call
    bool closes;
    size_t entries;
  };
  const Case cases[] = {
      {L"exit:session.Login@1", L"Error", L"Unable to access Zenmoor!", true, 0},
      {L"exit:entries.Add@3", L"Quenlow", nullptr, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf::ToUtf8(c.faults));
    Quenlow q(c.closes ? L"dies-closing" : L"dies-staying", {c.faults, L"", /*traced=*/true});
    ASSERT_TRUE(q.started()) << q.start_failure();
    q.Convert(PlaceExport(q));
    HWND box = q.WaitForDialog();
    ASSERT_NE(box, nullptr) << "no box, or the window hangs";
    const Box read = ReadBox(box);
    EXPECT_EQ(read.caption, c.caption);
    if (c.text) {
      EXPECT_EQ(read.text, c.text);
    } else {
      ASSERT_FALSE(read.text.empty());
      EXPECT_EQ(read.text.back(), L'.') << utf::ToUtf8(read.text);
      EXPECT_EQ(read.text.find(L"Injected"), std::wstring::npos) << utf::ToUtf8(read.text);
    }
    PressKey(box, VK_RETURN);
    if (c.closes) {
      DWORD code = 1;
      EXPECT_TRUE(q.WaitForExit(&code));
      EXPECT_EQ(code, 0u);
    } else {
      // The entry asked for when the server died may or may not exist: the
      // box of what did not arrive says so, after the failure's own.
      ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }));
      HWND end = q.WaitForDialog();
      ASSERT_NE(end, nullptr) << "no box of what did not arrive";
      EXPECT_NE(ReadBox(end).text.find(L"1 contact may or may not be in the book"),
                std::wstring::npos)
          << utf::ToUtf8(ReadBox(end).text);
      PressKey(end, VK_RETURN);
      EXPECT_TRUE(WaitUntil([&] { return q.Dialogs().empty() && IsWindowEnabled(q.main()); }));
      EXPECT_EQ(Text(q.control(IDC_BUTTON1)), L"&Convert");
      const auto trace = q.Trace();
      std::string last_cursors;
      for (const auto& line : trace)
        if (line.rfind("Cursors", 0) == 0) last_cursors = line;
      EXPECT_EQ(last_cursors,
                "Cursors Form1=arrow Label1=arrow Edit1=ibeam Button1=arrow BitBtn1=arrow "
                "Memo1=ibeam");
    }
    EXPECT_EQ(ReadStore(q.store()).display_names.size(), c.entries);
  }
}

}  // namespace
}  // namespace quenlow::uitest
