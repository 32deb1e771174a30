// Whole runs through COM on the paths Windows users have: every spelling
// that reaches the cleaned copy itself is refused with the export kept,
// and long or non-ASCII folders convert like any other.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "conversion/conversion_run.h"
#include "groupware/com_backend.h"
#include "platform/handles_win.h"
#include "platform/long_path.h"
#include "standin/store.h"
#include "tests/windows/com/com_test_support.h"

namespace quenlow {
namespace {

const std::string kExport =
    "\"Record\",\"First Name\",\"Last Name\"\r\n"
    "\"1\",\"Ann\",\"Archer\",\"\",\"Dr.\",\"Acme\"\r\n"
    "\"2\",\"Bob\",\"Baker\",\"\",\"\",\"Bakery\"\r\n";

std::wstring Env(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 1024);
  return n > 0 && n < 1024 ? std::wstring(buf, n) : std::wstring();
}

// The setup writes through the \\?\ form of its own making, so that it
// works at any length without leaning on the code under test.
std::wstring Long(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) return path;
  if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

void MakeFolders(const std::wstring& path) {
  for (size_t i = path.find(L'\\', 3); i != std::wstring::npos; i = path.find(L'\\', i + 1)) {
    ::CreateDirectoryW(Long(path.substr(0, i)).c_str(), nullptr);
  }
  ::CreateDirectoryW(Long(path).c_str(), nullptr);
}

void Put(const std::wstring& path, const std::string& data) {
  HANDLE f = ::CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE) << utf::ToUtf8(path) << " error " << ::GetLastError();
  DWORD put = 0;
  ::WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
  ::CloseHandle(f);
}

std::string Get(const std::wstring& path) {
  HANDLE f = ::CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return "(cannot open)";
  std::string data;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
  ::CloseHandle(f);
  return data;
}

std::wstring TempFolder() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::wstring dir(buf, n);
  if (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  return dir;
}

using View = comtest::RecordingView;

struct StoreState {
  size_t calls = 0;
  size_t entries = 0;
};

StoreState ReadStore() {
  standin::Store store;
  std::vector<standin::JournalRecord> journal;
  std::string why;
  EXPECT_TRUE(standin::LoadStore(comtest::StandinHome(), &store, &journal, &why)) << why;
  return {journal.size(), store.entries().size()};
}

// One run on the path given, the way the window does it.
View Convert(const std::wstring& path) {
  View view;
  view.export_path = utf::ToUtf8(path);
  gw::ComActivator activator;
  ConversionRun run(view, activator);
  run.Convert();
  run.ReleaseAutomation();
  return view;
}

class RunPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = TempFolder() + L"\\quenlow-paths-" + std::to_wstring(::GetCurrentProcessId()) +
            L"-" + std::to_wstring(++serial_);
  }
  std::wstring base_;
  static inline int serial_ = 0;
};

// The folder a drive letter and a UNC share both lead to, as
// scripts/windows-test.sh maps them in the prefix.
struct Share {
  std::wstring unix_side, drive, unc;
  bool ready() const { return !unix_side.empty() && !drive.empty() && !unc.empty(); }
};

Share SharedFolder() {
  return {Env(L"QUENLOW_TEST_SHARE_DIR"), Env(L"QUENLOW_TEST_SHARE_DRIVE"),
          Env(L"QUENLOW_TEST_SHARE_UNC")};
}

