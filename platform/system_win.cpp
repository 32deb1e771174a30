#include "platform/system.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "common/utf.h"
#include "platform/handles_win.h"

namespace quenlow::sys {

void AnsiToWide(std::string_view bytes, std::u16string* out) {
  const int in = static_cast<int>(bytes.size());
  // No code page makes more than one UTF-16 unit of a byte, so one call
  // into storage as long as the input does it.
  out->resize(bytes.size());
  if (bytes.empty()) return;
  const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), in,
                                      reinterpret_cast<wchar_t*>(out->data()), in);
  out->resize(n > 0 ? static_cast<size_t>(n) : 0);
}

bool AnsiIsSingleByte() {
  CPINFO info;
  return ::GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 1;
}

void WideToAnsi(std::u16string_view text, std::string* out) {
  out->clear();
  if (text.empty()) return;
  const auto* in = reinterpret_cast<const wchar_t*>(text.data());
  const int len = static_cast<int>(text.size());
  // Three bytes a unit hold any ANSI code page, UTF-8 included; the size is
  // asked for only if one ever needs more.
  out->resize(text.size() * 3);
  // Default flags: what the code page cannot hold becomes its default
  // character ('?'), as every other ANSI program on the machine shows it.
  int n = ::WideCharToMultiByte(CP_ACP, 0, in, len, out->data(),
                                static_cast<int>(out->size()), nullptr, nullptr);
  if (n <= 0 && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    n = ::WideCharToMultiByte(CP_ACP, 0, in, len, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      out->resize(static_cast<size_t>(n));
      n = ::WideCharToMultiByte(CP_ACP, 0, in, len, out->data(), n, nullptr, nullptr);
    }
  }
  out->resize(n > 0 ? static_cast<size_t>(n) : 0);
}

std::string ErrorText(uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  win::unique_hlocal owner(buffer);
  if (n == 0 || buffer == nullptr) return {};
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), n);
  // The system ends its texts with a line break, some with a blank before.
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.pop_back();
  }
  return utf::ToUtf8(text);
}

std::string GetEnv(const char* name) {
  // The narrow environment is in the ANSI code page.
  const std::wstring wide(name, name + std::strlen(name));
  const wchar_t* value = _wgetenv(wide.c_str());
  return value ? utf::ToUtf8(std::wstring_view(value)) : "";
}

}  // namespace quenlow::sys
