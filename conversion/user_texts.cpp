/*
 * Turns the outcomes of a conversion run into the sentences a user reads: refusals, end-of-run
 * accounts, warnings, progress and the reasons a report cannot be resumed from. The functions take
 * plain values, structs or a tally, keep no state between calls and return the text, leaving the
 * caller to show it. Many results are fragments made to be nested: RowDamage puts a row number
 * before a predicate, NoWholeReport closes the sentence, and WillNotResume puts the path in front.
 * Whether a piece ends with a full stop or a line end, or starts with a space, is therefore part
 * of what the piece around it relies on.
 */
#include "conversion/user_texts.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "conversion/conversion_run.h"
#include "conversion/export_survey.h"
#include "conversion/file_path.h"
#include "conversion/run_tally.h"
#include "platform/file_status.h"

namespace quenlow {

namespace text {

// The "v" is added here, so `version` comes without one: "2.1" gives "Quenlow v2.1".
std::string FormCaption(std::string_view version) {
  return std::string(kApplicationTitle) + " v" + std::string(version);
}

// The first literal ends in "email " and the last begins with CR LF, so the address closes its own
// line. The last line has no line end.
std::string Instructions(std::string_view support_address) {
  std::string text =
      "1) Export contacts from Organizer 5 to a Text (ascii delimited) file.\r\n"
      "    (use default settings and field mappings)\r\n"
      "2) Run Zenmoor as target user.\r\n"
      "3) Select Organizer export file from step 1.\r\n"
      "4) Click Convert.\r\n"
      "5) In Zenmoor Address Book, click \"File\" \"Open Book\" and \r\n"
      "    choose the \"from Organizer\" book. Drag and drop to other books \r\n"
      "    as desired.\r\n"
      "\r\n"
      "For questions or suggestions email ";
  text += support_address;
  text +=
      "\r\n"
      "This program is supported on an as available basis and is\r\n"
      "offered free of charge to users migrating to Zenmoor.";
  return text;
}

}  // namespace text

// Wording only: the shape has been judged already, and the problem kind decides which of its
// fields are read. `line` is put in each message about commas or quotes, the column counts only in
// the one about merged contacts.
std::string ShapeRefusalText(const ExportShape& shape) {
  using Problem = ExportShape::Problem;
  const std::string line = std::to_string(shape.line);
  const std::string correct =
      "Correct the quotes there (a quote inside a value is written twice), or export the "
      "contacts from Organizer 5 again, then convert the file.";
  switch (shape.problem) {
    case Problem::kNone:
      break;
    case Problem::kNoContacts:
      return text::kErrNoContacts;
    // Only a semicolon or a tab is named as the delimiter found. With another value the clause is
    // left out and the sentence still reads: "has no comma between its values."
    case Problem::kNotCommaDelimited:
      return "The file to convert is not comma-delimited: line " + line +
             ", its first contact, has no comma between its values" +
             (shape.delimiter == ';'    ? " but semicolons"
              : shape.delimiter == '\t' ? " but tabs"
                                        : "") +
             ". A spreadsheet may have saved it again that way. Export the contacts from "
             "Organizer 5 again as text, comma-delimited (or save the file again with commas "
             "between the values), then convert the new file.";
    case Problem::kQuoteOpen:
      return "A quote in the file to convert is never closed, so the contacts after it would "
             "be merged into one. The trouble starts on line " + line + ". " + correct;
    case Problem::kMerged:
      return "The quotes in the file to convert merge several contacts into one: line " +
             std::to_string(shape.merged_line) + " holds " + std::to_string(shape.columns) +
             " values where its header line has " + std::to_string(shape.header_columns) +
             ". The trouble starts on line " + line + ". " + correct;
  }
  // Reached for kNone. The empty string is the caller's sign that there is no refusal, so a new
  // problem kind needs a case of its own or it would pass as none.
  return {};
}

// Returns string literals, which live as long as the program, so the caller neither frees nor
// copies them. The words carry their article because they are set in mid-sentence, after "will not
// write" or "that is".
const char* RoleName(FileRole role) {
  switch (role) {
    case FileRole::kExport: return "the export";
    case FileRole::kCleanedCopy: return "the cleaned copy";
    case FileRole::kReport: return "the report";
    case FileRole::kStore: return "the Zenmoor stand-in's store";
  }
  return "a file";
}

// Every reason but kInUse opens with the same head, naming the role and path that were to be
// written. kInUse leaves the switch for wording of its own, since there the obstacle is another
// run and not the file itself.
std::string RefusalText(const WriteRefusal& r) {
  const std::string head =
      std::string("Quenlow will not write ") + RoleName(r.writer) + " to " + r.path + ": ";
  // Nothing was emptied, removed or written when any of these is said.
  const std::string unchanged = " Nothing was changed.";
  switch (r.why) {
    case WriteRefusal::Why::kProtected: {
      std::string text = head + "that is " + RoleName(r.protected_role);
      // The protected file's path is added only when it is spelled differently from the one asked
      // for. A report sent to run.csv while the export is C:\Data\run.csv names both; when the
      // spellings match, the head has already said it.
      if (r.protected_path != r.path) text += ", " + r.protected_path;
      return text + ", which it must leave as it is.";
    }
    case WriteRefusal::Why::kLink:
      return head + "it is a link to another file, and a run writes only files of its own." +
             unchanged;
    case WriteRefusal::Why::kHardLinks:
      return head + "the file has " + std::to_string(r.links) +
             " names (hard links), so writing it would change a file elsewhere too." + unchanged;
    case WriteRefusal::Why::kExists:
      return head + "a file of that name exists already, and Quenlow never replaces one." +
             unchanged;
    case WriteRefusal::Why::kInUse:
      break;
  }
  // A held cleaned copy is explained by its folder, because the copy is written beside the export
  // and two conversions in one folder therefore meet at the same file. The user never chose that
  // file's name, so the path alone would explain little.
  if (r.writer == FileRole::kCleanedCopy) {
    std::string folder = DirectoryPart(r.path);
    // A path without a folder part would leave a gap in the sentence.
    if (folder.empty()) folder = "the current folder";
    return "Another conversion is using the folder " + folder + ": its cleaned copy " + r.path +
           " is held by that run. Try again once it has ended; nothing was posted.";
  }
  return std::string("Another run is using ") + RoleName(r.writer) + " " + r.path +
         ". Try again once it has ended." + unchanged;
}

namespace {

// Zero takes the plural, as in "0 contacts". The words passed may hold a verb too ("contact was",
// "contacts were"), so that number and verb agree.
std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "Department 2, City 1", in the order the fields are posted.
std::string RefusedFields(const RunTally& tally) {
  std::string out;
  // refused() and kPostedFields are read with the same index, so the tally must count its refusals
  // in the table's order. Fields never refused are left out, and the result is empty when there
  // were none.
  for (size_t row = 0; row < kPostedFieldCount; ++row) {
    const uint64_t n = tally.refused()[row];
    if (n == 0) continue;
    if (!out.empty()) out += ", ";
    out += kPostedFields[row].name;
    out += ' ' + std::to_string(n);
  }
  return out;
}

std::string Book() { return std::string("the address book \"") + kBookName + "\""; }

// Gives the end of a "Line N, NAME: ..." entry in EndBoxText, hence no capital and no full stop.
// `fields` is read only for kFieldsRefused.
std::string What(const LineLoss& loss) {
  switch (loss.what) {
    case LineLoss::What::kFieldsRefused: {
      std::string fields;
      for (const std::string& f : loss.fields) fields += (fields.empty() ? "" : ", ") + f;
      return "arrived without " + fields;
    }
    case LineLoss::What::kNotPosted:
      return "not posted";
    case LineLoss::What::kInDoubt:
      return "may or may not have arrived (the server's answer was lost)";
    case LineLoss::What::kSkipped:
      return "skipped, too short to be a contact";
  }
  return {};
}

}  // namespace

std::string SummaryLine(const RunTally& t, std::string_view report, uint64_t already_posted) {
  std::string line = "Summary: ";
  // Before the import starts the counts would all describe contacts that were never tried, so they
  // are left out. The report clause and the full stop below are added either way.
  if (!t.import_started()) {
    line += "nothing posted; the run stopped before its first contact";
  } else {
    line += std::to_string(t.whole()) + " posted whole, " + std::to_string(t.partial()) +
            " posted without some fields";
    // The guard keeps an empty pair of brackets out of the line when no field was refused.
    if (t.any_refused()) line += " (" + RefusedFields(t) + ")";
    line += ", " + std::to_string(t.not_posted()) + " not posted, " +
            std::to_string(t.in_doubt()) + " in doubt; " +
            Count(t.skipped(), "line holding values skipped", "lines holding values skipped");
    if (t.passed_over() > 0) {
      // Capping at passed_over() keeps the unsigned subtraction below from wrapping round to a
      // huge count. With 5 passed over and 3 already posted, the line says 3 were posted by an
      // earlier run and 2 left in doubt; with 7 given as already posted, it says 5 and no doubt
      // clause follows.
      const uint64_t posted = std::min(already_posted, t.passed_over());
      line += "; passed over: " + std::to_string(posted) + " posted by an earlier run";
      if (t.passed_over() > posted) {
        line += ", " + std::to_string(t.passed_over() - posted) +
                " left in doubt by one (not posted again)";
      }
    }
    // Both conditions are needed: a run that has not ended has not reached the end of the export
    // either, yet it has not stopped early.
    if (t.ended() && !t.reached_end()) line += "; the run stopped before the end of the export";
    line += "; into " + Book();
  }
  line += report.empty() ? "; no report kept" : "; report: " + std::string(report);
  line += '.';
  return line;
}

// The count of whole contacts is always given, even at 0; the other counts appear only above 0.
// The opening sentence takes for granted that something was lost, so the caller should ask for
// this text only after such a run.
std::string EndBoxText(const RunTally& t) {
  std::string text = "Not everything in the export arrived in " + Book() + ".\n\n";
  text += Count(t.whole(), "contact arrived whole.", "contacts arrived whole.");
  if (t.partial() > 0) {
    text += "\n" + Count(t.partial(), "contact arrived", "contacts arrived") +
            " without some fields; refused: " + RefusedFields(t) + ".";
  }
  if (t.not_posted() > 0) {
    text += "\n" + Count(t.not_posted(), "contact was", "contacts were") + " not posted.";
  }
  if (t.in_doubt() > 0) {
    text += "\n" + Count(t.in_doubt(), "contact", "contacts") +
            " may or may not be in the book: check it before converting again.";
  }
  if (t.ended() && !t.reached_end()) {
    text += "\nThe run stopped before the end of the export: the contacts after the last one "
            "posted were not posted.";
  }
  if (t.skipped() > 0) {
    text += "\n" + Count(t.skipped(), "line holding values was", "lines holding values were") +
            " skipped as too short to be a contact.";
  }
  if (!t.losses().empty()) {
    text += "\n\nThe first lines that did not arrive whole:";
    for (const LineLoss& loss : t.losses()) {
      // Without the export's own line numbers, the cleaned copy's is the
      // nearest: it differs only after values holding line breaks.
      const uint64_t line = loss.export_line != 0 ? loss.export_line : loss.copy_line + 1;
      // A skipped line shows its own start, quotes and all, as the export has it.
      std::string name = loss.name;
      // A name that is empty or only spaces would leave nothing between the comma and the colon.
      // Skipped lines are exempt since their text is the start of a line and not a contact's name.
      if (loss.what != LineLoss::What::kSkipped && name.find_first_not_of(' ') == std::string::npos) {
        name = "(no name)";
      }
      text += "\nLine " + std::to_string(line) + ", " + name + ": " + What(loss);
    }
    // losses() may hold fewer lines than were lost, while losses_total() counts them all. With 25
    // lost and 20 listed, the box closes with "5 more lines." The comparison also keeps the
    // subtraction from going below zero.
    if (t.losses_total() > t.losses().size()) {
      text += "\n" + Count(t.losses_total() - t.losses().size(), "more line", "more lines") + ".";
    }
  }
  return text;
}

std::string DescribeColumnsLeft(const std::vector<LeftColumn>& columns) {
  if (columns.empty()) return {};
  // The total is summed first because the heading gives it before the columns are listed.
  uint64_t total = 0;
  for (const LeftColumn& c : columns) total += c.values;
  std::string text = "Not carried over: " + std::to_string(columns.size()) +
                     (columns.size() == 1 ? " column" : " columns") + " holding " +
                     std::to_string(total) + (total == 1 ? " value" : " values") +
                     " that no entry gets:\n";
  for (const LeftColumn& c : columns) {
    text += "  ";
    // Column 0 is no real column: it marks the entry that gathers the values of columns past
    // kMostColumns, which has neither a name nor a number to show. Real columns are thus numbered
    // from 1.
    if (c.column == 0) {
      text += "columns past " + std::to_string(ColumnsLeftBehind::kMostColumns);
    } else {
      text += (c.name.empty() ? "(no name in the header)" : "\"" + c.name + "\"") +
              " (column " + std::to_string(c.column) + ")";
    }
    text += ": " + std::to_string(c.values) + (c.values == 1 ? " value\n" : " values\n");
  }
  return text;
}

namespace cli_text {

// The string_view is copied into a std::string first because operator+ does not join the two
// before C++26; the other functions here convert their arguments for the same reason.
std::string VersionLine(std::string_view version) {
  return std::string(kProgramName) + " " + std::string(version);
}

std::string NotAFiniteNumber(std::string_view text) {
  return "not a finite number: " + std::string(text);
}

// Brings its own line ends and no "Error: " prefix, so it is not meant to pass through ErrorLine,
// which would add both.
std::string UsageErrorText(std::string_view what) {
  return std::string(what) + "\nRun with --help for more information.\n";
}

std::string ErrorLine(std::string_view message) {
  return kErrorPrefix + std::string(message) + "\n";
}

std::string DryRunOutputFailed(std::string_view why) {
  return "cannot write the dry run's output: " + std::string(why);
}

std::string DryRunCountsLine(uint64_t contacts, uint64_t short_skipped, uint64_t warnings) {
  return "Contacts: " + std::to_string(contacts) + "; short lines skipped: " +
         std::to_string(short_skipped) + "; warnings: " + std::to_string(warnings) + "\n";
}

// Each kind reads different fields of the warning, but all share the "line N: " opening and the
// quoted start of the line. The result has neither the "Warning: " prefix nor a line end.
std::string ExportWarningText(const ExportWarning& w, std::string_view start, bool cut) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict, its bug 105651)
  // about "literal" + std::string at -O2 and above.
  std::string line = "line ";
  line += std::to_string(w.physical_line);
  line += ": ";
  // The line's start is put in quotes as it stands, without doubling quotes inside it. When `cut`
  // is set the dots go before the closing quote: a start of Ann,Lee shows as "Ann,Lee...".
  std::string shown = "\"";
  shown += start;
  shown += cut ? "...\"" : "\"";
  switch (w.kind) {
    // A first_mismatch of 0 means that no line with a differing column count was found, and the
    // hint about where the stray quote may stand is dropped.
    case ExportWarning::Kind::kQuoteOpen:
      return line + "a quote opened on this line is never closed, so the lines after it " +
             "were joined into one contact: " + shown +
             (w.first_mismatch != 0
                  ? "; the first line whose columns do not match the header is line " +
                        std::to_string(w.first_mismatch) + ", where a stray quote may stand"
                  : std::string());
    case ExportWarning::Kind::kManyColumns:
      return line + std::to_string(w.columns) + " columns where the header has " +
             std::to_string(w.header_columns) + ": contacts may have been merged into it: " +
             shown;
    case ExportWarning::Kind::kFewColumns:
      return line + std::to_string(w.columns) + " columns where the header has " +
             std::to_string(w.header_columns) + ": " + shown;
    case ExportWarning::Kind::kShortLine:
      return line + "skipped, too short for a contact (" + std::to_string(w.length) +
             " bytes): " + shown;
    case ExportWarning::Kind::kUtf8AsAnsi:
      return line + "the export is valid UTF-8 with characters beyond ASCII, the first on " +
             "this line, but --encoding ansi reads it in the ANSI code page, where each of them " +
             "becomes two or three other characters: " + shown +
             "; without --encoding it is read as UTF-8";
  }
  return line;
}

