// The real file system on Windows, through the Win32 file calls: they give
// the share modes the run asks for and the volume serial number and file
// index that tell whether two names reach one file, which the C runtime's
// descriptor calls cannot.
#include <windows.h>

#include <string>
#include <string_view>

#include "common/utf.h"
#include "conversion/file_layer.h"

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
    }
    // A folder fails here as it should: without backup semantics
    // CreateFileW refuses to open one.
    HANDLE h = ::CreateFileW(ExtendedLengthPath(utf::ToWide(path)).c_str(), access, share,
                             nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LastError();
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

  int Truncate(Handle h) override {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(AsHandle(h), start, nullptr, FILE_BEGIN)) return LastError();
    if (!::SetEndOfFile(AsHandle(h))) return LastError();
    return 0;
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

FileSystem& FileSystem::Native() {
  static NativeFileSystem fs;
  return fs;
}

}  // namespace quenlow
