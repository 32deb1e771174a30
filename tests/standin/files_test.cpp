// The store's log as a file: it grows by appends and is read back from where
// another process stopped, so its offsets must hold past 4 GiB, also where
// the C library's file offsets are 32 bits wide by default; and whatever
// the path names, opening it never waits.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/file_status.h"
#include "standin/files.h"
#include "standin_test_support.h"

namespace quenlow::standin::testing {
namespace {

TEST_F(StandinTest, LogOffsetsPastFourGibibytesNeitherWrapNorFail) {
  const std::string log = root_ + "/big.log";
  // Sparse, so it costs no disk. Cut to 32 bits the offset would be 3.
  const uint64_t old_end = (uint64_t{1} << 32) + 3;
  {
    std::ofstream out(log, std::ios::binary);
    out.seekp(static_cast<std::streamoff>(old_end - 3));
    out << "old";
    ASSERT_TRUE(out.good()) << "cannot make a sparse file in " << root_;
  }
  std::string error;
  files::LogFile file;
  ASSERT_TRUE(file.Open(log, true, &error)) << error;
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size, &error)) << error;
  EXPECT_EQ(size, old_end);
  EXPECT_TRUE(file.Append("new", &error)) << error;
  ASSERT_TRUE(file.Size(&size, &error)) << error;
  EXPECT_EQ(size, old_end + 3);
  char bytes[8] = {};
  size_t got = 0;
  ASSERT_TRUE(file.ReadAt(old_end - 3, bytes, sizeof bytes, &got, &error)) << error;
  EXPECT_EQ(std::string(bytes, got), "oldnew");
  ASSERT_TRUE(file.Truncate(old_end - 1, &error)) << error;
  ASSERT_TRUE(file.Size(&size, &error)) << error;
  EXPECT_EQ(size, old_end - 1);
}

// Each of these would hang a reader (a pipe with no writer) or make no
// sense as a store; all are refused at once, for reading and for writing.
TEST_F(StandinTest, PathsThatAreNoRegularFileAreRefusedAtOnce) {
  const std::string fifo = root_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    int code;  // for writing; 0: the system's own (no such folder)
  } rows[] = {
      {fifo, kStatusNotAFile},
      {"/dev/null", kStatusNotAFile},
      {"/dev/zero", kStatusNotAFile},
      {root_, kStatusNotAFile},
      {root_ + "/absent/store.log", 0},
  };
  for (const auto& row : rows) {
    for (bool writing : {false, true}) {
      SCOPED_TRACE(row.path + (writing ? " for writing" : " for reading"));
      files::LogFile file;
      std::string error;
      const bool opened = file.Open(row.path, writing, &error);
      EXPECT_FALSE(file.is_open());
      if (row.code == 0) {
        // Nothing there: nothing stored to a reader, no folder made for a writer.
        EXPECT_EQ(opened, !writing) << error;
        continue;
      }
      EXPECT_FALSE(opened);
      EXPECT_EQ(error, StatusText(row.code));
    }
  }
  // Absent, it is an empty store to a reader and a new one to a writer.
  files::LogFile file;
  std::string error;
  EXPECT_TRUE(file.Open(root_ + "/absent", false, &error)) << error;
  EXPECT_FALSE(file.is_open());
  EXPECT_TRUE(file.Open(root_ + "/absent", true, &error)) << error;
  EXPECT_TRUE(file.is_open());
}

// Locks belong to the open file, so two in one process exclude each other
// as two processes do: a hold keeps an exclusive one out until released.
TEST_F(StandinTest, HoldsOfTwoOpenFilesExcludeEachOther) {
  const std::string log = root_ + "/store.log";
  std::string error;
  files::LogFile session, other, reset;
  ASSERT_TRUE(session.Open(log, true, &error) && other.Open(log, false, &error) &&
              reset.Open(log, true, &error))
      << error;
  bool taken = false;
  ASSERT_TRUE(session.Hold(false, true, &taken, &error) && taken) << error;
  ASSERT_TRUE(other.Hold(false, false, &taken, &error) && taken) << "shared holds share";
  ASSERT_TRUE(reset.Hold(true, false, &taken, &error)) << error;
  EXPECT_FALSE(taken) << "held by two sessions";
  session.ReleaseHold();
  ASSERT_TRUE(reset.Hold(true, false, &taken, &error)) << error;
  EXPECT_FALSE(taken) << "still held by one";
  other.Close();
  ASSERT_TRUE(reset.Hold(true, false, &taken, &error)) << error;
  EXPECT_TRUE(taken) << "closing lets go too";
}

}  // namespace
}  // namespace quenlow::standin::testing
