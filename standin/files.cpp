// Where the C library's offsets are 32 bits by default, the log's must
// not be.
#define _FILE_OFFSET_BITS 64

#include "standin/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "common/utf.h"
#include "common/utf8_path.h"

namespace quenlow::standin::files {
namespace {

std::string ErrnoText(int code) { return std::strerror(code); }

std::atomic<uint64_t> g_syncs{0};

// Far past any log, so no data byte is ever under a lock.
constexpr uint64_t kWriteLockAt = uint64_t{1} << 62;
constexpr uint64_t kHoldAt = kWriteLockAt + 1;
constexpr uint64_t kWaitingAt = kWriteLockAt + 2;

enum LockKind { kUnlock, kShared, kExclusive };

std::string NotAFile(const std::string& path, const std::filesystem::file_status& status) {
  using std::filesystem::file_type;
  const char* what = "something other than a regular file";
  switch (status.type()) {
    case file_type::directory: what = "a folder"; break;
    case file_type::fifo: what = "a named pipe"; break;
    case file_type::character:
    case file_type::block: what = "a device"; break;
    case file_type::socket: what = "a socket"; break;
    default: break;
  }
  return "\"" + path + "\" is " + what + ", not a regular file";
}

#ifdef _WIN32
HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
std::string WinError(DWORD code) { return "Windows error " + std::to_string(code); }
#endif

}  // namespace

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
  std::filesystem::path p = utf::PathFromUtf8(folder);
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

uint64_t SyncCount() { return g_syncs.load(std::memory_order_relaxed); }

LogFile::~LogFile() { Close(); }

void LogFile::Close() {
  if (fd_ < 0) return;
#ifdef _WIN32
  _close(fd_);
#else
  ::close(fd_);
#endif
  fd_ = -1;
}

bool LogFile::Open(const std::string& path, bool for_writing, std::string* error) {
  Close();
  const std::filesystem::path p = utf::PathFromUtf8(path);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(p, ec);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_regular_file(status)) {
      *error = NotAFile(path, status);
      return false;
    }
  } else if (!for_writing) {
    return true;  // nothing stored yet
  }
#ifdef _WIN32
  const int flags = (for_writing ? _O_RDWR | _O_APPEND | _O_CREAT : _O_RDONLY) | _O_BINARY |
                    _O_NOINHERIT;
  fd_ = _wopen(p.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd_ < 0) {
    *error = ErrnoText(errno);
    return false;
  }
  // What the name turned into by the time it was opened: a device such as
  // NUL or a pipe is no store.
  if (GetFileType(Handle(fd_)) != FILE_TYPE_DISK) {
    Close();
    *error = "\"" + path + "\" is a device, not a regular file";
    return false;
  }
#else
  // Without blocking, so that a pipe put there since the check cannot hold
  // the open up; the check on the open file is the one that counts.
  const int flags = (for_writing ? O_RDWR | O_APPEND | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  fd_ = ::open(p.c_str(), flags, 0644);
  if (fd_ < 0) {
    *error = ErrnoText(errno);
    return false;
  }
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    *error = NotAFile(path, std::filesystem::status(p, ec));
    return false;
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
#endif
  return true;
}

bool LogFile::SetLock(uint64_t at, int kind, bool wait, bool* taken, std::string* error) {
  if (taken) *taken = false;
#ifdef _WIN32
  HANDLE h = Handle(fd_);
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  if (kind == kUnlock) {
    UnlockFileEx(h, 0, 1, 0, &where);
    return true;
  }
  DWORD flags = (kind == kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (!LockFileEx(h, flags, 0, 1, 0, &where)) {
    const DWORD code = GetLastError();
    if (!wait && code == ERROR_LOCK_VIOLATION) return true;
    *error = WinError(code);
    return false;
  }
#else
  struct flock lock{};
  lock.l_type = kind == kUnlock ? F_UNLCK : kind == kExclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(at);
  lock.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  if (kind == kUnlock) return true;
  if (rc != 0) {
    if (!wait && (errno == EAGAIN || errno == EACCES)) return true;
    *error = "cannot lock it: " + ErrnoText(errno);
    return false;
  }
#endif
  if (taken) *taken = true;
  return true;
}

bool LogFile::Lock(bool exclusive, std::string* error) {
  // Marked as waiting, shared so that any number may wait, until the lock
  // is there.
  if (!SetLock(kWaitingAt, kShared, true, nullptr, error)) return false;
  const bool ok = SetLock(kWriteLockAt, exclusive ? kExclusive : kShared, true, nullptr, error);
  SetLock(kWaitingAt, kUnlock, true, nullptr, nullptr);
  return ok;
}

bool LogFile::Wanted() {
  bool alone = false;
  std::string ignored;
  if (!SetLock(kWaitingAt, kExclusive, false, &alone, &ignored)) return true;
  if (alone) SetLock(kWaitingAt, kUnlock, true, nullptr, nullptr);
  return !alone;
}

void LogFile::Unlock() { SetLock(kWriteLockAt, kUnlock, true, nullptr, nullptr); }

bool LogFile::Hold(bool exclusive, bool wait, bool* taken, std::string* error) {
  bool got = false;
  if (!SetLock(kHoldAt, exclusive ? kExclusive : kShared, wait, &got, error)) return false;
  if (taken) *taken = got;
  return true;
}

void LogFile::ReleaseHold() { SetLock(kHoldAt, kUnlock, true, nullptr, nullptr); }

bool LogFile::Size(uint64_t* size, std::string* error) const {
#ifdef _WIN32
  const int64_t n = _filelengthi64(fd_);
  if (n < 0) {
    *error = ErrnoText(errno);
    return false;
  }
  *size = static_cast<uint64_t>(n);
#else
  struct stat st{};
  if (::fstat(fd_, &st) != 0) {
    *error = ErrnoText(errno);
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
#endif
  return true;
}

bool LogFile::Append(std::string_view bytes, std::string* error) {
  while (!bytes.empty()) {
#ifdef _WIN32
    const int n = _write(fd_, bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 30)));
#else
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = ErrnoText(errno);
      return false;
    }
    if (n == 0) {
      *error = "nothing written";
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool LogFile::Truncate(uint64_t size, std::string* error) {
#ifdef _WIN32
  const int rc = _chsize_s(fd_, static_cast<int64_t>(size));
  if (rc != 0) {
    *error = ErrnoText(rc);
    return false;
  }
#else
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *error = ErrnoText(errno);
    return false;
  }
#endif
  return true;
}

bool LogFile::ReadAt(uint64_t offset, char* buffer, size_t size, size_t* got, std::string* error) {
  *got = 0;
#ifdef _WIN32
  // The descriptor's position matters to nothing else: appends go to the
  // end whatever it is.
  if (_lseeki64(fd_, static_cast<int64_t>(offset), SEEK_SET) < 0) {
    *error = ErrnoText(errno);
    return false;
  }
  for (;;) {
    const int n = _read(fd_, buffer, static_cast<unsigned>(std::min<size_t>(size, 1u << 30)));
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) break;
  }
#else
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) {
      *got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) break;
  }
#endif
  *error = ErrnoText(errno);
  return false;
}

bool LogFile::Sync(std::string* error) {
#ifdef _WIN32
  HANDLE handle = Handle(fd_);
  if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) {
    *error = "the disk did not confirm the write (" + WinError(GetLastError()) + ")";
    return false;
  }
#else
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *error = ErrnoText(errno);
    return false;
  }
#endif
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace quenlow::standin::files
