#include "common/json_text.h"

#include <nlohmann/json.hpp>

namespace quenlow::json_text {
namespace {

// Text the library would write as it stands: ASCII with nothing to escape.
// Most values are, and they skip the copy into a json value.
bool Plain(std::string_view utf8) {
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view utf8) {
  if (Plain(utf8)) {
    out += '"';
    out += utf8;
    out += '"';
    return;
  }
  out += nlohmann::json(std::string(utf8))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendEscaped(std::string& out, std::string_view utf8) {
  if (Plain(utf8)) {
    out += utf8;
    return;
  }
  const size_t start = out.size();
  AppendQuoted(out, utf8);
  out.pop_back();
  out.erase(start, 1);
}

}  // namespace quenlow::json_text
