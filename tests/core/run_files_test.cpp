// What the run does with the user's files: an export that is the cleaned
// copy under another name is refused before anything is emptied, the
// files are opened as the run promises, and a failure of any kind leaves
// the window idle with nothing open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <utility>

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
    run.Convert();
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

  std::vector<std::string> DisplayNames() {
    standin::Store store;
    std::string error;
    EXPECT_TRUE(standin::LoadStore((case_dir_ / "store").string(), &store, nullptr, &error))
        << error;
    std::vector<std::string> names;
    for (const auto& e : store.entries()) names.emplace_back(store.Text(e.display_name));
    return names;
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

// A cleaned copy that is not the run's own to write: a link planted under
// its name (a shared folder, an unpacked archive), a second name of a file
// elsewhere, or a copy another run holds. The run is turned away before
// its first automation call; nothing is written through the name, nothing
// of the user's is emptied or removed, and the message names the file
// (or, for a held copy, the folder).
TEST_F(RunFilesTest, ACleanedCopyThatIsNotTheRunsOwnIsNeverWrittenThrough) {
  const std::string kMine = "a file of the user's\n";
  struct Case {
    const char* name;
    std::function<void(const fs::path& c)> plant;
    const char* says;  // in the message, beside the path it names
  };
  FileSystem::Handle held = 0;
  const Case cases[] = {
      {"a symbolic link to a file of the user's",
       [&](const fs::path& c) {
         WriteFile(c / "mine.txt", kMine);
         fs::create_symlink("../mine.txt", c / "d/zmcnvt.cvt");
       },
       "it is a link"},
      {"a dangling symbolic link",
       [](const fs::path& c) { fs::create_symlink("../made-by-a-run.txt", c / "d/zmcnvt.cvt"); },
       "it is a link"},
      {"a hard link to a file of the user's",
       [&](const fs::path& c) {
         WriteFile(c / "mine.txt", kMine);
         fs::create_hard_link(c / "mine.txt", c / "d/zmcnvt.cvt");
       },
       "has 2 names"},
      {"a copy another run holds",
       [&](const fs::path& c) {
         WriteFile(c / "mine.txt", kMine);
         WriteFile(c / "d/zmcnvt.cvt", kMine);
         ASSERT_EQ(FileSystem::Native().Open((c / "d/zmcnvt.cvt").string(),
                                             FileSystem::OpenMode::kReadWriteKeep, &held),
                   0);
       },
       "Another conversion is using the folder"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path c = StartCase();
    WriteFile(c / "d/export.txt", kExport);
    k.plant(c);
    Run((c / "d/export.txt").string());
    if (held) FileSystem::Native().Close(std::exchange(held, 0));
    ASSERT_EQ(view_.errors.size(), 1u);
    const std::string& message = view_.errors[0];
    EXPECT_NE(message.find(k.says), std::string::npos) << message;
    EXPECT_NE(message.find((c / "d").string()), std::string::npos) << message;
    EXPECT_FALSE(view_.closed) << "the window must stay open";
    EXPECT_TRUE(Journal().empty()) << "turned away only after the automation set-up";
    EXPECT_EQ(EntryCount(), 0u);
    EXPECT_EQ(FinalLook().busy, false);
    if (fs::exists(c / "mine.txt")) {
      EXPECT_EQ(ReadFile(c / "mine.txt"), kMine);
    }
    EXPECT_FALSE(fs::exists(c / "made-by-a-run.txt")) << "a file was made at the link's target";
    EXPECT_TRUE(fs::exists(fs::symlink_status(c / "d/zmcnvt.cvt"))) << "the planted name went";
    EXPECT_EQ(ReadFile(c / "d/export.txt"), kExport);
  }
}

// Runs in one folder at once: the first holds the cleaned copy from the
// pass until its import has read it to the end, so each later one is
// turned away before it writes or posts anything, with the window open,
// and the first posts exactly its own contacts. The later runs start while
// the first is inside its import.
TEST_F(RunFilesTest, OverlappingRunsInOneFolderNeverCrossPost) {
  const std::string kOther =
      "\"Record\",\"First Name\",\"Last Name\"\r\n"
      "\"9\",\"Zed\",\"Zimmer\",\"\",\"\",\"Zinc\"\r\n";
  for (int runs : {2, 4}) {
    SCOPED_TRACE(std::to_string(runs) + " runs");
    const fs::path c = StartCase();
    WriteFile(c / "d/a.txt", kExport);
    std::vector<RecordingView> others(runs - 1);
    bool started = false;
    view_.on_process_messages = [&] {
      if (started) return;
      started = true;
      const std::string copy_then = ReadFile(c / "d/zmcnvt.cvt");
      for (size_t i = 0; i < others.size(); ++i) {
        const fs::path other = c / "d" / ("b" + std::to_string(i) + ".txt");
        WriteFile(other, kOther);
        others[i].export_path = other.string();
        ConversionRun run(others[i], activator_);
        run.Convert();
        run.ReleaseAutomation();
      }
      EXPECT_EQ(ReadFile(c / "d/zmcnvt.cvt"), copy_then) << "another run changed the copy";
    };
    Run((c / "d/a.txt").string());
    ASSERT_TRUE(started);
    EXPECT_TRUE(view_.errors.empty());
    for (const RecordingView& v : others) {
      ASSERT_EQ(v.errors.size(), 1u);
      EXPECT_NE(v.errors[0].find("Another conversion is using the folder " + (c / "d").string()),
                std::string::npos)
          << v.errors[0];
      EXPECT_FALSE(v.closed);
    }
    const std::vector<std::string> names = DisplayNames();
    EXPECT_EQ(names.size(), 2u);
    for (const std::string& n : names) EXPECT_EQ(n.find("Zed"), std::string::npos) << n;
    // Once the first run has ended the folder is free again.
    RecordingView later;
    later.export_path = others[0].export_path;
    ConversionRun run(later, activator_);
    run.Convert();
    run.ReleaseAutomation();
    EXPECT_TRUE(later.errors.empty());
    EXPECT_EQ(EntryCount(), 3u);
  }
}

// The modes the run asks of the file system: the export read-only and
// shared, so another program may hold it open or even write it; the copy
// looked at by the write guard, then made new (or opened without being
// emptied, where it exists); then read with writers kept out while the
// import reads it.
TEST_F(RunFilesTest, EachFileIsOpenedAsTheRunPromises) {
  using Mode = FileSystem::OpenMode;
  struct Case {
    const char* name;
    const char* copy_before;  // nullptr: no cleaned copy yet
    std::vector<Mode> copy_opens;
    int truncations;  // emptying an empty file costs a flush of it on ext4
  };
  // Looked at before the set-up (by the guard, and through a writing open
  // that creates nothing, which tells a link or a held copy), looked at
  // again by the guard as the pass starts, then made new (or opened without
  // being emptied, where it exists), written, and read back through that
  // same handle: the name is not opened again.
  const Case cases[] = {
      {"no copy yet", nullptr,
       {Mode::kReadShared, Mode::kAppendExisting, Mode::kReadShared, Mode::kCreateNew}, 0},
      {"an empty copy left over", "",
       {Mode::kReadShared, Mode::kAppendExisting, Mode::kReadShared, Mode::kCreateNew,
        Mode::kReadWriteKeep},
       0},
      {"a whole copy left over", "old copy",
       {Mode::kReadShared, Mode::kAppendExisting, Mode::kReadShared, Mode::kCreateNew,
        Mode::kReadWriteKeep},
       1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path c = StartCase();
    WriteFile(c / "d/export.txt", kExport);
    const std::string copy = (c / "d/zmcnvt.cvt").string();
    if (k.copy_before) WriteFile(copy, k.copy_before);
    FaultyFileSystem files;
    Run((c / "d/export.txt").string(), files);
    ASSERT_TRUE(view_.errors.empty());
    std::vector<std::pair<std::string, Mode>> want = {
        {(c / "d/export.txt").string(), Mode::kReadShared}};
    for (Mode m : k.copy_opens) want.emplace_back(copy, m);
    std::vector<std::pair<std::string, Mode>> got;
    for (const auto& o : files.opens) got.emplace_back(o.path, o.mode);
    EXPECT_EQ(got, want);
    EXPECT_EQ(files.calls[Op::kTruncate], k.truncations);
    EXPECT_EQ(files.calls[Op::kRewind], 1);
    EXPECT_EQ(files.open_handles(), 0u);
    EXPECT_EQ(EntryCount(), 2u);
  }
}

// Any failure, not only an automation one: the idle look comes back, every
// file is closed, the failure is shown in the general box, and the export
// is as it was.
TEST_F(RunFilesTest, AFailureOfAnyKindLeavesTheWindowIdleAndNothingOpen) {
  struct Case {
    const char* name;
    FaultyFileSystem::Fault fault;
    const char* shown;
    bool stale_copy = false;  // a whole cleaned copy left by an earlier run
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
       kOutOfMemory, true},
      {"turning the copy around for the import throws",
       {Op::kRewind, 1, false, 0, kCopy, Failure::kThrowOther}, "Disk driver fault."},
      {"reading the copy in the import throws",
       {Op::kRead, 2, false, 0, kCopy, Failure::kThrowAlloc}, kOutOfMemory},
      // No copy exists before the run, so the guard's looks open nothing
      // and close nothing: the one close is the import's, at its end.
      {"closing the copy after the import throws",
       {Op::kClose, 1, false, 0, kCopy, Failure::kThrowOther}, "Disk driver fault."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = StartCase();
    WriteFile(dir / "d/export.txt", kExport);
    if (c.stale_copy) WriteFile(dir / "d/zmcnvt.cvt", kExport);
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
  run.Convert();
  ASSERT_EQ(view_.general_errors.size(), 1u);
  run.Convert();  // the fault fired once; this run must go through
  run.ReleaseAutomation();
  EXPECT_EQ(view_.general_errors.size(), 1u);
  EXPECT_TRUE(view_.errors.empty());
  EXPECT_EQ(EntryCount(), 2u);
  EXPECT_EQ(FinalLook().caption, text::kCaptionIdle);
}

}  // namespace
}  // namespace quenlow