TEST_F(RunPaths, EverySpellingOfTheCleanedCopyIsRefusedAndTheExportKept) {
  const Share share = SharedFolder();
  ASSERT_TRUE(share.ready()) << "run through scripts/windows-test.sh, which maps a drive and "
                                "a share to one folder";
  // Each row lays out its files in folder d and returns {the path the
  // user picks, the file behind it}; an empty pick means the system here
  // cannot make that layout.
  using Layout = std::function<std::pair<std::wstring, std::wstring>(const std::wstring& d)>;
  auto plain = [](const wchar_t* spelling) -> Layout {
    return [spelling](const std::wstring& d) {
      Put(d + L"\\zmcnvt.cvt", kExport);
      return std::pair{d + spelling, d + L"\\zmcnvt.cvt"};
    };
  };
  struct Case {
    const char* name;
    Layout lay_out;
    const wchar_t* folder = L"";  // where d lies: "" under base, else a share spelling
  };
  const Case cases[] = {
      {"the export is named zmcnvt.cvt", plain(L"\\zmcnvt.cvt")},
      {"upper case", plain(L"\\ZMCNVT.CVT")},
      {"a trailing dot", plain(L"\\zmcnvt.cvt.")},
      {"a trailing blank", plain(L"\\zmcnvt.cvt ")},
      {"through ..", plain(L"\\..\\d\\zmcnvt.cvt")},
      {"through .", plain(L"\\.\\zmcnvt.cvt")},
      {"forward slashes", plain(L"/zmcnvt.cvt")},
      {"zmcnvt.cvt is a hard link to the export",
       [](const std::wstring& d) {
         Put(d + L"\\export.txt", kExport);
         ::CreateHardLinkW(Long(d + L"\\zmcnvt.cvt").c_str(), Long(d + L"\\export.txt").c_str(),
                           nullptr);
         return std::pair{d + L"\\export.txt", d + L"\\export.txt"};
       }},
      {"a mapped drive", plain(L"\\zmcnvt.cvt"), L"drive"},
      {"a UNC path", plain(L"\\zmcnvt.cvt"), L"unc"},
      {"a UNC path through ..", plain(L"\\..\\d\\ZMCNVT.CVT"), L"unc"},
      {"a folder of over 300 characters", plain(L"\\ZMCNVT.CVT."), L"long"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring folder = std::wstring(c.folder);
    const std::wstring name = L"case" + std::to_wstring(++n) + L"-" +
                              std::to_wstring(::GetCurrentProcessId());
    std::wstring d;
    if (folder == L"drive") {
      d = share.drive + L"\\" + name + L"\\d";
    } else if (folder == L"unc") {
      d = share.unc + L"\\" + name + L"\\d";
    } else if (folder == L"long") {
      d = base_ + L"\\" + name;
      while (d.size() < 300) d += L"\\a-folder-name-of-forty-characters-or-so";
      d += L"\\d";
    } else {
      d = base_ + L"\\" + name + L"\\d";
    }
    MakeFolders(d);
    auto [pick, real] = c.lay_out(d);
    const StoreState before = ReadStore();
    const View view = Convert(pick);
    EXPECT_EQ(Get(real), kExport) << "the export changed";
    EXPECT_EQ(view.errors, std::vector<std::string>{text::kErrExportIsCopy});
    EXPECT_TRUE(view.general_errors.empty());
    EXPECT_FALSE(view.closed) << "the window must stay open";
    EXPECT_EQ(ReadStore().calls, before.calls) << "an automation call was made";
  }
}

// The guard every writer goes through, on the names Windows gives one
// file: whatever spelling a writer is handed, a protected file is refused
// before a byte of it changes, and a name that only comes into being with
// the writer (the cleaned copy before the pass) is refused and taken away.
TEST_F(RunPaths, EverySpellingOfAProtectedFileIsRefusedToEveryWriter) {
  const Share share = SharedFolder();
  ASSERT_TRUE(share.ready()) << "run through scripts/windows-test.sh";
  struct Case {
    const char* name;
    const wchar_t* spelling;  // in the folder, for the file "Organizer export.txt"
    const wchar_t* folder = L"";
  };
  const Case cases[] = {
      {"the same name", L"\\Organizer export.txt"},
      {"upper case", L"\\ORGANIZER EXPORT.TXT"},
      {"a trailing dot", L"\\Organizer export.txt."},
      {"a trailing blank", L"\\Organizer export.txt "},
      {"through ..", L"\\..\\d\\Organizer export.txt"},
      {"forward slashes", L"/Organizer export.txt"},
      {"the 8.3 short name", L"short"},
      {"a hard link", L"link"},
      {"a mapped drive", L"\\Organizer export.txt", L"drive"},
      {"a UNC path", L"\\organizer EXPORT.txt", L"unc"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (FileRole role : {FileRole::kExport, FileRole::kCleanedCopy, FileRole::kReport}) {
      SCOPED_TRACE(std::string(c.name) + ", " + RoleName(role));
      const std::wstring folder(c.folder);
      const std::wstring name = L"guard" + std::to_wstring(++n);
      // The protected file is reached through the drive or the share; the
      // writer gets the spelling of the row.
      const std::wstring d = folder == L"drive" ? share.drive + L"\\" + name + L"\\d"
                             : folder == L"unc" ? share.unc + L"\\" + name + L"\\d"
                                                : base_ + L"\\" + name + L"\\d";
      MakeFolders(d);
      const std::wstring real = d + L"\\Organizer export.txt";
      Put(real, kExport);
      std::wstring spelling = d + c.spelling;
      if (std::wstring(c.spelling) == L"short") {
        wchar_t buf[MAX_PATH];
        const DWORD got = ::GetShortPathNameW(real.c_str(), buf, MAX_PATH);
        ASSERT_GT(got, 0u);
        spelling = std::wstring(buf, got);
        ASSERT_NE(spelling, real) << "no short name to try";
      } else if (std::wstring(c.spelling) == L"link") {
        spelling = d + L"\\other-name.csv";
        ::DeleteFileW(Long(spelling).c_str());  // from an earlier run under the same process id
        ASSERT_TRUE(::CreateHardLinkW(Long(spelling).c_str(), Long(real).c_str(), nullptr));
      }
      FileSystem& files = FileSystem::Native();
      WriteGuard guard(files);
      if (role == FileRole::kReport) {
        // A file known by the handle that writes it, as an open report is.
        FileStatus status;
        InputFile open(files, status);
        ASSERT_TRUE(open.Open(utf::ToUtf8(real), FileSystem::OpenMode::kReadShared));
        FileIdentity id;
        ASSERT_TRUE(open.Identify(&id));
        guard.Protect(role, id, utf::ToUtf8(real));
      } else {
        guard.ProtectPath(role, utf::ToUtf8(real));
      }
      const FileRole writer = role == FileRole::kReport ? FileRole::kCleanedCopy : FileRole::kReport;
      FileStatus status;
      OutputFile out(files, status);
      WriteRefusal refusal;
      EXPECT_FALSE(out.Create(utf::ToUtf8(spelling), guard, writer, &refusal));
      EXPECT_EQ(status.Take(), kStatusProtected);
      EXPECT_EQ(refusal.protected_role, role);
      EXPECT_EQ(Get(real), kExport) << "the protected file changed";
    }
  }
  // The cleaned copy's name before the pass made it: the report given that
  // name through another spelling is refused, and leaves nothing behind.
  const std::wstring d = base_ + L"\\absent\\d";
  MakeFolders(d);
  WriteGuard guard(FileSystem::Native());
  guard.ProtectPath(FileRole::kCleanedCopy, utf::ToUtf8(d + L"\\zmcnvt.cvt"));
  FileStatus status;
  OutputFile out(FileSystem::Native(), status);
  EXPECT_FALSE(out.Create(utf::ToUtf8(d + L"\\ZMCNVT.CVT."), guard, FileRole::kReport));
  EXPECT_EQ(status.Take(), kStatusProtected);
  EXPECT_EQ(::GetFileAttributesW(Long(d + L"\\zmcnvt.cvt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Only a file on a disk is an export or a file to write: a device, a pipe
// or a folder is told apart before any automation call, and nothing waits
// on a pipe.
TEST_F(RunPaths, WhatIsNoFileIsRefusedBeforeAnyCall) {
  const std::wstring pipe =
      L"\\\\.\\pipe\\quenlow-test-" + std::to_wstring(::GetCurrentProcessId());
  // A pipe takes one client an instance, and a writer looks before it
  // opens: each open gets listening ones enough.
  auto listen = [&pipe] {
    std::vector<win::unique_handle> instances;
    for (int i = 0; i < 3; ++i) {
      instances.emplace_back(::CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr));
    }
    return instances;
  };
  MakeFolders(base_);
  const std::wstring paths[] = {L"NUL", pipe, base_};
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(utf::ToUtf8(path));
    const StoreState before = ReadStore();
    auto server = listen();
    const View view = Convert(path);
    EXPECT_EQ(view.errors, std::vector<std::string>{text::kErrExportNotAFile});
    EXPECT_EQ(ReadStore().calls, before.calls) << "an automation call was made";
    server = listen();
    FileStatus status;
    OutputFile out(FileSystem::Native(), status);
    EXPECT_FALSE(out.Create(utf::ToUtf8(path), WriteGuard(FileSystem::Native()), FileRole::kReport));
    EXPECT_EQ(status.Take(), kStatusNotAFile);
  }
}

// The cleaned copy is the run's alone from the pass until the import has
// read it: while a run is inside its import no one may write or delete it
// (reading stays open to all), and a second run in the folder is turned
// away with the window open. A copy that is not the run's own to write, a
// second name of a user's file, a link or junction, or one another program
// has open for writing, is refused with nothing changed or posted.
// Wine 8 answers CreateSymbolicLinkW with success and makes no link, so
// a row checks that it got one.
bool IsReparsePoint(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(Long(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST_F(RunPaths, TheCleanedCopyIsHeldAndNeverWrittenThroughALink) {
  const std::wstring d = base_ + L"\\held";
  MakeFolders(d);
  const std::wstring copy = d + L"\\zmcnvt.cvt";
  Put(d + L"\\a.txt", kExport);
  Put(d + L"\\b.txt", kExport);
  View second;
  bool looked = false;
  View first;
  first.export_path = utf::ToUtf8(d + L"\\a.txt");
  first.on_process_messages = [&] {
    if (looked) return;
    looked = true;
    win::unique_file writer(::CreateFileW(Long(copy).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer) << "another program could write the copy";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(::DeleteFileW(Long(copy).c_str())) << "the copy could be deleted";
    EXPECT_EQ(Get(copy), kExport) << "reading it must stay open to others";
    second = Convert(d + L"\\b.txt");
  };
  const StoreState before = ReadStore();
  {
    gw::ComActivator activator;
    ConversionRun run(first, activator);
    run.Convert();
    run.ReleaseAutomation();
  }
  ASSERT_TRUE(looked);
  EXPECT_TRUE(first.errors.empty()) << first.errors[0];
  ASSERT_EQ(second.errors.size(), 1u);
  EXPECT_NE(second.errors[0].find("Another conversion is using the folder " + utf::ToUtf8(d)),
            std::string::npos)
      << second.errors[0];
  EXPECT_FALSE(second.closed);
  EXPECT_EQ(ReadStore().entries, before.entries + 2) << "only the first run's contacts";

  const std::string kMine = "a file of the user's\r\n";
  struct Case {
    const char* name;
    // Plants zmcnvt.cvt in folder c (beside c\mine.txt); false when this
    // Windows (or Wine) cannot make it, which is said.
    std::function<bool(const std::wstring& c)> plant;
    const char* says;
  };
  win::unique_file other_program;
  const Case cases[] = {
      {"a hard link to a file of the user's",
       [&](const std::wstring& c) {
         return ::CreateHardLinkW(Long(c + L"\\zmcnvt.cvt").c_str(),
                                  Long(c + L"\\mine.txt").c_str(), nullptr) != 0;
       },
       "has 2 names"},
      {"a symbolic link to a file of the user's",
       [&](const std::wstring& c) {
         return ::CreateSymbolicLinkW(Long(c + L"\\zmcnvt.cvt").c_str(),
                                      Long(c + L"\\mine.txt").c_str(), 0) != 0 &&
                IsReparsePoint(c + L"\\zmcnvt.cvt");
       },
       "it is a link"},
      {"a dangling symbolic link",
       [&](const std::wstring& c) {
         return ::CreateSymbolicLinkW(Long(c + L"\\zmcnvt.cvt").c_str(),
                                      Long(c + L"\\made-by-a-run.txt").c_str(), 0) != 0 &&
                IsReparsePoint(c + L"\\zmcnvt.cvt");
       },
       "it is a link"},
      {"another program has it open for writing",
       [&](const std::wstring& c) {
         Put(c + L"\\zmcnvt.cvt", kMine);
         other_program.reset(::CreateFileW(Long(c + L"\\zmcnvt.cvt").c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
         return static_cast<bool>(other_program);
       },
       "Another conversion is using the folder"},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::wstring c = base_ + L"\\planted" + std::to_wstring(++n);
    MakeFolders(c);
    Put(c + L"\\mine.txt", kMine);
    Put(c + L"\\export.txt", kExport);
    if (!k.plant(c)) {
      ::DeleteFileW(Long(c + L"\\zmcnvt.cvt").c_str());
      std::printf("[  NOTE    ] %s: not made here (error %lu), not tried\n", k.name,
                  ::GetLastError());
      continue;
    }
    const StoreState before = ReadStore();
    const View view = Convert(c + L"\\export.txt");
    other_program.reset();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_NE(view.errors[0].find(k.says), std::string::npos) << view.errors[0];
    EXPECT_NE(view.errors[0].find(utf::ToUtf8(c)), std::string::npos) << view.errors[0];
    EXPECT_FALSE(view.closed);
    EXPECT_EQ(ReadStore().entries, before.entries);
    EXPECT_EQ(Get(c + L"\\mine.txt"), kMine);
    EXPECT_EQ(::GetFileAttributesW(Long(c + L"\\made-by-a-run.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(::GetFileAttributesW(Long(c + L"\\zmcnvt.cvt").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the planted name was removed";
  }
}

TEST_F(RunPaths, LongAndNonAsciiFoldersConvertLikeAnyOther) {
  struct Case {
    const char* name;
    std::wstring folder;
  };
  std::wstring deep = base_ + L"\\deep";
  while (deep.size() < 320) deep += L"\\Adressen-Ordner-mit-langem-Namen";
  const Case cases[] = {
      {"over 300 characters", deep},
      {"non-ASCII names", base_ + L"\\Stra\u00dfe caf\u00e9\\\u65e5\u672c\u8a9e \u0416"},
      {"both", deep + L"\\\u00c4rger \u00fcber \u00d6l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFolders(c.folder);
    const std::wstring path = c.folder + L"\\Organizer export.txt";
    Put(path, kExport);
    const StoreState before = ReadStore();
    const View view = Convert(path);
    EXPECT_TRUE(view.errors.empty()) << (view.errors.empty() ? "" : view.errors[0]);
    EXPECT_TRUE(view.general_errors.empty());
    EXPECT_FALSE(view.closed);
    EXPECT_EQ(ReadStore().entries, before.entries + 2);
    EXPECT_EQ(Get(path), kExport);
    EXPECT_EQ(Get(c.folder + L"\\zmcnvt.cvt"), kExport) << "the cleaned copy is not beside it";
  }
}

// The long form itself, for the spellings a user may type.
TEST(ExtendedLengthPath, MakesEveryPathFullAndPrefixed) {
  wchar_t cwd[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, cwd);
  const std::wstring here(cwd);
  const std::wstring drive = here.substr(0, 2);
  struct Case {
    std::wstring in, want;
  };
  const Case cases[] = {
      {L"C:\\Data\\export.txt", L"\\\\?\\C:\\Data\\export.txt"},
      {L"C:/Data/./sub/../export.txt", L"\\\\?\\C:\\Data\\export.txt"},
      {L"C:\\Data\\zmcnvt.cvt. ", L"\\\\?\\C:\\Data\\zmcnvt.cvt"},
      {L"\\\\server\\share\\export.txt", L"\\\\?\\UNC\\server\\share\\export.txt"},
      {L"\\\\?\\C:\\as\\it\\stands.", L"\\\\?\\C:\\as\\it\\stands."},
      {L"export.txt", L"\\\\?\\" + here + (here.back() == L'\\' ? L"" : L"\\") + L"export.txt"},
      {L"\\export.txt", L"\\\\?\\" + drive + L"\\export.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf::ToUtf8(ExtendedLengthPath(c.in)), utf::ToUtf8(c.want)) << utf::ToUtf8(c.in);
  }
}

}  // namespace
}  // namespace quenlow
