// quenlow-cli: one conversion run, as the convert button starts it, with
// the window's captions and message boxes printed to stderr; or a dry run
// that shows what a run would post, without posting anything.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/dry_run.h"
#include "app/cli/export_check.h"
#include "app/cli/progress.h"
#include "app/cli/run_record.h"
#include "app/cli/text_out.h"
#include "app/console_view.h"
#include "conversion/conversion_run.h"

#ifdef _WIN32
#include <windows.h>

#include "common/module_path_win.h"
#include "common/utf.h"
#include "groupware/com_backend.h"
#else
#include <unistd.h>

#include <climits>

#include "standin/standin.h"
#endif

namespace {

using quenlow::ConsoleView;
using quenlow::cli::Format;

constexpr char kDescription[] =
    "Converts the Organizer 5 export at PATH into the Zenmoor address book\n"
    "\"from Organizer\", exactly as the window's Convert button does.";

constexpr char kFooter[] =
    "Exit status:\n"
    "  0   the run ended normally (a dry run: the export was read)\n"
    "  1   it ended with an error message\n"
    "  2   the failure would have closed the program's window\n"
    "  3   the run ended normally, but some fields were refused\n"
    "  64  wrong usage\n"
    "\n"
    "Examples:\n"
    "  quenlow-cli contacts.txt\n"
    "  quenlow-cli --dry-run contacts.txt\n"
    "  quenlow-cli --dry-run --format csv contacts.txt > contacts.csv\n"
    "  quenlow-cli --report run.csv contacts.txt\n"
    "  quenlow-cli --report run.jsonl --no-progress contacts.txt\n";

std::string ProgramPath() {
#ifdef _WIN32
  return quenlow::utf::ToUtf8(quenlow::ModulePath());
#else
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
#endif
}

std::FILE* OpenForWriting(const std::string& utf8_path) {
#ifdef _WIN32
  return _wfopen(quenlow::utf::ToWide(utf8_path).c_str(), L"wb");
#else
  return std::fopen(utf8_path.c_str(), "wb");
#endif
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Options {
  std::string path;
  bool dry_run = false;
  std::string format;
  std::string report;
  bool no_progress = false;
};

quenlow::cli::ExportSurvey Survey(const std::string& path) {
  quenlow::FileStatus status;
  quenlow::InputFile in(quenlow::FileSystem::Native(), status);
  // An export that cannot be read is the run's to report, in its words.
  if (path.empty() || !in.Open(path, quenlow::FileSystem::OpenMode::kReadShared)) return {};
  return quenlow::cli::SurveyExport(in);
}

int Run(const Options& o) {
  Format format = Format::kCsv;
  if (o.format == "jsonl" || o.format == "json" ||
      (o.format.empty() && (EndsWith(o.report, ".jsonl") || EndsWith(o.report, ".json")))) {
    format = Format::kJsonLines;
  }
  std::FILE* report = nullptr;
  if (!o.report.empty()) {
    report = OpenForWriting(o.report);
    if (!report) {
      std::fprintf(stderr, "Error: cannot write the report %s\n", o.report.c_str());
      return ConsoleView::kExitError;
    }
  }

  const quenlow::cli::ExportSurvey survey = Survey(o.path);
  quenlow::cli::PrintWarnings(survey.warnings, stderr);

  quenlow::cli::Progress progress(stderr, !o.no_progress && quenlow::cli::IsTerminal(stderr));
  quenlow::cli::RunRecord record(o.path, report, format, &progress);
  record.set_total(survey.contacts);
  ConsoleView view(o.path, ProgramPath());
  view.set_before_print([&progress] { progress.Clear(); });
#ifdef _WIN32
  quenlow::gw::ComApartment apartment;
  quenlow::gw::ComActivator activator;
#else
  quenlow::gw::InProcessActivator activator;
  quenlow::standin::RegisterInProcess(activator);
#endif
  quenlow::ConversionRun run(view, activator);
  run.set_observer(&record);
  run.Button1Click();
  run.ReleaseAutomation();
  progress.Clear();

  int status = view.ExitStatus();
  const auto& counts = record.counts();
  if (status == ConsoleView::kExitOk && (counts.partial > 0 || counts.not_posted > 0)) {
    status = ConsoleView::kExitIncomplete;
  }
  const char* ending = status == ConsoleView::kExitOk           ? "finished"
                       : status == ConsoleView::kExitIncomplete ? "finished, some fields refused"
                       : status == ConsoleView::kExitClosed     ? "stopped; the window would close"
                                                                : "stopped with an error message";
  record.Finish(survey, status, ending);
  if (report) std::fclose(report);
  return status;
}

int Main(const std::vector<std::string>& argv) {
  CLI::App app(kDescription, "quenlow-cli");
  app.footer(kFooter);
  app.set_version_flag("--version", "quenlow-cli 1.00");
  Options o;
  app.add_option("PATH", o.path, "the Organizer 5 export, e.g. C:\\Data\\contacts.txt")
      ->required();
  app.add_flag("--dry-run", o.dry_run,
               "read and clean the export and show each contact as it would arrive; no "
               "automation call, nothing created (e.g. --dry-run contacts.txt)");
  app.add_option("--format", o.format,
                 "dry run: table (default), csv or json; report: csv or jsonl (default by the "
                 "report's extension) (e.g. --format csv)")
      ->check(CLI::IsMember({"table", "csv", "json", "jsonl"}));
  app.add_option("--report", o.report,
                 "write one row per line of the export the run reads, as it goes, and a summary "
                 "row (e.g. --report run.csv or --report run.jsonl)");
  app.add_flag("--no-progress", o.no_progress,
               "no progress line, even on a terminal (e.g. --no-progress)");
  app.get_formatter()->column_width(28);
  // On Windows CLI11 would take "/name" for an option; it is a path here.
  app.allow_windows_style_options(false);

  std::vector<std::string> args(argv.rbegin(), argv.rend() - 1);  // CLI11 wants them reversed
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::puts("quenlow-cli 1.00");
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s\nRun with --help for more information.\n", e.what());
    return ConsoleView::kExitUsage;
  }
  if (o.dry_run && !o.report.empty()) {
    std::fputs("--report goes with a real run, not with --dry-run\n", stderr);
    return ConsoleView::kExitUsage;
  }
  if (!o.dry_run && o.format == "table") {
    std::fputs("--format table goes with --dry-run; a report is csv or jsonl\n", stderr);
    return ConsoleView::kExitUsage;
  }
  if (!o.dry_run && !o.format.empty() && o.report.empty()) {
    std::fputs("--format goes with --dry-run or --report\n", stderr);
    return ConsoleView::kExitUsage;
  }
  if (o.dry_run) {
    quenlow::cli::DryRunOutput out;
    out.format = o.format == "csv"    ? Format::kCsv
                 : o.format == "json" || o.format == "jsonl" ? Format::kJson
                                                             : Format::kTable;
    out.width = quenlow::cli::TerminalWidth(stdout);
    return quenlow::cli::DryRun(o.path, out);
  }
  return Run(o);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(quenlow::utf::ToUtf8(std::wstring_view(argv[i])));
  return Main(args);
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return Main(args);
}
#endif
