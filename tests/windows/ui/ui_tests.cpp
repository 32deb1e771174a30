// The window program driven from outside under Wine: its look, the keyboard,
// the Open dialog, whole conversion runs into the stand-in server, and every
// error box a run can end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "app/resource.h"
#include "tests/common/start_process.h"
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

// For the tests that follow a run through the view trace.
Quenlow::Options Traced() {
  Quenlow::Options options;
  options.traced = true;
  return options;
}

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
  ASSERT_TRUE(q.started()) << q.start_failure();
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
    EXPECT_EQ(_wcsicmp(ClassName(control).c_str(), c.cls), 0) << utf::ToUtf8(ClassName(control));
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

// ---- The window at the system's DPI ------------------------------------------------

// The DPI this driver runs at: scripts/wine-group.sh sets each UI group's
// prefix to 96, 120 or 144 and says which. Unset: 96.
int ExpectedDpi() {
  wchar_t value[16] = L"";
  DWORD n = GetEnvironmentVariableW(L"QUENLOW_UI_DPI", value, 16);
  return n > 0 && n < 16 ? _wtoi(value) : 96;
}

// Where a text's ink falls when drawn in `font` from (0, 0), '&' marking a
// mnemonic as the controls draw it. The ink, not the advance: a glyph's
// blank side bearing may pass a control's edge without anything being cut.
RECT InkBox(HFONT font, const std::wstring& text) {
  constexpr int kMargin = 64;
  constexpr int kWidth = 1024, kHeight = 256;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  HGDIOBJ old_font = SelectObject(dc, font);
  RECT all{0, 0, kWidth, kHeight};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  RECT at{kMargin, kMargin, kWidth, kHeight};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &at, DT_SINGLELINE | DT_LEFT | DT_TOP);
  GdiFlush();
  RECT ink{kWidth, kHeight, -1, -1};
  const auto* pixels = static_cast<const uint32_t*>(bits);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      if ((pixels[y * kWidth + x] & 0xFFFFFF) != 0xFFFFFF) {
        ink.left = std::min<LONG>(ink.left, x);
        ink.top = std::min<LONG>(ink.top, y);
        ink.right = std::max<LONG>(ink.right, x + 1);
        ink.bottom = std::max<LONG>(ink.bottom, y + 1);
      }
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  OffsetRect(&ink, -kMargin, -kMargin);
  return ink;
}

int ClientWidth(HWND window) {
  RECT r;
  GetClientRect(window, &r);
  return r.right;
}
int ClientHeight(HWND window) {
  RECT r;
  GetClientRect(window, &r);
  return r.bottom;
}

