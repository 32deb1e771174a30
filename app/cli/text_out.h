// Text for the console and for files scripts read: the program's strings
// are in the run's encoding (the export's values) or the ANSI code page
// (failure texts), what it writes is UTF-8.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "common/terminal.h"
#include "common/text_pieces.h"
#include "platform/codepage.h"

namespace quenlow::cli {

std::string AnsiToUtf8(std::string_view ansi);
// Through the client's own conversion, so what is shown is what is sent;
// UTF-8 that is not valid comes out with U+FFFD where it breaks.
std::string ToUtf8(StringEncoding encoding, std::string_view text);
// One CSV field: quoted when it holds a comma, quote or line break, and
// with an apostrophe first when a spreadsheet would run it as a formula
// (it starts with =, +, -, @, tab or CR). The JSON forms stay exact.
std::string CsvField(std::string_view utf8);
void AppendCsvField(std::string& out, std::string_view utf8);

enum class ValueForm { kCsv, kJson };
// The text appended to `row` as one CSV field or one JSON string. A long
// one is converted and escaped a piece at a time, so that it never stands
// whole in UTF-8 beside the row; after each piece, next() may write the row
// out and empty it, and says false to stop (the rest of the value is then
// left out, a write having failed).
void AppendValue(std::string& row, const TextPieces& text, ValueForm form,
                 const std::function<bool()>& next);
using quenlow::FitWidth;
using quenlow::IsTerminal;
using quenlow::TerminalWidth;
using quenlow::Visible;

}  // namespace quenlow::cli
