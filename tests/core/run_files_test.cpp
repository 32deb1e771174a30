// What the run does with the user's files: an export that is the cleaned
// copy under another name is refused before anything is emptied, the
// files are opened as the run promises, and a failure of any kind leaves
// the window idle with nothing open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "conversion/conversion_run.h"
#include "standin/standin.h"
#include "standin/store.h"
#include "tests/core/test_support.h"

namespace quenlow {
namespace {

namespace fs = std::filesystem;
using testing::FaultyFileSystem;
using testing::ReadFile;
using testing::RecordingView;
using testing::TempDir;
using testing::WriteFile;
using Op = FaultyFileSystem::Op;
using Failure = FaultyFileSystem::Failure;

const std::string kExport =
    "\"Record\",\"First Name\",\"Last Name\",\"Suffix\",\"Title\",\"Company\"\r\n"
    "\"1\",\"Ann\",\"Archer\",\"\",\"Dr.\",\"Acme\"\r\n"
    "\"2\",\"Bob\",\"Baker\",\"\",\"\",\"Bakery\"\r\n";

class RunFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { standin::RegisterInProcess(activator_); }

  // A fresh folder d/ with its own store for one row of a table.
  fs::path StartCase() {
    case_dir_ = dir_.path() / ("case" + std::to_string(++cases_));
    fs::create_directories(case_dir_ / "d");
    standin::Options o;
    o.home = (case_dir_ / "store").string();
    standin::Configure(o);
    view_ = RecordingView();
    return case_dir_;
  }

  void Run(const std::string& export_path, FileSystem& files = FileSystem::Native()) {
    view_.export_path = export_path;
    ConversionRun run(view_, activator_, files);
    run.Button1Click();
    EXPECT_FALSE(run.running());
    run.ReleaseAutomation();
  }

  std::vector<standin::JournalRecord> Journal() {
    std::vector<standin::JournalRecord> journal;
    std::string error;
    standin::FlushJournal();
    EXPECT_TRUE(standin::LoadStore((case_dir_ / "store").string(), nullptr, &journal, &error))
        << error;
    return journal;
  }

  size_t EntryCount() {
    standin::Store store;
    std::string error;
    EXPECT_TRUE(standin::LoadStore((case_dir_ / "store").string(), &store, nullptr, &error))
        << error;
    return store.entries().size();
  }

  // Replays the view's events: the caption and cursors the user is left with.
  struct Look {
    std::string caption = text::kCaptionStart;
    bool busy = false;
  };
  Look FinalLook() const {
    Look look;
    std::map<std::string, bool> busy;
    for (const std::string& e : view_.events) {
      if (e.rfind("caption:", 0) == 0) look.caption = e.substr(8);
      if (e.rfind("cursor:", 0) == 0) {
        size_t colon = e.rfind(':');
        busy[e.substr(7, colon - 7)] = e.substr(colon + 1) == "busy";
      }
    }
    for (const auto& [target, b] : busy) look.busy |= b;
    return look;
  }

