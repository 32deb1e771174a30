// The window's strings: wide for the system, UTF-8 for paths, the ANSI code
// page for what the automation client reports. The conversions themselves
// are the groupware client's, one for the whole program.
#pragma once

#include <string>
#include <string_view>

#include "groupware/codepage.h"

namespace quenlow::app {

inline std::wstring Widen(std::string_view utf8) {
  const std::u16string wide = gw::Utf8ToWide(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// Text in the system's ANSI code page, as automation failure texts are.
inline std::wstring WidenAnsi(std::string_view ansi) {
  const std::u16string wide = gw::AnsiToWide(ansi);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string Narrow(std::wstring_view wide) {
  return gw::WideToUtf8(std::u16string(wide.begin(), wide.end()));
}

}  // namespace quenlow::app
