// Where the stand-in's class is registered, for the DLL (InprocServer32) and
// the executable (LocalServer32) alike: one CLSID and one ProgID, so the
// program finds whichever of the two was registered last.
#pragma once

#include <windows.h>

#include <string>

namespace quenlow::standin::com {

// {9A15E019-6059-4266-90A6-38EA83D3E581}
inline constexpr CLSID kClsid = {0x9a15e019, 0x6059, 0x4266,
                                 {0x90, 0xa6, 0x38, 0xea, 0x83, 0xd3, 0xe5, 0x81}};

// The machine's classes (as an installer and Wine's COM look them up) or the
// current user's (no administrator needed; wins over the machine's on
// Windows).
enum class Hive { kMachine, kUser };
enum class ServerKind { kInProcess, kLocal };

// Replaces whatever the class had registered with `path` as its server of
// that kind, so the DLL and the executable never both stand registered.
HRESULT RegisterServer(Hive hive, ServerKind kind, const std::wstring& path);
// Removes the class, and the ProgID while it still names this class.
HRESULT UnregisterServer(Hive hive);

// The full path of the module this code is linked into.
std::wstring ThisModulePath();

}  // namespace quenlow::standin::com
