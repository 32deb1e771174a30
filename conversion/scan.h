// Finding a few special bytes many at a time. Exports are mostly plain
// text between quotes, commas and line ends, and a test per byte costs
// more than the copying itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// How many double quotes [p, end) holds.
inline size_t CountQuotes(const char* p, const char* end) {
  size_t count = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  while (end - p >= 16 * 255) {
    // Up to 255 rounds of byte counters, then one horizontal sum.
    __m128i sums = _mm_setzero_si128();
    for (int i = 0; i < 255; ++i, p += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(x, quote));
    }
    __m128i wide = _mm_sad_epu8(sums, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(wide)) +
             static_cast<size_t>(_mm_extract_epi16(wide, 4));
  }
  if (end - p >= 16) {
    __m128i sums = _mm_setzero_si128();
    for (; end - p >= 16; p += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(x, quote));
    }
    __m128i wide = _mm_sad_epu8(sums, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(wide)) +
             static_cast<size_t>(_mm_extract_epi16(wide, 4));
  }
#endif
  for (; end - p >= 8; p += 8) count += static_cast<size_t>(std::popcount(Match(Load(p), '"')));
  for (; p != end; ++p) count += *p == '"';
  return count;
}

// The first byte c in [p, end), or end. Most values are shorter than 16
// bytes, so one vector compare usually settles it.
inline const char* Find(const char* p, const char* end, unsigned char c) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(static_cast<char>(c));
  for (; end - p >= 16; p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (int m = _mm_movemask_epi8(_mm_cmpeq_epi8(x, want))) {
      return p + std::countr_zero(static_cast<unsigned>(m));
    }
  }
#endif
  for (; end - p >= 8; p += 8) {
    if (uint64_t m = Match(Load(p), c)) return p + std::countr_zero(m) / 8;
  }
  while (p != end && static_cast<unsigned char>(*p) != c) ++p;
  return p;
}

}  // namespace quenlow::scan
