// The file layer's status model and its buffered files on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>

#include "conversion/file.h"
#include "conversion/file_guard.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "tests/core/test_support.h"

namespace quenlow {
namespace {

using testing::FaultyFileSystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The bytes the disk gives the file at `path`.
uint64_t Allocated(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return static_cast<uint64_t>(st.st_blocks) * 512;
}

// Two failures in a row share one status: ENOENT from the open, then kStatusNotOpen from the read.
// Peek leaves the value in place, while Take hands it out and resets it, so the second Take gives
// kStatusOk.
TEST(FileLayer, StatusStaysUntilReadAndLaterFailuresOverwriteIt) {
  TempDir dir;
  FileStatus status;
  InputFile in(FileSystem::Native(), status);
  EXPECT_FALSE(in.Open((dir.path() / "absent").string(), FileSystem::OpenMode::kReadShared));
  EXPECT_EQ(status.Peek(), ENOENT);
  char c;
  // A failed read returns 0 just as the end of a file does, so only the status tells them apart.
  EXPECT_EQ(in.ReadSome(&c, 1), 0u);  // not open
  EXPECT_EQ(status.Take(), kStatusNotOpen);
  EXPECT_EQ(status.Take(), kStatusOk);
}

TEST(FileLayer, WritesSurviveShortWritesAndBigBlocks) {
  TempDir dir;
  FaultyFileSystem files;
  files.max_chunk = 1000;
  FileStatus status;
  std::string data;
  // The pattern repeats every 256 bytes, and 1000 is no multiple of that, so neighbouring
  // 1000-byte pieces differ and a swap would show as well as a loss.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>(i * 7));
  {
    OutputFile out(files, status);
    ASSERT_TRUE(out.Create((dir.path() / "f").string(), WriteGuard(files), FileRole::kReport));
    out.WriteAll(data.data(), 10);
    // The big block comes while ten bytes have just been written, and those must still reach the
    // file first.
    out.WriteAll(data.data() + 10, data.size() - 10);
    out.Close();
  }
  EXPECT_EQ(status.Take(), kStatusOk);
  EXPECT_EQ(ReadFile(dir.path() / "f"), data);

  InputFile in(files, status);
  ASSERT_TRUE(in.Open((dir.path() / "f").string(), FileSystem::OpenMode::kReadDenyWrite));
  // Ten bytes more than the data, so the loop ends because ReadSome returns 0 at the end of the
  // file, not because the room ran out, and surplus bytes would show.
  std::string back(data.size() + 10, '\0');
  size_t got = 0, n;
  while ((n = in.ReadSome(back.data() + got, back.size() - got)) > 0) got += n;
  back.resize(got);
  EXPECT_EQ(back, data);
  // The status was emptied by the Take after writing, so kStatusOk here means the final 0 was the
  // end of the file and not a failed read.
  EXPECT_EQ(status.Take(), kStatusOk);
}

// Writes of every size around the buffer's length, in any order: big
// blocks go out from where the caller holds them and small ones through
// the buffer, and the file gets every byte once, in order; the same when
// it is written from a thread of its own, in pieces, and with room laid
// out for more than comes. The owned copy then reads back through the
// same handle what it wrote, and only after ReadBack.
TEST(FileLayer, EveryMixOfWriteSizesKeepsEveryByteAndReadsBack) {
  const size_t B = OutputFile::kBufferSize;
  const std::vector<std::vector<size_t>> mixes = {
      {B, B, B},                       // whole blocks, nothing buffered
      {10, B, B - 10, 3},              // a head that puts every block off the boundary
      {B - 1, B + 1, 2 * B + 7, 1},    // big blocks of odd lengths
      {5, 5, 3 * B, B / 2, B / 2, 9},  // small, big, and pieces that fill the buffer
      {OutputFile::kBehindSize - 1, 2, OutputFile::kBehindSize * 2 + 3},  // across pieces
  };
  TempDir dir;
  int n = 0;
  for (const bool behind : {false, true})
  for (const auto& mix : mixes) {
    SCOPED_TRACE((behind ? "written behind, mix " : "mix ") + std::to_string(++n));
    std::string data;
    for (size_t size : mix) {
      for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((data.size() * 31) >> 3));
    }
    FaultyFileSystem files;
    FileStatus status;
    const std::string path = (dir.path() / ("f" + std::to_string(n))).string();
    OwnedCopy copy(files, status);
    ASSERT_TRUE(copy.Create(path, WriteGuard(files), FileRole::kCleanedCopy));
    if (behind) {
      copy.Reserve(data.size() + 5 * B);
      copy.WriteBehind();
    }
    size_t at = 0;
    for (size_t size : mix) {
      copy.WriteAll(data.data() + at, size);
      at += size;
    }
    char c;
    EXPECT_EQ(copy.ReadSome(&c, 1), 0u) << "read before ReadBack";
    EXPECT_EQ(status.Take(), kStatusNotOpen);
    ASSERT_TRUE(copy.ReadBack());
    std::string back(data.size() + 1, '\0');
    size_t got = 0, k;
    while ((k = copy.ReadSome(back.data() + got, back.size() - got)) > 0) got += k;
    back.resize(got);
    EXPECT_EQ(back == data, true) << "read back " << got << " of " << data.size() << " bytes";
    copy.Close();
    EXPECT_EQ(status.Take(), kStatusOk);
    EXPECT_EQ(ReadFile(path) == data, true);
    EXPECT_EQ(files.opens.size(), 2u) << "the copy was opened again by name";
  }
}

// A file written from a thread of its own fails as one its writer writes
// itself: the same bytes reach the disk and the same code is stored by
// Close, and a write that throws comes out of a later call on the
// caller's thread, with the file let go.
TEST(FileLayer, WrittenBehindEveryFailureEndsAsWrittenInPlace) {
  using Op = FaultyFileSystem::Op;
  using Failure = FaultyFileSystem::Failure;
  const size_t B = OutputFile::kBufferSize;
  struct Case {
    const char* name;
    std::vector<FaultyFileSystem::Fault> faults;
    size_t max_chunk = SIZE_MAX;
    int64_t disk_room = -1;
  };
  const Case cases[] = {
      {"the third write fails", {{Op::kWrite, 3, false, 5, ""}}},
      {"every write from the sixth fails", {{Op::kWrite, 6, true, 28, ""}}},
      {"writes are cut short", {}, 999},
      {"the disk fills", {}, SIZE_MAX, static_cast<int64_t>(5 * B + 17)},
      {"room cannot be laid out", {{Op::kReserve, 1, false, 95, ""}}},
      {"the fourth write throws", {{Op::kWrite, 4, false, 5, "", Failure::kThrowOther}}},
      // Written behind, the last piece goes out as the file is closed.
      {"the last write throws", {{Op::kWrite, 11, false, 5, "", Failure::kThrowOther}}},
  };
  std::string data;  // 11 writes of the buffer's length
  for (size_t i = 0; data.size() < 2 * OutputFile::kBehindSize + 3 * B; ++i) {
    data.push_back(static_cast<char>(i * 13 + (i >> 9)));
  }
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Outcome {
      std::string file;
      int code = 0;
      std::string thrown;
    };
    auto write = [&](bool behind) {
      FaultyFileSystem files;
      files.faults = c.faults;
      files.max_chunk = c.max_chunk;
      files.disk_room = c.disk_room;
      FileStatus status;
      Outcome out;
      const std::string path = (dir.path() / (behind ? "behind" : "in-place")).string();
      {
        OutputFile file(files, status);
        EXPECT_TRUE(file.Create(path, WriteGuard(files), FileRole::kCleanedCopy));
        file.Reserve(4 * data.size());
        if (behind) file.WriteBehind();
        try {
          for (size_t at = 0; at < data.size(); at += 1000) {
            file.WriteAll(data.data() + at, std::min<size_t>(1000, data.size() - at));
          }
          file.Close();
        } catch (const std::exception& e) {
          out.thrown = e.what();
          // As a run unwinding would: the file goes without a second throw.
        }
      }
      EXPECT_EQ(files.open_handles(), 0u);
      out.code = status.Take();
      out.file = ReadFile(path);
      EXPECT_LT(Allocated(path), out.file.size() + (256u << 10)) << "room not given back";
      return out;
    };
    const Outcome in_place = write(false);
    const Outcome behind = write(true);
    EXPECT_EQ(behind.thrown, in_place.thrown);
    if (in_place.thrown.empty()) {
      EXPECT_EQ(behind.code, in_place.code);
      EXPECT_EQ(behind.file.size(), in_place.file.size());
      EXPECT_TRUE(behind.file == in_place.file);
    }
  }
}