TEST(MainWindow, LayoutAndFontScaleWithTheSystemDpi) {
  const int dpi = ExpectedDpi();
  ASSERT_EQ(Dpi(), dpi) << "the prefix's DPI setting did not take";
  Quenlow q(L"dpi");
  ASSERT_TRUE(q.started()) << q.start_failure();
  const double factor = dpi / 96.0;

  struct Place {
    int id;
    int left, top, width, height;  // at 96 DPI
  };
  const Place places[] = {
      {IDC_LABEL1, 16, 32, 19, 13},   {IDC_EDIT1, 40, 32, 345, 21},
      {IDC_BUTTON1, 56, 248, 345, 25}, {IDC_BITBTN1, 392, 32, 65, 25},
      {IDC_MEMO1, 40, 64, 417, 169},
  };
  RECT client;
  GetClientRect(q.main(), &client);
  for (const Place& p : places) {
    SCOPED_TRACE(p.id);
    RECT r = ClientRectOf(q.control(p.id));
    EXPECT_NEAR(r.left, p.left * factor, 1.0);
    EXPECT_NEAR(r.top, p.top * factor, 1.0);
    EXPECT_NEAR(r.right - r.left, p.width * factor, 1.0);
    EXPECT_NEAR(r.bottom - r.top, p.height * factor, 1.0);
    EXPECT_LE(r.right, client.right) << "inside the window";
    EXPECT_LE(r.bottom, client.bottom) << "inside the window";
  }

  // The controls' font: 8 points at this DPI, whatever face it is.
  ASSERT_TRUE(q.WatchCursors());
  LOGFONTW face{};
  ASSERT_TRUE(q.FontOf(IDC_MEMO1, &face));
  EXPECT_EQ(face.lfHeight, -MulDiv(8, dpi, 72)) << utf::ToUtf8(face.lfFaceName);
  for (int id : {IDC_LABEL1, IDC_EDIT1, IDC_BUTTON1, IDC_BITBTN1}) {
    LOGFONTW other{};
    ASSERT_TRUE(q.FontOf(id, &other)) << id;
    EXPECT_EQ(other.lfHeight, face.lfHeight) << id;
    EXPECT_STREQ(other.lfFaceName, face.lfFaceName) << id;
  }
  HFONT font = CreateFontIndirectW(&face);
  ASSERT_NE(font, nullptr);
  TEXTMETRICW metrics{};
  {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
  }

  // Memo1: the twelve lines, none wrapped, all in view, one font height
  // apart.
  HWND memo = q.control(IDC_MEMO1);
  EXPECT_EQ(SendMessageW(memo, EM_GETLINECOUNT, 0, 0), 12);
  EXPECT_EQ(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  auto line_top = [&](int line) {
    LRESULT at = SendMessageW(memo, EM_POSFROMCHAR, SendMessageW(memo, EM_LINEINDEX, line, 0), 0);
    return static_cast<int>(static_cast<short>(HIWORD(at)));
  };
  EXPECT_EQ(line_top(1) - line_top(0), metrics.tmHeight) << "lines in the controls' font";
  EXPECT_LE(line_top(11) + metrics.tmHeight, ClientHeight(memo)) << "the last line in view";

  // Every caption Button1 shows during a run, and the others, fit their
  // controls: what a frame takes is left aside.
  const int frame = 2 * GetSystemMetrics(SM_CXEDGE);
  HWND button = q.control(IDC_BUTTON1);
  for (const char* caption : {"&Convert File", "Removing embedded CR/LF pairs, please wait.",
                              "Closing temp file", "Preparing to import, please wait.",
                              "Opening temp file.", "Converting to Zenmoor, please wait.",
                              "&Convert"}) {
    RECT ink = InkBox(font, utf::ToWide(caption));
    EXPECT_LE(ink.right - ink.left, ClientWidth(button) - 2 * frame) << caption;
    EXPECT_LE(ink.bottom - ink.top, ClientHeight(button) - 2 * frame) << caption;
  }
  // Label1 draws from its top left corner.
  HWND label = q.control(IDC_LABEL1);
  RECT file = InkBox(font, L"File:");
  EXPECT_GE(file.left, 0) << "Label1";
  EXPECT_LE(file.right, ClientWidth(label)) << "Label1";
  EXPECT_LE(file.bottom, ClientHeight(label)) << "Label1";
  // BitBtn1 holds its 16-pixel picture after its margin, then the text.
  HWND bitbtn = q.control(IDC_BITBTN1);
  RECT open = InkBox(font, L"&Open");
  EXPECT_LE(MulDiv(4, dpi, 96) + 16 + (open.right - open.left), ClientWidth(bitbtn) - 2 * frame)
      << "BitBtn1";
  EXPECT_LE(open.bottom - open.top, ClientHeight(bitbtn) - 2 * frame) << "BitBtn1";
  HWND edit = q.control(IDC_EDIT1);
  EXPECT_LE(metrics.tmHeight, ClientHeight(edit)) << "Edit1";
  DeleteObject(font);

  SaveScreenshot(q.main(), L"screenshot-window-" + std::to_wstring(dpi) + L"dpi");
}

TEST(MainWindow, ControlsKeepTheirPlacesWhenResized) {
  Quenlow q(L"resize");
  ASSERT_TRUE(q.started()) << q.start_failure();
  const int ids[] = {IDC_LABEL1, IDC_EDIT1, IDC_BUTTON1, IDC_BITBTN1, IDC_MEMO1};
  std::vector<RECT> before;
  for (int id : ids) before.push_back(ClientRectOf(q.control(id)));
  for (SIZE size : {SIZE{700, 500}, SIZE{300, 200}}) {
    SetWindowPos(q.main(), nullptr, 0, 0, Scale(size.cx), Scale(size.cy),
                 SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(WaitUntil([&] {
      RECT r = ScreenRect(q.main());
      return r.right - r.left == Scale(size.cx);
    }));
    for (size_t i = 0; i < std::size(ids); ++i) {
      RECT now = ClientRectOf(q.control(ids[i]));
      EXPECT_TRUE(EqualRect(&now, &before[i])) << "control " << ids[i] << " at " << size.cx;
    }
  }
}

TEST(MainWindow, TabWalksTheControlsInOrderAndWrapsAround) {
  Quenlow q(L"tab");
  ASSERT_TRUE(q.started()) << q.start_failure();
  ASSERT_TRUE(WaitUntil([&] { return FocusOf(q.main()) == q.control(IDC_EDIT1); }))
      << "Edit1 has the focus at start";
  // Memo1 is last: Tab must leave it again rather than stay inside it.
  for (int expected : {IDC_BUTTON1, IDC_BITBTN1, IDC_MEMO1, IDC_EDIT1}) {
    PressKey(q.main(), VK_TAB);
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(q.main()) == q.control(expected); }))
        << "expected control " << expected << ", focus on " << GetDlgCtrlID(FocusOf(q.main()));
  }
}

