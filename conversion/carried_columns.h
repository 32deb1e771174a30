// Which of the export's columns a run carries over, and a count of the
// values in every other one: what a person loses by converting, named
// before anything is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace quenlow {

// Whether an entry gets anything of column `column` (from 1): one of the
// fourteen fields, a part of the display name or of the phone number, or
// the e-mail.
bool IsCarriedOver(int column);

struct LeftColumn {
  size_t column = 0;     // from 1; 0 for the values past kMostColumns
  std::string name;      // as the header gives it, in UTF-8; empty past the header
  uint64_t values = 0;   // contact lines holding something in it
};

class ColumnsLeftBehind {
 public:
  // Columns past this many are counted together: a line of merged
  // contacts, or a hostile one, may have millions.
  static constexpr size_t kMostColumns = 1024;

  explicit ColumnsLeftBehind(StringEncoding encoding) : encoding_(encoding) {}
  void Header(std::string_view line);
  // A contact line as the import reads it, before it is parsed.
  void Contact(std::string_view line);
  // The columns that hold values and are not carried over, in the
  // export's order; the values past kMostColumns last, if any.
  std::vector<LeftColumn> Result() const;

 private:
  StringEncoding encoding_;
  std::vector<std::string> names_;
  std::vector<uint64_t> values_;  // by column, from 0
  uint64_t beyond_ = 0;
};

}  // namespace quenlow
