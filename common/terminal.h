// Text cut to a terminal's width, for the tables people read: the dry
// run's and the stand-in tool's.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quenlow {

// The terminal's width in columns when `stream` is a terminal, else 0.
int TerminalWidth(std::FILE* stream);
bool IsTerminal(std::FILE* stream);
// Cut to `width` characters (UTF-8 aware), ending in "~" when cut; padded
// with blanks to `width` when `pad`.
std::string FitWidth(std::string_view utf8, size_t width, bool pad);

}  // namespace quenlow