TEST(MainWindow, AltLettersPressTheButtons) {
  Quenlow q(L"alt");
  ASSERT_TRUE(q.started()) << q.start_failure();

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
  ASSERT_TRUE(q.started()) << q.start_failure();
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
  ASSERT_TRUE(q.started()) << q.start_failure();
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
      << utf::ToUtf8(Text(q.control(IDC_EDIT1)));

  dialog = OpenTheDialog(q);
  ASSERT_NE(dialog, nullptr);
  name = FileNameBox(dialog);
  ASSERT_NE(name, nullptr);
  const std::wstring offered = Text(name);
  EXPECT_NE(offered.find(L"not-exported-yet.txt"), std::wstring::npos) << utf::ToUtf8(offered);
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(DialogsGone(q));
}

// ---- Conversion runs --------------------------------------------------------------

TEST(Conversion, PostsEveryContactAndClosesCleanly) {
  Quenlow q(L"convert", Traced());
  ASSERT_TRUE(q.started()) << q.start_failure();
  const std::wstring path = PlaceExport(q, Fixture(kSix));
  q.Convert(path);
  ASSERT_TRUE(q.WaitForRunEnd(1));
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
  Quenlow q(L"sample", Traced());
  ASSERT_TRUE(q.started()) << q.start_failure();
  q.Convert(PlaceExport(q, TestPaths().sample));
  ASSERT_TRUE(q.WaitForRunEnd(1));
  EXPECT_TRUE(NoDialogAppears(q));
  StoreView store = ReadStore(q.store());
  EXPECT_EQ(store.books, std::vector<std::string>{"from Organizer"});
  EXPECT_EQ(store.display_names.size(), ContactLines(ReadFileBytes(TestPaths().sample)));
}

TEST(Conversion, ShowsProgressCaptionsAndBusyCursors) {
  Quenlow q(L"progress", Traced());
  ASSERT_TRUE(q.started()) << q.start_failure();
  q.Convert(PlaceExport(q, Fixture(kSix)));
  ASSERT_TRUE(q.WaitForRunEnd(1));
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
  Quenlow q(L"second-run", Traced());
  ASSERT_TRUE(q.started()) << q.start_failure();
  const std::wstring path = PlaceExport(q, Fixture(kSix));
  q.Convert(path);
  ASSERT_TRUE(q.WaitForRunEnd(1));
  q.ClickConvert();
  ASSERT_TRUE(q.WaitForRunEnd(2));
  EXPECT_TRUE(NoDialogAppears(q)) << "the existing book is no error";
  EXPECT_EQ(Captions(q.Trace()), Repeat(kCaptions, 2));

  StoreView store = ReadStore(q.store());
  EXPECT_EQ(store.books, std::vector<std::string>{"from Organizer"});
  EXPECT_EQ(store.display_names, Repeat(kSixNames, 2));
  EXPECT_NE(store.journal.find("books.item call(\"from Organizer\") -> ok"), std::string::npos)
      << store.journal;
}

TEST(Conversion, ClickAndCloseDuringTheRunWaitForItsEnd) {
  Quenlow q(L"held-off", Traced());
  ASSERT_TRUE(q.started()) << q.start_failure();
  SetText(q.control(IDC_EDIT1), PlaceExport(q, Fixture(kSix)));
  // Queued before the first click is handled, so the run meets the second
  // click and the close when it lets waiting messages through.
  PostMessageW(q.control(IDC_BUTTON1), BM_CLICK, 0, 0);
  PostMessageW(q.control(IDC_BUTTON1), BM_CLICK, 0, 0);
  PostMessageW(q.main(), WM_CLOSE, 0, 0);

  DWORD code = 1;
  ASSERT_TRUE(q.WaitForExit(&code)) << "the close takes effect after the run";
  EXPECT_EQ(code, 0u);
  const auto trace = q.Trace();
  EXPECT_EQ(Captions(trace), kCaptions) << "one run only";
  auto idle = std::find(trace.begin(), trace.end(), "SetCaption &Convert");
  auto destroyed = std::find(trace.begin(), trace.end(), "WindowDestroyed");
  EXPECT_TRUE(idle < destroyed && destroyed != trace.end())
      << "the window closes only after the run has ended";
  EXPECT_EQ(ReadStore(q.store()).display_names, kSixNames);
}

