// UTF-8 and UTF-16, the two encodings every layer speaks: paths, the
// console, files for people and the stand-in's store are UTF-8; Windows
// and the automation wire are UTF-16.
//
// Either side can hold what the other cannot: UTF-16 a lone surrogate,
// UTF-8 bytes that are no sequence at all. Both directions turn each such
// piece into U+FFFD, the replacement character. It is the one choice that
// hides nothing from whoever reads the result: dropping the piece would
// make text look whole when it is not, and carrying it over (a surrogate
// written as three bytes, a stray byte widened as it stands) would write
// text that every other reader of UTF-8 or UTF-16 rejects or shows
// differently. A piece is what the Unicode standard calls a maximal
// subpart: the longest start of a well-formed sequence, or else one byte,
// so a sequence cut short costs one U+FFFD and a run of stray bytes one
// each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenlow::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// One character of `s` from *i, moving *i past it: a scalar value, or
// kReplacement for an ill-formed piece. *i must be below s.size().
char32_t NextFromUtf8(std::string_view s, size_t* i);
// `c` must be a scalar value (no surrogate, at most 0x10FFFF).
void AppendCodePoint(std::string& out, char32_t c);

std::u16string ToUtf16(std::string_view utf8);
// The same into *out, whose storage is reused.
void ToUtf16(std::string_view utf8, std::u16string* out);
std::string ToUtf8(std::u16string_view utf16);
void AppendUtf8(std::string& out, std::u16string_view utf16);

// No UTF-16 unit takes more than three bytes of UTF-8 (a pair takes four
// for two), so this much room per unit is always enough for EncodeUtf8.
inline constexpr size_t kMaxUtf8PerUnit = 3;
// Writes `utf16` as UTF-8 to `out`, which has room for kMaxUtf8PerUnit
// bytes per unit; returns how many it wrote. For callers that fill storage
// of their own by the hundred thousand.
size_t EncodeUtf8(char* out, std::u16string_view utf16);
// Such callers make that room a piece at a time, so that a long text costs
// about its own size: the next piece of `rest` is kPieceUnits units, one
// fewer where that would cut a surrogate pair in two, or all that is left.
inline constexpr size_t kPieceUnits = 4096;
size_t NextPiece(std::u16string_view rest);

#ifdef _WIN32
// The system's wide strings are UTF-16 too.
std::wstring ToWide(std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);
#endif

}  // namespace quenlow::utf
