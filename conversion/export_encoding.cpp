#include "conversion/export_encoding.h"

#include <algorithm>
#include <cstring>

namespace quenlow {
namespace {

// True when every other byte of the header line is NUL, starting at
// `first`: ASCII written as UTF-16 without a mark, little-endian (first 1)
// or big-endian (first 0). Two characters at least, so one stray NUL in a
// short first line makes no pattern.
bool NulsEveryOther(std::string_view line, size_t first) {
  if (line.size() < 4) return false;
  for (size_t i = first; i < line.size(); i += 2) {
    if (line[i] != '\0') return false;
  }
  return true;
}

}  // namespace

ExportForm ClassifyExportHead(std::string_view head) {
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return ExportForm::kUtf16;
  if (head.starts_with(kUtf8Mark)) return ExportForm::kUtf8Marked;
  // In UTF-16 the header line's break is a CR or LF byte beside a NUL; the
  // bytes before it are what shows the pattern.
  const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
  if (NulsEveryOther(line, 1) || NulsEveryOther(line, 0)) return ExportForm::kUtf16;
  return ExportForm::kPlain;
}

ExportSource::ExportSource(ByteSource& file) : file_(file) {
  head_.resize(kExportHeadBytes);
  size_t got = 0;
  while (got < head_.size()) {
    const size_t n = file_.ReadSome(head_.data() + got, head_.size() - got);
    if (n == 0) break;
    got += n;
  }
  head_.resize(got);
  form_ = ClassifyExportHead(head_);
  if (form_ == ExportForm::kUtf8Marked) head_pos_ = kUtf8Mark.size();
}

size_t ExportSource::ReadSome(char* buf, size_t n) {
  if (head_pos_ < head_.size()) {
    const size_t k = std::min(n, head_.size() - head_pos_);
    std::memcpy(buf, head_.data() + head_pos_, k);
    head_pos_ += k;
    return k;
  }
  return file_.ReadSome(buf, n);
}

StringEncoding ChooseEncoding(ExportForm form, bool utf8_throughout,
                             std::optional<StringEncoding> asked) {
  if (asked) return *asked;
  return form == ExportForm::kUtf8Marked || utf8_throughout ? StringEncoding::kUtf8
                                                            : StringEncoding::kAnsi;
}

}  // namespace quenlow