// ---- The cursors the window sets ----------------------------------------------------

// What each part shows, read inside quenlow's thread by the cursor probe.
const std::string kBusyLook = std::string(kBusyCursors).substr(sizeof "Cursors");
const std::string kIdleLook = std::string(kIdleCursors).substr(sizeof "Cursors");

void AskForCursor(HWND part) {
  DWORD_PTR ignored;
  SendMessageTimeoutW(part, WM_SETCURSOR, reinterpret_cast<WPARAM>(part),
                      MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), SMTO_ABORTIFHUNG,
                      static_cast<UINT>(kPatience.count()), &ignored);
}

std::vector<std::string> LooksWithCaption(const std::vector<std::string>& looks,
                                          const std::string& caption) {
  std::vector<std::string> found;
  for (const std::string& look : looks)
    if (look.rfind(caption + "|", 0) == 0) found.push_back(look.substr(caption.size() + 1));
  return found;
}

TEST(Cursors, HourglassDuringTheRunNormalCursorsBeforeAndAfter) {
  Quenlow q(L"cursors");
  ASSERT_TRUE(q.started()) << q.start_failure();
  ASSERT_TRUE(q.WatchCursors());
  // During the run the window only hears of the mouse when its own busy
  // look changes, and then asks the part under the mouse: keep the mouse
  // over the instructions, where a waiting user's would be.
  RECT memo = ScreenRect(q.control(IDC_MEMO1));
  ASSERT_TRUE(SetCursorPos((memo.left + memo.right) / 2, (memo.top + memo.bottom) / 2));

  AskForCursor(q.control(IDC_EDIT1));
  ASSERT_TRUE(WaitUntil([&] { return !q.CursorLooks().empty(); })) << "the probe is not in";
  EXPECT_EQ(q.CursorLooks().back(), "&Convert File|" + kIdleLook);

  q.Convert(PlaceExport(q, Fixture(kSix)));
  ASSERT_TRUE(WaitUntil([&] {
    return !LooksWithCaption(q.CursorLooks(), "&Convert").empty();
  })) << "the run ends with the idle caption";
  // The idle look comes back a part at a time after that caption; a slow
  // machine can be read between two parts, so wait for the whole of it
  // (a window that never restores it fails here).
  EXPECT_TRUE(WaitUntil([&] {
    const auto now = q.CursorLooks();
    return !now.empty() && now.back() == "&Convert|" + kIdleLook;
  })) << "the idle look never came back whole";
  const auto looks = q.CursorLooks();
  std::string all;
  for (const auto& look : looks) all += look + "\n";
  SCOPED_TRACE(all);

  // Busy from the line-break pass on; the memo's hourglass is the last of
  // the three and comes after the first caption.
  const auto removing = LooksWithCaption(looks, "Removing embedded CR/LF pairs, please wait.");
  ASSERT_FALSE(removing.empty());
  EXPECT_EQ(removing.back(), kBusyLook);
  // Still busy while contacts are posted; the idle look comes back part by
  // part at the end, the caption among them.
  const auto converting = LooksWithCaption(looks, "Converting to Zenmoor, please wait.");
  ASSERT_FALSE(converting.empty());
  EXPECT_EQ(converting.front(), kBusyLook);
  EXPECT_EQ(looks.back(), "&Convert|" + kIdleLook);

  // And asked from outside once the run is over.
  const size_t before = looks.size();
  AskForCursor(q.main());
  ASSERT_TRUE(WaitUntil([&] { return q.CursorLooks().size() > before; }));
  EXPECT_EQ(q.CursorLooks().back(), "&Convert|" + kIdleLook);
}

// ---- Error boxes ---------------------------------------------------------------------

enum class Input { kSix, kMissing, kEmpty, kCleanedCopyBlocked, kUtf16 };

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
  bool leaves_box = false;       // contacts were posted: the end box follows
};

