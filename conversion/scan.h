// Finding a few special bytes eight at a time. Exports are mostly plain
// text between quotes, commas and line ends, and a test per byte costs
// more than the copying itself.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace quenlow::scan {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHigh = 0x8080808080808080ull;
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

inline uint64_t Breaks(uint64_t x) { return Match(x, '\r') | Match(x, '\n'); }

// The first CR or LF in [p, end), or end.
inline const char* FindBreak(const char* p, const char* end) {
  for (; end - p >= 8; p += 8) {
    if (uint64_t m = Breaks(Load(p))) return p + std::countr_zero(m) / 8;
  }
  while (p != end && *p != '\r' && *p != '\n') ++p;
  return p;
}

// The first byte c in [p, end), or end.
inline const char* Find(const char* p, const char* end, unsigned char c) {
  for (; end - p >= 8; p += 8) {
    if (uint64_t m = Match(Load(p), c)) return p + std::countr_zero(m) / 8;
  }
  while (p != end && static_cast<unsigned char>(*p) != c) ++p;
  return p;
}

}  // namespace quenlow::scan
