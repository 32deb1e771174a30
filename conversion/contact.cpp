#include "conversion/contact.h"

#include "conversion/scan.h"

namespace quenlow {

namespace {

void Put(std::string* value, const char* from, const char* to) {
  if (value) value->append(from, static_cast<size_t>(to - from));
}

}  // namespace

void GetFields(std::string_view line, fieldtyp& record) {
  const char* p = line.data();
  const char* end = p + line.size();
  for (int column = 1; column <= kLastColumn; ++column) {
    // Column 1 and the columns past 38 are read only to find their ends.
    std::string* value = column >= kFirstColumn ? &record[column] : nullptr;
    if (p != end && *p == '"') {
      ++p;
      for (;;) {
        const char* q = scan::Find(p, end, '"');
        if (q == end) {  // unterminated: the value runs to the end
          Put(value, p, end);
          p = end;
          break;
        }
        Put(value, p, q);
        p = q + 1;
        if (p == end || *p == ',') break;  // the closing quote
        // A doubled quote stands for one; a stray one is kept as it is.
        if (value) value->push_back('"');
        if (*p == '"') ++p;
      }
    } else {
      const char* stop = scan::Find(p, end, ',');
      Put(value, p, stop);
      p = stop;
    }
    if (p == end) return;
    ++p;  // the comma
  }
}

std::string DisplayName(const fieldtyp& r) {
  std::string name;
  name.reserve(r[4].size() + r[2].size() + r[37].size() + r[3].size() + r[38].size() + 4);
  name += r[4];
  name += ' ';
  name += r[2];
  name += ' ';
  if (!r[37].empty()) {
    name += r[37];
    name += ' ';
  }
  name += r[3];
  if (!r[38].empty()) {
    name += ' ';
    name += r[38];
  }
  return name;
}

std::string PhoneNumber(const fieldtyp& r) {
  if (r[13].empty()) return r[12];
  return r[12] + " x" + r[13];
}

}  // namespace quenlow