const Failure kFailures[] = {
    {"class not registered", L"create", Input::kSix, L"Error",
     L"Unable to create OLE link to Zenmoor!", nullptr, true, nullptr, -1, VK_RETURN},
    {"login refused", L"session.Login", Input::kSix, L"Error", L"Unable to access Zenmoor!",
     nullptr, true, nullptr, -1, VK_ESCAPE},
    {"book neither created nor opened", L"books.Add,books.item", Input::kSix, L"Error",
     L"Unable to access or create address book!", nullptr, true, nullptr, -1, VK_RETURN},
    // The pass comes before the set-up, so its busy look is undone here.
    {"root account fails", L"session.RootAccount", Input::kSix, L"Quenlow", nullptr,
     L"RootAccount", false, L"&Convert", -1, VK_RETURN},
    {"fifth entry fails", L"entries.Add@5", Input::kSix, L"Quenlow", nullptr,
     L"entries.Add", false, L"&Convert", 4, VK_RETURN, true},
    {"export missing", L"", Input::kMissing, L"Error", L"Unable to open import file.", nullptr,
     false, L"&Convert File", -1, VK_ESCAPE},
    {"empty path", L"", Input::kEmpty, L"Error", L"Unable to open import file.", nullptr,
     false, L"&Convert File", -1, VK_RETURN},
    // Before the set-up: no book is made.
    {"cleaned copy cannot be created", L"", Input::kCleanedCopyBlocked, L"Error",
     L"Unable to create output file!", nullptr, true, nullptr, -1, VK_ESCAPE},
    // The six contacts saved again as UTF-16, with its mark.
    {"export in UTF-16", L"", Input::kUtf16, L"Error",
     L"The file to convert is UTF-16 (Unicode) text, which Quenlow cannot read. Export the "
     L"contacts from Organizer 5 again as text, comma-delimited, not as Unicode text, then "
     L"convert the new file.",
     nullptr, false, L"&Convert File", -1, VK_RETURN},
};

TEST(ErrorBoxes, EachFailureShowsOneBoxAndClosesOnlyWhenFatal) {
  bool shot = false;
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    Quenlow q(utf::ToWide(std::string("failure-") + f.name), {f.faults, L"", false});
    ASSERT_TRUE(q.started()) << q.start_failure();
    std::wstring path;
    switch (f.input) {
      case Input::kSix: path = PlaceExport(q, Fixture(kSix)); break;
      case Input::kMissing: path = Join(q.folder(), L"no such export.txt"); break;
      case Input::kEmpty: break;
      case Input::kUtf16: path = PlaceExport(q, Fixture(L"export-six-utf16.txt")); break;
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
      EXPECT_NE(read.text.find(f.member), std::wstring::npos) << utf::ToUtf8(read.text);
      ASSERT_FALSE(read.text.empty());
      EXPECT_EQ(read.text.back(), L'.') << "full stop added: " << utf::ToUtf8(read.text);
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
      if (f.leaves_box) {
        // What the failure left behind, in a box of its own after it.
        HWND end = q.WaitForDialog();
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(ReadBox(end).text.rfind(L"Not everything in the export arrived", 0), 0u)
            << utf::ToUtf8(ReadBox(end).text);
        PressKey(end, VK_RETURN);
        ASSERT_TRUE(WaitUntil([&] { return !IsWindow(end) || !IsWindowVisible(end); }));
      }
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
    if (f.input != Input::kSix) {
      EXPECT_EQ(store.journal.find("Login"), std::string::npos)
          << "no automation call before the export is open:\n" << store.journal;
    }
  }
}

