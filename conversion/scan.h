// Finding a few special bytes many at a time. Exports are mostly plain
// text between quotes, commas and line ends, and a test per byte costs
// more than the copying itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Where the compiler may assume SSE2 (x86_64), the SSE2 code is inlined and
// nothing is chosen. Where it may not (32-bit x86, the Windows release among
// them), both codes are built, the SSE2 one for that instruction set alone,
// and one is picked once, as the program starts, by what the processor has:
// a processor without SSE2 must never meet an SSE2 instruction.
// QUENLOW_SCALAR_SCAN builds the portable code alone on any machine, so that
// the tests cover what such a processor runs. QUENLOW_SCAN_DISPATCH makes
// a build that assumes SSE2 choose all the same, to measure what choosing
// costs.
#if defined(QUENLOW_SCALAR_SCAN)
#define QUENLOW_SCAN_HAS_SSE2 0
#define QUENLOW_SCAN_CHOOSES 0
#elif defined(__SSE2__) && !defined(QUENLOW_SCAN_DISPATCH)
#define QUENLOW_SCAN_HAS_SSE2 1
#define QUENLOW_SCAN_CHOOSES 0
#elif (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define QUENLOW_SCAN_HAS_SSE2 1
#define QUENLOW_SCAN_CHOOSES 1
#else
#define QUENLOW_SCAN_HAS_SSE2 0
#define QUENLOW_SCAN_CHOOSES 0
#endif

#if QUENLOW_SCAN_HAS_SSE2
#include <emmintrin.h>
#endif
#if QUENLOW_SCAN_CHOOSES
#define QUENLOW_SSE2_CODE __attribute__((target("sse2")))
#else
#define QUENLOW_SSE2_CODE
#endif

namespace quenlow::scan {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

inline uint64_t Load(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// The high bit of every byte of x that equals b, and only of those.
inline uint64_t Match(uint64_t x, unsigned char b) {
  uint64_t y = x ^ (kOnes * b);
  return ~(((y & kLow7) + kLow7) | y | kLow7);
}

// The first CR or LF in [p, end), or end. Lines run to hundreds of bytes,
// so the library's vectorised memchr, once for each, beats any loop here.
inline const char* FindBreak(const char* p, const char* end) {
  size_t n = static_cast<size_t>(end - p);
  auto* lf = static_cast<const char*>(std::memchr(p, '\n', n));
  if (lf != nullptr) n = static_cast<size_t>(lf - p);
  auto* cr = static_cast<const char*>(std::memchr(p, '\r', n));
  return cr ? cr : lf ? lf : end;
}

// Bit i of each mask stands for byte i of a 64-byte chunk.
struct Masks {
  uint64_t quotes;  // double quotes
  uint64_t others;  // the bytes asked for besides
};

// The bytes the pass and the export's survey tell apart, 64 at a time.
struct ExportMasks {
  uint64_t quotes;
  uint64_t breaks;  // CR and LF
  uint64_t cr;      // CR alone: which of the breaks end a physical line
  uint64_t commas;
  uint64_t high;    // bytes of 0x80 and above: no ASCII
};

namespace portable {

// Which of the 64 bytes at p are double quotes, and which are x or y.
inline Masks Classify(const char* p, unsigned char x, unsigned char y) {
  Masks m{0, 0};
  for (int i = 0; i < 64; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    m.quotes |= static_cast<uint64_t>(c == '"') << i;
    m.others |= static_cast<uint64_t>(c == x || c == y) << i;
  }
  return m;
}

inline ExportMasks ClassifyExport(const char* p) {
  ExportMasks m{0, 0, 0, 0, 0};
  for (int i = 0; i < 64; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    m.quotes |= static_cast<uint64_t>(c == '"') << i;
    m.breaks |= static_cast<uint64_t>(c == '\r' || c == '\n') << i;
    m.cr |= static_cast<uint64_t>(c == '\r') << i;
    m.commas |= static_cast<uint64_t>(c == ',') << i;
    m.high |= static_cast<uint64_t>(c >> 7) << i;
  }
  return m;
}

// The first byte c in [p, end), or end, eight bytes at a time.
inline const char* Find(const char* p, const char* end, unsigned char c) {
  for (; end - p >= 8; p += 8) {
    if (uint64_t m = Match(Load(p), c)) return p + std::countr_zero(m) / 8;
  }
  while (p != end && static_cast<unsigned char>(*p) != c) ++p;
  return p;
}

}  // namespace portable

#if QUENLOW_SCAN_HAS_SSE2
namespace sse2 {

// A lambda would not inherit the instruction set of the function around it.
QUENLOW_SSE2_CODE inline uint64_t Bits(__m128i eq) {
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq)));
}

