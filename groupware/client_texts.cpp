#include "groupware/client_texts.h"

#include <cstdio>

namespace quenlow::gw {

std::string UnknownMemberText(std::string_view member) {
  return "Method '" + std::string(member) + "' not supported by automation object";
}

std::string CodeOnlyText(uint32_t code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "OLE error %.8X", static_cast<unsigned>(code));
  return buf;
}

}  // namespace quenlow::gw