// Unlike ExportWarningText, this adds the prefix and the line end itself.
std::string MoreWarningsLine(uint64_t more, size_t kept) {
  return std::string(kWarningPrefix) + "... and " + std::to_string(more) + " more (the first " +
         std::to_string(kept) + " are in a report or a dry run's json)\n";
}

// With 120 done of 500, a rate of 2.5 and 152 seconds left, the result is "120/500 contacts,
// 2.5/s, 2:32 left". Minutes are not folded into hours, so 3900 seconds show as "65:00". There is
// no line end or carriage return; redrawing is up to the caller.
std::string ProgressLine(uint64_t done, uint64_t total, double rate, uint64_t seconds_left) {
  char buf[160];
  // Two 64-bit numbers take at most 20 digits each, so with the words the text stays near 50
  // characters and fits the buffer. That is why `n` can serve as the string's length without a
  // check for truncation.
  int n = std::snprintf(buf, sizeof buf, "%" PRIu64 "/%" PRIu64 " contacts", done, total);
  std::string line(buf, static_cast<size_t>(n));
  // Without a rate no time left can be worked out, so seconds_left is ignored then.
  if (rate > 0) {
    std::snprintf(buf, sizeof buf, ", %.1f/s", rate);
    line += buf;
    std::snprintf(buf, sizeof buf, ", %" PRIu64 ":%02" PRIu64 " left", seconds_left / 60,
                  seconds_left % 60);
    line += buf;
  }
  return line;
}

