// Where the cleaned copy goes, for Windows and POSIX paths.
#include <gtest/gtest.h>

#include "conversion/file_path.h"

namespace quenlow {
namespace {

struct PathCase {
  const char* path;
  const char* directory;
  // Null in a row that checks the directory alone. Only the Windows loop tests for it, so each
  // POSIX row needs a string here.
  const char* cleaned;
};

// Both slashes split a path, but the name is joined with a backslash, so C:/Data gives
// C:/Data\zmcnvt.cvt. Nothing is inserted after a root, a bare drive or an empty directory: C:
// gives C:zmcnvt.cvt, since a backslash there would name the drive's root instead.
TEST(Paths, WindowsStyle) {
  const PathCase cases[] = {
      {"C:\\Data\\export.txt", "C:\\Data", "C:\\Data\\zmcnvt.cvt"},
      {"C:\\export.txt", "C:\\", "C:\\zmcnvt.cvt"},  // no doubled separator
      {"C:export.txt", "C:", "C:zmcnvt.cvt"},        // drive's current folder
      {"\\\\server\\share\\export.txt", "\\\\server\\share", "\\\\server\\share\\zmcnvt.cvt"},
      {"export.txt", "", "zmcnvt.cvt"},              // the current folder
      {"C:/Data/export.txt", "C:/Data", "C:/Data\\zmcnvt.cvt"},
      {"\\export.txt", "\\", "\\zmcnvt.cvt"},
      {"C:\\Program Files\\Quenlow\\quenlow.exe", "C:\\Program Files\\Quenlow", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path, PathStyle::kWindows), c.directory) << c.path;
    if (c.cleaned) {
      EXPECT_EQ(CleanedCopyPath(c.path, PathStyle::kWindows), c.cleaned) << c.path;
    }
  }
}

// A colon has no special meaning here, so the folder a:b still gets its slash before the name.
TEST(Paths, PosixStyle) {
  const PathCase cases[] = {
      {"/home/ann/export.txt", "/home/ann", "/home/ann/zmcnvt.cvt"},
      {"/export.txt", "/", "/zmcnvt.cvt"},
      {"export.txt", "", "zmcnvt.cvt"},
      {"dir\\export.txt", "", "zmcnvt.cvt"},  // a backslash is a name character here
      {"a:b/export.txt", "a:b", "a:b/zmcnvt.cvt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path, PathStyle::kPosix), c.directory) << c.path;
    EXPECT_EQ(CleanedCopyPath(c.path, PathStyle::kPosix), c.cleaned) << c.path;
  }
}

}  // namespace
}  // namespace quenlow
