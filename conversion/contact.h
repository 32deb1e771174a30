// The contact record and the parser that fills it from one line.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quenlow {

inline constexpr int kFieldCount = 136;
inline constexpr int kFirstColumn = 2;
inline constexpr int kLastColumn = 38;

// Field k holds column k of the export line (columns count from 1).
struct fieldtyp {
  std::array<std::string, kFieldCount> f;
  std::string& operator[](int k) { return f[k]; }
  const std::string& operator[](int k) const { return f[k]; }
  void Clear() {
    // Most fields are empty already; looking is cheaper than writing.
    for (auto& s : f) {
      if (!s.empty()) s.clear();
    }
  }
};

// Reads the line as comma-separated values, quoted or not: a doubled quote
// inside a quoted value is one quote, a quote that neither doubles nor ends
// the value is kept as a character. Columns 2..38 fill fields 2..38; absent
// columns leave their fields empty; other fields are not touched.
void GetFields(std::string_view line, fieldtyp& record);

// "Prefix First Middle Last Suffix", blanks kept where the layout has them.
std::string DisplayName(const fieldtyp& record);
// The office phone with its extension, when there is one.
std::string PhoneNumber(const fieldtyp& record);

}  // namespace quenlow
