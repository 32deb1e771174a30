// quenlow-bench: times the conversion's stages on real files and prints one
// "key=value" line per run, so scripts/bench.sh can set each figure beside
// a reference measured on the same machine in the same run.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "conversion/contact.h"
#include "conversion/conversion_run.h"
#include "conversion/file.h"
#include "conversion/file_guard.h"
#include "conversion/file_path.h"
#include "conversion/line_breaks.h"
#include "conversion/line_reader.h"
#include "conversion/scan.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "standin/standin.h"
#include "standin/store.h"

namespace {

using Clock = std::chrono::steady_clock;

// Read from a steady clock, so a change to the system time during a run cannot bend the figure.
// Callers store the result before they check status or count anything, which keeps that work out
// of the time.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr char kUsage[] =
    "Usage: quenlow-bench COMMAND ARGS\n"
    "  pass IN OUT    the line-break pass, file to file\n"
    "  parse PATH     read every line of a cleaned copy and split its fields\n"
    "  convert PATH   a whole conversion run into the in-process stand-in\n"
    "                 (store chosen as quenlow-cli chooses it: ZENMOOR_STANDIN_HOME,\n"
    "                 ZENMOOR_STANDIN_STORE=memory)\n";

// Hands back 64 for main to exit with, apart from the 1 the commands return when a run fails, so a
// script can tell a mistyped command from a failed measurement.
int Usage() {
  std::fputs(kUsage, stderr);
  return 64;
}

// Seeks to the end of the file and takes the position there as its length; binary mode makes that
// a count of bytes. A file that cannot be opened gives -1. Both callers ask only after their clock
// has stopped.
int64_t FileSize(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  long size = std::ftell(f);
  std::fclose(f);
  return size;
}

int Pass(const std::string& in_path, const std::string& out_path) {
  quenlow::FileSystem& fs = quenlow::FileSystem::Native();
  quenlow::FileStatus status;
  // Started before the files are opened and read after both are closed, so opening, reserving and
  // closing count towards the pass.
  Clock::time_point start = Clock::now();
  // Both files report to the one status, so a single check after the closes covers the reading and
  // the writing side.
  quenlow::InputFile in(fs, status);
  quenlow::OutputFile out(fs, status);
  if (!in.Open(in_path, quenlow::FileSystem::OpenMode::kReadShared)) {
    std::fprintf(stderr, "quenlow-bench: cannot open %s (code %d)\n", in_path.c_str(),
                 status.Take());
    return 1;
  }
  // The input path is registered before Create receives the guard, so the guard already knows it
  // when the output path is put to it.
  quenlow::WriteGuard guard(fs);
  guard.ProtectPath(quenlow::FileRole::kExport, in_path);
  if (!out.Create(out_path, guard, quenlow::FileRole::kCleanedCopy)) {
    std::fprintf(stderr, "quenlow-bench: cannot create %s (code %d)\n", out_path.c_str(),
                 status.Take());
    return 1;
  }
  out.Reserve(in.SizeHint());
  out.WriteBehind();
  quenlow::RemoveEmbeddedLineBreaks(in, out);
  // Closed before the status is taken, so whatever closing reports still fails the run.
  out.Close();
  in.Close();
  double seconds = SecondsSince(start);
  if (int code = status.Take(); code != quenlow::kStatusOk) {
    std::fprintf(stderr, "quenlow-bench: the pass failed (code %d)\n", code);
    return 1;
  }
  // The rate is measured on the input's size, in millions of bytes: 250,000,000 bytes in 0.5
  // seconds prints mb_per_s=500.0.
  int64_t bytes = FileSize(in_path);
  std::printf("pass bytes=%lld seconds=%.6f mb_per_s=%.1f chunk_scan=%s\n",
              static_cast<long long>(bytes), seconds, bytes / 1e6 / seconds,
              quenlow::scan::ChunkScanPath());
  return 0;
}

// Counts every line, the header included, and prints its totals only if the status is still clear
// after the file is closed.
int Parse(const std::string& path) {
  quenlow::FileStatus status;
  quenlow::InputFile in(quenlow::FileSystem::Native(), status);
  Clock::time_point start = Clock::now();
  if (!in.Open(path, quenlow::FileSystem::OpenMode::kReadDenyWrite)) {
    std::fprintf(stderr, "quenlow-bench: cannot open %s (code %d)\n", path.c_str(),
                 status.Take());
    return 1;
  }
  quenlow::LineReader reader(in);
  quenlow::fieldtyp record;
  uint64_t lines = 0;
  uint64_t field_bytes = 0;
  while (!reader.AtEnd()) {
    // The view is split and summed before the next ReadLine, so nothing here needs the text to
    // outlast the reader's next step.
    std::string_view line = reader.ReadLine();
    ++lines;
    // One record serves all lines. Emptying it first means a line with few fields adds no lengths
    // left over from a longer one before it.
    record.Clear();
    quenlow::GetFields(line, record);
    // Every field the run uses goes into the sum, so none of the splitting
    // is dead code.
    for (int k = quenlow::kFirstColumn; k <= quenlow::kLastColumn; ++k) {
      field_bytes += record[k].size();
    }
  }
  in.Close();
  double seconds = SecondsSince(start);
  if (int code = status.Take(); code != quenlow::kStatusOk) {
    std::fprintf(stderr, "quenlow-bench: reading failed (code %d)\n", code);
    return 1;
  }
  int64_t bytes = FileSize(path);
  std::printf("parse lines=%llu field_bytes=%llu bytes=%lld seconds=%.6f mb_per_s=%.1f\n",
              static_cast<unsigned long long>(lines), static_cast<unsigned long long>(field_bytes),
              static_cast<long long>(bytes), seconds, bytes / 1e6 / seconds);
  return 0;
}

// The window without a window: nothing is shown, but any message box the
// run raises is kept, because a run that showed one did not import
// everything and its rate means nothing.
class SilentView : public quenlow::View {
 public:
  SilentView(std::string export_path, std::string program_path)
      : export_path_(std::move(export_path)), program_path_(std::move(program_path)) {}
  std::string ExportPath() override { return export_path_; }
  void SetCaption(std::string_view) override {}
  void SetCursor(Target, Cursor) override {}
  void ShowError(std::string_view message) override { Keep(message); }
  void ShowGeneralError(std::string_view message) override { Keep(message); }
  void ProcessMessages() override {}
  // Kept as an error like the messages, so a run that asks to close the window also ends without a
  // rate.
  void CloseMainWindow() override { Keep("the window would close"); }
  std::string ProgramPath() override { return program_path_; }
  const std::string& errors() const { return errors_; }

