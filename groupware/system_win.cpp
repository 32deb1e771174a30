/*
 * Converts between the ANSI code page and UTF-16 by calling Windows twice, first for the length
 * and then for the text, and fetches system error messages, narrowed the same way. A failure
 * anywhere gives an empty string, so callers can't tell it from empty input.
 */
#include "groupware/system.h"

#include <windows.h>

#include "groupware/handles_win.h"


namespace quenlow::gw::sys {

std::u16string AnsiToWide(std::string_view bytes) {
  // Windows treats a length of zero as an invalid parameter, so empty input never reaches it.
  if (bytes.empty()) return {};
  const int in = static_cast<int>(bytes.size());
  int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), in,
                            reinterpret_cast<wchar_t*>(out.data()), n);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  if (text.empty()) return {};
  const auto* in = reinterpret_cast<const wchar_t*>(text.data());
  const int len = static_cast<int>(text.size());
  // Default flags: what the code page cannot hold becomes its default
  // character ('?'), as every other ANSI program on the machine shows it.
  int n = ::WideCharToMultiByte(CP_ACP, 0, in, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  n = ::WideCharToMultiByte(CP_ACP, 0, in, len, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string ErrorText(uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocated the buffer with LocalAlloc; owning it before the check frees it on
  // every return.
  win::unique_hlocal owner(buffer);
  if (n == 0 || buffer == nullptr) return {};
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), n);
  // System messages end in a line break: "Access is denied.\r\n" loses its last two units here.
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) {
    text.pop_back();
  }
  return WideToAnsi(text);
}

}  // namespace quenlow::gw::sys
