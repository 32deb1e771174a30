// What an export's bytes are. Organizer 5 writes its text exports in the
// ANSI code page, but an export saved again by another program may come as
// UTF-8 with or without a byte-order mark, or as UTF-16, which nothing here
// can read: its NUL bytes would go out as part of every value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/file.h"
#include "platform/codepage.h"

namespace quenlow {

enum class ExportForm {
  kPlain,       // no mark: ANSI, or UTF-8 that says nothing about itself
  kUtf8Marked,  // starts with the UTF-8 byte-order mark
  kUtf16,       // a UTF-16 mark, or NULs in every other byte of the header line
};

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// How much of the export's start is looked at: enough of any header line
// to tell its pattern.
inline constexpr size_t kExportHeadBytes = 1024;

ExportForm ClassifyExportHead(std::string_view head);

// The export as everything that reads it takes it: its first bytes looked
// at once, then every byte handed on in order, except a UTF-8 mark, which
// says how to read the text and is no part of the header's first column.
// Whoever reads the export reads it through this, so the run, the cleaned
// copy and every survey of the export see the same lines.
class ExportSource : public ByteSource {
 public:
  explicit ExportSource(ByteSource& file);
  ExportForm form() const { return form_; }
  // The byte-order mark skipped at the start; empty when there was none.
  std::string_view mark() const {
    return form_ == ExportForm::kUtf8Marked ? std::string_view(head_).substr(0, kUtf8Mark.size())
                                            : std::string_view();
  }
  size_t ReadSome(char* buf, size_t n) override;

 private:
  ByteSource& file_;
  std::string head_;
  size_t head_pos_ = 0;
  ExportForm form_ = ExportForm::kPlain;
};

// The encoding a run reads the export in: the one asked for, else UTF-8
// when the export is marked so, or when all of it is valid UTF-8 and holds
// characters beyond ASCII (ANSI text with such characters is hardly ever
// valid UTF-8 too), else the ANSI code page. Known only once the whole
// export has been read.
StringEncoding ChooseEncoding(ExportForm form, bool utf8_throughout,
                             std::optional<StringEncoding> asked = std::nullopt);

}  // namespace quenlow
