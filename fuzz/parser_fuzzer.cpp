// The parser on any line: it must agree with the simple reference and not
// touch fields outside 2..38, and a line written from values with the
// usual quoting must give them back.
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/contact.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlow;
  std::string line(reinterpret_cast<const char*>(data), size);
  fieldtyp r;
  GetFields(line, r);
  std::vector<std::string> columns = fuzz::ReferenceColumns(line);
  for (int k = kFirstColumn; k <= kLastColumn; ++k) {
    const std::string want = static_cast<size_t>(k) <= columns.size() ? columns[k - 1] : "";
    if (r[k] != want) std::abort();
  }
  for (int k : {0, 1}) {
    if (!r[k].empty()) std::abort();
  }
  for (int k = kLastColumn + 1; k < kFieldCount; ++k) {
    if (!r[k].empty()) std::abort();
  }
  // Round trip: split the input at 0x01 bytes into values, write them as
  // one fully quoted line, parse it back.
  std::vector<std::string> values(1);
  for (char c : line) {
    if (c == '\x01') {
      values.emplace_back();
    } else {
      values.back() += c;
    }
  }
  std::string csv;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) csv += ',';
    csv += '"';
    for (char c : values[i]) {
      if (c == '"') csv += '"';
      csv += c;
    }
    csv += '"';
  }
  fieldtyp back;
  GetFields(csv, back);
  for (int k = kFirstColumn; k <= kLastColumn; ++k) {
    const std::string want = static_cast<size_t>(k) <= values.size() ? values[k - 1] : "";
    if (back[k] != want) std::abort();
  }
  return 0;
}
