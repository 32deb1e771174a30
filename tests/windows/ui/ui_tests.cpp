// The window program driven from outside under Wine: its look, the keyboard,
// the Open dialog, whole conversion runs into the stand-in server, and every
// error box a run can end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/resource.h"
#include "tests/windows/ui/ui_harness.h"

namespace quenlow::uitest {
namespace {

constexpr wchar_t kSix[] = L"export-six.txt";
// Display names the six contacts of export-six.txt must arrive with: prefix,
// first, middle, last, suffix, with the blanks where the layout puts them.
const std::vector<std::string> kSixNames = {
    "Dr. Ann Lee",     "Mr. Bert J. Moreno Jr.", "Ms. Carla Nieves",
    " Dmitri Orlov",   "Mrs. Edith Park",        "Prof. Farid Quraishi"};

const std::vector<std::string> kCaptions = {
    "SetCaption Removing embedded CR/LF pairs, please wait.",
    "SetCaption Closing temp file",
    "SetCaption Preparing to import, please wait.",
    "SetCaption Opening temp file.",
    "SetCaption Converting to Zenmoor, please wait.",
    "SetCaption &Convert",
};

constexpr char kBusyCursors[] =
    "Cursors Form1=hourglass Label1=hourglass Edit1=ibeam Button1=hourglass "
    "BitBtn1=arrow Memo1=hourglass";
constexpr char kIdleCursors[] =
    "Cursors Form1=arrow Label1=arrow Edit1=ibeam Button1=arrow BitBtn1=arrow Memo1=ibeam";

int Dpi() {
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}
int Scale(int pixels) { return MulDiv(pixels, Dpi(), 96); }

// The cleaned copy lands beside the export, so every run gets its own copy.
std::wstring PlaceExport(const Quenlow& q, const std::wstring& source) {
  std::wstring name = source.substr(source.find_last_of(L"\\/") + 1);
  std::wstring target = Join(q.folder(), name);
  CopyFileW(source.c_str(), target.c_str(), FALSE);
  return target;
}
std::wstring Fixture(const wchar_t* name) { return Join(TestPaths().fixtures, name); }

std::vector<std::string> Captions(const std::vector<std::string>& trace) {
  std::vector<std::string> captions;
  for (const auto& line : trace)
    if (line.rfind("SetCaption ", 0) == 0) captions.push_back(line);
  return captions;
}

std::string NextAfter(const std::vector<std::string>& trace, const std::string& line,
                      const std::string& prefix) {
  auto at = std::find(trace.begin(), trace.end(), line);
  for (; at != trace.end(); ++at)
    if (at->rfind(prefix, 0) == 0 && *at != line) return *at;
  return "";
}

std::vector<std::string> Repeat(const std::vector<std::string>& names, int times) {
  std::vector<std::string> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), names.begin(), names.end());
  return all;
}

// Until the window is enabled again the dialog's own message loop is still
// running, and keys would go past the window's keyboard handling.
bool DialogsGone(const Quenlow& q) {
  return WaitUntil([&] { return q.Dialogs().empty() && IsWindowEnabled(q.main()); });
}

// After a modal dialog the focus comes back to the main window a moment
// later than the window is enabled again; keys sent before land on the
// dialog's dying controls and are lost (often so on a slow machine).
bool FocusBackInMain(const Quenlow& q) {
  return WaitUntil([&] {
    HWND focus = FocusOf(q.main());
    return focus && (focus == q.main() || IsChild(q.main(), focus));
  });
}

bool NoDialogAppears(const Quenlow& q) {
  return !WaitUntil([&] { return !q.Dialogs().empty(); }, 700ms);
}

// ---- The window --------------------------------------------------------------

