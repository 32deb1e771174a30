// fccp-parse: the same read and split as `quenlow-bench parse`, done by
// fast-cpp-csv-parser, so scripts/bench.sh can set the two side by side on
// one cleaned copy. It reads every line, the header too, into its 40
// columns under the same quote rule (a value in double quotes, a doubled
// quote inside it) and sums the same columns' lengths, so neither program
// can skip work the other does.
//
//   fccp-parse PATH
#include <libfccp/csv.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

using Reader = io::CSVReader<40, io::trim_chars<>, io::double_quote_escape<',', '"'>,
                             io::throw_on_overflow, io::no_comment>;

// Columns 2 to 38, counted from one: the ones `quenlow-bench parse` sums.
constexpr int kFirstSummed = 1;
constexpr int kLastSummed = 37;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fccp-parse PATH\n");
    return 64;
  }
  const auto start = std::chrono::steady_clock::now();
  unsigned long long lines = 0;
  unsigned long long field_bytes = 0;
  try {
    Reader in(argv[1]);
    // The header is read as a row like any other, as the other program
    // reads it, and the columns are taken in file order.
    char* f[40];
    while (in.read_row(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
                       f[11], f[12], f[13], f[14], f[15], f[16], f[17], f[18], f[19], f[20],
                       f[21], f[22], f[23], f[24], f[25], f[26], f[27], f[28], f[29], f[30],
                       f[31], f[32], f[33], f[34], f[35], f[36], f[37], f[38], f[39])) {
      ++lines;
      for (int k = kFirstSummed; k <= kLastSummed; ++k) field_bytes += std::strlen(f[k]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fccp-parse: %s\n", e.what());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fccp lines=%llu field_bytes=%llu seconds=%.6f\n", lines, field_bytes, seconds);
  return 0;
}
