// The real file system on POSIX, through the descriptor calls. There is no
// share mode to ask for here; a read-only open is the one promise kept.
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversion/file_layer.h"

namespace quenlow {
namespace {

class NativeFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::kReadShared:
      case OpenMode::kReadDenyWrite:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWriteKeep:
        flags |= O_RDWR | O_CREAT;
        break;
    }
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return errno;
    // Reading a folder must fail at the open, as it does on Windows.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return EISDIR;
    }
    *out = fd;
    return 0;
  }

  int Read(Handle h, char* buf, size_t n, size_t* done) override {
    *done = 0;
    for (;;) {
      ssize_t got = ::read(static_cast<int>(h), buf, n);
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      *done = static_cast<size_t>(got);
      return 0;
    }
  }

  int Write(Handle h, const char* buf, size_t n, size_t* done) override {
    *done = 0;
    for (;;) {
      ssize_t put = ::write(static_cast<int>(h), buf, n);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      *done = static_cast<size_t>(put);
      return 0;
    }
  }

  int Close(Handle h) override { return ::close(static_cast<int>(h)) == 0 ? 0 : errno; }

  int Identify(Handle h, FileIdentity* out) override {
    struct stat st;
    if (fstat(static_cast<int>(h), &st) != 0) return errno;
    out->volume = static_cast<uint64_t>(st.st_dev);
    out->file = static_cast<uint64_t>(st.st_ino);
    return 0;
  }

  int Truncate(Handle h) override {
    if (ftruncate(static_cast<int>(h), 0) != 0) return errno;
    if (lseek(static_cast<int>(h), 0, SEEK_SET) < 0) return errno;
    return 0;
  }
};

}  // namespace

FileSystem& FileSystem::Native() {
  static NativeFileSystem fs;
  return fs;
}

}  // namespace quenlow
