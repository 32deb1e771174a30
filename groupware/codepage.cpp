#include "groupware/codepage.h"

#include <array>

#include "groupware/system.h"

// A build without SSE2 (32-bit Windows) widens and narrows with the plain
// loops alone; they also finish every string here, so the tests run them.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenlow::gw {
namespace {

// 0x80..0x9F of Windows-1252; the five holes map to the C1 controls of the
// same value, as the system's own table does, so every byte round-trips.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char ToCp1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::u16string Cp1252ToWide(std::string_view bytes) {
  std::u16string out;
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    out[i] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t{b};
  }
  return out;
}

std::string WideToCp1252(std::u16string_view text) {
  std::string out(text.size(), '\0');
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A surrogate pair is one character the code page cannot hold.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      out[n++] = '?';
      continue;
    }
    out[n++] = ToCp1252(c);
  }
  out.resize(n);
  return out;
}

void AnsiToWide(std::string_view bytes, std::u16string* out) {
  // Plain ASCII needs no code page, and most contact data is ASCII: widen
  // it in place, without a temporary, sixteen bytes at a time where the
  // machine can.
  out->resize(bytes.size());
  char16_t* w = out->data();
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    if (_mm_movemask_epi8(x) != 0) break;  // a byte of 0x80 or more
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_unpacklo_epi8(x, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i + 8), _mm_unpackhi_epi8(x, zero));
  }
  // Most values are shorter than sixteen bytes.
  if (i + 8 <= n) {
    __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
    if (_mm_movemask_epi8(x) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_unpacklo_epi8(x, zero));
      i += 8;
    }
  }
#endif
  for (; i < n; ++i) {
    if (b[i] >= 0x80) {
      sys::AnsiToWide(bytes, out);
      return;
    }
    w[i] = b[i];
  }
}

void WideToAnsi(std::u16string_view text, std::string* out) {
  out->resize(text.size());
  char* a = out->data();
  const size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(x, high), zero)) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a + i), _mm_packus_epi16(x, x));
  }
#endif
  for (; i < n; ++i) {
    char16_t c = text[i];
    if (c >= 0x80) {
      sys::WideToAnsi(text, out);
      return;
    }
    a[i] = static_cast<char>(c);
  }
}

std::u16string AnsiToWide(std::string_view bytes) {
  std::u16string out;
  AnsiToWide(bytes, &out);
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  WideToAnsi(text, &out);
  return out;
}

}  // namespace quenlow::gw
