// quenlow-cli: one conversion run, as the convert button starts it, with
// the window's captions and message boxes printed to stderr; or a dry run
// that shows what a run would post, without posting anything.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/dry_run.h"
#include "app/cli/export_check.h"
#include "app/cli/progress.h"
#include "app/cli/run_record.h"
#include "app/cli/text_out.h"
#include "app/console_view.h"
#include "conversion/conversion_run.h"
#include "conversion/user_texts.h"
#include "conversion/run_tally.h"
#include "groupware/busy.h"
#include "quenlow_version.h"

#ifdef _WIN32
#include <windows.h>

#include "common/module_path_win.h"
#include "common/utf.h"
#include "groupware/com_backend.h"
#else
#include <unistd.h>

#include <climits>

#include "groupware/linked_servers.h"
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

using quenlow::ConsoleView;
namespace cli_text = quenlow::cli_text;
using quenlow::cli::Format;

std::string ProgramPath() {
#ifdef _WIN32
  return quenlow::utf::ToUtf8(quenlow::ModulePath());
#else
  char buf[PATH_MAX];
  // readlink puts no terminating zero, so the string is built from the returned length. On failure
  // the path is empty.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
#endif
}

bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction would wrap around for a string shorter than
  // the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Filled by CLI11 through references in Main, so a default set here stands when its option is not
// given. An empty string means the same as not given for most fields, which is why Main checks
// separately for options given with an empty name.
struct Options {
  std::string path;
  bool dry_run = false;
  std::string format;
  std::string report;
  bool no_progress = false;
  std::string encoding;  // empty: by the export's mark, else ANSI
  std::string resume;    // the report of an earlier run to go on from
  std::string in_doubt;  // "skip" (the default) or "post"
  double busy_timeout = 60;  // seconds
};

// No value means that the user did not choose: Run then leaves the run's own setting alone, and
// the dry run gets the empty optional as it is.
std::optional<quenlow::StringEncoding> AskedEncoding(const Options& o) {
  if (o.encoding == "utf-8") return quenlow::StringEncoding::kUtf8;
  if (o.encoding == "ansi") return quenlow::StringEncoding::kAnsi;
  return std::nullopt;
}

