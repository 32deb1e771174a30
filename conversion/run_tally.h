// What became of a run's contacts, counted as the run goes: the one account
// of its outcome that the console's last line, the report's summary and the
// window's end box are all made from. Each run keeps one
// (ConversionRun::tally) and tells it of every event before the front-end's
// own observer, so nothing else counts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/contact.h"
#include "conversion/conversion_run.h"
#include "conversion/export_lines.h"

namespace quenlow {

// A line of the export that did not arrive whole.
struct LineLoss {
  enum class What { kFieldsRefused, kNotPosted, kInDoubt, kSkipped };
  What what = What::kNotPosted;
  uint64_t copy_line = 0;    // of the cleaned copy; 1 is the first after the header
  uint64_t export_line = 0;  // where it starts in the export; 0 when unknown
  std::string name;          // the display name, or a skipped line's start; UTF-8, cut short
  std::vector<std::string> fields;  // the refused ones (kFieldsRefused)
};

class RunTally : public RunObserver {
 public:

  // Where each line of the cleaned copy starts in the export, from the
  // survey the pass made (ExportSurvey::starts), handed over once the pass
  // is done: each loss is named by its export line, and a front-end asks
  // here for a line's (ExportLine) rather than keep the map a second time.
  void KeepLineStarts(LineStarts starts) { starts_ = std::move(starts); }
  // The export line `copy_line` starts on; 0 before the pass is done.
  uint64_t ExportLine(uint64_t copy_line) const { return starts_.Find(copy_line); }

  // Forgets the last run, for a front-end that runs again.
  void Reset();

  // The first losses are kept, in the order they happened; a person reads
  // a few, and the report (where there is one) keeps all.
  static constexpr size_t kLossesKept = 5;
  // How many characters of a name a loss keeps.
  static constexpr size_t kNameChars = 48;

  uint64_t whole() const { return whole_; }
  uint64_t partial() const { return partial_; }  // posted without some fields
  uint64_t not_posted() const { return not_posted_; }
  uint64_t in_doubt() const { return in_doubt_; }
  uint64_t skipped() const { return skipped_; }  // lines holding values too short to post
  uint64_t short_lines() const { return short_lines_; }  // lines IsSkippedLine
  uint64_t passed_over() const { return passed_over_; }  // the front-end said not to post
  // How often each posted field was refused, in kPostedFields' order.
  const std::array<uint64_t, kPostedFieldCount>& refused() const { return refused_; }
  bool any_refused() const { return partial_ > 0; }
  const std::vector<LineLoss>& losses() const { return losses_; }
  uint64_t losses_total() const { return losses_total_; }

  // Whether the run got as far as posting contacts, and whether it read
  // the cleaned copy to its end.
  bool import_started() const { return import_started_; }
  bool ended() const { return ended_; }
  bool reached_end() const { return reached_end_; }
  // The run posted contacts and anything of them or of the export's lines
  // holding values did not arrive: something a person must be told.
  bool LeftSomethingBehind() const;

  // RunObserver
  void OnEncoding(StringEncoding encoding) override;
  void OnCleaned() override;
  void OnSkipped(uint64_t line, std::string_view text) override;
  // The front-end's observer said not to post the line (ShouldPost).
  void OnPassedOver();
  void OnContact(uint64_t line, std::string_view display_name) override;
  void OnFieldRefused(std::string_view field, std::string_view error) override;
  void OnContactDone(std::string_view display_name, std::string_view error) override;
  void OnContactInDoubt(std::string_view display_name, std::string_view error) override;
  void OnRunEnded(bool reached_end) override;

 private:
  void AddLoss(LineLoss::What what, uint64_t line, std::string_view name);
  std::string ShortText(std::string_view bytes) const;

  StringEncoding encoding_ = StringEncoding::kAnsi;
  LineStarts starts_;

  uint64_t whole_ = 0, partial_ = 0, not_posted_ = 0, in_doubt_ = 0, skipped_ = 0,
           short_lines_ = 0, passed_over_ = 0;
  std::array<uint64_t, kPostedFieldCount> refused_{};
  std::vector<size_t> contact_refused_;  // rows of kPostedFields, this contact's
  uint64_t contact_line_ = 0;
  std::vector<LineLoss> losses_;
  uint64_t losses_total_ = 0;
  bool import_started_ = false;
  bool ended_ = false;
  bool reached_end_ = false;
};

}  // namespace quenlow