// What is plainly no export, made from the six contacts: one error box
// that names the trouble and its line, the window stays open and idle, and
// not a single automation call is made.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(ErrorBoxes, WhatIsPlainlyNoExportIsRefusedAndTheWindowStays) {
  const std::string six = ReadFileBytes(Fixture(kSix));
  ASSERT_FALSE(six.empty());
  const std::string header = six.substr(0, six.find("\r\n") + 2);
  const struct {
    const char* name;
    std::string bytes;
    const wchar_t* starts;  // the box's text starts so
  } cases[] = {
      {"saved again with semicolons", Replaced(six, "\",\"", "\";\""),
       L"The file to convert is not comma-delimited: line 2, its first contact, has no comma "
       L"between its values but semicolons."},
      {"saved again with tabs", Replaced(Replaced(six, "\",\"", "\t"), "\"", ""),
       L"The file to convert is not comma-delimited: line 2, its first contact, has no comma "
       L"between its values but tabs."},
      {"a stray quote in Carla's name", Replaced(six, "\"Carla\"", "\"Ca\"rla\""),
       L"A quote in the file to convert is never closed, so the contacts after it would be "
       L"merged into one. The trouble starts on line 5."},
      {"two stray quotes merge the lines between them",
       Replaced(Replaced(six, "\"Carla\"", "\"Ca\"rla\""), "\"Edith\"", "\"Ed\"ith\""),
       L"The quotes in the file to convert merge several contacts into one: line 5 holds "},
      {"empty", "", L"The file to convert holds no contacts"},
      {"the header alone", header, L"The file to convert holds no contacts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quenlow q(utf::ToWide(std::string("no-export-") + c.name));
    ASSERT_TRUE(q.started()) << q.start_failure();
    const std::wstring path = Join(q.folder(), L"export.txt");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    q.Convert(path);
    HWND box = q.WaitForDialog();
    ASSERT_NE(box, nullptr);
    const Box read = ReadBox(box);
    EXPECT_EQ(read.caption, L"Error");
    EXPECT_EQ(read.text.rfind(c.starts, 0), 0u) << utf::ToUtf8(read.text);
    EXPECT_EQ(read.buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_TRUE(read.has_icon);
    if (&c == &cases[0]) SaveScreenshot(box, L"screenshot-no-export-box");
    PressKey(box, VK_RETURN);
    ASSERT_TRUE(DialogsGone(q));
    EXPECT_TRUE(NoDialogAppears(q)) << "exactly one box";
    EXPECT_TRUE(q.running());
    EXPECT_EQ(Text(q.control(IDC_BUTTON1)), L"&Convert");
    const StoreView store = ReadStore(q.store());
    EXPECT_TRUE(store.books.empty()) << store.json;
    EXPECT_EQ(store.journal.find("Login"), std::string::npos) << store.journal;
  }
}

// An export saved again as UTF-8 arrives as written, with its mark or
// without one; the same names in the ANSI code page arrive alike.
TEST(Conversion, Utf8ExportsArriveAsWrittenWithOrWithoutAMark) {
  const std::string six = ReadFileBytes(Fixture(kSix));
  ASSERT_FALSE(six.empty());
  const std::string utf8 = Replaced(Replaced(six, "\"Carla\"", "\"Zo\xC3\xAB\""),
                                    "\"Nieves\"", "\"M\xC3\xBCller\"");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8},
      {"UTF-8 without a mark", utf8},
      {"ANSI", Replaced(Replaced(six, "\"Carla\"", "\"Zo\xEB\""), "\"Nieves\"", "\"M\xFCller\"")},
  };
  std::vector<std::string> want = kSixNames;
  want[2] = "Ms. Zo\xC3\xAB M\xC3\xBCller";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quenlow q(utf::ToWide(std::string("utf8-") + c.name), Traced());
    ASSERT_TRUE(q.started()) << q.start_failure();
    const std::wstring path = Join(q.folder(), L"export.txt");
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    q.Convert(path);
    ASSERT_TRUE(q.WaitForRunEnd(1));
    EXPECT_TRUE(NoDialogAppears(q));
    PostMessageW(q.main(), WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(q.WaitForExit(&code));
    const StoreView store = ReadStore(q.store());
    EXPECT_EQ(store.display_names, want) << store.json;
  }
}

// ---- What a run did not carry over -----------------------------------------------