  TempDir dir_;
  fs::path case_dir_;
  int cases_ = 0;
  RecordingView view_;
  gw::InProcessActivator activator_;
};

// Every way a user's pick can name the very file the cleaned copy would
// be written to. The file must come through byte for byte, and the run
// must stop before its first automation call.
TEST_F(RunFilesTest, AnExportThatIsTheCleanedCopyIsRefusedAndKept) {
  struct Case {
    const char* name;
    // Lays the files out under the case folder; returns the path to pick
    // and the real file behind it.
    std::function<std::pair<fs::path, fs::path>(const fs::path&)> lay_out;
  };
  const Case cases[] = {
      {"the export is named zmcnvt.cvt",
       [](const fs::path& c) {
         WriteFile(c / "d/zmcnvt.cvt", kExport);
         return std::pair{c / "d/zmcnvt.cvt", c / "d/zmcnvt.cvt"};
       }},
      {"through .. and .",
       [](const fs::path& c) {
         WriteFile(c / "d/zmcnvt.cvt", kExport);
         return std::pair{c / "d/../d/./zmcnvt.cvt", c / "d/zmcnvt.cvt"};
       }},
      {"a doubled separator",
       [](const fs::path& c) {
         WriteFile(c / "d/zmcnvt.cvt", kExport);
         return std::pair{fs::path((c / "d").string() + "//zmcnvt.cvt"), c / "d/zmcnvt.cvt"};
       }},
      {"zmcnvt.cvt is a hard link to the export",
       [](const fs::path& c) {
         WriteFile(c / "d/export.txt", kExport);
         fs::create_hard_link(c / "d/export.txt", c / "d/zmcnvt.cvt");
         return std::pair{c / "d/export.txt", c / "d/export.txt"};
       }},
      {"zmcnvt.cvt is a symbolic link to the export",
       [](const fs::path& c) {
         WriteFile(c / "d/export.txt", kExport);
         fs::create_symlink("export.txt", c / "d/zmcnvt.cvt");
         return std::pair{c / "d/export.txt", c / "d/export.txt"};
       }},
      {"the export is a symbolic link to zmcnvt.cvt",
       [](const fs::path& c) {
         WriteFile(c / "d/zmcnvt.cvt", kExport);
         fs::create_symlink("zmcnvt.cvt", c / "d/export.txt");
         return std::pair{c / "d/export.txt", c / "d/zmcnvt.cvt"};
       }},
      {"a linked folder",
       [](const fs::path& c) {
         WriteFile(c / "d/zmcnvt.cvt", kExport);
         fs::create_directory_symlink("d", c / "l");
         return std::pair{c / "l/zmcnvt.cvt", c / "d/zmcnvt.cvt"};
       }},
      {"a path relative to the current folder",
       [](const fs::path& c) {
         WriteFile(c / "d/zmcnvt.cvt", kExport);
         fs::current_path(c / "d");
         return std::pair{fs::path("zmcnvt.cvt"), c / "d/zmcnvt.cvt"};
       }},
  };
  const fs::path start_dir = fs::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [pick, real] = c.lay_out(StartCase());
    Run(pick.string());
    fs::current_path(start_dir);
    EXPECT_EQ(ReadFile(real), kExport) << "the export changed";
    EXPECT_EQ(view_.errors, std::vector<std::string>{text::kErrExportIsCopy});
    EXPECT_TRUE(view_.general_errors.empty());
    EXPECT_FALSE(view_.closed) << "the window must stay open";
    EXPECT_TRUE(Journal().empty()) << "an automation call was made";
    EXPECT_EQ(FinalLook().caption, text::kCaptionStart);
  }
}

TEST_F(RunFilesTest, AnotherFileNamedZmcnvtIsTheCleanedCopyAndIsOverwritten) {
  // The same bytes in a file of its own are no reason to refuse: only the
  // identity of the file counts.
  const fs::path c = StartCase();
  WriteFile(c / "d/export.txt", kExport);
  WriteFile(c / "d/zmcnvt.cvt", kExport + kExport);
  Run((c / "d/export.txt").string());
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_EQ(ReadFile(c / "d/zmcnvt.cvt"), kExport);
  EXPECT_EQ(ReadFile(c / "d/export.txt"), kExport);
  EXPECT_EQ(EntryCount(), 2u);
}

TEST_F(RunFilesTest, ThePassChecksAgainThroughTheHandleItEmpties) {
  // The first look cannot tell (its identity query fails); the pass's own
  // check, on the handle it would truncate, must still refuse, without
  // closing the window, and before the automation set-up, which comes
  // after the pass.
  const fs::path c = StartCase();
  WriteFile(c / "d/zmcnvt.cvt", kExport);
  FaultyFileSystem files;
  files.faults = {{Op::kIdentify, 2, false, 5, ""}};  // the early look's copy
  Run((c / "d/zmcnvt.cvt").string(), files);
  EXPECT_EQ(ReadFile(c / "d/zmcnvt.cvt"), kExport);
  EXPECT_EQ(view_.errors, std::vector<std::string>{text::kErrExportIsCopy});
  EXPECT_FALSE(view_.closed);
  EXPECT_TRUE(Journal().empty());
  EXPECT_EQ(EntryCount(), 0u);
  EXPECT_EQ(files.calls[Op::kTruncate], 0);
  EXPECT_EQ(files.open_handles(), 0u);
}

TEST_F(RunFilesTest, WhenTheSystemCannotTellTheFilesApartNothingIsEmptied) {
  const fs::path c = StartCase();
  WriteFile(c / "d/zmcnvt.cvt", kExport);
  FaultyFileSystem files;
  files.faults = {{Op::kIdentify, 0, true, 5, ""}};
  Run((c / "d/zmcnvt.cvt").string(), files);
  EXPECT_EQ(ReadFile(c / "d/zmcnvt.cvt"), kExport);
  EXPECT_EQ(view_.errors, std::vector<std::string>{text::kErrCreateOutput});
  EXPECT_EQ(files.calls[Op::kTruncate], 0);
}

