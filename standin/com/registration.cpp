/*
 * Writes and removes the registry entries that lead COM from the ProgID to the class and from the
 * class to its server. RegisterServer clears the class's key and rebuilds it, with the server's
 * path ahead of the ProgID, so that on a first registration the name resolves only once there is a
 * server behind it. The first write that fails ends the registration, and what was written before
 * it stays. UnregisterServer undoes both parts, and callers pass the result of ThisModulePath as
 * the path to register.
 */
#include "standin/com/registration.h"

#include "common/module_path_win.h"
#include "platform/handles_win.h"
#include "standin/standin.h"

namespace quenlow::standin::com {
namespace {

constexpr wchar_t kClsidText[] = L"{9A15E019-6059-4266-90A6-38EA83D3E581}";
constexpr wchar_t kDescription[] = L"Zenmoor stand-in groupware session";

struct Root {
  HKEY key;
  // Empty or ending in a backslash, since key paths are appended to it as they are.
  const wchar_t* prefix;  // the classes key under it
};

Root RootOf(Hive hive) {
  return hive == Hive::kMachine ? Root{HKEY_CLASSES_ROOT, L""}
                                : Root{HKEY_CURRENT_USER, L"Software\\Classes\\"};
}

// Creates the key along with missing parents; a null name writes the key's default value, which is
// where COM reads paths and ids.
HRESULT SetValue(const Root& root, const std::wstring& key, const wchar_t* name,
                 const std::wstring& value) {
  HKEY created = nullptr;
  LSTATUS status = ::RegCreateKeyExW(root.key, (root.prefix + key).c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE, nullptr, &created, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const win::unique_hkey handle(created);
  // REG_SZ data is sized in bytes with its terminator: "Apartment" is (9 + 1) * 2 = 20.
  status = ::RegSetValueExW(handle.get(), name, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// Empty when the value is missing, is not a string or does not fit; a CLSID's 38 characters do.
std::wstring GetValue(const Root& root, const std::wstring& key) {
  wchar_t buffer[128] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (::RegGetValueW(root.key, (root.prefix + key).c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     buffer, &size) != ERROR_SUCCESS) {
    return {};
  }
  return buffer;
}

// A key that is not there counts as deleted, so a first registration and a repeated removal both
// succeed.
HRESULT DeleteTree(const Root& root, const std::wstring& key) {
  const LSTATUS status = ::RegDeleteTreeW(root.key, (root.prefix + key).c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(status);
}

std::wstring ProgId() { return reinterpret_cast<const wchar_t*>(kProgId); }

}  // namespace

HRESULT RegisterServer(Hive hive, ServerKind kind, const std::wstring& path) {
  // Checked before anything is deleted, so a failed path lookup leaves the existing registration
  // as it was.
  if (path.empty()) return E_INVALIDARG;
  const Root root = RootOf(hive);
  const std::wstring clsid_key = std::wstring(L"CLSID\\") + kClsidText;
  const std::wstring progid = ProgId();
  // A server of the other kind left registered would win (COM prefers the
  // DLL) or linger; the class gets exactly the one asked for.
  HRESULT hr = DeleteTree(root, clsid_key);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = SetValue(root, clsid_key, nullptr, kDescription))) return hr;
  if (kind == ServerKind::kInProcess) {
    if (FAILED(hr = SetValue(root, clsid_key + L"\\InprocServer32", nullptr, path))) return hr;
    if (FAILED(hr = SetValue(root, clsid_key + L"\\InprocServer32", L"ThreadingModel",
                             L"Apartment"))) {
      return hr;
    }
  } else {
    // Quoted, since the path may hold blanks and COM appends its own
    // switch (-Embedding) to this command line.
    if (FAILED(hr = SetValue(root, clsid_key + L"\\LocalServer32", nullptr,
                             L"\"" + path + L"\""))) {
      return hr;
    }
  }
  if (FAILED(hr = SetValue(root, clsid_key + L"\\ProgID", nullptr, progid))) return hr;
  if (FAILED(hr = SetValue(root, progid, nullptr, kDescription))) return hr;
  return SetValue(root, progid + L"\\CLSID", nullptr, kClsidText);
}

HRESULT UnregisterServer(Hive hive) {
  const Root root = RootOf(hive);
  const std::wstring progid = ProgId();
  HRESULT hr = S_OK;
  // The ProgID goes only while it is still ours: a real client installed
  // since then keeps its name.
  if (GetValue(root, progid + L"\\CLSID") == kClsidText) hr = DeleteTree(root, progid);
  // Tried even if the ProgID could not be deleted; the earlier error is the one reported.
  const HRESULT clsid_hr = DeleteTree(root, std::wstring(L"CLSID\\") + kClsidText);
  return FAILED(hr) ? hr : clsid_hr;
}

std::wstring ThisModulePath() {
  HMODULE module = nullptr;
  // The function's own address picks out the DLL or executable holding it, and the unchanged count
  // means there is no handle to free.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ThisModulePath), &module)) {
    return {};
  }
  return ModulePath(module);
}

}  // namespace quenlow::standin::com