// Room laid out for a copy that turns out shorter is given back, by Close
// and by ReadBack alike; a file appended to keeps all it held.
TEST(FileLayer, RoomLaidOutAndNotUsedIsGivenBack) {
  TempDir dir;
  const std::string text(100000, 'x');
  const uint64_t kRoom = 64u << 20;
  FileStatus status;
  {
    const std::string path = (dir.path() / "closed").string();
    OutputFile out(FileSystem::Native(), status);
    ASSERT_TRUE(out.Create(path, WriteGuard(FileSystem::Native()), FileRole::kCleanedCopy));
    out.Reserve(kRoom);
    out.WriteBehind();
    out.WriteAll(text.data(), text.size());
    out.Close();
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_LT(Allocated(path), 1u << 20);
  }
  {
    const std::string path = (dir.path() / "read-back").string();
    OwnedCopy copy(FileSystem::Native(), status);
    ASSERT_TRUE(copy.Create(path, WriteGuard(FileSystem::Native()), FileRole::kCleanedCopy));
    copy.Reserve(kRoom);
    copy.WriteAll(text.data(), text.size());
    ASSERT_TRUE(copy.ReadBack());
    EXPECT_LT(Allocated(path), 1u << 20) << "while still held for reading";
    copy.Close();
  }
  {
    const std::string path = (dir.path() / "appended").string();
    WriteFile(path, "kept\n");
    OutputFile out(FileSystem::Native(), status);
    ASSERT_TRUE(out.Create(path, WriteGuard(FileSystem::Native()), FileRole::kReport, nullptr,
                           OutputFile::Start::kAppend));
    out.Reserve(kRoom);
    out.WriteAll(text.data(), text.size());
    out.Close();
    EXPECT_EQ(ReadFile(path), "kept\n" + text);
    EXPECT_LT(Allocated(path), 1u << 20);
  }
  EXPECT_EQ(status.Take(), kStatusOk);
}

