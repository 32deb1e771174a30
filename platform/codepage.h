// The program's strings are bytes in the system's 8-bit code page; the
// automation wire is UTF-16. On Windows that code page is the ANSI one, on
// every other platform Windows-1252, so a native build behaves like an
// English Windows.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/text_pieces.h"

namespace quenlow {

// The one conversion between the program's strings and the wire. UTF-8
// follows the rule of common/utf.h: what is not valid becomes U+FFFD.
void ToWide(StringEncoding encoding, std::string_view bytes, std::u16string* out);
void FromWide(StringEncoding encoding, std::u16string_view text, std::string* out);
std::u16string ToWide(StringEncoding encoding, std::string_view bytes);
// The text's pieces one after the other, converted as ToWide converts
// them joined but without joining them first.
void ToWide(const TextPieces& text, std::u16string* out);
// Hands the text to `take` in UTF-16 a little at a time, each piece whole
// characters converted as ToWide converts them, so that a long text never
// stands whole in UTF-16 anywhere; stops early, returning false, when
// `take` says false.
bool ForEachWidePiece(const TextPieces& text,
                      const std::function<bool(std::u16string_view)>& take);
// The same in UTF-8.
bool ForEachUtf8Piece(const TextPieces& text,
                      const std::function<bool(std::string_view)>& take);
// Whether the text converts to exactly `wide`, compared a piece at a time,
// so a long text is compared without a second copy of it.
bool ConvertsTo(const TextPieces& text, std::u16string_view wide);
// Appends `bytes` to *out as UTF-8, converted a piece at a time the same way.
void AppendUtf8(StringEncoding encoding, std::string_view bytes, std::string* out);

std::u16string AnsiToWide(std::string_view bytes);
// Characters the code page cannot hold become '?', as the system does.
std::string WideToAnsi(std::u16string_view text);
// The same into strings whose storage is reused, for calls made by the
// hundred thousand.
void AnsiToWide(std::string_view bytes, std::u16string* out);
void WideToAnsi(std::u16string_view text, std::string* out);

// The Windows-1252 mapping itself, used where no system code page exists
// and by tests on every platform.
std::u16string Cp1252ToWide(std::string_view bytes);
void Cp1252ToWide(std::string_view bytes, std::u16string* out);
std::string WideToCp1252(std::u16string_view text);

}  // namespace quenlow