TEST(MainWindow, ShowsCaptionControlsAndInstructions) {
  Quenlow q(L"window");
  ASSERT_TRUE(q.started());
  EXPECT_EQ(Text(q.main()), L"Quenlow v1.00");

  RECT outer = ScreenRect(q.main());
  EXPECT_EQ(outer.right - outer.left, Scale(482));
  EXPECT_EQ(outer.bottom - outer.top, Scale(321));
  EXPECT_NEAR(outer.left, (GetSystemMetrics(SM_CXSCREEN) - Scale(482)) / 2, 1);
  EXPECT_NEAR(outer.top, (GetSystemMetrics(SM_CYSCREEN) - Scale(321)) / 2, 1);
  EXPECT_TRUE(GetWindowLongW(q.main(), GWL_STYLE) & WS_THICKFRAME) << "resizable";

  const std::wstring instructions =
      L"1) Export contacts from Organizer 5 to a Text (ascii delimited) file.\r\n"
      L"    (use default settings and field mappings)\r\n"
      L"2) Run Zenmoor as target user.\r\n"
      L"3) Select Organizer export file from step 1.\r\n"
      L"4) Click Convert.\r\n"
      L"5) In Zenmoor Address Book, click \"File\" \"Open Book\" and \r\n"
      L"    choose the \"from Organizer\" book. Drag and drop to other books \r\n"
      L"    as desired.\r\n"
      L"\r\n"
      L"For questions or suggestions email " QUENLOW_SUPPORT_ADDRESS L"\r\n"
      L"This program is supported on an as available basis and is\r\n"
      L"offered free of charge to users migrating to Zenmoor.";
  struct Control {
    int id;
    const wchar_t* cls;
    std::wstring text;
    RECT place;  // at 96 DPI
  };
  const Control controls[] = {
      {IDC_LABEL1, L"Static", L"File:", {16, 32, 16 + 19, 32 + 13}},
      {IDC_EDIT1, L"Edit", L"", {40, 32, 40 + 345, 32 + 21}},
      {IDC_BUTTON1, L"Button", L"&Convert File", {56, 248, 56 + 345, 248 + 25}},
      {IDC_BITBTN1, L"Button", L"&Open", {392, 32, 392 + 65, 32 + 25}},
      {IDC_MEMO1, L"Edit", instructions, {40, 64, 40 + 417, 64 + 169}},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.id);
    HWND control = q.control(c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(_wcsicmp(ClassName(control).c_str(), c.cls), 0) << Narrow(ClassName(control));
    EXPECT_EQ(Text(control), c.text);
    RECT r = ClientRectOf(control);
    EXPECT_EQ(r.left, Scale(c.place.left));
    EXPECT_EQ(r.top, Scale(c.place.top));
    EXPECT_EQ(r.right - r.left, Scale(c.place.right - c.place.left));
    EXPECT_EQ(r.bottom - r.top, Scale(c.place.bottom - c.place.top));
  }

  const LONG memo = GetWindowLongW(q.control(IDC_MEMO1), GWL_STYLE);
  EXPECT_TRUE(memo & ES_MULTILINE);
  EXPECT_TRUE(memo & ES_READONLY);
  EXPECT_FALSE(memo & (WS_VSCROLL | WS_HSCROLL)) << "no scroll bars";
  EXPECT_FALSE(memo & ES_AUTOHSCROLL) << "lines wrap at the memo's width";

  std::vector<int> tab_order;
  for (HWND child = GetWindow(q.main(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) tab_order.push_back(GetDlgCtrlID(child));
  EXPECT_EQ(tab_order, (std::vector<int>{IDC_EDIT1, IDC_BUTTON1, IDC_BITBTN1, IDC_MEMO1}));

  SaveScreenshot(q.main(), L"screenshot-window");
}

TEST(MainWindow, ControlsKeepTheirPlacesWhenResized) {
  Quenlow q(L"resize");
  ASSERT_TRUE(q.started());
  const int ids[] = {IDC_LABEL1, IDC_EDIT1, IDC_BUTTON1, IDC_BITBTN1, IDC_MEMO1};
  std::vector<RECT> before;
  for (int id : ids) before.push_back(ClientRectOf(q.control(id)));
  for (SIZE size : {SIZE{700, 500}, SIZE{300, 200}}) {
    SetWindowPos(q.main(), nullptr, 0, 0, Scale(size.cx), Scale(size.cy),
                 SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(WaitUntil([&] {
      RECT r = ScreenRect(q.main());
      return r.right - r.left == Scale(size.cx);
    }, 3s));
    for (size_t i = 0; i < std::size(ids); ++i) {
      RECT now = ClientRectOf(q.control(ids[i]));
      EXPECT_TRUE(EqualRect(&now, &before[i])) << "control " << ids[i] << " at " << size.cx;
    }
  }
}

TEST(MainWindow, TabWalksTheControlsInOrderAndWrapsAround) {
  Quenlow q(L"tab");
  ASSERT_TRUE(q.started());
  ASSERT_TRUE(WaitUntil([&] { return FocusOf(q.main()) == q.control(IDC_EDIT1); }, 3s))
      << "Edit1 has the focus at start";
  // Memo1 is last: Tab must leave it again rather than stay inside it.
  for (int expected : {IDC_BUTTON1, IDC_BITBTN1, IDC_MEMO1, IDC_EDIT1}) {
    PressKey(q.main(), VK_TAB);
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(q.main()) == q.control(expected); }, 3s))
        << "expected control " << expected << ", focus on " << GetDlgCtrlID(FocusOf(q.main()));
  }
}

