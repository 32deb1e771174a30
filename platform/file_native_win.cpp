// The real file system on Windows, through the Win32 file calls: they give
// the share modes the run asks for and the volume serial number and file
// index that tell whether two names reach one file, which the C runtime's
// descriptor calls cannot.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <string>
#include <string_view>

#include "common/utf.h"
#include "platform/file_system.h"
#include "platform/long_path.h"
#include "platform/temp_folder.h"

namespace quenlow {
namespace {

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

HANDLE AsHandle(FileSystem::Handle h) { return reinterpret_cast<HANDLE>(h); }

int LastError() {
  DWORD code = ::GetLastError();
  return code != 0 ? static_cast<int>(code) : static_cast<int>(ERROR_GEN_FAILURE);
}

class NativeFileSystem : public FileSystem {
 public:
  int Open(const std::string& path, OpenMode mode, Handle* out) override {
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    const bool writes = mode != OpenMode::kReadShared && mode != OpenMode::kReadDenyWrite;
    if (writes) {
      // Held for this handle from the moment the file is opened or made:
      // nobody else may write it until it is closed. The link itself, not
      // its target, is what opens, so that it can be told apart.
      if (mode != OpenMode::kAppendShared) share = FILE_SHARE_READ;
      flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    }
    switch (mode) {
      case OpenMode::kReadShared:
        break;
      case OpenMode::kReadWriteKeep:
        access |= GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        break;
      case OpenMode::kReadDenyWrite:
        share = FILE_SHARE_READ;
        break;
      case OpenMode::kCreateNew:
        access |= GENERIC_WRITE;
        disposition = CREATE_NEW;
        break;
      case OpenMode::kAppendExisting:
        // Appending without the right to write data elsewhere: the system
        // puts every write at the end of the file.
        access |= FILE_APPEND_DATA;
        break;
      case OpenMode::kAppendShared:
        access |= FILE_APPEND_DATA;
        disposition = OPEN_ALWAYS;
        break;
    }
    // A folder fails here as it should: without backup semantics
    // CreateFileW refuses to open one.
    HANDLE h = ::CreateFileW(ExtendedLengthPath(utf::ToWide(path)).c_str(), access, share,
                             nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const int code = LastError();
      if (code == ERROR_FILE_EXISTS && mode == OpenMode::kCreateNew) return kStatusExists;
      if (code == ERROR_SHARING_VIOLATION && writes) return kStatusInUse;
      // A folder's name opens nothing: say what it is rather than "denied".
      const DWORD attributes =
          ::GetFileAttributesW(ExtendedLengthPath(utf::ToWide(path)).c_str());
      if (writes && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return kStatusLink;  // a junction or a link to a folder
      }
      if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return kStatusNotAFile;
      }
      return code;
    }
    if (writes) {
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(h, &info) &&
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(h);
        return kStatusLink;
      }
    }
    // Pipes (\\.\pipe\...), consoles and devices such as NUL or COM1
    // open like files; only a file on a disk is one.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
      ::CloseHandle(h);
      return kStatusNotAFile;
    }
    *out = reinterpret_cast<Handle>(h);
    return 0;
  }

  int Read(Handle h, char* buf, size_t n, size_t* done) override {
    *done = 0;
    DWORD got = 0;
    const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
    if (!::ReadFile(AsHandle(h), buf, want, &got, nullptr)) return LastError();
    *done = got;
    return 0;
  }

  int Write(Handle h, const char* buf, size_t n, size_t* done) override {
    *done = 0;
    DWORD put = 0;
    const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
    if (!::WriteFile(AsHandle(h), buf, want, &put, nullptr)) return LastError();
    *done = put;
    return 0;
  }

  int Close(Handle h) override { return ::CloseHandle(AsHandle(h)) ? 0 : LastError(); }

  int Identify(Handle h, FileIdentity* out) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(AsHandle(h), &info)) return LastError();
    out->volume = info.dwVolumeSerialNumber;
    out->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
  }

  int Inspect(Handle h, FileFacts* out) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(AsHandle(h), &info)) return LastError();
    out->links = info.nNumberOfLinks;
    out->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return 0;
  }

  int Truncate(Handle h) override {
    if (const int code = Rewind(h); code != 0) return code;
    if (!::SetEndOfFile(AsHandle(h))) return LastError();
    return 0;
  }

  int Rewind(Handle h) override {
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(AsHandle(h), start, nullptr, FILE_BEGIN) ? 0 : LastError();
  }

  int Sync(Handle h) override { return ::FlushFileBuffers(AsHandle(h)) ? 0 : LastError(); }

  int ReadAt(Handle h, uint64_t offset, char* buf, size_t n, size_t* done) override {
    *done = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
    if (!::ReadFile(AsHandle(h), buf, want, &got, &at)) {
      const int code = LastError();
      return code == ERROR_HANDLE_EOF ? 0 : code;
    }
    *done = got;
    return 0;
  }

  // Nothing is laid out in advance here: the gain was measured on ext4,
  // and nothing has shown one on NTFS.
  int Reserve(Handle, uint64_t) override { return ERROR_NOT_SUPPORTED; }

  // A handle that only appends may not set the file's end; one that may,
  // opened again from it for the moment, can.
  int Cut(Handle h, uint64_t size) override {
    HANDLE writer = ::ReOpenFile(AsHandle(h), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (writer == INVALID_HANDLE_VALUE) return LastError();
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    const bool ok =
        ::SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof end) != 0;
    const int code = ok ? 0 : LastError();
    ::CloseHandle(writer);
    return code;
  }

  int Lock(Handle h, uint64_t at, LockKind kind, bool wait) override {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    if (kind == LockKind::kUnlock) {
      return ::UnlockFileEx(AsHandle(h), 0, 1, 0, &where) ? 0 : LastError();
    }
    const DWORD flags = (kind == LockKind::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                        (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (::LockFileEx(AsHandle(h), flags, 0, 1, 0, &where)) return 0;
    const int code = LastError();
    return !wait && code == ERROR_LOCK_VIOLATION ? kStatusInUse : code;
  }

  int MakeFolders(const std::string& path) override {
    std::error_code ec;
    const std::filesystem::path folder(utf::ToWide(path));
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.value();
    return std::filesystem::is_directory(folder, ec) ? 0 : kStatusNotAFile;
  }

  int Remove(const std::string& path) override {
    return ::DeleteFileW(ExtendedLengthPath(utf::ToWide(path)).c_str()) ? 0 : LastError();
  }
};

}  // namespace

