// Small text helpers the stand-in needs on its hot paths: UTF-16 straight
// into the escaped UTF-8 the log holds, and back, without temporaries.
// Unpaired surrogates survive the round trip (encoded as three-byte
// sequences) so the store never silently changes what a client sent.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quenlow::standin::text {

inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Reads one code point of UTF-16 at s[i], advancing i.
inline char32_t NextUtf16(std::u16string_view s, size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c < 0xDC00 && i < s.size() && s[i] >= 0xDC00 &&
      s[i] < 0xE000) {
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  }
  return c;
}

inline void AppendUtf16AsUtf8(std::string& out, std::u16string_view s) {
  for (size_t i = 0; i < s.size();) AppendUtf8(out, NextUtf16(s, i));
}

// Writes UTF-8 to `out`, which has room for 3 bytes per code unit; returns
// how many it wrote.
inline size_t EncodeUtf8(char* out, std::u16string_view s) {
  char* p = out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = s[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      ++i;
      continue;
    }
    c = NextUtf16(s, i);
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
  }
  return static_cast<size_t>(p - out);
}

inline std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendUtf16AsUtf8(out, s);
  return out;
}

// Malformed input becomes U+FFFD per bad byte; the log only holds what this
// file wrote, so that happens only to bytes damaged on disk.
inline void AppendUtf8AsUtf16(std::u16string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? (b < 0xF0 ? 2 : -1)
              : b >= 0xC2 ? 1 : -1;
    char32_t c = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : b & 0x1F;
    bool ok = extra > 0 && i + static_cast<size_t>(extra) < s.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    if (ok && ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)))) {
      ok = false;
    }
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
}

inline std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  AppendUtf8AsUtf16(out, s);
  return out;
}

// Log fields are separated by tabs and records by line feeds, so those two
// and the escape character itself are the only bytes that need escaping.
inline void AppendEscaped(std::string& out, std::u16string_view s) {
  // Every code unit takes at most three bytes, escaped or not, so the room
  // is made once and filled through a pointer: this runs for every string
  // of every call in durable mode.
  size_t start = out.size();
  out.resize(start + 3 * s.size());
  char* p = out.data() + start;
  for (size_t i = 0; i < s.size();) {
    char16_t c = s[i];
    if (c >= 0x80) {
      size_t begin = i;
      while (i < s.size() && s[i] >= 0x80) ++i;
      p += EncodeUtf8(p, s.substr(begin, i - begin));
      continue;
    }
    ++i;
    if (c == u'\\' || c == u'\t' || c == u'\n') {
      *p++ = '\\';
      *p++ = c == u'\\' ? '\\' : c == u'\t' ? 't' : 'n';
    } else {
      *p++ = static_cast<char>(c);
    }
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

inline void AppendEscaped(std::string& out, std::string_view utf8) {
  for (char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
}

inline std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      out.push_back(n == 't' ? '\t' : n == 'n' ? '\n' : n);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// JSON string body (without quotes) from UTF-16: quote, backslash and every
// control character escaped, everything else as UTF-8.
inline void AppendJson(std::string& out, std::u16string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < s.size();) {
    char32_t c = NextUtf16(s, i);
    if (c == u'"' || c == u'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || (c >= 0xD800 && c < 0xE000)) {
      // Lone surrogates too: raw they would make the output invalid UTF-8.
      out += "\\u";
      out.push_back(kHex[(c >> 12) & 0xF]);
      out.push_back(kHex[(c >> 8) & 0xF]);
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
    } else {
      AppendUtf8(out, c);
    }
  }
}

// The same from UTF-8 as this file writes it, where an unpaired surrogate
// is a three-byte sequence starting 0xED 0xA0..0xBF.
inline void AppendJson(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&](unsigned c) {
    out += "\\u";
    out.push_back(kHex[(c >> 12) & 0xF]);
    out.push_back(kHex[(c >> 8) & 0xF]);
    out.push_back(kHex[(c >> 4) & 0xF]);
    out.push_back(kHex[c & 0xF]);
  };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else if (b < 0x20) {
      escape(b);
    } else if (b == 0xED && i + 2 < s.size() &&
               static_cast<unsigned char>(s[i + 1]) >= 0xA0) {
      escape(0xD000u | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(s[i + 2]) & 0x3Fu));
      i += 2;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

// Tells a complete record from a torn or damaged one. It runs over every
// byte written, so it takes eight bytes (little-endian) per step: a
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

inline void AppendHex8(std::string& out, uint32_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

// ASCII-case-insensitive comparison with a lower-case literal, the way
// automation servers resolve member names.
inline bool NameIs(std::u16string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

}  // namespace quenlow::standin::text
