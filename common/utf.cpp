#include "common/utf.h"

#include <cstdint>

namespace quenlow::utf {
namespace {

// The second byte's range depends on the lead (Unicode's table of
// well-formed sequences): the narrow ranges after E0, ED, F0 and F4 are
// what rules out overlong forms, surrogates and values past 0x10FFFF.
struct Lead {
  uint8_t length;  // 0: the byte cannot start a sequence
  uint8_t low, high;
};

constexpr Lead LeadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

template <typename Unit>
size_t Decode(Unit* out, std::string_view s) {
  static_assert(sizeof(Unit) == 2);
  Unit* p = out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      *p++ = static_cast<Unit>(b);
      ++i;
      continue;
    }
    const char32_t c = NextFromUtf8(s, &i);
    if (c >= 0x10000) {
      *p++ = static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      *p++ = static_cast<Unit>(0xDC00 + (c & 0x3FF));
    } else {
      *p++ = static_cast<Unit>(c);
    }
  }
  return static_cast<size_t>(p - out);
}

// Writes the scalar value `c` as UTF-8 at `p`; returns the end.
inline char* Put(char* p, char32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
    return p;
  }
  if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (c >> 18));
    *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  *p++ = static_cast<char>(0x80 | (c & 0x3F));
  return p;
}

template <typename Unit>
size_t Encode(char* out, const Unit* in, size_t n) {
  char* p = out;
  for (size_t i = 0; i < n;) {
    char32_t c = static_cast<char16_t>(in[i++]);
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      const char32_t next = i < n ? static_cast<char16_t>(in[i]) : 0;
      if (c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        c = kReplacement;
      }
    }
    p = Put(p, c);
  }
  return static_cast<size_t>(p - out);
}

// No byte of UTF-8 gives more than one unit of UTF-16 (four bytes give a
// pair, a bad byte at most one U+FFFD), so the input's size is room
// enough and the result is cut to what was written.
template <typename Wide>
Wide DecodeAll(std::string_view utf8) {
  Wide out(utf8.size(), 0);
  out.resize(Decode(out.data(), utf8));
  return out;
}

template <typename Unit>
size_t PieceLength(const Unit* in, size_t n) {
  if (n <= kPieceUnits) return n;
  const auto last = static_cast<char16_t>(in[kPieceUnits - 1]);
  return last >= 0xD800 && last <= 0xDBFF ? kPieceUnits - 1 : kPieceUnits;
}

template <typename Unit>
void EncodeAppend(std::string& out, const Unit* in, size_t n) {
  // Room for the worst case is made a piece at a time, so a long text costs
  // about its own size, not three times it.
  for (size_t i = 0; i < n;) {
    const size_t piece = PieceLength(in + i, n - i);
    const size_t start = out.size();
    out.resize(start + kMaxUtf8PerUnit * piece);
    out.resize(start + Encode(out.data() + start, in + i, piece));
    i += piece;
  }
}

}  // namespace

char32_t NextFromUtf8(std::string_view s, size_t* i) {
  const auto b = static_cast<unsigned char>(s[*i]);
  ++*i;
  if (b < 0x80) return b;
  const Lead lead = LeadOf(b);
  if (lead.length == 0) return kReplacement;
  char32_t c = b & (0x7F >> lead.length);
  for (unsigned k = 1; k < lead.length; ++k) {
    if (*i == s.size()) return kReplacement;
    const auto t = static_cast<unsigned char>(s[*i]);
    const unsigned char low = k == 1 ? lead.low : 0x80;
    const unsigned char high = k == 1 ? lead.high : 0xBF;
    // The byte that breaks the sequence starts the next piece.
    if (t < low || t > high) return kReplacement;
    c = (c << 6) | (t & 0x3F);
    ++*i;
  }
  return c;
}

void AppendCodePoint(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(Put(bytes, c) - bytes));
}

std::u16string ToUtf16(std::string_view utf8) { return DecodeAll<std::u16string>(utf8); }

void ToUtf16(std::string_view utf8, std::u16string* out) {
  out->resize(utf8.size());
  out->resize(Decode(out->data(), utf8));
}

std::string ToUtf8(std::u16string_view utf16) {
  std::string out;
  AppendUtf8(out, utf16);
  return out;
}

void AppendUtf8(std::string& out, std::u16string_view utf16) {
  EncodeAppend(out, utf16.data(), utf16.size());
}

size_t NextPiece(std::u16string_view rest) { return PieceLength(rest.data(), rest.size()); }

size_t EncodeUtf8(char* out, std::u16string_view utf16) {
  return Encode(out, utf16.data(), utf16.size());
}

#ifdef _WIN32
std::wstring ToWide(std::string_view utf8) { return DecodeAll<std::wstring>(utf8); }

std::string ToUtf8(std::wstring_view wide) {
  std::string out;
  EncodeAppend(out, wide.data(), wide.size());
  return out;
}
#endif

}  // namespace quenlow::utf
