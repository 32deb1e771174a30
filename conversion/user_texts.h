// Every text a run shows the user, in one place: the window's title,
// instructions and captions, the error boxes' messages, the words for a
// file a writer was turned away from, what a run left behind (the
// console's summary line, the window's end box, the columns no entry
// gets), and quenlow-cli's own: its help, the export's warnings, the
// progress line and its messages. The window and quenlow-cli show the same
// texts. The automation client's words for a failed call live a layer
// below, in groupware/client_texts.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/carried_columns.h"
#include "conversion/file_guard.h"

namespace quenlow {

struct ExportShape;
struct ExportWarning;

namespace text {
inline constexpr char kCaptionStart[] = "&Convert File";
inline constexpr char kCaptionRemoving[] = "Removing embedded CR/LF pairs, please wait.";
inline constexpr char kCaptionClosing[] = "Closing temp file";
inline constexpr char kCaptionPreparing[] = "Preparing to import, please wait.";
inline constexpr char kCaptionOpening[] = "Opening temp file.";
inline constexpr char kCaptionConverting[] = "Converting to Zenmoor, please wait.";
inline constexpr char kCaptionIdle[] = "&Convert";

// The window's own words: its title with the version (`version`, as users
// see it), the title of its boxes, the label and button beside the export's
// path, and the error box's title and button.
std::string FormCaption(std::string_view version);
inline constexpr char kApplicationTitle[] = "Quenlow";
inline constexpr char kCaptionFile[] = "File:";
inline constexpr char kCaptionOpen[] = "&Open";
inline constexpr char kErrorBoxTitle[] = "Error";
inline constexpr char kErrorBoxOk[] = "OK";
// The 12 lines of Memo1, joined by CR LF, with the address that questions
// and suggestions go to.
std::string Instructions(std::string_view support_address);

inline constexpr char kErrOpenImport[] = "Unable to open import file.";
inline constexpr char kErrCreateLink[] = "Unable to create OLE link to Zenmoor!";
inline constexpr char kErrAccess[] = "Unable to access Zenmoor!";
inline constexpr char kErrBook[] = "Unable to access or create address book!";
inline constexpr char kErrCreateOutput[] = "Unable to create output file!";
inline constexpr char kErrOpenTemp[] = "Unable to open file zmcnvt.cvt.";
inline constexpr char kErrReadTemp[] = "Unable to read file zmcnvt.cvt.";
inline constexpr char kErrExportIsCopy[] =
    "The file to convert is zmcnvt.cvt itself. Quenlow writes its cleaned copy of "
    "an export to zmcnvt.cvt beside the export, so converting this file would "
    "overwrite it. Rename the file or move it to another folder, then convert it.";
inline constexpr char kErrExportNotAFile[] =
    "The file to convert is not a file but a folder, a pipe or a device. Export the "
    "contacts from Organizer 5 to a text file and choose that file.";
// A failure that carries no text of its own.
inline constexpr char kErrUnknownFailure[] = "Unknown failure";
inline constexpr char kErrOutOfMemory[] =
    "There is not enough memory to go on with the conversion. Close other programs and "
    "convert the file again";
inline constexpr char kErrUtf16Export[] =
    "The file to convert is UTF-16 (Unicode) text, which Quenlow cannot read. "
    "Export the contacts from Organizer 5 again as text, comma-delimited, not as "
    "Unicode text, then convert the new file.";
// An export that is empty or holds only its header line.
inline constexpr char kErrNoContacts[] =
    "The file to convert holds no contacts: it is empty, or it holds only its header line. "
    "Export the contacts from Organizer 5 again and convert the new file.";
}  // namespace text

// Why the run will not read an export whose shape would post nonsense, for
// the error box, naming the line where the trouble starts; empty when it
// will read it.
std::string ShapeRefusalText(const ExportShape& shape);

// What a file is to the run, in the messages that name it: "the export".
const char* RoleName(FileRole role);

// "Quenlow will not write the report at X: that is the export at Y." and
// the like, for the user; a held cleaned copy names its folder and says
// that another conversion is using it.
std::string RefusalText(const WriteRefusal& refusal);

// What a person is told at the end of a run, from its tally: one line for
// the console, and the window's box after a run that did not carry
// everything over. Both in UTF-8.
class RunTally;

// "Summary: ..." without a line end: what was posted whole, without some
// fields (which, how often), not posted, in doubt, the lines holding
// values that were skipped, the book, and where the report is (`report`
// empty: none kept). Of the contacts the front-end passed over, those
// `already_posted` by an earlier run; the rest were left in doubt by one.
std::string SummaryLine(const RunTally& tally, std::string_view report,
                        uint64_t already_posted = 0);

// The box's text, lines joined by "\n": how many contacts arrived whole,
// which fields were refused and how often, whether the run stopped early,
// and the first lines that did not arrive whole.
std::string EndBoxText(const RunTally& tally);

// The export's columns that no entry gets, for people: one column a line
// after a heading, in UTF-8; empty when nothing is left behind.
std::string DescribeColumnsLeft(const std::vector<LeftColumn>& columns);

// quenlow-cli's own texts: its help and usage errors, the console's
// errors, the export's warnings, the progress line, the dry run's, and
// those about its report and a resumed run. `path` and the like are as
// the user gave them; `status` is a file status code (StatusText says it
// in words).
namespace cli_text {
// quenlow-cli's help: what it does, the text after the options, and each
// option's description (CLI11 lays them out); its name, and its version
// line for --version.
inline constexpr char kProgramName[] = "quenlow-cli";
std::string VersionLine(std::string_view version);
inline constexpr char kHelpDescription[] =
    "Converts the Organizer 5 export at PATH into the Zenmoor address book\n"
    "\"from Organizer\", exactly as the window's Convert button does.";
inline constexpr char kHelpFooter[] =
    "Exit status:\n"
    "  0   the run ended normally (a dry run: the export was read)\n"
    "  1   it ended with an error message\n"
    "  2   the failure would have closed the program's window\n"
    "  3   the run ended normally, but some fields were refused, or a contact in\n"
    "      doubt was left as it was\n"
    "  64  wrong usage\n"
    "\n"
    "Examples:\n"
    "  quenlow-cli contacts.txt\n"
    "  quenlow-cli --dry-run contacts.txt\n"
    "  quenlow-cli --dry-run --format csv contacts.txt > contacts.csv\n"
    "  quenlow-cli --report run.csv contacts.txt\n"
    "  quenlow-cli --report run.jsonl --no-progress contacts.txt\n"
    "  quenlow-cli --resume run.csv contacts.txt\n"
    "  quenlow-cli --encoding utf-8 contacts.txt\n"
    "  quenlow-cli --busy-timeout 300 contacts.txt\n";
inline constexpr char kHelpPath[] = "the Organizer 5 export, e.g. C:\\Data\\contacts.txt";
inline constexpr char kHelpDryRun[] =
    "read and clean the export and show each contact as it would arrive; no "
    "automation call, nothing created (e.g. --dry-run contacts.txt)";
inline constexpr char kHelpFormat[] =
    "dry run: table (default), csv or json; report: csv or jsonl (default by "
    "the report's extension) (e.g. --format csv)";
inline constexpr char kHelpReport[] =
    "write one row per line of the export the run reads, as it goes, and a "
    "summary row (e.g. --report run.csv or --report run.jsonl)";
inline constexpr char kHelpNoProgress[] =
    "no progress line, even on a terminal (e.g. --no-progress)";
inline constexpr char kHelpEncoding[] =
    "how the export's text is read: ansi (the system's code page) or utf-8; by "
    "default UTF-8 when the export starts with its byte-order mark or is valid "
    "UTF-8 throughout with characters beyond ASCII, else ansi "
    "(e.g. --encoding utf-8)";
inline constexpr char kHelpResume[] =
    "go on from the report of an earlier run of the same export: post only "
    "what it does not show as posted, and append to it; a real run, without "
    "--report or --format (e.g. --resume run.csv)";
inline constexpr char kHelpResumeInDoubt[] =
    "with --resume, the contact an earlier run was posting when it ended: skip "
    "(default; it is named) or post it again (e.g. --resume-in-doubt post)";
inline constexpr char kHelpBusyTimeout[] =
    "how long a call Zenmoor turns away while it is busy (a dialog open) is tried "
    "again before the run fails as at any other failed call; 0 never tries again "
    "(default 60) (e.g. --busy-timeout 300)";
// The help's name for a value --busy-timeout takes.
inline constexpr char kFiniteNumberName[] = "NUMBER";
// Why an option's value is refused; CLI11 puts the option's name before it.
std::string NotAFiniteNumber(std::string_view text);
inline constexpr char kTableWithoutDryRun[] = "table goes with --dry-run; a report is csv or jsonl";
inline constexpr char kFormatWithoutDryRunOrReport[] = "goes with --dry-run or --report";
inline constexpr char kReportNameEmpty[] = "needs a file name";
inline constexpr char kResumeReportEmpty[] = "needs the report of an earlier run";
// A command line refused, CLI11's words first; with its line end.
std::string UsageErrorText(std::string_view what);
// What every error message on the console starts with.
inline constexpr char kErrorPrefix[] = "Error: ";
// "Error: MESSAGE" and a line end.
std::string ErrorLine(std::string_view message);
// What a failure the window shows in its general error box starts with.
inline constexpr char kGeneralErrorPrefix[] = "Quenlow: ";
// When even a message cannot be built.
inline constexpr char kOutOfMemoryLine[] = "Error: there is not enough memory to go on.\n";
// The dry run's table: the headings before the fields' own names.
inline constexpr char kDryRunLineHeading[] = "Line";
inline constexpr char kDryRunNameHeading[] = "Display name";
inline constexpr char kDryRunEmailHeading[] = "E-mail";
inline constexpr char kDryRunStopped[] = "the dry run was stopped (Ctrl-C)";
std::string DryRunOutputFailed(std::string_view why);
// The dry run's last line, with its line end.
std::string DryRunCountsLine(uint64_t contacts, uint64_t short_skipped, uint64_t warnings);
// The export's warnings. `start` is the start of the line the warning is
// about, in UTF-8; `cut` when the line goes on past it.
inline constexpr char kWarningPrefix[] = "Warning: ";
std::string ExportWarningText(const ExportWarning& warning, std::string_view start, bool cut);
// After the warnings printed, how many more there are and how many of all
// of them a report or a dry run's json holds; with its line end.
std::string MoreWarningsLine(uint64_t more, size_t kept);
// The progress line: contacts sent of all, and once a rate is known (`rate`
// above 0, contacts a second) the time left; while Zenmoor turns calls
// away, how long the run has waited.
std::string ProgressLine(uint64_t done, uint64_t total, double rate, uint64_t seconds_left);
std::string BusyProgressLine(uint64_t done, uint64_t total, long long seconds_waited);
std::string CannotReadExport(std::string_view path, int status);
std::string CannotTellReport(std::string_view path, int status);
std::string CannotWriteReport(std::string_view path, int status);
// After a refusal because the report exists already.
std::string ResumeHint(std::string_view path);
std::string CannotResumeFrom(std::string_view path, int status);
std::string CannotReadReport(std::string_view path, int status);
// "Quenlow will not resume from PATH: " and the reason after it.
std::string WillNotResume(std::string_view path, std::string_view why);
inline constexpr char kReportReplaced[] = "it was replaced while it was being opened.";
std::string NoWholeReport(std::string_view why);
// Why a report is no whole report of a run, so that a run will not resume
// from it: said of the report ("it ..."), or of one of its rows, counted
// from 1 (RowDamage: "row N " and what of it). A line is named as the row
// gives it.
inline constexpr char kReportEmpty[] = "it is empty";
inline constexpr char kReportEndsEarly[] = "it ends before its first rows do";
inline constexpr char kReportHoldsNul[] =
    "it holds NUL bytes, so it is not the UTF-8 text Quenlow writes reports in "
    "(saved again as UTF-16?)";
inline constexpr char kReportUtf16[] =
    "it is UTF-16 text, not the UTF-8 Quenlow writes reports in (saved again in "
    "another encoding?)";
inline constexpr char kReportNotHeaded[] = "its first row is not the header of a report";
std::string ReportWithoutExportRow(size_t row);
std::string RowDamage(size_t row, std::string_view what);
inline constexpr char kRowUnparsed[] = "does not parse as a row of a report";
inline constexpr char kRowSecondExport[] = "names the export a second time";
inline constexpr char kRowSecondSummary[] = "is a second summary of one run";
inline constexpr char kRowUnknownOutcome[] = "has an outcome no run writes";
inline constexpr char kRowNoLineNumber[] = "has a line number that is no number of a line";
inline constexpr char kRowAfterSummary[] = "follows the summary of its run";
// An export, resume or summary row (`outcome`) that names a line.
std::string RowNamesALine(std::string_view outcome);
std::string RowPastLastLine(std::string_view line, uint64_t last_line);
std::string RowPastWhatThisBuildKeeps(std::string_view line);
std::string RowAfterUnansweredPosting(uint64_t posted_line);
std::string RowOutOfOrder(std::string_view line, uint64_t before);
std::string RowPostsAgain(std::string_view line);
std::string RowOutcomeWithoutPosting(std::string_view line);
// Whole messages about one row: too long (`quoted`: inside a quote), a
// quote never closed, or the last row cut short (a note, not damage).
std::string RowTooLong(size_t row, bool quoted);
std::string RowQuoteNeverClosed(size_t row);
std::string RowCutShort(size_t row);
std::string ReportOfAnotherExport(std::string_view theirs, std::string_view export_path,
                                  std::string_view ours);
std::string ExportChangedMeanwhile(std::string_view export_path, std::string_view before,
                                   std::string_view after);
std::string ReportNote(std::string_view row);
std::string InDoubtNote(uint64_t line, std::string_view name, std::string_view doubt);
// What a contact in doubt becomes in a resumed run.
std::string InDoubtText(bool post_again);
std::string CouldNotWriteReport(std::string_view path, int status);
// A report write that failed, as the run's error box gives it.
std::string RunStoppedByReport(std::string_view failure);
std::string ShortLineRow(size_t bytes);
std::string LineStartUnknown(uint64_t line, std::string_view export_path,
                             std::string_view report);
std::string AnswerLostRow(std::string_view error);
// A resumed run's account of itself, after the run; `doubt_left` when the
// contacts in doubt were not posted again.
std::string ResumedRunLine(uint64_t posted, uint64_t partial, uint64_t not_posted,
                           uint64_t already_posted, uint64_t in_doubt, bool doubt_left);
// How the run ended, for the report's summary row: by its exit status
// (kOk, kIncomplete, kClosed, or any other), with what left it incomplete.
enum class Ending { kOk, kIncomplete, kClosed, kError };
std::string EndingText(Ending ending, bool refused, bool doubt_left);
}  // namespace cli_text

}  // namespace quenlow
