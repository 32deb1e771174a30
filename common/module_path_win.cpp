#include "common/module_path_win.h"

namespace quenlow {

std::wstring ModulePath(HMODULE module) {
  // A path that fills the buffer may have been cut, with no error on older
  // systems, so only a shorter answer is taken as whole.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace quenlow
