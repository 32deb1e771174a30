// quenlow-cli: one conversion run, as the convert button starts it, with
// the window's captions and message boxes printed to stderr.
#include <cstdio>
#include <cstring>
#include <vector>
#include <string>

#include "app/console_view.h"
#include "conversion/conversion_run.h"

#ifdef _WIN32
#include <windows.h>

#include "groupware/codepage.h"
#include "groupware/com_backend.h"
#else
#include <unistd.h>

#include <climits>

#include "standin/standin.h"
#endif

namespace {

constexpr char kUsage[] =
    "Usage: quenlow-cli PATH\n"
    "Converts the Organizer 5 export at PATH into the Zenmoor address book\n"
    "\"from Organizer\", exactly as the window's Convert button does.\n"
    "Exit status: 0 the run ended normally; 1 it ended with an error message;\n"
    "2 the failure would close the program's window; 64 wrong usage.\n";

std::string ProgramPath() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return quenlow::gw::WideToUtf8(std::u16string(buf.begin(), buf.end()));
#else
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
#endif
}

int Run(const std::string& path) {
  quenlow::ConsoleView view(path, ProgramPath());
#ifdef _WIN32
  quenlow::gw::ComApartment apartment;
  quenlow::gw::ComActivator activator;
#else
  quenlow::gw::InProcessActivator activator;
  quenlow::standin::RegisterInProcess(activator);
#endif
  quenlow::ConversionRun run(view, activator);
  run.Button1Click();
  run.ReleaseAutomation();
  return view.ExitStatus();
}

int Main(int argc, const std::string* argv) {
  if (argc == 2 && (argv[1] == "--help" || argv[1] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && argv[1] == "--version") {
    std::puts("quenlow-cli 1.00");
    return 0;
  }
  if (argc != 2 || (argv[1].size() > 1 && argv[1][0] == '-' && argv[1][1] == '-')) {
    std::fputs(kUsage, stderr);
    return quenlow::ConsoleView::kExitUsage;
  }
  return Run(argv[1]);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::wstring w(argv[i]);
    args.push_back(quenlow::gw::WideToUtf8(std::u16string(w.begin(), w.end())));
  }
  return Main(argc, args.data());
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return Main(argc, args.data());
}
#endif
