/*
 * Asks the system whether a stream is a terminal and how wide it is, and shapes and writes UTF-8
 * text for it. The functions keep no state of their own between calls. WriteForPeople sends its
 * text through Visible and then WriteText, while FlushText brings out failures that buffering had
 * held back.
 */
#include "common/terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "common/ascii.h"
#include "common/utf.h"

namespace quenlow {

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

int TerminalWidth(std::FILE* stream) {
  if (!IsTerminal(stream)) return 0;
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (GetConsoleScreenBufferInfo(h, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  // A terminal that gives no usable size still gets a width, so 0 keeps meaning that the stream is
  // no terminal.
  return 80;
}

std::string FitWidth(std::string_view utf8, size_t width, bool pad) {
  // Characters, not bytes: a continuation byte starts none.
  size_t chars = 0;
  size_t i = 0;
  for (; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (chars == width) break;
    ++chars;
  }
  std::string out(utf8.substr(0, i));
  if (i < utf8.size() && width > 0) {
    // Make room for the mark that says the value goes on.
    size_t j = out.size();
    while (j > 0 && (static_cast<unsigned char>(out[j - 1]) & 0xC0) == 0x80) --j;
    // Drops the last kept character whole, lead byte included: "añb" at width 2 was cut to "añ"
    // and becomes "a~". chars stays 2, as the mark takes the dropped one's place.
    out.resize(j > 0 ? j - 1 : 0);
    out += '~';
  }
  if (pad) out.append(width > chars ? width - chars : 0, ' ');
  return out;
}

std::string Visible(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  auto shown = [&](unsigned code) {
    out += "\\x";
    ascii::AppendHex(out, code, 2);
  };
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
      shown(c);
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      // The second byte equals the character's code, so C2 9B becomes \x9b; stepping i keeps that
      // byte from being written again.
      shown(static_cast<unsigned char>(utf8[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool WriteText(std::FILE* out, std::string_view utf8) {
#ifdef _WIN32
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = utf::ToWide(utf8);
    // The console write bypasses the stream's buffer, so text still waiting there must go first to
    // keep its order.
    std::fflush(out);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                         nullptr) != 0;
  }
#endif
  return std::fwrite(utf8.data(), 1, utf8.size(), out) == utf8.size();
}

bool WriteForPeople(std::FILE* out, std::string_view utf8) { return WriteText(out, Visible(utf8)); }

// The stream's error flag outlasts the write that set it, so an earlier failure counts even when
// this flush succeeds.
bool FlushText(std::FILE* out) { return std::fflush(out) == 0 && !std::ferror(out); }

}  // namespace quenlow