// After a run that left anything behind, one box (after the failure's own,
// if any) says what arrived whole, which fields were refused and how often,
// and the first lines that did not arrive, by their lines in the export:
// Bert's contact starts on line 3 and ends on line 4, so Carla is on 5.
TEST(LeftBehind, OneBoxAtTheEndSaysWhatDidNotArrive) {
  const std::wstring head =
      L"Not everything in the export arrived in the address book \"from Organizer\".\n\n";
  const struct {
    const char* name;
    const wchar_t* faults;
    std::string appended;       // to export-six.txt
    bool failure_box;           // the general error box comes first
    std::wstring text;
    size_t entries;
  } cases[] = {
      {"a field refused", L"fields.add=Department", "", false,
       head + L"0 contacts arrived whole.\n"
              L"6 contacts arrived without some fields; refused: Department 6.\n\n"
              L"The first lines that did not arrive whole:\n"
              L"Line 2, Dr. Ann Lee: arrived without Department\n"
              L"Line 3, Mr. Bert J. Moreno Jr.: arrived without Department\n"
              L"Line 5, Ms. Carla Nieves: arrived without Department\n"
              L"Line 6,  Dmitri Orlov: arrived without Department\n"
              L"Line 7, Mrs. Edith Park: arrived without Department\n"
              L"1 more line.",
       6},
      {"an entry failed", L"entries.Add@3", "", true,
       head + L"2 contacts arrived whole.\n"
              L"1 contact was not posted.\n"
              L"The run stopped before the end of the export: the contacts after the last "
              L"one posted were not posted.\n\n"
              L"The first lines that did not arrive whole:\n"
              L"Line 5, Ms. Carla Nieves: not posted",
       2},
      {"lines holding values skipped", L"", "\"Flat 2\",\"Leeds\"\r\n,,,,\r\n\"Note\"\r\n", false,
       head + L"6 contacts arrived whole.\n"
              L"2 lines holding values were skipped as too short to be a contact.\n\n"
              L"The first lines that did not arrive whole:\n"
              L"Line 9, \"Flat 2\",\"Leeds\": skipped, too short to be a contact\n"
              L"Line 11, \"Note\": skipped, too short to be a contact",
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Quenlow q(utf::ToWide(std::string("left-behind-") + c.name), {c.faults, L"", false});
    ASSERT_TRUE(q.started()) << q.start_failure();
    const std::wstring path = PlaceExport(q, Fixture(kSix));
    if (!c.appended.empty()) {
      std::string bytes = ReadFileBytes(path);
      while (!bytes.empty() && (bytes.back() == '\x1a' || bytes.back() == '\n' ||
                                bytes.back() == '\r'))
        bytes.pop_back();
      ASSERT_TRUE(WriteFileBytes(path, bytes + "\r\n" + c.appended));
    }
    q.Convert(path);
    if (c.failure_box) {
      HWND failure = q.WaitForDialog();
      ASSERT_NE(failure, nullptr);
      EXPECT_NE(ReadBox(failure).text.find(L"entries.Add"), std::wstring::npos);
      PressKey(failure, VK_RETURN);
      ASSERT_TRUE(WaitUntil([&] { return !IsWindow(failure) || !IsWindowVisible(failure); }));
    }
    HWND box = q.WaitForDialog();
    ASSERT_NE(box, nullptr);
    const Box read = ReadBox(box);
    EXPECT_EQ(read.caption, L"Quenlow");
    EXPECT_EQ(read.text, c.text) << utf::ToUtf8(read.text);
    EXPECT_EQ(read.buttons, std::vector<std::wstring>{L"OK"});
    EXPECT_TRUE(read.has_icon);
    EXPECT_FALSE(IsWindowEnabled(q.main())) << "the window waits for the box";
    if (c.failure_box) SaveScreenshot(box, L"screenshot-left-behind");
    PressKey(box, VK_RETURN);
    EXPECT_TRUE(DialogsGone(q));
    EXPECT_TRUE(NoDialogAppears(q)) << "one box of what was left behind";
    EXPECT_EQ(Text(q.control(IDC_BUTTON1)), L"&Convert");
    EXPECT_EQ(ReadStore(q.store()).display_names.size(), c.entries);
  }
}

// ---- The server's own texts ------------------------------------------------------

// Failure descriptions in the characters of the user's language reach the
// program narrowed to the ANSI code page; the window and the console must
// show them as the server wrote them (full stop rule included).
struct ServerText {
  const char* name;
  const wchar_t* faults;
  const wchar_t* shown;
};
const ServerText kServerTexts[] = {
    {"entries.Add", L"entries.Add@2,text:entries.Add=Stra\u00dfe voll\\, caf\u00e9 geschlossen",
     L"Stra\u00dfe voll, caf\u00e9 geschlossen."},
    {"session.RootAccount",
     L"session.RootAccount,text:session.RootAccount=Konto gesperrt \u2013 Zugriff verweigert!",
     L"Konto gesperrt \u2013 Zugriff verweigert!"},
};

TEST(ServerTexts, GeneralErrorBoxShowsThemAsSent) {
  for (const ServerText& t : kServerTexts) {
    SCOPED_TRACE(t.name);
    Quenlow q(utf::ToWide(std::string("server-text-") + t.name), {t.faults, L"", false});
    ASSERT_TRUE(q.started()) << q.start_failure();
    q.Convert(PlaceExport(q, Fixture(kSix)));
    HWND box = q.WaitForDialog();
    ASSERT_NE(box, nullptr);
    Box read = ReadBox(box);
    EXPECT_EQ(read.caption, L"Quenlow");
    EXPECT_EQ(read.text, t.shown) << utf::ToUtf8(read.text);
    PressKey(box, VK_RETURN);
    if (std::wstring(t.faults).rfind(L"entries.Add", 0) == 0) {
      // A contact had been posted: the box of what did not arrive follows.
      ASSERT_TRUE(WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }));
      HWND end = q.WaitForDialog();
      ASSERT_NE(end, nullptr);
      PressKey(end, VK_RETURN);
    }
    EXPECT_TRUE(DialogsGone(q));
  }
}