int Run(const Options& o) {
  Format format = Format::kCsv;
  if (o.format == "jsonl" || o.format == "json" ||
      (o.format.empty() && (EndsWith(o.report, ".jsonl") || EndsWith(o.report, ".json")))) {
    format = Format::kJsonLines;
  }
  quenlow::cli::Progress progress(stderr, !o.no_progress && quenlow::cli::IsTerminal(stderr));
  ConsoleView view(o.path, ProgramPath());
  view.set_before_print([&progress] { progress.Clear(); });
#ifdef _WIN32
  quenlow::gw::ComApartment apartment;
  quenlow::gw::ComActivator activator;
#else
  quenlow::gw::InProcessActivator activator;
  quenlow::gw::RegisterLinkedServers(activator);
#endif
  quenlow::ConversionRun run(view, activator);
  quenlow::cli::RunRecord record(o.path, format, &progress, stderr, run.tally());
  run.set_observer(&record);
  // Every way out ends with what became of the contacts, a refusal before
  // anything was posted included, so a script's log always says.
  auto summarize = [&](int status, bool report_kept = true) {
    const std::string& report = !report_kept ? std::string() : o.resume.empty() ? o.report : o.resume;
    quenlow::WriteText(
        stderr, quenlow::SummaryLine(run.tally(), report, record.counts().already_posted) + "\n");
    return status;
  };
  quenlow::gw::busy::Policy& busy = quenlow::gw::busy::Current();
  busy.set_limit(std::chrono::milliseconds(std::llround(o.busy_timeout * 1000)));
  busy.set_watcher([&progress](std::chrono::milliseconds waited) { progress.Busy(waited); });
  if (const auto encoding = AskedEncoding(o)) run.set_encoding(*encoding);

  // The report is checked, and its header written, before any automation
  // call: it may be neither the export, nor the cleaned copy the run will
  // write, nor the store a stand-in in this process keeps.
  quenlow::WriteGuard& guard = run.write_guard();
  quenlow::ProtectRunFiles(guard, o.path);
#ifndef _WIN32
  for (const std::string& file : quenlow::gw::LinkedServerFiles()) {
    guard.ProtectPath(quenlow::FileRole::kStore, file);
  }
#endif
  std::string error;
  if (!o.report.empty() && !record.OpenReport(o.report, guard, &error)) {
    quenlow::WriteForPeople(stderr, quenlow::cli_text::ErrorLine(error));
    return summarize(ConsoleView::kExitError, false);
  }
  if (!o.resume.empty()) {
    std::vector<std::string> notes;
    if (!record.ResumeReport(o.resume, guard, o.in_doubt == "post", &notes, &error)) {
      quenlow::WriteForPeople(stderr, quenlow::cli_text::ErrorLine(error));
      return summarize(ConsoleView::kExitError, false);
    }
    for (const std::string& note : notes) quenlow::WriteForPeople(stderr, note + "\n");
  }

  run.Convert();
  run.ReleaseAutomation();
  busy.set_watcher(nullptr);
  progress.Clear();

  int status = view.ExitStatus();
  const quenlow::cli::RunCounts counts = record.counts();
  const bool doubt_left = counts.in_doubt > 0 && o.in_doubt != "post";
  if (status == ConsoleView::kExitOk &&
      (counts.partial > 0 || counts.not_posted > 0 || doubt_left)) {
    status = ConsoleView::kExitIncomplete;
  }
  if (record.resumed()) {
    quenlow::WriteForPeople(
        stderr, quenlow::cli_text::ResumedRunLine(counts.posted, counts.partial,
                                                  counts.not_posted, counts.already_posted,
                                                  counts.in_doubt, doubt_left) +
                    "\n");
  }
  const bool refused = counts.partial > 0 || counts.not_posted > 0;
  using quenlow::cli_text::Ending;
  const Ending how = status == ConsoleView::kExitOk           ? Ending::kOk
                     : status == ConsoleView::kExitIncomplete ? Ending::kIncomplete
                     : status == ConsoleView::kExitClosed     ? Ending::kClosed
                                                              : Ending::kError;
  const std::string ending = quenlow::cli_text::EndingText(how, refused, doubt_left);
  if (!record.Finish(status, ending, &error)) {
    quenlow::WriteForPeople(stderr, quenlow::cli_text::ErrorLine(error));
    if (status == ConsoleView::kExitOk || status == ConsoleView::kExitIncomplete) {
      status = ConsoleView::kExitError;
    }
  }
  return summarize(status);
}

// CLI11's ranges let "nan" through (no comparison with it is true), and a
// run would then act as if 0 had been given.
const CLI::Validator kFinite(
    [](std::string& text) -> std::string {
      errno = 0;
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
        return cli_text::NotAFiniteNumber(text);
      }
      return std::string();
    },
    cli_text::kFiniteNumberName);

// An option given with an empty value, as `--report ""` from a script
// whose variable was never set, names no file.
CLI::Validator Named(const char* refusal) {
  return CLI::Validator(
      [refusal](std::string& text) -> std::string {
        return text.empty() ? std::string(refusal) : std::string();
      },
      "");
}

