// ASCII rules that text of any width shares: the case fold automation
// names are matched by, hexadecimal digits, and numbers read from text.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace quenlow::ascii {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Only A to Z fold: that is how automation servers match member names, and
// a fold that followed the user's locale would make "ITEM" and "item"
// differ on a Turkish system.
template <typename C>
constexpr char32_t Lower(C c) {
  // Widened through the unsigned type of its own size, so that a char
  // above 0x7F never matches a wide unit it happens to equal as signed.
  using Unsigned = std::make_unsigned_t<C>;
  const char32_t u = static_cast<Unsigned>(c);
  return u >= U'A' && u <= U'Z' ? u + (U'a' - U'A') : u;
}

template <typename A, typename B>
constexpr bool EqualIgnoringCase(std::basic_string_view<A> a, std::basic_string_view<B> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// `digits` lower-case hex digits of `value`, most significant first.
inline void AppendHex(std::string& out, uint32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

// The whole of `s` as a number in `base`: digits alone, with a '-' first
// only for a signed T. No '+', blank or prefix is taken, and a value T
// cannot hold is refused rather than cut.
template <typename T>
bool ParseWhole(std::string_view s, T* value, int base = 10) {
  T v{};
  const char* end = s.data() + s.size();
  const auto [stop, error] = std::from_chars(s.data(), end, v, base);
  if (error != std::errc() || stop != end) return false;
  *value = v;
  return true;
}

}  // namespace quenlow::ascii