// The modes the run asks of the file system: the export read-only and
// shared, so another program may hold it open or even write it; the copy
// looked at by the write guard, then made new (or opened without being
// emptied, where it exists); then read with writers kept out while the
// import reads it.
TEST_F(RunFilesTest, EachFileIsOpenedAsTheRunPromises) {
  const fs::path c = StartCase();
  WriteFile(c / "d/export.txt", kExport);
  FaultyFileSystem files;
  Run((c / "d/export.txt").string(), files);
  ASSERT_TRUE(view_.errors.empty());
  const std::string copy = (c / "d/zmcnvt.cvt").string();
  using Mode = FileSystem::OpenMode;
  const std::vector<std::pair<std::string, Mode>> want = {
      {(c / "d/export.txt").string(), Mode::kReadShared},
      {copy, Mode::kReadShared},     // is it the export? asked as the export opens
      {copy, Mode::kReadShared},     // asked again as the pass starts
      {copy, Mode::kCreateNew},      // the pass: made, compared, then written
      {copy, Mode::kReadDenyWrite},  // the import
  };
  std::vector<std::pair<std::string, Mode>> got;
  for (const auto& o : files.opens) got.emplace_back(o.path, o.mode);
  EXPECT_EQ(got, want);
  EXPECT_EQ(files.calls[Op::kTruncate], 1);
  EXPECT_EQ(files.open_handles(), 0u);
}

// Any failure, not only an automation one: the idle look comes back, every
// file is closed, the failure is shown in the general box, and the export
// is as it was.
TEST_F(RunFilesTest, AFailureOfAnyKindLeavesTheWindowIdleAndNothingOpen) {
  struct Case {
    const char* name;
    FaultyFileSystem::Fault fault;
    const char* shown;
  };
  const std::string kCopy = "zmcnvt.cvt";
  const std::string memory = GeneralErrorText(text::kErrOutOfMemory);
  const char* const kOutOfMemory = memory.c_str();
  const Case cases[] = {
      {"no memory while the pass reads the export",
       {Op::kRead, 1, false, 0, "export.txt", Failure::kThrowAlloc}, kOutOfMemory},
      {"the pass's write throws", {Op::kWrite, 1, false, 0, kCopy, Failure::kThrowOther},
       "Disk driver fault."},
      {"closing the export throws", {Op::kClose, 1, false, 0, "export.txt", Failure::kThrowOther},
       "Disk driver fault."},
      {"the copy's truncation throws", {Op::kTruncate, 1, false, 0, kCopy, Failure::kThrowAlloc},
       kOutOfMemory},
      {"opening the copy for the import throws",
       {Op::kOpen, 3, false, 0, kCopy, Failure::kThrowOther}, "Disk driver fault."},
      {"reading the copy in the import throws",
       {Op::kRead, 2, false, 0, kCopy, Failure::kThrowAlloc}, kOutOfMemory},
      // No copy exists before the run, so the look before the set-up opens
      // nothing and closes nothing: the pass's close is the first.
      {"closing the copy after the import throws",
       {Op::kClose, 2, false, 0, kCopy, Failure::kThrowOther}, "Disk driver fault."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = StartCase();
    WriteFile(dir / "d/export.txt", kExport);
    FaultyFileSystem files;
    files.max_chunk = 40;  // several reads each way
    files.faults = {c.fault};
    Run((dir / "d/export.txt").string(), files);
    EXPECT_EQ(view_.general_errors, std::vector<std::string>{c.shown});
    EXPECT_TRUE(view_.errors.empty());
    EXPECT_FALSE(view_.closed);
    const Look look = FinalLook();
    EXPECT_FALSE(look.busy) << "an hourglass was left behind";
    EXPECT_TRUE(look.caption == text::kCaptionIdle || look.caption == text::kCaptionStart)
        << look.caption;
    EXPECT_EQ(view_.events.back(), "general:" + std::string(c.shown))
        << "the box comes after the window is idle again";
    EXPECT_EQ(files.open_handles(), 0u) << "a file was left open";
    EXPECT_EQ(ReadFile(dir / "d/export.txt"), kExport);
  }
}

TEST_F(RunFilesTest, ASecondRunAfterAFailureWorks) {
  const fs::path dir = StartCase();
  WriteFile(dir / "d/export.txt", kExport);
  FaultyFileSystem files;
  files.faults = {{Op::kWrite, 1, false, 0, "zmcnvt.cvt", Failure::kThrowAlloc}};
  view_.export_path = (dir / "d/export.txt").string();
  ConversionRun run(view_, activator_, files);
  run.Button1Click();
  ASSERT_EQ(view_.general_errors.size(), 1u);
  run.Button1Click();  // the fault fired once; this run must go through
  run.ReleaseAutomation();
  EXPECT_EQ(view_.general_errors.size(), 1u);
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_EQ(EntryCount(), 2u);
  EXPECT_EQ(FinalLook().caption, text::kCaptionIdle);
}

}  // namespace
}  // namespace quenlow
