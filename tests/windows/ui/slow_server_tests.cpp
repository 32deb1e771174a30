// The window while a slow server keeps it waiting: the stand-in registered
// as a local server answers every call late, and a person clicks, types and
// closes meanwhile. The run must stay the only run, no dialog may open while
// a call is out, the close waits for the run, and the window keeps painting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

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

std::wstring PlaceExport(const Quenlow& q) {
  const std::wstring target = Join(q.folder(), L"export-six.txt");
  CopyFileW(Join(TestPaths().fixtures, L"export-six.txt").c_str(), target.c_str(), FALSE);
  return target;
}

TEST(SlowServer, InputDuringTheRunWaitsForItAndTheWindowKeepsPainting) {
  if (!LocalServer()) {
    GTEST_SKIP() << "an in-process server answers on the window's own thread: nothing waits";
  }
  struct Case {
    const char* name;
    bool close;  // the person also closes the window during the run
  };
  const Case cases[] = {{"convert, open, type and close", true},
                        {"convert, open and type", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 84 fields at 40 ms each: a run of several seconds.
    Quenlow q(utf::ToWide(std::string("slow-") + (c.close ? "close" : "open")),
              {L"delay:fields.add=40", L"", /*traced=*/true});
    ASSERT_TRUE(q.started());
    const std::wstring path = PlaceExport(q);
    q.Convert(path);
    // The first entry is stored only after the run's one pass through
    // waiting messages: from here on only the wait for each reply lets
    // messages in.
    ASSERT_TRUE(WaitUntil([&] { return !ReadStore(q.store()).display_names.empty(); }, 20s));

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

    // Mid-run: the window took the new size and painted the new area,
    // read without sending it anything, then the keys went in; all that
    // while the run still converts.
    std::this_thread::sleep_for(1s);
    RECT after{};
    GetClientRect(q.main(), &after);
    EXPECT_GT(after.right, before.right) << "the window took no resize while waiting";
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(PixelAt(q.main(), after.right - 20, after.bottom - 20), face)
        << "the new area of the window is not painted";
    EXPECT_EQ(PixelAt(q.main(), after.right - 20, before.bottom / 2), face);
    ASSERT_FALSE(Has(q.Trace(), "SetCaption &Convert")) << "the run ended too soon to tell";
    EXPECT_EQ(Text(q.control(IDC_EDIT1)), path + L".bak") << "typing reached the path box";
    if (c.close) SaveScreenshot(q.main(), L"screenshot-slow-server-mid-run");

    // No dialog while the run lasts.
    bool dialog_in_run = false;
    ASSERT_TRUE(WaitUntil(
        [&] {
          dialog_in_run = dialog_in_run || !q.Dialogs().empty();
          return Has(q.Trace(), "SetCaption &Convert");
        },
        30s))
        << "the run never ended";
    EXPECT_FALSE(dialog_in_run) << "a dialog opened during the run";

    if (c.close) {
      // The close comes after the run, and the Open click is forgotten.
      DWORD code = 1;
      ASSERT_TRUE(q.WaitForExit(&code, 10s)) << "the close never took effect";
      EXPECT_EQ(code, 0u);
      const auto trace = q.Trace();
      const auto idle = std::find(trace.begin(), trace.end(), "SetCaption &Convert");
      const auto destroyed = std::find(trace.begin(), trace.end(), "WindowDestroyed");
      EXPECT_TRUE(idle < destroyed && destroyed != trace.end())
          << "the window must close only after the run has ended";
    } else {
      // The Open click takes effect once the run is over.
      HWND open = q.WaitForDialog();
      ASSERT_NE(open, nullptr) << "the Open click was lost";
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
    ASSERT_TRUE(q.started());
    q.Convert(PlaceExport(q));
    HWND box = q.WaitForDialog(20s);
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
