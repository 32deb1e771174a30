// What the operating system provides to the automation client and the file
// layer: the 8-bit code page and the texts of error codes. Windows asks the system; other
// platforms use Windows-1252 and have no texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenlow::sys {

// Into the caller's string, whose storage is reused: these run for every
// value that is not plain ASCII, twice a call.
void AnsiToWide(std::string_view bytes, std::u16string* out);
void WideToAnsi(std::u16string_view text, std::string* out);
// Whether every character of the code page is one byte, so that text may be
// converted in pieces cut anywhere.
bool AnsiIsSingleByte();
// The system's words for one of its codes, UTF-8, empty when it has none.
// Windows has them for its error and COM codes alike (FormatMessage); other
// platforms have none for automation codes, and their file layer's codes
// are errno values, which StatusText reads.
std::string ErrorText(uint32_t code);
// An environment variable as UTF-8 (on Windows read wide, as paths need
// all of Unicode); empty when unset.
std::string GetEnv(const char* name);

}  // namespace quenlow::sys
