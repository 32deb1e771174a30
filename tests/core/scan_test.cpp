// The scanning code: the SSE2 and the portable code find the same bytes,
// and a build runs the code its processor allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/scan.h"

namespace quenlow::scan {
namespace {

using FindFn = const char* (*)(const char*, const char*, unsigned char);

#if QUENLOW_SCAN_HAS_SSE2
// The SSE2 code is built on every x86, but may run only where the
// processor has it.
bool ProcessorHasSse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}
#endif

struct NamedFind {
  const char* name;
  FindFn find;
};

// Every Find this build has, the one the loops call included.
std::vector<NamedFind> FindKernels() {
  std::vector<NamedFind> kernels = {{"portable", portable::Find}, {"in use", Find}};
#if QUENLOW_SCAN_HAS_SSE2
  if (ProcessorHasSse2()) kernels.push_back({"sse2", sse2::Find});
#endif
  return kernels;
}

// Filler that differs from the wanted byte in the high bit alone, or in the
// low bits alone, so a compare that ignores either finds it.
TEST(Scan, FindStopsAtTheFirstWantedByteOrTheEnd) {
  const unsigned char wanted[] = {'"', ',', 0xFF, 0x00};
  for (const NamedFind& k : FindKernels()) {
    for (unsigned char c : wanted) {
      const char fill[] = {static_cast<char>(c ^ 0x80), static_cast<char>(c ^ 0x01),
                           static_cast<char>(c ^ 0x7F)};
      for (size_t n = 0; n <= 40; ++n) {
        for (size_t at = 0; at <= n; ++at) {  // at == n: not in range
          // Wanted bytes past the end too, which must not be seen; the one
          // just past it is filler, or a look past the end would still
          // give the right answer.
          std::string buf(n + 17, static_cast<char>(c));
          for (size_t i = 0; i <= n; ++i) buf[i] = fill[i % 3];
          if (at < n) buf[at] = static_cast<char>(c);
          if (at + 1 < n) buf[at + 1] = static_cast<char>(c);  // only the first counts
          const char* got = k.find(buf.data(), buf.data() + n, c);
          ASSERT_EQ(got - buf.data(), static_cast<ptrdiff_t>(at))
              << k.name << ": byte " << int{c} << ", length " << n;
        }
      }
    }
  }
}

#if QUENLOW_SCAN_HAS_SSE2
// Chunks of the bytes that matter and their near misses, in many orders;
// the portable loop states the masks byte by byte.
TEST(Scan, Sse2ClassifyGivesThePortableMasks) {
  if (!ProcessorHasSse2()) GTEST_SKIP() << "no SSE2 on this processor";
  const unsigned char alphabet[] = {'"', ',', '\r', '\n', 'a', 0x00, 0x80, 0xA2, 0xFF, 0x7F};
  const unsigned char asked[][2] = {{'\r', '\n'}, {',', ','}, {0xFF, 0x80}, {0x00, 'a'}};
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  for (int round = 0; round < 2000; ++round) {
    char chunk[64];
    // Some chunks are mostly one byte, so runs and full masks occur too.
    unsigned char common = alphabet[next() % std::size(alphabet)];
    for (char& b : chunk) {
      b = static_cast<char>(next() % 4 == 0 ? alphabet[next() % std::size(alphabet)] : common);
    }
    for (const auto& xy : asked) {
      Masks want = portable::Classify(chunk, xy[0], xy[1]);
      Masks got = sse2::Classify(chunk, xy[0], xy[1]);
      Masks used = Classify(chunk, xy[0], xy[1]);
      ASSERT_EQ(got.quotes, want.quotes) << "round " << round;
      ASSERT_EQ(got.others, want.others) << "round " << round << ", x " << int{xy[0]};
      ASSERT_EQ(used.quotes, want.quotes) << "round " << round;
      ASSERT_EQ(used.others, want.others) << "round " << round;
    }
    for (const ExportMasks& got : {sse2::ClassifyExport(chunk), ClassifyExport(chunk)}) {
      const ExportMasks want = portable::ClassifyExport(chunk);
      ASSERT_EQ(got.quotes, want.quotes) << "round " << round;
      ASSERT_EQ(got.breaks, want.breaks) << "round " << round;
      ASSERT_EQ(got.cr, want.cr) << "round " << round;
      ASSERT_EQ(got.commas, want.commas) << "round " << round;
      ASSERT_EQ(got.high, want.high) << "round " << round;
    }
  }
}
#endif

// The kernels that take a block many chunks at a time, each against the
// portable masks of every chunk: groups of every length, starting anywhere
// in memory (the loads are unaligned), and the bytes just past a group
// never seen.
TEST(Scan, EveryChunkKernelGivesThePortableMasks) {
  ChunkKernel kernels[8];
  const size_t count = ChunkKernels(kernels, std::size(kernels));
  ASSERT_GE(count, 1u);
  bool in_use_listed = false;
  for (size_t k = 0; k < count; ++k) {
    in_use_listed |= std::string(kernels[k].name) == ChunkScanPath();
  }
  EXPECT_TRUE(in_use_listed) << ChunkScanPath();
  const unsigned char alphabet[] = {'"', ',', '\r', '\n', 'a', 0x00, 0x80, 0xA2, 0xFF, 0x7F,
                                    '"' ^ 0x80, '\r' ^ 0x80, ',' ^ 0x80, ' '};
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  std::vector<char> bytes(64 * kChunkGroup + 64 + 7);
  std::vector<ExportMasks> want(kChunkGroup + 1), got(kChunkGroup + 1);
  for (int round = 0; round < 300; ++round) {
    const unsigned char common = alphabet[next() % std::size(alphabet)];
    for (char& b : bytes) {
      b = static_cast<char>(next() % 3 == 0 ? alphabet[next() % std::size(alphabet)] : common);
    }
    const size_t chunks = 1 + round % kChunkGroup;
    const char* from = bytes.data() + round % 7;
    for (size_t i = 0; i < chunks; ++i) want[i] = portable::ClassifyExport(from + 64 * i);
    for (size_t k = 0; k <= count; ++k) {  // count: the one the loops call
      const ExportMasks untouched{1, 2, 3, 4, 5};
      std::fill(got.begin(), got.end(), untouched);
      (k == count ? ClassifyExportChunks : kernels[k].classify)(from, chunks, got.data());
      const char* name = k == count ? "in use" : kernels[k].name;
      for (size_t i = 0; i < chunks; ++i) {
        ASSERT_EQ(got[i].quotes, want[i].quotes) << name << ", round " << round << ", chunk " << i;
        ASSERT_EQ(got[i].breaks, want[i].breaks) << name << ", round " << round << ", chunk " << i;
        ASSERT_EQ(got[i].cr, want[i].cr) << name << ", round " << round << ", chunk " << i;
        ASSERT_EQ(got[i].commas, want[i].commas) << name << ", round " << round << ", chunk " << i;
        ASSERT_EQ(got[i].high, want[i].high) << name << ", round " << round << ", chunk " << i;
      }
      ASSERT_EQ(got[chunks].quotes, untouched.quotes) << name << " wrote past the group";
    }
  }
}

// Every x86 processor these tests run on has SSE2 (qemu's 32-bit one
// included), so there a build that may use it must; a run on a processor
// without it says so in QUENLOW_TEST_SCAN_PATH.
TEST(Scan, PathIsTheFastestTheBuildAndProcessorAllow) {
#if defined(QUENLOW_SCALAR_SCAN) || !QUENLOW_SCAN_HAS_SSE2
  std::string expected = "scalar";
#else
  const char* told = std::getenv("QUENLOW_TEST_SCAN_PATH");
  std::string expected = told && *told ? told : "sse2";
#endif
  EXPECT_EQ(ScanPath(), expected);
}

}  // namespace
}  // namespace quenlow::scan
