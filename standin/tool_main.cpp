// zenmoor-standin: look into and empty the stand-in server's store.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/terminal.h"
#include "standin/store.h"

namespace {

// Goes to stdout for --help, and to stderr after the message for an unexpected argument or a
// missing or unknown command.
constexpr char kUsage[] =
    "Usage: zenmoor-standin [--home DIR] COMMAND\n"
    "\n"
    "Looks into the store of the stand-in Zenmoor server.\n"
    "\n"
    "Commands:\n"
    "  dump     print the address books, entries and fields as JSON, or with\n"
    "           --format table as one row per entry, cut to the terminal's width\n"
    "  journal  print every call the server received, one per line\n"
    "  reset    empty the store and its journal\n"
    "  count    print how many books, entries and fields the store holds\n"
    "\n"
    "Options:\n"
    "  --home DIR  the store folder (default: ZENMOOR_STANDIN_HOME, else the\n"
    "              per-user data folder)\n"
    "  --format json|table\n"
    "              how dump prints the store (default: json)\n"
    "  --help      show this text\n";

// Everything the tool prints, checked to the last byte: a dump into a full
// disk must not end as if it had been written.
bool Print(const std::string& text) {
  // stdio may hold bytes back after fwrite has counted them, so the flush is what brings a late
  // write error to light.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// The result is the exit status main returns.
int Printed(const std::string& text) {
  if (Print(text)) return 0;
  std::fprintf(stderr, "zenmoor-standin: cannot write the output: %s\n", std::strerror(errno));
  return 1;
}

// Output made a piece at a time goes out in pieces of a size the system
// writes well, so it is never in memory whole.
class PieceWriter {
 public:
  // Collects until at least 65536 bytes are held, then writes them all: 65000 held plus a piece of
  // 1000 go out as one write of 66000.
  void operator()(std::string_view bytes) {
    piece_ += bytes;
    if (piece_.size() >= (1u << 16)) Out();
  }
  // Must be called once after the last piece, since whatever is still below the threshold is
  // written only here. It also reports an error from any earlier write.
  int Finish() {
    Out();
    if (written_ && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "zenmoor-standin: cannot write the output: %s\n", std::strerror(errno));
    return 1;
  }

 private:
  void Out() {
    // After one failed write the rest is dropped without another attempt, so the output never
    // continues past a gap.
    written_ = written_ && std::fwrite(piece_.data(), 1, piece_.size(), stdout) == piece_.size();
    piece_.clear();
  }
  std::string piece_;
  bool written_ = true;
};

// Status 1 is for a store that cannot be read or emptied; mistakes on the command line return 2.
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
  std::string format;
  // Arguments are taken in order and the first bad one ends the run, so --help counts only if
  // nothing before it was refused. A repeated option overrides the earlier one.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      return Printed(kUsage);
    }
    if (arg == "--home") {
      if (i + 1 == argc) {
        std::fputs("zenmoor-standin: --home needs a folder\n", stderr);
        return 2;
      }
      // Whatever follows is taken as the folder, even if it starts with a dash.
      home = argv[++i];
    } else if (arg.substr(0, 7) == "--home=") {
      // A bare "--home=" leaves home empty, and ResolveHome then falls back as if the option had
      // not been given.
      home = arg.substr(7);
    } else if (arg == "--format" || arg.substr(0, 9) == "--format=") {
      if (arg == "--format" && i + 1 == argc) {
        std::fputs("zenmoor-standin: --format needs json or table\n", stderr);
        return 2;
      }
      format = arg == "--format" ? std::string(argv[++i]) : std::string(arg.substr(9));
      // Refuses an empty value as well, so a format that is not empty later means the option was
      // given.
      if (format != "json" && format != "table") {
        std::fprintf(stderr, "zenmoor-standin: --format takes json or table, not \"%s\"\n",
                     format.c_str());
        return 2;
      }
    } else if (command.empty() && !arg.starts_with("-")) {
      command = arg;
    } else {
      std::fprintf(stderr, "zenmoor-standin: unexpected argument \"%s\"\n\n%s", argv[i], kUsage);
      return 2;
    }
  }
  // Checked after the loop because --format may stand before the command.
  if (!format.empty() && command != "dump") {
    std::fputs("zenmoor-standin: --format goes with dump\n", stderr);
    return 2;
  }
  // LoadStore, CountStore and ResetStore build the log's path from home as given, so the default
  // has to be filled in first.
  home = quenlow::standin::ResolveHome(home);
  std::string error;
  if (command == "dump") {
    quenlow::standin::Store store;
    // The load completes before anything is printed, so a damaged store yields an error and no
    // partial dump.
    if (!quenlow::standin::LoadStore(home, &store, nullptr, &error)) return Fail(error);
    if (format == "table") {
      return Printed(quenlow::standin::DumpTable(
          store, static_cast<size_t>(quenlow::TerminalWidth(stdout))));
    }
    PieceWriter out;
    // Wrapped in a lambda because std::function copies what it is given: a copied PieceWriter
    // would collect the output, and Finish on `out` would miss it.
    quenlow::standin::WriteDumpJson(store, [&out](std::string_view bytes) { out(bytes); });
    out("\n");
    return out.Finish();
  }
  if (command == "journal") {
    std::vector<quenlow::standin::JournalRecord> journal;
    // Without a store the load still checks that each entry's book and each field's entry exist,
    // so a broken reference fails here too.
    if (!quenlow::standin::LoadStore(home, nullptr, &journal, &error)) return Fail(error);
    PieceWriter out;
    for (const auto& record : journal) out(quenlow::standin::FormatJournalLine(record) + "\n");
    return out.Finish();
  }
  if (command == "count") {
    quenlow::standin::StoreCounts counts;
    if (!quenlow::standin::CountStore(home, &counts, &error)) return Fail(error);
    return Printed("books=" + std::to_string(counts.books) +
                   " entries=" + std::to_string(counts.entries) +
                   " fields=" + std::to_string(counts.fields) + "\n");
  }
  if (command == "reset") {
    // A store that does not exist yet counts as emptied, and success prints nothing.
    if (!quenlow::standin::ResetStore(home, &error)) return Fail(error);
    return 0;
  }
  // The joined string is a temporary that lives until the whole call ends, so passing its c_str()
  // is valid.
  std::fprintf(stderr, "zenmoor-standin: %s\n\n%s",
               command.empty() ? "no command given" : ("unknown command \"" + command + "\"").c_str(),
               kUsage);
  return 2;
}