// Shows no rate or time left, which would mean little while the run stands still. Even the longest
// numbers leave the text at about 100 characters, within the buffer.
std::string BusyProgressLine(uint64_t done, uint64_t total, long long seconds_waited) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "%" PRIu64 "/%" PRIu64 " contacts, Zenmoor is busy, waiting %lld s",
                done, total, seconds_waited);
  return buf;
}

std::string CannotReadExport(std::string_view path, int status) {
  return "Quenlow cannot read the export " + std::string(path) + ": " + StatusText(status) + ".";
}

std::string CannotTellReport(std::string_view path, int status) {
  return "Quenlow cannot tell which file the report " + std::string(path) + " is: " +
         StatusText(status) + ".";
}

std::string CannotWriteReport(std::string_view path, int status) {
  return "Quenlow cannot write the report " + std::string(path) + ": " + StatusText(status) + ".";
}

// Starts with a space so that it can be appended straight to a refusal that ends in a full stop.
std::string ResumeHint(std::string_view path) {
  return " If it is the report of an earlier run of this export, --resume " + std::string(path) +
         " continues it.";
}

std::string CannotResumeFrom(std::string_view path, int status) {
  return "Quenlow cannot resume from the report " + std::string(path) + ": " +
         StatusText(status) + ".";
}