int Main(const std::vector<std::string>& argv) {
  CLI::App app(cli_text::kHelpDescription, cli_text::kProgramName);
  app.footer(cli_text::kHelpFooter);
  app.set_version_flag("--version", cli_text::VersionLine(QUENLOW_VERSION));
  Options o;
  app.add_option("PATH", o.path, cli_text::kHelpPath)->required();
  CLI::Option* dry_run = app.add_flag("--dry-run", o.dry_run, cli_text::kHelpDryRun);
  // Which formats fit depends on what else is given, known once every
  // option is read: CLI11 checks values after the whole line is parsed.
  const CLI::Validator fits_the_run(
      [&app](std::string& format) -> std::string {
        if (app.count("--dry-run") > 0 || app.count("--resume") > 0) return std::string();
        if (format == "table") return cli_text::kTableWithoutDryRun;
        if (app.count("--report") == 0) return cli_text::kFormatWithoutDryRunOrReport;
        return std::string();
      },
      "");
  CLI::Option* format =
      app.add_option("--format", o.format, cli_text::kHelpFormat)
          ->check(CLI::IsMember({"table", "csv", "json", "jsonl"}))
          ->check(fits_the_run);
  CLI::Option* report =
      app.add_option("--report", o.report, cli_text::kHelpReport)
          ->check(Named(cli_text::kReportNameEmpty))
          ->excludes(dry_run);
  app.add_flag("--no-progress", o.no_progress, cli_text::kHelpNoProgress);
  app.add_option("--encoding", o.encoding, cli_text::kHelpEncoding)
      ->check(CLI::IsMember({"ansi", "utf-8"}));
  // A resumed run appends to the report it names, in that report's form.
  CLI::Option* resume =
      app.add_option("--resume", o.resume, cli_text::kHelpResume)
          ->check(Named(cli_text::kResumeReportEmpty))
          ->excludes(dry_run)
          ->excludes(report)
          ->excludes(format);
  app.add_option("--resume-in-doubt", o.in_doubt, cli_text::kHelpResumeInDoubt)
      ->check(CLI::IsMember({"skip", "post"}))
      ->needs(resume);
  app.add_option("--busy-timeout", o.busy_timeout, cli_text::kHelpBusyTimeout)
      ->check(kFinite)
      ->check(CLI::Range(0.0, 86400.0));
  app.get_formatter()->column_width(28);
  // On Windows CLI11 would take "/name" for an option; it is a path here.
  app.allow_windows_style_options(false);

  std::vector<std::string> args(argv.rbegin(), argv.rend() - 1);  // CLI11 wants them reversed
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::puts(e.what());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fputs(cli_text::UsageErrorText(e.what()).c_str(), stderr);
    return ConsoleView::kExitUsage;
  }
  if (o.dry_run) {
    quenlow::cli::DryRunOutput out;
    out.format = o.format == "csv"    ? Format::kCsv
                 : o.format == "json" || o.format == "jsonl" ? Format::kJson
                                                             : Format::kTable;
    out.width = quenlow::cli::TerminalWidth(stdout);
    out.encoding = AskedEncoding(o);
    return quenlow::cli::DryRun(o.path, out);
  }
  return Run(o);
}

// The run shows its own failures, running out of memory among them; this
// takes what the front-end's own work (the survey, the dry run, the report)
// runs into, so that it too ends with a message and exit 1 rather than an
// abort. The message is a literal: there may be no memory left to build one.
template <class F>
int Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    std::fputs(quenlow::cli_text::kOutOfMemoryLine, stderr);
  } catch (const std::exception& e) {
    std::fputs(quenlow::cli_text::kErrorPrefix, stderr);
    std::fputs(e.what(), stderr);
    std::fputs("\n", stderr);
  }
  return ConsoleView::kExitError;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  // The argument list is built inside Guarded, so running out of memory there also ends with the
  // message and exit 1.
  return Guarded([&] {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(quenlow::utf::ToUtf8(std::wstring_view(argv[i])));
    return Main(args);
  });
}
#else
int main(int argc, char** argv) {
#ifdef __GLIBC__
  // A block of a megabyte or more comes from the system and goes back to
  // it when freed. Left to itself glibc raises that bound to the size of
  // the first large block freed, and then keeps the blocks a long line grew
  // through as free memory of the process for as long as it runs.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  return Guarded([&] { return Main(std::vector<std::string>(argv, argv + argc)); });
}
#endif
