// Text for the console and for files scripts read: the program's strings
// are in the ANSI code page, what it writes is UTF-8.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quenlow::cli {

std::string AnsiToUtf8(std::string_view ansi);
// Writes UTF-8 text: to a Windows console as the characters it holds,
// anywhere else as the bytes.
void WriteText(std::FILE* out, std::string_view utf8);
// One CSV field: quoted when it holds a comma, quote or line break.
std::string CsvField(std::string_view utf8);
// The terminal's width in columns when `stream` is a terminal, else 0.
int TerminalWidth(std::FILE* stream);
bool IsTerminal(std::FILE* stream);
// Cut to `width` characters (UTF-8 aware), ending in "~" when cut.
std::string FitWidth(std::string_view utf8, size_t width, bool pad);

}  // namespace quenlow::cli
