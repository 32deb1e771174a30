// Text as the stand-in keeps it: a checksum per log record, and member
// names as automation matches them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/ascii.h"

namespace quenlow::standin::text {

// Tells a record as written from a damaged one. It runs over every byte
// written, so it takes eight bytes (little-endian) per step: a
// multiply-xorshift mix, folded to 32 bits at the end.
inline uint32_t Checksum(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = kMul ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  auto mix = [&](uint64_t w) {
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  };
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    mix(w);
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    mix(w);
  }
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// ASCII-case-insensitive comparison with a lower-case literal, the way
// automation servers resolve member names.
inline bool NameIs(std::u16string_view name, std::string_view lower) {
  return ascii::EqualIgnoringCase(name, lower);
}

}  // namespace quenlow::standin::text
