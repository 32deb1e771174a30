#include "common/json_text.h"

#include <nlohmann/json.hpp>

namespace quenlow::json_text {

void AppendQuoted(std::string& out, std::string_view utf8) {
  out += nlohmann::json(std::string(utf8))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void AppendEscaped(std::string& out, std::string_view utf8) {
  const size_t start = out.size();
  AppendQuoted(out, utf8);
  out.pop_back();
  out.erase(start, 1);
}

}  // namespace quenlow::json_text
