#include "platform/codepage.h"

#include <array>

#include "common/utf.h"
#include "platform/system.h"

// A build without SSE2 (32-bit Windows) widens and narrows with the plain
// loops alone; they also finish every string here, so the tests run them.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quenlow {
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

void Cp1252ToWide(std::string_view bytes, std::u16string* out) {
  out->resize(bytes.size());
  char16_t* w = out->data();
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    w[i] = (b >= 0x80 && b < 0xA0) ? kHigh[b - 0x80] : char16_t{b};
  }
}

std::u16string Cp1252ToWide(std::string_view bytes) {
  std::u16string out;
  Cp1252ToWide(bytes, &out);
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

namespace {

// Widens the ASCII start of `bytes` into *out (sized to bytes.size()) and
// returns how many bytes that was. Plain ASCII means the same in every
// encoding here, and most contact data is ASCII: widen it in place, without
// a temporary, sixteen bytes at a time where the machine can.
size_t WidenAscii(std::string_view bytes, std::u16string* out) {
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
    if (b[i] >= 0x80) return i;
    w[i] = b[i];
  }
  return n;
}

}  // namespace

void AnsiToWide(std::string_view bytes, std::u16string* out) {
  if (WidenAscii(bytes, out) != bytes.size()) sys::AnsiToWide(bytes, out);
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

void ToWide(StringEncoding encoding, std::string_view bytes, std::u16string* out) {
  if (encoding == StringEncoding::kAnsi) return AnsiToWide(bytes, out);
  if (WidenAscii(bytes, out) != bytes.size()) utf::ToUtf16(bytes, out);
}

namespace {

// How much of `bytes` to convert next when a long text is converted a
// piece at a time. A piece ends where no character can be cut in two:
// anywhere in a code page of one byte a character; in UTF-8 before a byte
// that is no continuation byte, or after three of them, which no sequence
// passes. A code page of two-byte characters is converted whole.
size_t NextPiece(StringEncoding encoding, std::string_view bytes) {
  constexpr size_t kPiece = 1 << 14;
  if (bytes.size() <= kPiece) return bytes.size();
  if (encoding == StringEncoding::kAnsi) return sys::AnsiIsSingleByte() ? kPiece : bytes.size();
  auto continues = [&](size_t i) { return (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80; };
  size_t n = kPiece;
  for (size_t back = 0; back < 3 && continues(n); ++back) --n;
  return continues(n) ? kPiece : n;
}

}  // namespace

void AppendUtf8(StringEncoding encoding, std::string_view bytes, std::string* out) {
  std::u16string piece;
  while (!bytes.empty()) {
    const size_t n = NextPiece(encoding, bytes);
    ToWide(encoding, bytes.substr(0, n), &piece);
    utf::AppendUtf8(*out, piece);
    bytes.remove_prefix(n);
  }
}

namespace {

// Whether a character of two bytes could be cut where pieces meet: such a
// text is converted whole.
bool CutsCharacters(const TextPieces& text) {
  return text.encoding() == StringEncoding::kAnsi && !sys::AnsiIsSingleByte() &&
         text.pieces().size() > 1;
}

}  // namespace

bool ForEachWidePiece(const TextPieces& text,
                      const std::function<bool(std::u16string_view)>& take) {
  const StringEncoding encoding = text.encoding();
  std::u16string piece;
  if (CutsCharacters(text)) {
    std::string whole;
    text.Join(&whole);
    ToWide(encoding, whole, &piece);
    return take(piece);
  }
  for (std::string_view bytes : text.pieces()) {
    while (!bytes.empty()) {
      const size_t n = NextPiece(encoding, bytes);
      ToWide(encoding, bytes.substr(0, n), &piece);
      if (!take(piece)) return false;
      bytes.remove_prefix(n);
    }
  }
  return true;
}

bool ForEachUtf8Piece(const TextPieces& text,
                      const std::function<bool(std::string_view)>& take) {
  std::string utf8;
  return ForEachWidePiece(text, [&](std::u16string_view piece) {
    utf8.clear();
    utf::AppendUtf8(utf8, piece);
    return take(utf8);
  });
}

void ToWide(const TextPieces& text, std::u16string* out) {
  // Most texts are one short value: converted straight into *out.
  if (text.pieces().size() == 1) return ToWide(text.encoding(), text.pieces()[0], out);
  out->clear();
  // A one-byte code page and UTF-8 both give at most one unit per byte.
  out->reserve(text.size());
  ForEachWidePiece(text, [&](std::u16string_view piece) {
    *out += piece;
    return true;
  });
}

bool ConvertsTo(const TextPieces& text, std::u16string_view wide) {
  const bool same_start = ForEachWidePiece(text, [&](std::u16string_view piece) {
    if (wide.substr(0, piece.size()) != piece) return false;
    wide.remove_prefix(piece.size());
    return true;
  });
  return same_start && wide.empty();
}

void FromWide(StringEncoding encoding, std::u16string_view text, std::string* out) {
  if (encoding == StringEncoding::kAnsi) return WideToAnsi(text, out);
  out->clear();
  utf::AppendUtf8(*out, text);
}

std::u16string ToWide(StringEncoding encoding, std::string_view bytes) {
  std::u16string out;
  ToWide(encoding, bytes, &out);
  return out;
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

}  // namespace quenlow
