#include "app/cli/text_out.h"

#include <algorithm>

#include "common/utf.h"
#include "platform/codepage.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace quenlow::cli {

std::string AnsiToUtf8(std::string_view ansi) { return ToUtf8(StringEncoding::kAnsi, ansi); }

std::string ToUtf8(StringEncoding encoding, std::string_view text) {
  std::string out;
  AppendUtf8(encoding, text, &out);
  return out;
}

bool WriteText(std::FILE* out, std::string_view utf8) {
#ifdef _WIN32
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = utf::ToWide(utf8);
    std::fflush(out);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                         nullptr) != 0;
  }
#endif
  return std::fwrite(utf8.data(), 1, utf8.size(), out) == utf8.size();
}

bool WriteForPeople(std::FILE* out, std::string_view utf8) { return WriteText(out, Visible(utf8)); }

bool FlushText(std::FILE* out) { return std::fflush(out) == 0 && !std::ferror(out); }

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
  out.reserve(out.size() + utf8.size() + 3 + static_cast<size_t>(std::count(utf8.begin(), utf8.end(), '"')));
  out += '"';
  out += guard;
  for (char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendJsonEscaped(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t plain = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(utf8.data() + plain, i - plain);
    plain = i + 1;
    out += '\\';
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      default:
        out += "u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(utf8.data() + plain, utf8.size() - plain);
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  AppendJsonEscaped(out, utf8);
  out += '"';
}

void AppendValue(std::string& row, const TextPieces& text, ValueForm form,
                 const std::function<bool()>& next) {
  const bool csv = form == ValueForm::kCsv;
  if (!text.is_long()) {
    std::string utf8;
    for (std::string_view piece : text.pieces()) AppendUtf8(text.encoding(), piece, &utf8);
    if (csv) AppendCsvField(row, utf8);
    else AppendJsonString(row, utf8);
    return;
  }
  // Whether a CSV field needs quotes is known only from the whole value:
  // once to look, once to write.
  bool quoted = !csv;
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
    first = first && piece.empty();
    if (!csv) {
      AppendJsonEscaped(row, piece);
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
