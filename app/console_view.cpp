#include "app/console_view.h"

namespace quenlow {

void ConsoleView::Print(std::string_view prefix, std::string_view text) {
  if (before_print_) before_print_();
  std::string line(prefix);
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out_);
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
  Print("Error: ", message);
}

void ConsoleView::ShowGeneralError(std::string_view message) {
  errored_ = true;
  Print("Quenlow: ", message);
}

}  // namespace quenlow