TEST(MainWindow, AltLettersPressTheButtons) {
  Quenlow q(L"alt");
  ASSERT_TRUE(q.started());

  PressAltLetter(q.main(), L'o');
  HWND open = q.WaitForDialog();
  ASSERT_NE(open, nullptr) << "Alt+O opens the file dialog";
  PostMessageW(open, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(DialogsGone(q));
  ASSERT_TRUE(FocusBackInMain(q));

  PressAltLetter(q.main(), L'c');  // Edit1 is empty: the run refuses at once
  HWND box = q.WaitForDialog();
  ASSERT_NE(box, nullptr) << "Alt+C presses Convert";
  EXPECT_EQ(ReadBox(box).text, L"Unable to open import file.");
  PressKey(box, VK_RETURN);
  EXPECT_TRUE(DialogsGone(q));
}

// ---- The Open dialog ------------------------------------------------------------

HWND FileNameBox(HWND dialog) {
  // The Explorer-style dialog's file name field: cmb13 on Windows, edt1 in
  // Wine's version of the dialog.
  for (int id : {0x47C, 0x480}) {
    HWND field = GetDlgItem(dialog, id);
    if (field && IsWindowVisible(field)) return field;
  }
  return nullptr;
}

HWND OpenTheDialog(Quenlow& q) {
  PostMessageW(q.control(IDC_BITBTN1), BM_CLICK, 0, 0);
  return q.WaitForDialog();
}

TEST(OpenDialog, CancelLeavesATypedPathAlone) {
  Quenlow q(L"open-cancel");
  ASSERT_TRUE(q.started());
  const std::wstring typed = L"C:\\typed by hand\\contacts.txt";
  SetText(q.control(IDC_EDIT1), typed);
  HWND dialog = OpenTheDialog(q);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(IsWindowEnabled(q.main())) << "the dialog is modal";
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(DialogsGone(q));
  EXPECT_EQ(Text(q.control(IDC_EDIT1)), typed);
}

TEST(OpenDialog, ChosenFileFillsEdit1AndIsOfferedNextTime) {
  Quenlow q(L"open-choose");
  ASSERT_TRUE(q.started());
  // A file that does not exist: the dialog takes it, the run reports it.
  const std::wstring chosen = Join(q.folder(), L"not-exported-yet.txt");

  HWND dialog = OpenTheDialog(q);
  ASSERT_NE(dialog, nullptr);
  HWND name = FileNameBox(dialog);
  ASSERT_NE(name, nullptr);
  SetText(name, chosen);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
  ASSERT_TRUE(DialogsGone(q)) << "the missing file is accepted";
  EXPECT_EQ(_wcsicmp(Text(q.control(IDC_EDIT1)).c_str(), chosen.c_str()), 0)
      << Narrow(Text(q.control(IDC_EDIT1)));

  dialog = OpenTheDialog(q);
  ASSERT_NE(dialog, nullptr);
  name = FileNameBox(dialog);
  ASSERT_NE(name, nullptr);
  const std::wstring offered = Text(name);
  EXPECT_NE(offered.find(L"not-exported-yet.txt"), std::wstring::npos) << Narrow(offered);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(DialogsGone(q));
}

// ---- Conversion runs --------------------------------------------------------------

TEST(Conversion, PostsEveryContactAndClosesCleanly) {
  Quenlow q(L"convert");
  ASSERT_TRUE(q.started());
  const std::wstring path = PlaceExport(q, Fixture(kSix));
  q.Convert(path);
  ASSERT_TRUE(q.WaitForIdleCaption(1));
  EXPECT_TRUE(NoDialogAppears(q));
  EXPECT_EQ(Text(q.control(IDC_BUTTON1)), L"&Convert");
  EXPECT_EQ(Text(q.control(IDC_EDIT1)), path);

  // The line break inside Bert's quoted address is gone from the cleaned
  // copy; the line ends between contacts stay.
  const std::string cleaned = ReadFileBytes(Join(q.folder(), L"zmcnvt.cvt"));
  EXPECT_NE(cleaned.find("\"Unit 4 Riverside Estate\""), std::string::npos);
  EXPECT_EQ(std::count(cleaned.begin(), cleaned.end(), '\n'), 7);
  SaveScreenshot(q.main(), L"screenshot-finished-run");

  PostMessageW(q.main(), WM_CLOSE, 0, 0);
  DWORD code = 1;
  ASSERT_TRUE(q.WaitForExit(&code));
  EXPECT_EQ(code, 0u);

  StoreView store = ReadStore(q.store());
  ASSERT_TRUE(store.loaded) << store.json;
  EXPECT_EQ(store.books, std::vector<std::string>{"from Organizer"});
  EXPECT_EQ(store.display_names, kSixNames);
  EXPECT_NE(store.json.find("[\"Address\",1,\"Unit 4 Riverside Estate\"]"), std::string::npos);
  EXPECT_NE(store.json.find("[\"Office Phone Number\",1,\"023 9200 1000 x214\"]"),
            std::string::npos);
}

// How many entries a run of the sample export should post: contact lines
// are the lines after the header, longer than 20 bytes, once line breaks
// inside quoted values are gone.
size_t ContactLines(const std::string& export_bytes) {
  std::string cleaned;
  bool quoted = false;
  for (char b : export_bytes) {
    if (b == '"') quoted = !quoted;
    if (!quoted || (b != '\r' && b != '\n')) cleaned.push_back(b);
  }
  cleaned = cleaned.substr(0, cleaned.find('\x1a'));
  size_t count = 0, line = 0, start = 0;
  while (start < cleaned.size()) {
    size_t end = cleaned.find('\r', start);
    if (end == std::string::npos) end = cleaned.size();
    if (line++ > 0 && end - start > 20) ++count;
    start = end + 1;
    if (start < cleaned.size() && cleaned[start] == '\n') ++start;
  }
  return count;
}

TEST(Conversion, SampleExport) {
  if (TestPaths().sample.empty() ||
      GetFileAttributesW(TestPaths().sample.c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "no sample export";
  Quenlow q(L"sample");
  ASSERT_TRUE(q.started());
  q.Convert(PlaceExport(q, TestPaths().sample));
  ASSERT_TRUE(q.WaitForIdleCaption(1, 60s));
  EXPECT_TRUE(NoDialogAppears(q));
  StoreView store = ReadStore(q.store());
  EXPECT_EQ(store.books, std::vector<std::string>{"from Organizer"});
  EXPECT_EQ(store.display_names.size(), ContactLines(ReadFileBytes(TestPaths().sample)));
}

TEST(Conversion, ShowsProgressCaptionsAndBusyCursors) {
  Quenlow q(L"progress");
  ASSERT_TRUE(q.started());
  q.Convert(PlaceExport(q, Fixture(kSix)));
  ASSERT_TRUE(q.WaitForIdleCaption(1));
  // The cursors go back one at a time after the last caption; on a slow
  // machine the trace can be read between the two.
  std::vector<std::string> trace;
  auto last_cursors = [&] {
    std::string last;
    for (const auto& line : trace)
      if (line.rfind("Cursors", 0) == 0) last = line;
    return last;
  };
  WaitUntil([&] {
    trace = q.Trace();
    return last_cursors() == kIdleCursors;
  });
  EXPECT_EQ(Captions(trace), kCaptions);

  // Busy from the line-break pass on: the last of its three cursors is
  // Memo1's, set right after the first caption.
  EXPECT_EQ(NextAfter(trace, "SetCursor memo hourglass", "Cursors"), kBusyCursors);
  EXPECT_EQ(NextAfter(trace, "SetCaption Converting to Zenmoor, please wait.", "Cursors"),
            kBusyCursors);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(last_cursors(), kIdleCursors);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "ProcessMessages"), 1);
}

TEST(Conversion, SecondRunAddsToTheExistingBook) {
  Quenlow q(L"second-run");
  ASSERT_TRUE(q.started());
  const std::wstring path = PlaceExport(q, Fixture(kSix));
  q.Convert(path);
  ASSERT_TRUE(q.WaitForIdleCaption(1));
  q.ClickConvert();
  ASSERT_TRUE(q.WaitForIdleCaption(2));
  EXPECT_TRUE(NoDialogAppears(q)) << "the existing book is no error";
  EXPECT_EQ(Captions(q.Trace()), Repeat(kCaptions, 2));

  StoreView store = ReadStore(q.store());
  EXPECT_EQ(store.books, std::vector<std::string>{"from Organizer"});
  EXPECT_EQ(store.display_names, Repeat(kSixNames, 2));
  EXPECT_NE(store.journal.find("books.item call(\"from Organizer\") -> ok"), std::string::npos)
      << store.journal;
}

TEST(Conversion, ClickAndCloseDuringTheRunWaitForItsEnd) {
  Quenlow q(L"held-off");
  ASSERT_TRUE(q.started());
  SetText(q.control(IDC_EDIT1), PlaceExport(q, Fixture(kSix)));
  // Queued before the first click is handled, so the run meets the second
  // click and the close when it lets waiting messages through.
  PostMessageW(q.control(IDC_BUTTON1), BM_CLICK, 0, 0);
  PostMessageW(q.control(IDC_BUTTON1), BM_CLICK, 0, 0);
  PostMessageW(q.main(), WM_CLOSE, 0, 0);

  DWORD code = 1;
  ASSERT_TRUE(q.WaitForExit(&code, 20s)) << "the close takes effect after the run";
  EXPECT_EQ(code, 0u);
  const auto trace = q.Trace();
  EXPECT_EQ(Captions(trace), kCaptions) << "one run only";
  auto idle = std::find(trace.begin(), trace.end(), "SetCaption &Convert");
  auto destroyed = std::find(trace.begin(), trace.end(), "WindowDestroyed");
  EXPECT_TRUE(idle < destroyed && destroyed != trace.end())
      << "the window closes only after the run has ended";
  EXPECT_EQ(ReadStore(q.store()).display_names, kSixNames);
}

// ---- Error boxes ---------------------------------------------------------------------

enum class Input { kSix, kMissing, kEmpty, kCleanedCopyBlocked };

struct Failure {
  const char* name;
  const wchar_t* faults;
  Input input;
  const wchar_t* caption;  // "Error", or the application title for the general box
  const wchar_t* text;     // null: the server's own text, naming the member
  const wchar_t* member;
  bool closes;
  const wchar_t* caption_after;  // Button1, when the window stays
  int entries;                   // in "from Organizer"; -1: no book at all
  UINT key;                      // how the box is answered
};

const Failure kFailures[] = {
    {"class not registered", L"create", Input::kSix, L"Error",
     L"Unable to create OLE link to Zenmoor!", nullptr, true, nullptr, -1, VK_RETURN},
    {"login refused", L"session.Login", Input::kSix, L"Error", L"Unable to access Zenmoor!",
     nullptr, true, nullptr, -1, VK_ESCAPE},
    {"book neither created nor opened", L"books.Add,books.item", Input::kSix, L"Error",
     L"Unable to access or create address book!", nullptr, true, nullptr, -1, VK_RETURN},
    {"root account fails", L"session.RootAccount", Input::kSix, L"Quenlow", nullptr,
     L"RootAccount", false, L"&Convert File", -1, VK_RETURN},
    {"fifth entry fails", L"entries.Add@5", Input::kSix, L"Quenlow", nullptr,
     L"entries.Add", false, L"&Convert", 4, VK_RETURN},
    {"export missing", L"", Input::kMissing, L"Error", L"Unable to open import file.", nullptr,
     false, L"&Convert File", -1, VK_ESCAPE},
    {"empty path", L"", Input::kEmpty, L"Error", L"Unable to open import file.", nullptr,
     false, L"&Convert File", -1, VK_RETURN},
    {"cleaned copy cannot be created", L"", Input::kCleanedCopyBlocked, L"Error",
     L"Unable to create output file!", nullptr, true, nullptr, 0, VK_ESCAPE},
};

TEST(ErrorBoxes, EachFailureShowsOneBoxAndClosesOnlyWhenFatal) {
  bool shot = false;
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    Quenlow q(Widen(std::string("failure-") + f.name), {f.faults, L""});
    ASSERT_TRUE(q.started());
    std::wstring path;
    switch (f.input) {
      case Input::kSix: path = PlaceExport(q, Fixture(kSix)); break;
      case Input::kMissing: path = Join(q.folder(), L"no such export.txt"); break;
      case Input::kEmpty: break;
      case Input::kCleanedCopyBlocked:
        // A folder where the cleaned copy should go: creating the file fails
        // however the file system's permissions are set up.
        path = PlaceExport(q, Fixture(kSix));
        CreateDirectoryW(Join(q.folder(), L"zmcnvt.cvt").c_str(), nullptr);
        break;
    }
    q.Convert(path);

    HWND box = q.WaitForDialog();
    ASSERT_NE(box, nullptr);
    Box read = ReadBox(box);
    EXPECT_EQ(read.caption, f.caption);
    if (f.text) {
      EXPECT_EQ(read.text, f.text);
    } else {
      EXPECT_NE(read.text.find(f.member), std::wstring::npos) << Narrow(read.text);
      ASSERT_FALSE(read.text.empty());
      EXPECT_EQ(read.text.back(), L'.') << "full stop added: " << Narrow(read.text);
    }
    EXPECT_EQ(read.buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_TRUE(read.has_icon);
    EXPECT_FALSE(IsWindowEnabled(q.main())) << "the window waits for the box";
    if (std::wstring(f.caption) == L"Error") {
      RECT r = ScreenRect(box);
      EXPECT_NEAR((r.left + r.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 2);
      EXPECT_NEAR((r.top + r.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 2);
      if (!shot) {
        SaveScreenshot(box, L"screenshot-error-box");
        shot = true;
      }
    }

    PressKey(box, f.key);
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }))
        << "the box answers " << (f.key == VK_RETURN ? "Enter" : "Esc");
    if (f.closes) {
      DWORD code = 1;
      EXPECT_TRUE(q.WaitForExit(&code)) << "the program ends";
      EXPECT_EQ(code, 0u);
    } else {
      EXPECT_TRUE(NoDialogAppears(q)) << "exactly one box";
      EXPECT_TRUE(q.running());
      EXPECT_TRUE(IsWindowEnabled(q.main()));
      EXPECT_EQ(Text(q.control(IDC_BUTTON1)), f.caption_after);
    }

    StoreView store = ReadStore(q.store());
    if (f.entries < 0) {
      EXPECT_TRUE(store.books.empty()) << store.json;
    } else {
      EXPECT_EQ(store.books, std::vector<std::string>{"from Organizer"});
      EXPECT_EQ(store.display_names.size(), static_cast<size_t>(f.entries));
    }
    if (f.input == Input::kMissing || f.input == Input::kEmpty) {
      EXPECT_EQ(store.journal.find("Login"), std::string::npos)
          << "no automation call before the export is open:\n" << store.journal;
    }
  }
}

}  // namespace
}  // namespace quenlow::uitest
