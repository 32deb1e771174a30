// The line reader against its reference, whatever the chunking and the
// size of its own buffer.
#include <algorithm>
#include <cstdlib>

#include "conversion/line_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlow;
  if (size < 2) return 0;
  size_t buffer = data[0] % 9 + 1;
  size_t script = std::min<size_t>(data[1] % 8, size - 2);
  std::vector<uint8_t> chunks(data + 2, data + 2 + script);
  std::string in(reinterpret_cast<const char*>(data) + 2 + script, size - 2 - script);
  fuzz::ChunkedSource source(in, chunks);
  LineReader reader(source, buffer);
  std::vector<std::string> lines;
  std::string line;
  while (!reader.AtEnd()) {
    reader.ReadLine(&line);
    lines.push_back(line);
  }
  if (lines != fuzz::ReferenceLines(in)) std::abort();
  return 0;
}
