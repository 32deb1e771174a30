// Text as the stand-in's log holds it: fields escaped so that tabs and
// line feeds can separate them, a checksum per record, and the journal's
// strings quoted for people.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/utf.h"

namespace quenlow::standin::text {

// Log fields are separated by tabs and records by line feeds, so those two
// and the escape character itself are the only bytes that need escaping.
inline void AppendEscaped(std::string& out, std::u16string_view s) {
  // No code unit takes more room than UTF-8 gives it, and an escape takes
  // two bytes, so the room is made once a piece and filled through a
  // pointer: this runs for every string of every call in durable mode.
  while (s.size() > utf::kPieceUnits) {
    const size_t piece = utf::NextPiece(s);
    AppendEscaped(out, s.substr(0, piece));
    s.remove_prefix(piece);
  }
  size_t start = out.size();
  out.resize(start + utf::kMaxUtf8PerUnit * s.size());
  char* p = out.data() + start;
  for (size_t i = 0; i < s.size();) {
    char16_t c = s[i];
    if (c >= 0x80) {
      size_t begin = i;
      while (i < s.size() && s[i] >= 0x80) ++i;
      p += utf::EncodeUtf8(p, s.substr(begin, i - begin));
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

// JSON string body (without quotes): quote, backslash and every control
// character escaped. What is not UTF-8 (a damaged log, one written by
// another build, a fault's text from the environment) becomes U+FFFD, so
// the output is always text a JSON reader takes.
inline void AppendJson(std::string& out, std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = utf::NextFromUtf8(utf8, &i);
    if (c == U'"' || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      out += "\\u";
      ascii::AppendHex(out, c, 4);
    } else {
      utf::AppendCodePoint(out, c);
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

// ASCII-case-insensitive comparison with a lower-case literal, the way
// automation servers resolve member names.
inline bool NameIs(std::u16string_view name, std::string_view lower) {
  return ascii::EqualIgnoringCase(name, lower);
}

}  // namespace quenlow::standin::text