QUENLOW_SSE2_CODE inline Masks Classify(const char* p, unsigned char x, unsigned char y) {
  Masks m{0, 0};
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i want_x = _mm_set1_epi8(static_cast<char>(x));
  const __m128i want_y = _mm_set1_epi8(static_cast<char>(y));
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    m.quotes |= Bits(_mm_cmpeq_epi8(v, quote)) << (16 * k);
    m.others |= Bits(_mm_or_si128(_mm_cmpeq_epi8(v, want_x), _mm_cmpeq_epi8(v, want_y)))
                << (16 * k);
  }
  return m;
}

QUENLOW_SSE2_CODE inline ExportMasks ClassifyExport(const char* p) {
  ExportMasks m{0, 0, 0, 0, 0};
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i comma = _mm_set1_epi8(',');
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i is_cr = _mm_cmpeq_epi8(v, cr);
    m.quotes |= Bits(_mm_cmpeq_epi8(v, quote)) << (16 * k);
    m.breaks |= Bits(_mm_or_si128(is_cr, _mm_cmpeq_epi8(v, lf))) << (16 * k);
    m.cr |= Bits(is_cr) << (16 * k);
    m.commas |= Bits(_mm_cmpeq_epi8(v, comma)) << (16 * k);
    m.high |= Bits(v) << (16 * k);
  }
  return m;
}

// Most values are shorter than 16 bytes, so one vector compare usually
// settles it.
QUENLOW_SSE2_CODE inline const char* Find(const char* p, const char* end, unsigned char c) {
  const __m128i want = _mm_set1_epi8(static_cast<char>(c));
  for (; end - p >= 16; p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (int m = _mm_movemask_epi8(_mm_cmpeq_epi8(x, want))) {
      return p + std::countr_zero(static_cast<unsigned>(m));
    }
  }
  return portable::Find(p, end, c);
}

}  // namespace sse2
#endif

#if QUENLOW_SCAN_CHOOSES
// Set once while the program starts, before any export is read; until then
// (another file's static initialiser) they hold the portable code.
namespace chosen {
extern Masks (*classify)(const char* p, unsigned char x, unsigned char y);
extern const char* (*find)(const char* p, const char* end, unsigned char c);
extern ExportMasks (*classify_export)(const char* p);
}  // namespace chosen

inline ExportMasks ClassifyExport(const char* p) { return chosen::classify_export(p); }

// Which of the 64 bytes at p are double quotes, and which are x or y.
inline Masks Classify(const char* p, unsigned char x, unsigned char y) {
  return chosen::classify(p, x, y);
}
// The first byte c in [p, end), or end.
inline const char* Find(const char* p, const char* end, unsigned char c) {
  return chosen::find(p, end, c);
}
#elif QUENLOW_SCAN_HAS_SSE2
using sse2::Classify;
using sse2::ClassifyExport;
using sse2::Find;
#else
using portable::Classify;
using portable::ClassifyExport;
using portable::Find;
#endif

// "sse2" or "scalar": the code Classify and Find run, in this build on this
// processor.
const char* ScanPath();

// The loops over a whole block (the pass, the survey) ask for the masks of
// many chunks at once: a call for a group of them lets the widest compares
// the processor has do the work (AVX-512 and AVX2, chosen as the program
// starts, where the build is for x86), at the cost of one call a group
// rather than one a chunk. The masks of `chunks` whole 64-byte chunks
// from p, at most kChunkGroup of them, go to out[0..chunks).
inline constexpr size_t kChunkGroup = 64;
void ClassifyExportChunks(const char* p, size_t chunks, ExportMasks* out);
// "avx512", "avx2", "sse2" or "scalar": the code ClassifyExportChunks runs.
const char* ChunkScanPath();

// Each kernel this build holds that this processor can run, the portable
// one first and the one in use among them: for the tests, which hold each
// to the portable masks.
struct ChunkKernel {
  const char* name;
  void (*classify)(const char* p, size_t chunks, ExportMasks* out);
};
size_t ChunkKernels(ChunkKernel* out, size_t room);

// The same for the n < 64 bytes at p; the bits past them are clear.
inline Masks ClassifyTail(const char* p, size_t n, unsigned char x, unsigned char y) {
  char chunk[64] = {};
  std::memcpy(chunk, p, n);
  Masks m = Classify(chunk, x, y);
  uint64_t keep = n == 0 ? 0 : ~uint64_t{0} >> (64 - n);
  return {m.quotes & keep, m.others & keep};
}

inline ExportMasks ClassifyExportTail(const char* p, size_t n) {
  char chunk[64] = {};
  std::memcpy(chunk, p, n);
  return ClassifyExport(chunk);
}

// Bit i is set when bits 0..i of x hold an odd number of ones. Of a quote
// mask that is the opening quotes and the bytes they enclose.
inline uint64_t PrefixXor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// All ones when the top bit of x is set, else zero.
inline uint64_t SpreadTopBit(uint64_t x) { return uint64_t{0} - (x >> 63); }

}  // namespace quenlow::scan
