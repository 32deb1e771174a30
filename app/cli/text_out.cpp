/*
 * Converts text to UTF-8 and appends it to output rows as CSV fields or JSON strings. A short
 * value is built whole and goes through AppendCsvField or the JSON quoting; a long one is streamed
 * by AppendValue, which repeats the CSV quote and apostrophe rules inline. A change to those rules
 * has to be made in both places, or a value's form would depend on its length.
 */
#include "app/cli/text_out.h"

#include <algorithm>

#include "common/json_text.h"
#include "common/utf.h"
#include "platform/codepage.h"

namespace quenlow::cli {

std::string AnsiToUtf8(std::string_view ansi) { return ToUtf8(StringEncoding::kAnsi, ansi); }

std::string ToUtf8(StringEncoding encoding, std::string_view text) {
  std::string out;
  AppendUtf8(encoding, text, &out);
  return out;
}

std::string CsvField(std::string_view utf8) {
  std::string out;
  AppendCsvField(out, utf8);
  return out;
}

namespace {

bool RunsAsFormula(std::string_view cell) {
  return !cell.empty() && std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos;
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view utf8) {
  const char* guard = RunsAsFormula(utf8) ? "'" : "";
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += guard;
    out += utf8;
    return;
  }
  // Room for two quotes, a possible apostrophe and one extra byte per inner quote. For example,
  // =a,"b" becomes "'=a,""b""", the apostrophe standing inside the quotes.
  out.reserve(out.size() + utf8.size() + 3 + static_cast<size_t>(std::count(utf8.begin(), utf8.end(), '"')));
  out += '"';
  out += guard;
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendValue(std::string& row, const TextPieces& text, ValueForm form,
                 const std::function<bool()>& next) {
  const bool csv = form == ValueForm::kCsv;
  if (!text.is_long()) {
    std::string utf8;
    for (std::string_view piece : text.pieces()) AppendUtf8(text.encoding(), piece, &utf8);
    if (csv) AppendCsvField(row, utf8);
    else json_text::AppendQuoted(row, utf8);
    return;
  }
  // Whether a CSV field needs quotes is known only from the whole value:
  // once to look, once to write.
  bool quoted = !csv;
  // Returning false ends the look at the first character that needs quoting.
  if (csv) {
    ForEachUtf8Piece(text, [&](std::string_view piece) {
      quoted = piece.find_first_of(",\"\r\n") != std::string_view::npos;
      return !quoted;
    });
  }
  if (quoted) row += '"';
  bool first = true;
  ForEachUtf8Piece(text, [&](std::string_view piece) {
    if (csv && first && RunsAsFormula(piece)) row += '\'';
    // Empty pieces leave first set, so the formula test sees the value's real first character.
    first = first && piece.empty();
    if (!csv) {
      json_text::AppendEscaped(row, piece);
    } else {
      for (char c : piece) {
        if (quoted && c == '"') row += '"';
        row += c;
      }
    }
    return next();
  });
  if (quoted) row += '"';
}

}  // namespace quenlow::cli
