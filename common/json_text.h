// Text as the content of a JSON string, for writers that build their lines
// themselves (a value at a time, or beside text that is no JSON) and must
// read the same as a document nlohmann::json dumps whole.
#pragma once

#include <string>
#include <string_view>

namespace quenlow::json_text {

// Escaped as nlohmann::json's dump escapes it: quote, backslash and the
// control characters, nothing else. What is not UTF-8 (a damaged store, a
// value from the environment) becomes U+FFFD, so a JSON reader always
// takes the result.
void AppendEscaped(std::string& out, std::string_view utf8);
// The same within quotes.
void AppendQuoted(std::string& out, std::string_view utf8);

}  // namespace quenlow::json_text
