/*
 * Wraps descriptor calls and std::filesystem so that the log store can append, sync and reread its
 * file on Windows and POSIX alike. Small platform wrappers hide the differing calls, and the
 * shared functions above them add the retries and error texts. A writer makes the folder, opens
 * the file once for appending, then calls WriteAll, Sync if wanted, and Offset on that descriptor,
 * while ReadFrom opens and closes its own. The one piece of shared state is the atomic sync
 * counter.
 */
#include "standin/files.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/utf.h"

namespace quenlow::standin::files {
namespace {

std::string ErrnoText(int code) { return std::strerror(code); }

std::atomic<uint64_t> g_syncs{0};

#ifdef _WIN32
int OpenPath(const std::filesystem::path& p, int flags) {
  // Binary mode stops the C runtime turning "\n" into "\r\n", which would shift the file offsets
  // that serve as record ids.
  return _wopen(p.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long long SysWrite(int fd, const char* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}
long long SysRead(int fd, char* data, size_t size) {
  return _read(fd, data, static_cast<unsigned>(size));
}
int64_t SysSeek(int fd, int64_t offset, int whence) { return _lseeki64(fd, offset, whence); }
int SysClose(int fd) { return _close(fd); }
constexpr int kAppend = _O_WRONLY | _O_APPEND | _O_CREAT;
constexpr int kRead = _O_RDONLY;
#else
int OpenPath(const std::filesystem::path& p, int flags) {
  return ::open(p.c_str(), flags | O_CLOEXEC, 0644);
}
long long SysWrite(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
long long SysRead(int fd, char* data, size_t size) { return ::read(fd, data, size); }
int64_t SysSeek(int fd, int64_t offset, int whence) { return ::lseek(fd, offset, whence); }
int SysClose(int fd) { return ::close(fd); }
constexpr int kAppend = O_WRONLY | O_APPEND | O_CREAT;
constexpr int kRead = O_RDONLY;
#endif

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view utf8) {
  // The char8_t string makes the path decode as UTF-8; a plain char string would be read in the
  // ANSI code page on Windows.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// On Windows the name is widened byte by byte, so it must be ASCII.
std::string GetEnv(const char* name) {
#ifdef _WIN32
  // The narrow environment is in the ANSI code page; paths need all of
  // Unicode.
  std::wstring wide(name, name + std::strlen(name));
  const wchar_t* value = _wgetenv(wide.c_str());
  if (!value) return {};
  return utf::ToUtf8(std::wstring_view(value));
#else
  const char* value = std::getenv(name);
  return value ? value : "";
#endif
}

bool MakeFolders(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::path p = PathFromUtf8(folder);
  std::filesystem::create_directories(p, ec);
  if (ec) {
    *error = ec.message();
    return false;
  }
  if (!std::filesystem::is_directory(p, ec)) {
    *error = "not a folder";
    return false;
  }
  return true;
}

int OpenAppend(const std::string& path, std::string* error) {
  int fd = OpenPath(PathFromUtf8(path), kAppend);
  if (fd < 0) *error = ErrnoText(errno);
  return fd;
}

bool WriteAll(int fd, std::string_view bytes, std::string* error) {
  while (!bytes.empty()) {
    long long n = SysWrite(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // An interrupted call wrote nothing, so the same bytes are tried again.
      if (errno == EINTR) continue;
      *error = ErrnoText(errno);
      return false;
    }
    // Without this check a write that makes no progress would loop forever.
    if (n == 0) {
      *error = "nothing written";
      return false;
    }
    // If 60 of 100 bytes were accepted, the next pass offers the remaining 40.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Sync(int fd, std::string* error) {
#ifdef _WIN32
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
    *error = "the disk did not confirm the write (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
#else
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *error = ErrnoText(errno);
    return false;
  }
#endif
  // Relaxed order is enough, since no other data is published through the count.
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return true;
}

uint64_t SyncCount() { return g_syncs.load(std::memory_order_relaxed); }

int64_t Offset(int fd) { return SysSeek(fd, 0, SEEK_CUR); }

void Close(int fd) {
  // A negative descriptor is accepted, so a backend that never opened its log can still call this.
  if (fd >= 0) SysClose(fd);
}

bool ReadFrom(const std::string& path, uint64_t offset, std::string* out,
              std::string* error) {
  out->clear();
  int fd = OpenPath(PathFromUtf8(path), kRead);
  if (fd < 0) {
    // Only a missing file counts as empty; other open failures are reported.
    if (errno == ENOENT) return true;
    *error = ErrnoText(errno);
    return false;
  }
  bool ok = true;
  if (offset > 0 && SysSeek(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) {
    *error = ErrnoText(errno);
    ok = false;
  }
  char buffer[1 << 16];
  while (ok) {
    long long n = SysRead(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = ErrnoText(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      // On a later read error, the bytes gathered so far stay in `out` although the result is
      // false.
      out->append(buffer, static_cast<size_t>(n));
    }
  }
  SysClose(fd);
  return ok;
}

bool Truncate(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::path p = PathFromUtf8(path);
  if (!std::filesystem::exists(p, ec)) return true;
  // The file is emptied in place, not replaced, so descriptors already open for appending go on
  // writing to it, from its new end.
  std::filesystem::resize_file(p, 0, ec);
  if (ec) {
    *error = ec.message();
    return false;
  }
  return true;
}

int64_t Size(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(PathFromUtf8(path), ec);
  // Any failure gives -1, not just absence, and LogBackend::Open then does not take the log as
  // emptied.
  return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace quenlow::standin::files