TEST(ServerTexts, CliWritesThemAsUtf8WhenRedirected) {
  for (const ServerText& t : kServerTexts) {
    SCOPED_TRACE(t.name);
    const std::wstring folder = FreshFolder(utf::ToWide(std::string("cli-text-") + t.name));
    const std::wstring store = Join(folder, L"store");
    CreateDirectoryW(store.c_str(), nullptr);
    const std::wstring path = Join(folder, kSix);
    ASSERT_TRUE(CopyFileW(Fixture(kSix).c_str(), path.c_str(), FALSE));
    DWORD code = 0;
    const std::string out = RunAndCapture(
        L"\"" + TestPaths().cli + L"\" \"" + path + L"\"",
        EnvironmentWith({L"ZENMOOR_STANDIN_HOME=" + store, std::wstring(L"ZENMOOR_STANDIN_FAULTS=") + t.faults}),
        &code, true);
    EXPECT_EQ(code, 1u) << out;
    // Decoded strictly: bytes that are not UTF-8 make the comparison fail.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, out.data(),
                                      static_cast<int>(out.size()), nullptr, 0);
    ASSERT_GT(n, 0) << "not UTF-8: " << out;
    std::vector<std::wstring> lines;
    const std::wstring text = utf::ToWide(out);
    for (size_t start = 0; start < text.size();) {
      size_t end = std::min(text.find(L"\r\n", start), text.size());
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::wstring(L"Quenlow: ") + t.shown),
              lines.end())
        << out;
  }
}

// Runs the console program with a console for its stderr and returns the
// console's rows as the console shows them, trailing blanks cut.
std::vector<std::wstring> RunInConsole(const std::wstring& command_line,
                                       const std::vector<std::wstring>& env, DWORD* code) {
  std::vector<std::wstring> rows;
  // Started from the desktop's explorer the driver holds a console handle
  // that leads nowhere (AllocConsole then fails with ERROR_INVALID_HANDLE);
  // let go of it and make a real one. The driver's own report goes to its
  // inherited output file, not to a console, so nothing is lost.
  FreeConsole();
  const bool own = AllocConsole() != FALSE;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(console, &info)) {
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console, L' ', cells, {0, 0}, &done);
    SetConsoleCursorPosition(console, {0, 0});

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = console;
    startup.hStdError = console;
    std::wstring block;
    for (const std::wstring& entry : env) block += entry + L'\0';
    block.push_back(L'\0');
    PROCESS_INFORMATION process{};
    if (test::StartProcess(nullptr, command_line, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                           nullptr, &startup, &process)) {
      WaitForSingleObject(process.hProcess, static_cast<DWORD>(kPatience.count()));
      GetExitCodeProcess(process.hProcess, code);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
      std::wstring screen(cells, L' ');
      ReadConsoleOutputCharacterW(console, screen.data(), cells, {0, 0}, &done);
      for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        std::wstring row = screen.substr(static_cast<size_t>(y) * info.dwSize.X, info.dwSize.X);
        row.erase(row.find_last_not_of(L' ') + 1);
        rows.push_back(row);
      }
    }
  }
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
  if (own) FreeConsole();
  return rows;
}

TEST(ServerTexts, CliWritesThemToAConsoleAsCharacters) {
  for (const ServerText& t : kServerTexts) {
    SCOPED_TRACE(t.name);
    const std::wstring folder = FreshFolder(utf::ToWide(std::string("cli-console-") + t.name));
    const std::wstring store = Join(folder, L"store");
    CreateDirectoryW(store.c_str(), nullptr);
    const std::wstring path = Join(folder, kSix);
    ASSERT_TRUE(CopyFileW(Fixture(kSix).c_str(), path.c_str(), FALSE));
    DWORD code = 0;
    const std::vector<std::wstring> rows = RunInConsole(
        L"\"" + TestPaths().cli + L"\" \"" + path + L"\"",
        EnvironmentWith({L"ZENMOOR_STANDIN_HOME=" + store,
                         std::wstring(L"ZENMOOR_STANDIN_FAULTS=") + t.faults}),
        &code);
    ASSERT_FALSE(rows.empty()) << "no console to run in";
    EXPECT_EQ(code, 1u);
    std::string shown;
    for (const std::wstring& row : rows)
      if (!row.empty()) shown += utf::ToUtf8(row) + "\n";
    EXPECT_NE(std::find(rows.begin(), rows.end(), std::wstring(L"Quenlow: ") + t.shown), rows.end())
        << shown;
  }
}

}  // namespace
}  // namespace quenlow::uitest