// The seam's writing modes: each holds the file against every other
// writer (another run gets kStatusInUse and changes nothing) while readers
// still read, and none reaches through a symbolic link, dangling or not.
TEST(FileLayer, WritingModesHoldTheFileAndNeverFollowALink) {
  TempDir dir;
  const auto& d = dir.path();
  FileSystem& files = FileSystem::Native();
  WriteFile(d / "held", "the holder's");
  WriteFile(d / "target", "the user's");
  std::filesystem::create_symlink("target", d / "link");
  std::filesystem::create_symlink("nowhere", d / "dangling");
  using Mode = FileSystem::OpenMode;
  FileSystem::Handle holder = 0;
  ASSERT_EQ(files.Open((d / "held").string(), Mode::kReadWriteKeep, &holder), 0);
  const struct {
    const char* name;
    Mode mode;
    int code;
  } cases[] = {
      {"held", Mode::kReadWriteKeep, kStatusInUse},
      {"held", Mode::kAppendExisting, kStatusInUse},
      {"held", Mode::kCreateNew, kStatusExists},
      {"held", Mode::kReadShared, 0},
      {"link", Mode::kReadWriteKeep, kStatusLink},
      {"link", Mode::kAppendExisting, kStatusLink},
      {"link", Mode::kCreateNew, kStatusExists},
      {"link", Mode::kReadShared, 0},  // a reader may follow it
      {"dangling", Mode::kReadWriteKeep, kStatusLink},
      {"dangling", Mode::kCreateNew, kStatusExists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(static_cast<int>(c.mode)));
    FileSystem::Handle h = 0;
    EXPECT_EQ(files.Open((d / c.name).string(), c.mode, &h), c.code);
    if (c.code == 0) files.Close(h);
  }
  files.Close(holder);
  EXPECT_EQ(ReadFile(d / "held"), "the holder's");
  EXPECT_EQ(ReadFile(d / "target"), "the user's");
  EXPECT_FALSE(std::filesystem::exists(d / "nowhere"));
  // Let go, the file is anyone's again; a second name shows in its facts.
  ASSERT_EQ(files.Open((d / "held").string(), Mode::kReadWriteKeep, &holder), 0);
  std::filesystem::create_hard_link(d / "held", d / "second-name");
  FileFacts facts;
  ASSERT_EQ(files.Inspect(holder, &facts), 0);
  EXPECT_EQ(facts.links, 2u);
  EXPECT_EQ(facts.size, std::string("the holder's").size());
  files.Close(holder);
}

