// The console and the text people read on it: UTF-8 written to a console
// as its characters, control characters shown rather than obeyed, and text
// cut to a terminal's width for the tables people read (the dry run's and
// the stand-in tool's).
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

// Writes UTF-8 text: to a Windows console as the characters it holds,
// anywhere else as the bytes. False when not all of it was taken, with the
// system's reason in errno.
bool WriteText(std::FILE* out, std::string_view utf8);
// The same for text people read (messages, warnings, the dry run's
// table): control characters shown, not obeyed (Visible).
bool WriteForPeople(std::FILE* out, std::string_view utf8);
// Hands what `out` buffers to the system; false, with errno set, when that
// or any write before it failed.
bool FlushText(std::FILE* out);

}  // namespace quenlow
