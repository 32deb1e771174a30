// Where a loaded module's file lies, as the system names it.
#pragma once

#include <windows.h>

#include <string>

namespace quenlow {

// The full path of `module`'s file (null: the program's own), however
// long; empty when the system cannot tell.
std::wstring ModulePath(HMODULE module = nullptr);

}  // namespace quenlow
