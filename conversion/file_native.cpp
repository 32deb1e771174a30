// The real file system, through the C runtime's descriptor calls: POSIX
// here, the CRT's share-aware wide-character calls on Windows, so no
// system header is needed and any file name works (paths arrive as UTF-8).
#include <cerrno>
#include <climits>

#include "conversion/file_layer.h"
#include "groupware/codepage.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quenlow {
namespace {

#ifdef _WIN32
std::wstring Widen(const std::string& utf8) {
  // On Windows wchar_t is 16 bits wide, so the UTF-16 units are copied one for one and surrogate
  // pairs stay intact.
  std::u16string wide = gw::Utf8ToWide(utf8);
  return std::wstring(wide.begin(), wide.end());
}
#endif

// Holds no state: the handle is the descriptor itself, and each method returns 0 or an errno code,
// with results going through the out pointers.
class NativeFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, Handle* out) override {
#ifdef _WIN32
    // Without _O_BINARY the CRT would turn CR LF into LF on reading and take 0x1A for the end of
    // the file.
    int flags = _O_BINARY | _O_NOINHERIT;
    int share = _SH_DENYNO;
    switch (mode) {
      case OpenMode::kReadShared:
        flags |= _O_RDONLY;
        break;
      case OpenMode::kCreate:
        flags |= _O_RDWR | _O_CREAT | _O_TRUNC;
        break;
      case OpenMode::kReadDenyWrite:
        flags |= _O_RDONLY;
        share = _SH_DENYWR;
        break;
    }
    int fd = -1;
    errno_t err = _wsopen_s(&fd, Widen(path).c_str(), flags, share, _S_IREAD | _S_IWRITE);
    if (err != 0) return err;
#else
    int flags = O_CLOEXEC;
    switch (mode) {
      // Both read modes open alike here, so kReadDenyWrite does not keep writers out.
      case OpenMode::kReadShared:
      case OpenMode::kReadDenyWrite:
        flags |= O_RDONLY;
        break;
      case OpenMode::kCreate:
        // An existing file loses its content at the open, before anything is written.
        flags |= O_RDWR | O_CREAT | O_TRUNC;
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
#endif
    *out = fd;
    return 0;
  }

  int Read(Handle h, char* buf, size_t n, size_t* done) override {
    *done = 0;
    for (;;) {
#ifdef _WIN32
      // _read returns an int, so a larger request is cut: asking for 3 GiB yields at most
      // 2147483647 bytes.
      int got = _read(static_cast<int>(h), buf, n > INT_MAX ? INT_MAX : static_cast<unsigned>(n));
#else
      ssize_t got = ::read(static_cast<int>(h), buf, n);
#endif
      if (got < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      *done = static_cast<size_t>(got);
      // Success with *done at 0 means the end of the file when n was not 0.
      return 0;
    }
  }

  int Write(Handle h, const char* buf, size_t n, size_t* done) override {
    *done = 0;
    for (;;) {
#ifdef _WIN32
      int put = _write(static_cast<int>(h), buf, n > INT_MAX ? INT_MAX : static_cast<unsigned>(n));
#else
      ssize_t put = ::write(static_cast<int>(h), buf, n);
#endif
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      *done = static_cast<size_t>(put);
      // *done may be less than n, so the caller must send the rest itself.
      return 0;
    }
  }

  int Close(Handle h) override {
#ifdef _WIN32
    return _close(static_cast<int>(h)) == 0 ? 0 : errno;
#else
    // Not repeated on EINTR, unlike Read and Write: Linux has by then released the descriptor, and
    // a second close could hit one just opened by another thread.
    return ::close(static_cast<int>(h)) == 0 ? 0 : errno;
#endif
  }
};

}  // namespace

FileSystem& FileSystem::Native() {
  // Built on the first call and shared by all callers.
  static NativeFileSystem fs;
  return fs;
}

}  // namespace quenlow
