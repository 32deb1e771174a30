// Paths to and from UTF-8, the text every layer keeps them in. A path made
// from a plain std::string would read it in the ANSI code page on Windows,
// and a name beyond that code page would be lost.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quenlow::utf {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

}  // namespace quenlow::utf
