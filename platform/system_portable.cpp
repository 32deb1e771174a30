#include <cstdlib>

#include "platform/codepage.h"
#include "platform/system.h"

namespace quenlow::sys {

void AnsiToWide(std::string_view bytes, std::u16string* out) { Cp1252ToWide(bytes, out); }
void WideToAnsi(std::u16string_view text, std::string* out) { *out = WideToCp1252(text); }
std::string ErrorText(uint32_t) { return {}; }
// Lets NextPiece cut long ANSI text at exactly 16384 bytes.
bool AnsiIsSingleByte() { return true; }

std::string GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace quenlow::sys