std::string CannotReadReport(std::string_view path, int status) {
  return "Quenlow cannot read the report " + std::string(path) + ": " + StatusText(status) + ".";
}

// Adds no full stop, so `why` must end its own sentence, as NoWholeReport, ReportOfAnotherExport
// and kReportReplaced do.
std::string WillNotResume(std::string_view path, std::string_view why) {
  return "Quenlow will not resume from " + std::string(path) + ": " + std::string(why);
}

// `why` must come without a full stop, since the sentence goes on after it. For example,
// RowDamage(3, kRowUnparsed) passed through here gives "row 3 does not parse as a row of a report,
// so it is no whole report of a run Quenlow wrote. Nothing was posted."
std::string NoWholeReport(std::string_view why) {
  return std::string(why) + ", so it is no whole report of a run Quenlow wrote. Nothing was posted.";
}

std::string ReportWithoutExportRow(size_t row) {
  return "it has no row that names its export's size and SHA-256 (row " + std::to_string(row) +
         ")";
}

// `what` is a predicate without a subject, such as kRowAfterSummary or the results of
// RowNamesALine to RowOutcomeWithoutPosting. RowTooLong, RowQuoteNeverClosed and RowCutShort name
// their row themselves and would name it twice if passed here.
std::string RowDamage(size_t row, std::string_view what) {
  return "row " + std::to_string(row) + " " + std::string(what);
}