TEST(FileLayer, AFullDiskIsAStoredFailureNotAHang) {
  TempDir dir;
  FaultyFileSystem files;
  files.disk_room = 100;
  FileStatus status;
  OutputFile out(files, status);
  ASSERT_TRUE(out.Create((dir.path() / "f").string(), WriteGuard(files), FileRole::kReport));
  // Three buffers' worth against room for 100 bytes: the data cannot just wait in the buffer, and
  // a loop retrying a write that makes no progress would never finish.
  std::string data(OutputFile::kBufferSize * 3, 'x');
  out.WriteAll(data.data(), data.size());
  out.Close();
  EXPECT_NE(status.Take(), kStatusOk);
  // What fitted before the disk filled stays in the file.
  EXPECT_EQ(ReadFile(dir.path() / "f").size(), 100u);
}

TEST(FileLayer, TheExportIsOpenedForReadingOnly) {
  TempDir dir;
  auto path = dir.path() / "export.txt";
  WriteFile(path, "data");
  // With only the owner's read bit left, an open that also asked for write access would be turned
  // away for an ordinary user.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read);
  FileStatus status;
  InputFile in(FileSystem::Native(), status);
  EXPECT_TRUE(in.Open(path.string(), FileSystem::OpenMode::kReadShared));
  char buf[8];
  EXPECT_EQ(in.ReadSome(buf, sizeof buf), 4u);
  EXPECT_EQ(status.Take(), kStatusOk);
}

// What each mode gives, checked in a way that holds as root too (root may
// open any file for writing, but never write through a read-only handle).
TEST(FileLayer, ModesGiveWhatTheyPromise) {
  TempDir dir;
  const std::string path = (dir.path() / "f").string();
  WriteFile(path, "keep me");
  FileSystem& files = FileSystem::Native();
  size_t done = 0;
  for (auto mode : {FileSystem::OpenMode::kReadShared, FileSystem::OpenMode::kReadDenyWrite}) {
    FileSystem::Handle h;
    ASSERT_EQ(files.Open(path, mode, &h), 0);
    EXPECT_NE(files.Write(h, "x", 1, &done), 0) << "a read-only open took a write";
    EXPECT_EQ(files.Close(h), 0);
  }
  FileSystem::Handle h;
  ASSERT_EQ(files.Open(path, FileSystem::OpenMode::kReadWriteKeep, &h), 0);
  EXPECT_EQ(ReadFile(path), "keep me") << "opening for writing emptied the file";
  // Opening kept all seven bytes, so the old text must be cut off first: writing "new" over "keep
  // me" without this would leave "newp me".
  EXPECT_EQ(files.Truncate(h), 0);
  EXPECT_EQ(files.Write(h, "new", 3, &done), 0);
  EXPECT_EQ(files.Close(h), 0);
  EXPECT_EQ(ReadFile(path), "new");

  const std::string absent = (dir.path() / "absent").string();
  EXPECT_EQ(files.Open(absent, FileSystem::OpenMode::kReadShared, &h), ENOENT);
  ASSERT_EQ(files.Open(absent, FileSystem::OpenMode::kReadWriteKeep, &h), 0);
  EXPECT_EQ(files.Close(h), 0);
  EXPECT_TRUE(std::filesystem::exists(absent)) << "the keeping open must create";
}

