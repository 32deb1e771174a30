// The real file system on POSIX, through the descriptor calls. There is no
// share mode to ask for here: a writer holds its file with flock, which
// every writer through this seam asks for, and a read-only open is the one
// promise kept to anything else.
//
// Where the C library's file offsets are 32 bits by default, a file's
// must not be: a store passes 4 GiB.
#define _FILE_OFFSET_BITS 64

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/temp_folder.h"

namespace quenlow {
namespace {

class NativeFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    int flags = O_CLOEXEC;
    const bool writes = mode != OpenMode::kReadShared && mode != OpenMode::kReadDenyWrite;
    // A writer reaches the name itself: a link there, dangling or not, is
    // told apart rather than written through.
    if (writes) flags |= O_NOFOLLOW;
    switch (mode) {
      case OpenMode::kReadShared:
      case OpenMode::kReadDenyWrite:
        flags |= O_RDONLY;
        break;
      case OpenMode::kReadWriteKeep:
        flags |= O_RDWR | O_CREAT;
        break;
      case OpenMode::kCreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
      case OpenMode::kAppendExisting:
        // Read/write rather than write-only: a pipe opened write-only
        // without waiting fails ("no such device") before it can be told
        // apart as no file.
        flags |= O_RDWR | O_APPEND;
        break;
      case OpenMode::kAppendShared:
        flags |= O_RDWR | O_APPEND | O_CREAT;
        break;
    }
    // Not blocking: opening a pipe would wait for its other end, for ever
    // when there is none. Only an ordinary file is kept, and it blocks as
    // usual once it is known to be one.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) {
      if (errno == EISDIR) return kStatusNotAFile;
      if (errno == ELOOP && writes) return kStatusLink;
      if (errno == EEXIST && mode == OpenMode::kCreateNew) return kStatusExists;
      return errno;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int code = errno;
      ::close(fd);
      return code;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return kStatusNotAFile;
    }
    // flock rather than fcntl's record locks: those go with the first
    // close of any descriptor of the file in this process, and the guard
    // opens and closes files to tell which they are. Not waiting: a held
    // file means another run, which is told at once.
    if (writes && mode != OpenMode::kAppendShared && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int code = errno;
      ::close(fd);
      return code == EWOULDBLOCK ? kStatusInUse : code;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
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

  int Inspect(Handle h, FileFacts* out) override {
    struct stat st;
    if (fstat(static_cast<int>(h), &st) != 0) return errno;
    out->links = static_cast<uint64_t>(st.st_nlink);
    out->size = static_cast<uint64_t>(st.st_size);
    return 0;
  }

  int Truncate(Handle h) override {
    if (ftruncate(static_cast<int>(h), 0) != 0) return errno;
    return Rewind(h);
  }

  int Rewind(Handle h) override {
    return lseek(static_cast<int>(h), 0, SEEK_SET) < 0 ? errno : 0;
  }

  int Sync(Handle h) override {
    for (;;) {
      if (::fdatasync(static_cast<int>(h)) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

  int ReadAt(Handle h, uint64_t offset, char* buf, size_t n, size_t* done) override {
    *done = 0;
    for (;;) {
      const ssize_t got = ::pread(static_cast<int>(h), buf, n, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      *done = static_cast<size_t>(got);
      return 0;
    }
  }

  int Cut(Handle h, uint64_t size) override {
    for (;;) {
      if (::ftruncate(static_cast<int>(h), static_cast<off_t>(size)) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

  int Reserve(Handle h, uint64_t size) override {
#if defined(__linux__)
    const int fd = static_cast<int>(h);
    for (;;) {
      if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
      if (errno != EINTR) break;
    }
    const int code = errno;
    // A disk too full for all of it may have given part: that goes back,
    // so a failure leaves nothing laid out.
    struct stat st {};
    if (::fstat(fd, &st) == 0) (void)::ftruncate(fd, st.st_size);
    return code;
#else
    (void)h;
    (void)size;
    return EOPNOTSUPP;
#endif
  }

  // Open file description locks: held by the open file, where fcntl's
  // older record locks belong to the process and go with the first close
  // of any of its descriptors of the file.
  int Lock(Handle h, uint64_t at, LockKind kind, bool wait) override {
    struct flock lock {};
    lock.l_type = kind == LockKind::kUnlock      ? F_UNLCK
                  : kind == LockKind::kExclusive ? F_WRLCK
                                                 : F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(at);
    lock.l_len = 1;
    for (;;) {
      if (::fcntl(static_cast<int>(h), wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return 0;
      if (errno == EINTR) continue;
      if (!wait && (errno == EAGAIN || errno == EACCES)) return kStatusInUse;
      return errno;
    }
  }

  int MakeFolders(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return ec.value();
    return std::filesystem::is_directory(path, ec) ? 0 : kStatusNotAFile;
  }

  int Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
};

}  // namespace

bool MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string* out,
                       int* code) {
  // mkdtemp makes the folder itself, mode 0700, under a name it chose and
  // that did not exist: nothing planted beforehand can be in it.
  std::string name = parent;
  if (!name.empty() && name.back() != '/') name += '/';
  name += prefix + "XXXXXX";
  if (!::mkdtemp(name.data())) {
    *code = errno;
    return false;
  }
  *out = name;
  return true;
}

FileSystem& FileSystem::Native() {
  static NativeFileSystem fs;
  return fs;
}

}  // namespace quenlow
