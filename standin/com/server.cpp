// zenmoor-standin-com.dll: the stand-in session as a COM in-process server
// under the ProgID the real groupware client registers, so the program can
// be run and tested end to end on a machine without that client.
#include <windows.h>
#include <objbase.h>

#include <new>

#include "standin/com/dispatch_server.h"
#include "standin/com/registration.h"
#include "standin/com/session_factory.h"

namespace quenlow::standin::com {
namespace {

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

// regsvr32 registers for the machine, as the real client's installer does
// (and as Wine's COM looks it up); `regsvr32 /n /i:user` registers for the
// current user only.
HRESULT RegisterDll(Hive hive) {
  return RegisterServer(hive, ServerKind::kInProcess, ThisModulePath());
}

}  // namespace
}  // namespace quenlow::standin::com

namespace sc = quenlow::standin::com;

extern "C" {

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != sc::kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = sc::NewSessionFactory();
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, out);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return sc::LiveObjects() == 0 && sc::FactoryLocks() == 0 ? S_OK : S_FALSE;
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return sc::Guarded([] { return sc::RegisterDll(sc::Hive::kMachine); });
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return sc::Guarded([] { return sc::UnregisterServer(sc::Hive::kMachine); });
}

// regsvr32 /n /i:user registers for the current user, /u /n /i:user undoes
// that.
HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR command) {
  if (!command || ::lstrcmpiW(command, L"user") != 0) return E_INVALIDARG;
  return sc::Guarded([install] {
    return install ? sc::RegisterDll(sc::Hive::kUser) : sc::UnregisterServer(sc::Hive::kUser);
  });
}

}  // extern "C"
