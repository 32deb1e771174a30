// The automation client's own words for a call that failed, when the server
// and the system give none: in ASCII, so they read the same in every code
// page. Every other text the user reads is in conversion/user_texts.h, a
// layer above this one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenlow::gw {

// A name the object does not know, the ProgID of a server that is not
// registered included.
std::string UnknownMemberText(std::string_view member);
// "OLE error XXXXXXXX": the code in eight hex digits.
std::string CodeOnlyText(uint32_t code);
// An object reference that holds no object.
inline constexpr char kNoObjectText[] = "Variant does not reference an automation object";

}  // namespace quenlow::gw