 private:
  // Joins messages in the order they came: "a" then "b" reads "a; b". Convert takes an empty
  // result as success.
  void Keep(std::string_view message) {
    if (!errors_.empty()) errors_ += "; ";
    errors_ += message;
  }
  std::string export_path_;
  std::string program_path_;
  std::string errors_;
};

// What the run posts: every line of the cleaned copy after the header that
// is long enough to be a contact. Counted after the clock has stopped.
uint64_t PostedLines(const std::string& cleaned_path) {
  quenlow::FileStatus status;
  quenlow::InputFile in(quenlow::FileSystem::Native(), status);
  if (!in.Open(cleaned_path, quenlow::FileSystem::OpenMode::kReadShared)) return 0;
  quenlow::LineReader reader(in);
  std::string line;
  // Reads the header and drops it, so counting begins with the second line.
  reader.ReadLine(&line);
  uint64_t count = 0;
  while (!reader.AtEnd()) {
    reader.ReadLine(&line);
    // A line of 20 bytes is passed over and one of 21 counts.
    if (line.size() >= 21) ++count;
  }
  return count;
}

// readlink adds no terminating zero, so the string is built from the returned length. On failure
// that is -1 and the path comes back empty.
std::string SelfPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

int Convert(const std::string& path) {
  quenlow::standin::Options options = quenlow::standin::OptionsFromEnvironment();
  quenlow::standin::Configure(options);
  SilentView view(path, SelfPath());
  quenlow::gw::InProcessActivator activator;
  quenlow::standin::RegisterInProcess(activator);
  Clock::time_point start = Clock::now();
  {
    // The inner block destroys the run before the clock is read, so its teardown is timed too. The
    // view and the activator are declared outside it and outlive the run that uses them.
    quenlow::ConversionRun run(view, activator);
    run.Convert();
    run.ReleaseAutomation();
  }
  double seconds = SecondsSince(start);
  if (!view.errors().empty()) {
    std::fprintf(stderr, "quenlow-bench: the run reported: %s\n", view.errors().c_str());
    return 1;
  }
  // Reads the cleaned copy the run leaves on disk, so this has to follow the run. The rate rests
  // on this count, not on the stored entries: 5000 lines in 2.5 seconds print contacts_per_s=2000.
  uint64_t contacts = PostedLines(quenlow::CleanedCopyPath(path));
  // What actually arrived, as the in-memory stand-in counts it (a durable
  // store is counted by the tool, so its loading stays out of this
  // process's memory figures).
  quenlow::standin::StoreCounts stored = quenlow::standin::ConfiguredStoreCounts();
  std::printf("convert store=%s contacts=%llu entries=%llu fields=%llu seconds=%.6f "
              "contacts_per_s=%.0f\n",
              options.in_memory ? "memory" : "durable",
              static_cast<unsigned long long>(contacts),
              static_cast<unsigned long long>(stored.entries),
              static_cast<unsigned long long>(stored.fields), seconds, contacts / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string_view command = argv[1];
  // argc includes the program's name, so two paths make 4. A known command with the wrong number
  // of arguments falls through to the usage text.
  if (command == "pass" && argc == 4) return Pass(argv[2], argv[3]);
  if (command == "parse" && argc == 3) return Parse(argv[2]);
  if (command == "convert" && argc == 3) return Convert(argv[2]);
  return Usage();
}
