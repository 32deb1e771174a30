// The store's log as files: it grows by appends and is read back from where
// another process stopped, so its offsets must hold past 4 GiB, also where
// the C library's file offsets are 32 bits wide by default.
#include <cstdint>
#include <fstream>
#include <string>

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
  int fd = files::OpenAppend(log, &error);
  ASSERT_GE(fd, 0) << error;
  EXPECT_TRUE(files::WriteAll(fd, "new", &error)) << error;
  const int64_t end = files::Offset(fd);
  files::Close(fd);
  ASSERT_EQ(end, static_cast<int64_t>(old_end + 3)) << "the end of the append";
  EXPECT_EQ(files::Size(log), end);

  std::string bytes;
  ASSERT_TRUE(files::ReadFrom(log, old_end - 3, &bytes, &error)) << error;
  EXPECT_EQ(bytes, "oldnew");
}

}  // namespace
}  // namespace quenlow::standin::testing
