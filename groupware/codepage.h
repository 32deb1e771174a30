// The program's strings are bytes in the system's 8-bit code page; the
// automation wire is UTF-16. On Windows that code page is the ANSI one, on
// every other platform Windows-1252, so a native build behaves like an
// English Windows.
#pragma once

#include <string>
#include <string_view>

namespace quenlow::gw {

std::u16string AnsiToWide(std::string_view bytes);
// Characters the code page cannot hold become '?', as the system does.
std::string WideToAnsi(std::u16string_view text);
// The same into strings whose storage is reused, for calls made by the
// hundred thousand.
void AnsiToWide(std::string_view bytes, std::u16string* out);
void WideToAnsi(std::u16string_view text, std::string* out);

// The Windows-1252 mapping itself, used where no system code page exists
// and by tests on every platform.
std::u16string Cp1252ToWide(std::string_view bytes);
std::string WideToCp1252(std::u16string_view text);

}  // namespace quenlow::gw
