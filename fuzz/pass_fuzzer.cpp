// The line-break pass against its reference, whatever the chunking.
#include <algorithm>
#include <cstdlib>

#include "conversion/line_breaks.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quenlow;
  // The first bytes script the read sizes; the rest is the export.
  size_t script = size ? std::min<size_t>(data[0] % 8, size - 1) : 0;
  std::vector<uint8_t> chunks(data + (size ? 1 : 0), data + (size ? 1 + script : 0));
  std::string in(reinterpret_cast<const char*>(data) + (size ? 1 + script : 0),
                 size ? size - 1 - script : 0);
  fuzz::ChunkedSource source(in, chunks);
  fuzz::StringSink sink;
  RemoveEmbeddedLineBreaks(source, sink);
  if (sink.data != fuzz::ReferencePass(in)) std::abort();
  return 0;
}
