#include "app/console_view.h"

#include "common/terminal.h"

#ifdef _WIN32
#include "common/utf.h"
#include "conversion/user_texts.h"
#include "platform/codepage.h"
#endif

namespace quenlow {

void ConsoleView::Print(std::string_view prefix, std::string_view text) {
  if (before_print_) before_print_();
  std::string line(prefix);
  line += text;
  line += '\n';
#ifdef _WIN32
  // Every text the run shows is in the ANSI code page: failure texts come
  // narrowed to it from the groupware client, and captions and fixed
  // messages are ASCII, which every ANSI code page holds. A console gets the
  // characters themselves; a file or pipe gets them as UTF-8, whatever the
  // code page of the machine that wrote them.
  line = utf::ToUtf8(AnsiToWide(line));
#endif
  // A failure text can carry a value's control characters: shown, not
  // obeyed by the console.
  WriteForPeople(out_, line);
  std::fflush(out_);
}

void ConsoleView::SetCaption(std::string_view caption) {
  std::string plain;
  for (char c : caption) {
    if (c != '&') plain += c;
  }
  Print("", plain);
}

void ConsoleView::ShowError(std::string_view message) {
  errored_ = true;
  Print(cli_text::kErrorPrefix, message);
}

void ConsoleView::ShowGeneralError(std::string_view message) {
  errored_ = true;
  Print(cli_text::kGeneralErrorPrefix, message);
}

}  // namespace quenlow
