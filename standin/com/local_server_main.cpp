// zenmoor-standin-server.exe: the stand-in session served from a process of
// its own, as the real groupware client serves it, so every call crosses
// into another process through the system's IDispatch marshaller.
//
//   zenmoor-standin-server /regserver [/user]    register as LocalServer32
//   zenmoor-standin-server /unregserver [/user]  remove the registration
//   zenmoor-standin-server [-Embedding]          serve (COM starts it so)
//
// Exit status: 0 done, 1 registration or start-up failed, 2 wrong usage.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "standin/com/dispatch_server.h"
#include "standin/com/registration.h"
#include "standin/com/session_factory.h"

namespace quenlow::standin::com {
namespace {

// How often the server looks whether its last object has gone, and how long
// it waits for a first client before it gives up on being needed.
constexpr UINT kPollMilliseconds = 20;
constexpr DWORD kIdleStartMilliseconds = 60000;

bool Is(const std::wstring& arg, const wchar_t* name) {
  if (arg.size() < 2 || (arg[0] != L'/' && arg[0] != L'-')) return false;
  return ::lstrcmpiW(arg.c_str() + 1, name) == 0;
}

// Serves until the objects handed out have all been released.
int Serve() {
  // Calls are served on COM's own threads as they arrive, rather than
  // queued to this thread's window first: under Wine that hop costs several
  // times the call itself. One client, calling from its one thread, keeps
  // them in sequence, so the objects never see two at once.
  //
  // A busy client (the busy fault) turns a call away from its Invoke, with
  // RPC_E_SERVERCALL_RETRYLATER, rather than from a message filter's
  // HandleInComingCall: COM asks a filter only in a single-threaded
  // apartment, and Wine, even there, carries out a call its filter says to
  // retry later. What reaches the client is the same rejection either way.
  HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return 1;
  int status = 1;
  {
    gw::com::com_ptr<IClassFactory> factory = NewSessionFactory();
    DWORD cookie = 0;
    // One client per process: each gets a server with its own fault
    // counters and settings (taken from the environment the client started
    // it with), and a server that ends never takes a new client with it.
    // Registering can be refused while the server of an earlier client
    // is still on its way out, so a refusal is tried again for a while.
    hr = E_OUTOFMEMORY;
    for (int attempt = 0; factory && attempt < 40; ++attempt) {
      hr = ::CoRegisterClassObject(kClsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                   &cookie);
      if (SUCCEEDED(hr)) break;
      ::Sleep(50);
    }
    if (SUCCEEDED(hr)) {
      const DWORD started = ::GetTickCount();
      const UINT_PTR timer = ::SetTimer(nullptr, 0, kPollMilliseconds, nullptr);
      MSG msg;
      bool revoked = false;
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == nullptr) {
          const bool served = Activations() > 0;
          // Offered to one client only: once it has its session the class
          // goes, so a client that comes later starts a server of its own
          // rather than reach this one as it ends.
          if (served && !revoked) {
            ::CoRevokeClassObject(cookie);
            revoked = true;
          }
          if ((served && LiveObjects() == 0) ||
              (!served && ::GetTickCount() - started > kIdleStartMilliseconds)) {
            ::PostQuitMessage(0);
          }
          continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (timer) ::KillTimer(nullptr, timer);
      if (!revoked) ::CoRevokeClassObject(cookie);
      status = 0;
    }
  }
  ::CoUninitialize();
  return status;
}

int Main() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (!argv) return 1;
  std::vector<std::wstring> args(argv + 1, argv + argc);
  ::LocalFree(argv);

  bool reg = false, unreg = false, user = false, embedding = false;
  for (const std::wstring& arg : args) {
    if (Is(arg, L"regserver")) {
      reg = true;
    } else if (Is(arg, L"unregserver")) {
      unreg = true;
    } else if (Is(arg, L"user")) {
      user = true;
    } else if (Is(arg, L"Embedding") || Is(arg, L"Automation")) {
      embedding = true;
    } else {
      return 2;
    }
  }
  if ((reg && unreg) || (user && !reg && !unreg) || (embedding && (reg || unreg))) return 2;
  const Hive hive = user ? Hive::kUser : Hive::kMachine;
  if (reg) {
    return SUCCEEDED(RegisterServer(hive, ServerKind::kLocal, ThisModulePath())) ? 0 : 1;
  }
  if (unreg) return SUCCEEDED(UnregisterServer(hive)) ? 0 : 1;
  return Serve();
}

}  // namespace
}  // namespace quenlow::standin::com

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Nothing thrown may leave through the system's start-up code.
  try {
    return quenlow::standin::com::Main();
  } catch (...) {
    return 1;
  }
}