// The \\?\ form rather than longPathAware in the manifest: the manifest
// setting only counts where the machine's LongPathsEnabled policy is on
// (Windows 10 1607 and later, off by default), so it would leave most users'
// long paths failing; the \\?\ form works on every Windows the program runs
// on. That form skips the system's own clean-up of a path, so the path is
// made full first, which also resolves "." and "..", turns slashes into
// backslashes and drops the trailing dots and blanks Windows ignores.
std::wstring ExtendedLengthPath(std::wstring_view path) {
  if (path.empty() || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\") ||
      StartsWith(path, L"\\??\\"))
    return std::wstring(path);
  const std::wstring in(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                 nullptr);
    if (n == 0) return in;  // the open reports what is wrong with it
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  // Devices such as CON come back in the \\.\ form already.
  if (StartsWith(full, L"\\\\.\\") || StartsWith(full, L"\\\\?\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string* out,
                       int* code) {
  // A name from the system's random source, and a folder that CreateDirectory
  // makes only where none exists: an existing folder, planted or left over,
  // is never used. Under the user's own temporary folder it inherits that
  // folder's rights, which are the user's alone.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned int a = 0, b = 0;
    if (rand_s(&a) != 0 || rand_s(&b) != 0) {
      *code = ERROR_GEN_FAILURE;
      return false;
    }
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", a, b);
    std::string name = parent;
    if (!name.empty() && name.back() != '\\' && name.back() != '/') name += '\\';
    name += prefix + suffix;
    if (::CreateDirectoryW(ExtendedLengthPath(utf::ToWide(name)).c_str(), nullptr)) {
      *out = name;
      return true;
    }
    *code = LastError();
    if (*code != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

FileSystem& FileSystem::Native() {
  static NativeFileSystem fs;
  return fs;
}

}  // namespace quenlow
