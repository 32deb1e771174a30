#include "groupware/codepage.h"
#include "groupware/system.h"

namespace quenlow::gw::sys {

std::u16string AnsiToWide(std::string_view bytes) { return Cp1252ToWide(bytes); }
std::string WideToAnsi(std::u16string_view text) { return WideToCp1252(text); }
std::string ErrorText(uint32_t) { return {}; }

}  // namespace quenlow::gw::sys
