// Paths of any length on Windows.
#pragma once

#ifdef _WIN32
#include <string>
#include <string_view>

namespace quenlow {

// The form of a path that the system takes at any length: full, and with
// the \\?\ (or \\?\UNC\) prefix.
std::wstring ExtendedLengthPath(std::wstring_view path);

}  // namespace quenlow
#endif
