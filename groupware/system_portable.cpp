/*
 * Converts through the Windows-1252 table; each result replaces the caller's string, and every
 * error code gives an empty text.
 */
#include "groupware/codepage.h"
#include "groupware/system.h"

namespace quenlow::gw::sys {

void AnsiToWide(std::string_view bytes, std::u16string* out) { *out = Cp1252ToWide(bytes); }
void WideToAnsi(std::u16string_view text, std::string* out) { *out = WideToCp1252(text); }
std::string ErrorText(uint32_t) { return {}; }

}  // namespace quenlow::gw::sys
