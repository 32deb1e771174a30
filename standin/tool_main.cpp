// zenmoor-standin: look into and empty the stand-in server's store.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "standin/store.h"

namespace {

constexpr char kUsage[] =
    "Usage: zenmoor-standin [--home DIR] COMMAND\n"
    "\n"
    "Looks into the store of the stand-in Zenmoor server.\n"
    "\n"
    "Commands:\n"
    "  dump     print the address books, entries and fields as JSON\n"
    "  journal  print every call the server received, one per line\n"
    "  reset    empty the store and its journal\n"
    "  count    print how many books, entries and fields the store holds\n"
    "\n"
    "Options:\n"
    "  --home DIR  the store folder (default: ZENMOOR_STANDIN_HOME, else the\n"
    "              per-user data folder)\n"
    "  --help      show this text\n";

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int Fail(const std::string& text) {
  std::fprintf(stderr, "zenmoor-standin: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // UTF-8 bytes and bare line feeds, exactly as on other platforms.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::string home;
  std::string command;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Print(kUsage);
      return 0;
    }
    if (arg == "--home") {
      if (i + 1 == argc) {
        std::fputs("zenmoor-standin: --home needs a folder\n", stderr);
        return 2;
      }
      home = argv[++i];
    } else if (arg.substr(0, 7) == "--home=") {
      home = arg.substr(7);
    } else if (command.empty() && !arg.starts_with("-")) {
      command = arg;
    } else {
      std::fprintf(stderr, "zenmoor-standin: unexpected argument \"%s\"\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  home = quenlow::standin::ResolveHome(home);
  std::string error;
  if (command == "dump") {
    quenlow::standin::Store store;
    if (!quenlow::standin::LoadStore(home, &store, nullptr, &error)) return Fail(error);
    Print(quenlow::standin::DumpJson(store) + "\n");
    return 0;
  }
  if (command == "journal") {
    std::vector<quenlow::standin::JournalRecord> journal;
    if (!quenlow::standin::LoadStore(home, nullptr, &journal, &error)) return Fail(error);
    std::string out;
    for (const auto& record : journal) out += quenlow::standin::FormatJournalLine(record) + "\n";
    Print(out);
    return 0;
  }
  if (command == "count") {
    quenlow::standin::Store store;
    if (!quenlow::standin::LoadStore(home, &store, nullptr, &error)) return Fail(error);
    const quenlow::standin::StoreCounts counts = quenlow::standin::CountsOf(store);
    Print("books=" + std::to_string(counts.books) + " entries=" + std::to_string(counts.entries) +
          " fields=" + std::to_string(counts.fields) + "\n");
    return 0;
  }
  if (command == "reset") {
    if (!quenlow::standin::ResetStore(home, &error)) return Fail(error);
    return 0;
  }
  std::fprintf(stderr, "zenmoor-standin: %s\n\n%s",
               command.empty() ? "no command given" : ("unknown command \"" + command + "\"").c_str(),
               kUsage);
  return 2;
}
