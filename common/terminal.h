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
// Text for a terminal with its control characters shown rather than
// obeyed: a value can hold ESC or BEL sequences that would retitle the
// window or clear the screen. C0 controls other than tab and line feed, DEL
// and the C1 controls (U+0080 to U+009F) become "\xNN", NN the character's
// code in lower-case hex; all else, invalid UTF-8 included, stays as it is.
std::string Visible(std::string_view utf8);

}  // namespace quenlow
