// zenmoor-standin-com.dll: the stand-in session as a COM in-process server
// under the ProgID the real groupware client registers, so the program can
// be run and tested end to end on a machine without that client.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <new>
#include <string>

#include "groupware/com_raii.h"
#include "standin/com/dispatch_server.h"
#include "standin/standin.h"

namespace quenlow::standin::com {
namespace {

using gw::com::com_ptr;

// {9A15E019-6059-4266-90A6-38EA83D3E581}
constexpr CLSID kClsid = {0x9a15e019, 0x6059, 0x4266,
                          {0x90, 0xa6, 0x38, 0xea, 0x83, 0xd3, 0xe5, 0x81}};
constexpr wchar_t kClsidText[] = L"{9A15E019-6059-4266-90A6-38EA83D3E581}";
constexpr wchar_t kDescription[] = L"Zenmoor stand-in groupware session";

std::atomic<long> g_locks{0};

class SessionFactory final : public IClassFactory {
 public:
  SessionFactory() { ++g_locks; }
  ~SessionFactory() { --g_locks; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ::InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = ::InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                           void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      gw::DispatchPtr session;
      gw::CallError error;
      if (CreateSession(&session, &error) != gw::Outcome::kOk) {
        // The `create` fault plays an uninstalled client, which COM reports
        // exactly so.
        if (error.code == gw::kCodeClassNotRegistered) return REGDB_E_CLASSNOTREG;
        const HRESULT hr = static_cast<HRESULT>(error.code);
        return FAILED(hr) ? hr : E_FAIL;
      }
      com_ptr<IDispatch> object = ExposeDispatch(std::move(session));
      if (!object) return E_OUTOFMEMORY;
      return object->QueryInterface(riid, out);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++g_locks;
    } else {
      --g_locks;
    }
    return S_OK;
  }

 private:
  LONG refs_ = 1;
};

// Where the class goes. regsvr32 registers for the machine, as the real
// client's installer does (and as Wine's COM looks it up); `regsvr32 /n
// /i:user` registers for the current user only, which on Windows needs no
// administrator and takes precedence over the machine's registration.
struct Hive {
  HKEY root;
  const wchar_t* prefix;  // the classes key under root
};
const Hive kMachine = {HKEY_CLASSES_ROOT, L""};
const Hive kUser = {HKEY_CURRENT_USER, L"Software\\Classes\\"};

HRESULT SetValue(const Hive& hive, const std::wstring& key, const wchar_t* name,
                 const std::wstring& value) {
  HKEY handle = nullptr;
  LSTATUS status = ::RegCreateKeyExW(hive.root, (hive.prefix + key).c_str(), 0, nullptr,
                                     0, KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = ::RegSetValueExW(handle, name, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(handle);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

std::wstring GetValue(const Hive& hive, const std::wstring& key) {
  wchar_t buffer[128] = {};
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (::RegGetValueW(hive.root, (hive.prefix + key).c_str(), nullptr, RRF_RT_REG_SZ,
                     nullptr, buffer, &size) != ERROR_SUCCESS) {
    return {};
  }
  return buffer;
}

HRESULT DeleteTree(const Hive& hive, const std::wstring& key) {
  const LSTATUS status = ::RegDeleteTreeW(hive.root, (hive.prefix + key).c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(status);
}

std::wstring ModulePath() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModulePath), &module)) {
    return {};
  }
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

HRESULT Register(const Hive& hive) {
  const std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(::GetLastError());
  const std::wstring clsid_key = std::wstring(L"CLSID\\") + kClsidText;
  const std::wstring progid(reinterpret_cast<const wchar_t*>(kProgId));
  HRESULT hr;
  if (FAILED(hr = SetValue(hive, clsid_key, nullptr, kDescription))) return hr;
  if (FAILED(hr = SetValue(hive, clsid_key + L"\\InprocServer32", nullptr, path))) return hr;
  if (FAILED(hr = SetValue(hive, clsid_key + L"\\InprocServer32", L"ThreadingModel",
                           L"Apartment"))) {
    return hr;
  }
  if (FAILED(hr = SetValue(hive, clsid_key + L"\\ProgID", nullptr, progid))) return hr;
  if (FAILED(hr = SetValue(hive, progid, nullptr, kDescription))) return hr;
  return SetValue(hive, progid + L"\\CLSID", nullptr, kClsidText);
}

HRESULT Unregister(const Hive& hive) {
  const std::wstring progid(reinterpret_cast<const wchar_t*>(kProgId));
  HRESULT hr = S_OK;
  // The ProgID goes only while it is still ours: a real client installed
  // since then keeps its name.
  if (GetValue(hive, progid + L"\\CLSID") == kClsidText) hr = DeleteTree(hive, progid);
  const HRESULT clsid_hr = DeleteTree(hive, std::wstring(L"CLSID\\") + kClsidText);
  return FAILED(hr) ? hr : clsid_hr;
}

template <typename F>
HRESULT Guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace
}  // namespace quenlow::standin::com

namespace sc = quenlow::standin::com;

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != sc::kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = sc::com_ptr<IClassFactory>::attach(new (std::nothrow) sc::SessionFactory);
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, out);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return sc::LiveObjects() == 0 && sc::g_locks.load() == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return sc::Guarded([] { return sc::Register(sc::kMachine); });
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return sc::Guarded([] { return sc::Unregister(sc::kMachine); });
}

// regsvr32 /n /i:user registers for the current user, /u /n /i:user undoes
// that.
HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR command) {
  if (!command || ::lstrcmpiW(command, L"user") != 0) return E_INVALIDARG;
  return sc::Guarded([install] {
    return install ? sc::Register(sc::kUser) : sc::Unregister(sc::kUser);
  });
}

}  // extern "C"