// Appending keeps what is there, puts every write after it, makes nothing,
// and asks the same guard: a protected file by another name is refused
// untouched, and nothing is created where there was no file.
TEST(FileLayer, AppendingKeepsTheFileAndGoesThroughTheGuard) {
  TempDir dir;
  const auto& d = dir.path();
  WriteFile(d / "report", "row 1\n");
  WriteFile(d / "export", "the export");
  std::filesystem::create_hard_link(d / "export", d / "link");
  std::filesystem::create_directories(d / "folder");
  FileSystem& files = FileSystem::Native();
  WriteGuard guard(files);
  guard.ProtectPath(FileRole::kExport, (d / "export").string());
  FileStatus status;
  {
    OutputFile out(files, status);
    ASSERT_TRUE(out.Create((d / "report").string(), guard, FileRole::kReport, nullptr,
                           OutputFile::Start::kAppend));
    out.WriteAll("row 2\n", 6);
    EXPECT_TRUE(out.Flush());
    out.WriteAll("row 3\n", 6);
    out.Close();
  }
  EXPECT_EQ(status.Take(), kStatusOk);
  EXPECT_EQ(ReadFile(d / "report"), "row 1\nrow 2\nrow 3\n");

  const struct {
    const char* name;
    int status;
  } refused[] = {
      {"export", kStatusProtected}, {"link", kStatusProtected},
      {"absent", ENOENT},           {"folder", kStatusNotAFile},
  };
  for (const auto& c : refused) {
    OutputFile out(files, status);
    WriteRefusal refusal;
    EXPECT_FALSE(out.Create((d / c.name).string(), guard, FileRole::kReport, &refusal,
                            OutputFile::Start::kAppend))
        << c.name;
    EXPECT_EQ(status.Take(), c.status) << c.name;
    if (c.status == kStatusProtected) {
      EXPECT_EQ(refusal.protected_role, FileRole::kExport);
    }
  }
  EXPECT_EQ(ReadFile(d / "export"), "the export");
  EXPECT_FALSE(std::filesystem::exists(d / "absent")) << "appending made a file";
}

TEST(FileLayer, IdentityFollowsTheFileNotTheName) {
  TempDir dir;
  const auto& d = dir.path();
  WriteFile(d / "a", "same bytes");
  WriteFile(d / "copy", "same bytes");
  std::filesystem::create_hard_link(d / "a", d / "hard");
  // A relative target is resolved from the link's own folder, so "a" means the file beside it
  // whatever the working directory is.
  std::filesystem::create_symlink("a", d / "soft");
  FileStatus status;
  // Each identity outlives the InputFile it came from, so the comparisons below are made after
  // that object is gone.
  auto identity = [&](const std::string& name) {
    InputFile in(FileSystem::Native(), status);
    FileIdentity id;
    EXPECT_TRUE(in.Open((d / name).string(), FileSystem::OpenMode::kReadShared)) << name;
    EXPECT_TRUE(in.Identify(&id)) << name;
    return id;
  };
  const FileIdentity a = identity("a");
  EXPECT_EQ(identity("hard"), a);
  EXPECT_EQ(identity("soft"), a);
  EXPECT_EQ(identity("./a"), a);
  // Equal bytes in a separate file must not count as the same file.
  EXPECT_FALSE(identity("copy") == a);
  // All five opens share one status that keeps a failure until it is read, so a single check
  // covers them.
  EXPECT_EQ(status.Take(), kStatusOk);
}

}  // namespace
}  // namespace quenlow
