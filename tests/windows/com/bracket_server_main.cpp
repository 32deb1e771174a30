// A helper process for the COM tests: serves one object through the same
// IDispatch adapter as the stand-in, from a process of its own, so that
// by-reference strings cross a process boundary in both directions.
//
// The object's member "Bracket" puts every by-reference string it gets in
// square brackets; "Refuse" fails and brackets them all the same, which a
// client must not copy back. The marshalled object goes to stdout as one
// line of hex; the process serves until stdin closes.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <thread>

#include "groupware/com_raii.h"
#include "standin/com/dispatch_server.h"

namespace {

using quenlow::gw::CallError;
using quenlow::gw::CallKind;
using quenlow::gw::DispatchPtr;
using quenlow::gw::Outcome;
using quenlow::gw::WireArg;
using quenlow::gw::com::com_ptr;

class Bracketing final : public quenlow::gw::Dispatch {
 public:
  Outcome Invoke(std::u16string_view member, CallKind, std::span<WireArg> args, DispatchPtr*,
                 CallError* error) override {
    const bool refuse = member == u"Refuse";
    if (!refuse && member != u"Bracket") {
      *error = CallError{quenlow::gw::kCodeUnknownName, {}};
      return Outcome::kUnknownName;
    }
    for (WireArg& arg : args) {
      if (arg.type == WireArg::Type::kStringRef) arg.text = u"[" + arg.text + u"]";
    }
    if (refuse) {
      *error = CallError{quenlow::gw::kCodeException, u"Refused on purpose"};
      return Outcome::kFailed;
    }
    return Outcome::kOk;
  }
};

int Serve() {
  com_ptr<IDispatch> object = quenlow::standin::com::ExposeDispatch(std::make_shared<Bracketing>());
  com_ptr<IStream> stream;
  if (!object || FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return 1;
  if (FAILED(::CoMarshalInterface(stream.get(), IID_IDispatch, object.get(), MSHCTX_LOCAL,
                                  nullptr, MSHLFLAGS_NORMAL))) {
    return 1;
  }
  HGLOBAL memory = nullptr;
  if (FAILED(::GetHGlobalFromStream(stream.get(), &memory))) return 1;
  const auto* bytes = static_cast<const unsigned char*>(::GlobalLock(memory));
  const size_t size = ::GlobalSize(memory);
  for (size_t i = 0; i < size; ++i) std::printf("%02x", bytes[i]);
  ::GlobalUnlock(memory);
  std::printf("\n");
  std::fflush(stdout);

  // Calls arrive as window messages of this thread; the client closing
  // stdin is the sign to stop.
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::thread watcher([input, thread = ::GetCurrentThreadId()] {
    char c;
    DWORD got = 0;
    while (::ReadFile(input, &c, 1, &got, nullptr) && got == 1) {
    }
    ::PostThreadMessageW(thread, WM_QUIT, 0, 0);
  });
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  watcher.join();
  return 0;
}

}  // namespace

int main() {
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int status = Serve();
  ::CoUninitialize();
  return status;
}