std::string RowNamesALine(std::string_view outcome) {
  return "names a line, which a " + std::string(outcome) + " row never does";
}

std::string RowPastLastLine(std::string_view line, uint64_t last_line) {
  return "names line " + std::string(line) + ", past the export's last line (" +
         std::to_string(last_line) + ")";
}

std::string RowPastWhatThisBuildKeeps(std::string_view line) {
  return "names line " + std::string(line) + ", more lines than this build can keep track of";
}

std::string RowAfterUnansweredPosting(uint64_t posted_line) {
  return "follows line " + std::to_string(posted_line) +
         "'s posting row, which has no outcome row";
}

std::string RowOutOfOrder(std::string_view line, uint64_t before) {
  return "names line " + std::string(line) + " after line " + std::to_string(before) +
         ", out of the order a run writes";
}

std::string RowPostsAgain(std::string_view line) {
  return "posts line " + std::string(line) +
         " again, which a resumed run never does with a contact shown as posted";
}

std::string RowOutcomeWithoutPosting(std::string_view line) {
  return "gives line " + std::string(line) + " an outcome without its posting row before it";
}

std::string RowTooLong(size_t row, bool quoted) {
  return "row " + std::to_string(row) + " is longer than any row a run of this export writes" +
         (quoted ? " (a quote in it is never closed)" : "");
}

std::string RowQuoteNeverClosed(size_t row) {
  return "row " + std::to_string(row) +
         " opens a quote that is never closed, so the rows after it cannot be read";
}

