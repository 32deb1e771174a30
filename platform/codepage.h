// The program's strings are bytes in the system's 8-bit code page; the
// automation wire is UTF-16. On Windows that code page is the ANSI one, on
// every other platform Windows-1252, so a native build behaves like an
// English Windows.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quenlow {

// What the program's bytes are, as a run decides from its export: the
// system's code page as everywhere else, or UTF-8 for an export written in
// it, whose characters the code page cannot all hold.
enum class StringEncoding { kAnsi, kUtf8 };

// The one conversion between the program's strings and the wire. UTF-8
// follows the rule of common/utf.h: what is not valid becomes U+FFFD.
void ToWide(StringEncoding encoding, std::string_view bytes, std::u16string* out);
void FromWide(StringEncoding encoding, std::u16string_view text, std::string* out);
std::u16string ToWide(StringEncoding encoding, std::string_view bytes);
// The parts one after the other, converted as ToWide converts them joined
// but without joining them first, so that a long text made of parts is not
// held once more before it is sent. No character may run from one part
// into the next (UTF-8 sequences end within their part).
void JoinedToWide(StringEncoding encoding, std::span<const std::string_view> parts,
                  std::u16string* out);
// Hands the parts to `take` in UTF-16 a piece at a time, converted as
// JoinedToWide converts them, so that a long text never stands whole in
// UTF-16 anywhere; stops early, returning false, when `take` says false.
bool ForEachWidePiece(StringEncoding encoding, std::span<const std::string_view> parts,
                      const std::function<bool(std::u16string_view)>& take);
// Whether `bytes` converts to exactly `text`: the conversion made a piece
// at a time, so a long text is compared without a second copy of it.
bool ConvertsTo(StringEncoding encoding, std::string_view bytes, std::u16string_view text);
// The same for a text made of parts, as JoinedToWide converts them.
bool ConvertsTo(StringEncoding encoding, std::span<const std::string_view> parts,
                std::u16string_view text);
// Appends `bytes` to *out as UTF-8, converted a piece at a time the same way.
void AppendUtf8(StringEncoding encoding, std::string_view bytes, std::string* out);
// Hands `bytes` to `take` as UTF-8 a piece at a time, each piece whole
// characters converted the same way, so that a long text never stands
// whole in UTF-8 anywhere; stops early when `take` says false.
void ForEachUtf8Piece(StringEncoding encoding, std::string_view bytes,
                      const std::function<bool(std::string_view)>& take);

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
