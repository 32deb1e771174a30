#include "conversion/run_tally.h"

#include "platform/codepage.h"

namespace quenlow {

void RunTally::Reset() {
  encoding_ = StringEncoding::kAnsi;
  starts_ = LineStarts();
  whole_ = partial_ = not_posted_ = in_doubt_ = skipped_ = short_lines_ = passed_over_ = 0;
  refused_.fill(0);
  contact_refused_.clear();
  contact_line_ = 0;
  losses_.clear();
  losses_total_ = 0;
  import_started_ = ended_ = reached_end_ = false;
}

bool RunTally::LeftSomethingBehind() const {
  if (!import_started_) return false;
  return partial_ > 0 || not_posted_ > 0 || in_doubt_ > 0 || skipped_ > 0 ||
         (ended_ && !reached_end_);
}

std::string RunTally::ShortText(std::string_view bytes) const {
  // Cut on a character's first byte, so a UTF-8 name is not cut mid-way.
  size_t chars = 0, cut = 0;
  for (; cut < bytes.size(); ++cut) {
    const bool first = encoding_ == StringEncoding::kAnsi ||
                       (static_cast<unsigned char>(bytes[cut]) & 0xC0) != 0x80;
    if (first && chars++ == kNameChars) break;
  }
  std::string out;
  AppendUtf8(encoding_, bytes.substr(0, cut), &out);
  if (cut < bytes.size()) out += "\xE2\x80\xA6";  // an ellipsis: the name goes on
  return out;
}

void RunTally::AddLoss(LineLoss::What what, uint64_t line, std::string_view name) {
  ++losses_total_;
  if (losses_.size() >= kLossesKept) return;
  LineLoss loss;
  loss.what = what;
  loss.copy_line = line;
  loss.export_line = starts_.Find(line);
  loss.name = ShortText(name);
  if (what == LineLoss::What::kFieldsRefused) {
    for (size_t row : contact_refused_) loss.fields.emplace_back(kPostedFields[row].name);
  }
  losses_.push_back(std::move(loss));
}

void RunTally::OnEncoding(StringEncoding encoding) { encoding_ = encoding; }

void RunTally::OnCleaned() { import_started_ = true; }

namespace {

// Commas, quotes and blanks alone (or the end-of-file mark some programs
// still write) are no loss; anything else on a short line may be part of
// a contact that a stray line break cut off.
bool HoldsValues(std::string_view text) {
  for (char c : text) {
    if (c != ',' && c != '"' && c != ' ' && c != '\t' && c != '\x1a') return true;
  }
  return false;
}

}  // namespace

void RunTally::OnSkipped(uint64_t line, std::string_view text) {
  if (IsSkippedLine(text)) ++short_lines_;
  if (HoldsValues(text)) {
    ++skipped_;
    contact_refused_.clear();
    AddLoss(LineLoss::What::kSkipped, line, text);
  }
}

void RunTally::OnPassedOver() { ++passed_over_; }

void RunTally::OnContact(uint64_t line, std::string_view) {
  contact_line_ = line;
  contact_refused_.clear();
}

void RunTally::OnFieldRefused(std::string_view field, std::string_view) {
  for (size_t row = 0; row < kPostedFieldCount; ++row) {
    if (field == kPostedFields[row].name) {
      // Both phone rows come from one value but are two fields to the book.
      ++refused_[row];
      contact_refused_.push_back(row);
      break;
    }
  }
}

void RunTally::OnContactDone(std::string_view display_name, std::string_view error) {
  if (!error.empty()) {
    ++not_posted_;
    contact_refused_.clear();
    AddLoss(LineLoss::What::kNotPosted, contact_line_, display_name);
  } else if (!contact_refused_.empty()) {
    ++partial_;
    AddLoss(LineLoss::What::kFieldsRefused, contact_line_, display_name);
  } else {
    ++whole_;
  }
}

void RunTally::OnContactInDoubt(std::string_view display_name, std::string_view) {
  ++in_doubt_;
  contact_refused_.clear();
  AddLoss(LineLoss::What::kInDoubt, contact_line_, display_name);
}

void RunTally::OnRunEnded(bool reached_end) {
  ended_ = true;
  reached_end_ = reached_end;
}

}  // namespace quenlow
