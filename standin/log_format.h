// Writing and reading the records of store.log (layout in store.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "standin/text.h"

namespace quenlow::standin::logfmt {

// Begins a record; returns where it starts so Seal can checksum it.
inline size_t Begin(std::string& out, char tag) {
  size_t start = out.size();
  out.push_back('\n');
  out.push_back(tag);
  return start;
}

inline void Seal(std::string& out, size_t start) {
  uint32_t sum = text::Checksum(std::string_view(out).substr(start + 1));
  out.push_back('\t');
  ascii::AppendHex(out, sum, 8);
}

struct Record {
  char tag = 0;
  std::vector<std::string_view> fields;  // still escaped
  uint64_t end = 0;                      // the record's id
};

// Seal writes lower case only: a capital is damage, even where the value
// it spells would match.
inline bool ParseHex8(std::string_view s, uint32_t* value) {
  if (s.size() != 8 || s.find_first_of("ABCDEF") != std::string_view::npos) return false;
  return ascii::ParseWhole(s, value, 16);
}

// Calls on_record(const Record&) for each intact record of `bytes`, which
// start at file offset `base`. Returns the offset up to which everything
// has been seen for good: a damaged record at the very end may be one that
// another process is still writing, so it is not consumed.
template <typename F>
uint64_t Parse(std::string_view bytes, uint64_t base, F&& on_record) {
  size_t pos = bytes.find('\n');
  if (pos == std::string_view::npos) return base;
  Record record;
  while (pos != std::string_view::npos) {
    size_t next = bytes.find('\n', pos + 1);
    size_t stop = next == std::string_view::npos ? bytes.size() : next;
    std::string_view line = bytes.substr(pos + 1, stop - pos - 1);
    uint32_t sum = 0;
    bool intact = line.size() >= 10 && line[line.size() - 9] == '\t' &&
                  ParseHex8(line.substr(line.size() - 8), &sum) &&
                  text::Checksum(line.substr(0, line.size() - 9)) == sum;
    if (intact) {
      std::string_view body = line.substr(0, line.size() - 9);
      record.tag = body[0];
      record.fields.clear();
      size_t field = body.size() > 1 && body[1] == '\t' ? 2 : body.size();
      while (field <= body.size() && body.size() > 1) {
        size_t tab = body.find('\t', field);
        if (tab == std::string_view::npos) tab = body.size();
        record.fields.push_back(body.substr(field, tab - field));
        field = tab + 1;
      }
      record.end = base + stop;
      on_record(static_cast<const Record&>(record));
    } else if (next == std::string_view::npos) {
      return base + pos;
    }
    pos = next;
  }
  return base + bytes.size();
}

// No number in the log has more than 19 digits, leading zeros included:
// a longer run is damage, whatever its value.
constexpr size_t kMaxDigits = 19;

inline bool ParseNumber(std::string_view s, uint64_t* value) {
  return s.size() <= kMaxDigits && ascii::ParseWhole(s, value);
}

inline bool ParseInt32(std::string_view s, int32_t* value) {
  const size_t sign = !s.empty() && s[0] == '-' ? 1 : 0;
  return s.size() - sign <= kMaxDigits && ascii::ParseWhole(s, value);
}

}  // namespace quenlow::standin::logfmt