std::string RowCutShort(size_t row) {
  return "row " + std::to_string(row) + " was cut short by the end of the run that wrote it";
}

// `theirs` and `ours` describe the two exports in brackets, so that the user can compare them. The
// text ends its own sentence and goes to WillNotResume directly, not through NoWholeReport.
std::string ReportOfAnotherExport(std::string_view theirs, std::string_view export_path,
                                  std::string_view ours) {
  return "it is the report of another export (" + std::string(theirs) + "), not of " +
         std::string(export_path) + " (" + std::string(ours) + "). Nothing was posted.";
}

std::string ExportChangedMeanwhile(std::string_view export_path, std::string_view before,
                                   std::string_view after) {
  return "the export " + std::string(export_path) + " changed while the run began (" +
         std::string(before) + ", then " + std::string(after) + "). Nothing was posted.";
}

// Supplies the full stop that row texts lack: RowCutShort(7) becomes "Report: row 7 was cut short
// by the end of the run that wrote it."
std::string ReportNote(std::string_view row) { return "Report: " + std::string(row) + "."; }

std::string InDoubtNote(uint64_t line, std::string_view name, std::string_view doubt) {
  return "In doubt: line " + std::to_string(line) +
         (name.empty() ? std::string() : ", " + std::string(name)) + ": " + std::string(doubt) +
         ".";
}

// The first literal is made a std::string because a literal and the pointer chosen by the
// condition cannot be added.
std::string InDoubtText(bool post_again) {
  return std::string(
             "its run ended while it was being posted, so it may or may not be in the address "
             "book; ") +
         (post_again ? "posted again (--resume-in-doubt post)"
                     : "not posted again; --resume-in-doubt post posts it again");
}

std::string CouldNotWriteReport(std::string_view path, int status) {
  return "Quenlow could not write the report " + std::string(path) + ": " + StatusText(status) +
         ".";
}

// `failure` must be a finished sentence, as CouldNotWriteReport returns, since a new one follows
// it. The posting row goes before the contact and the outcome row after it, so a failed write can
// leave at most the last contact sent without its outcome.
std::string RunStoppedByReport(std::string_view failure) {
  return std::string(failure) +
         " The run stopped before its next contact; only the last contact sent may lack the "
         "row with its outcome.";
}

std::string ShortLineRow(size_t bytes) {
  return "too short for a contact (" + std::to_string(bytes) + " bytes)";
}

std::string LineStartUnknown(uint64_t line, std::string_view export_path,
                             std::string_view report) {
  return "Quenlow could not tell where line " + std::to_string(line) +
         " of the cleaned copy starts in the export " + std::string(export_path) +
         ", so not which contacts the report " + std::string(report) + " shows as posted.";
}

std::string AnswerLostRow(std::string_view error) {
  return "the answer to entries.Add was lost (" + std::string(error) +
         "), so the entry may or may not be in the address book";
}

// One flag speaks for all contacts in doubt, because a resumed run treats them alike. With none in
// doubt the bracket is left out and doubt_left has no effect.
std::string ResumedRunLine(uint64_t posted, uint64_t partial, uint64_t not_posted,
                           uint64_t already_posted, uint64_t in_doubt, bool doubt_left) {
  return "Posted " + std::to_string(posted) + ", posted without some fields " +
         std::to_string(partial) + ", not posted " + std::to_string(not_posted) +
         "; skipped as already posted " + std::to_string(already_posted) + "; in doubt " +
         std::to_string(in_doubt) +
         (in_doubt == 0 ? "" : doubt_left ? " (not posted again)" : " (posted again)") + ".";
}

// The two flags count only for kIncomplete; the other endings ignore them.
std::string EndingText(Ending ending, bool refused, bool doubt_left) {
  switch (ending) {
    case Ending::kOk:
      return "finished";
    // Each cause is appended on its own, so both together give "finished, some fields refused, a
    // contact in doubt left as it was". With neither flag set the text is the same as for kOk.
    case Ending::kIncomplete: {
      std::string text = "finished";
      if (refused) text += ", some fields refused";
      if (doubt_left) text += ", a contact in doubt left as it was";
      return text;
    }
    case Ending::kClosed:
      return "stopped; the window would close";
    // Leaves the switch so that an error and a value outside the enum share the last text, and the
    // report's summary row is never left without an ending.
    case Ending::kError:
      break;
  }
  return "stopped with an error message";
}

}  // namespace cli_text

}  // namespace quenlow
