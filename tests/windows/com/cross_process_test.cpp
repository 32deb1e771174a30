// By-reference strings through the system's IDispatch marshaller into
// another process and back: what the client sends arrives, what the server
// leaves comes back, and only from a call that succeeded.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/module_path_win.h"
#include "groupware/automation.h"
#include "groupware/com_backend.h"
#include "tests/common/start_process.h"

namespace quenlow::gw {
namespace {

using com::com_ptr;

// tests/windows/com/bracket_server_main.cpp, started beside this program;
// its object is unmarshalled here, so every call crosses processes.
class BracketServer {
 public:
  // Any step that fails returns early and leaves the object empty, which the test checks first.
  // The calling thread must already have COM initialised.
  BracketServer() {
    std::wstring path = ModulePath();
    path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"quenlow-com-bracket-server.exe";

    // Both pipes start out inheritable for the helper's sake; the two ends kept here are then
    // excluded. If the helper inherited the writing end of its own stdin, closing it here would
    // never give it an end of file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, in_read = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) return;
    if (!::CreatePipe(&in_read, &input_, &inherit, 0)) return;
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    const std::wstring line = L"\"" + path + L"\"";
    const BOOL started = test::StartProcess(path.c_str(), line, TRUE, CREATE_NO_WINDOW, nullptr,
                                            nullptr, &startup, &process_);
    ::CloseHandle(out_write);
    ::CloseHandle(in_read);
    if (!started) {
      ::CloseHandle(out_read);
      return;
    }
    // This process has closed its copy of the writing end, so a helper that dies before the
    // newline ends the loop instead of hanging it.
    std::string hex;
    char c;
    DWORD got = 0;
    while (::ReadFile(out_read, &c, 1, &got, nullptr) && got == 1 && c != '\n') hex += c;
    ::CloseHandle(out_read);

    // Two digits make a byte. The division also drops the carriage return that text-mode output
    // puts before the newline: 8 digits and that one character are 9, which gives 4 bytes.
    std::vector<unsigned char> bytes(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    }
    if (bytes.empty()) return;
    // A stream over global memory needs a movable block. The TRUE below makes the stream its
    // owner, which frees it.
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(::GlobalLock(memory), bytes.data(), bytes.size());
    ::GlobalUnlock(memory);
    com_ptr<IStream> stream;
    if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, stream.put()))) return;
    com_ptr<IDispatch> object;
    if (SUCCEEDED(::CoUnmarshalInterface(stream.get(), IID_IDispatch, object.put_void()))) {
      object_ = ObjectRef(WrapIDispatch(std::move(object)));
    }
  }
  // The order matters: the object is released while its server can still answer, then closing
  // stdin tells the helper to stop, and only after ten seconds is it ended by force.
  ~BracketServer() {
    object_.Release();
    if (input_) ::CloseHandle(input_);
    if (process_.hProcess) {
      if (::WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_.hProcess, 1);
      }
      ::CloseHandle(process_.hProcess);
      ::CloseHandle(process_.hThread);
    }
  }
  BracketServer(const BracketServer&) = delete;
  BracketServer& operator=(const BracketServer&) = delete;

  const ObjectRef& object() const { return object_; }
  DWORD pid() const { return process_.dwProcessId; }

 private:
  // Zeroed, so that the destructor can tell when no process was started.
  PROCESS_INFORMATION process_{};
  // Writing end of the helper's stdin; nothing is written to it, but the helper serves as long as
  // it stays open.
  HANDLE input_ = nullptr;
  ObjectRef object_;
};

TEST(CrossProcess, ByReferenceStringsGoOutAndComeBackThroughTheMarshaller) {
  BracketServer server;
  ASSERT_FALSE(server.object().empty()) << "the helper process served no object";
  ASSERT_NE(server.pid(), ::GetCurrentProcessId());

  struct Case {
    std::string first, second;
  };
  // Empty, non-ASCII and long texts, the last with more characters than a 16-bit length can hold.
  // One literal is split after \x98 because the d and e that follow would be read as more hex
  // digits.
  const Case cases[] = {
      {"Doe, Jane", ""},
      {"", "second"},
      {"Zo\xc3\xab \xc3\x98" "deg\xc3\xa5rd", "M\xc3\xbcller & S\xc3\xb6hne"},
      {std::string(70000, 'x'), "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first.substr(0, 40));
    // The call overwrites these copies, while the case keeps the originals to compare with.
    std::string first = c.first, second = c.second;
    // The by-value arguments stand between the two references, so a result put back in the wrong
    // place would show.
    server.object().Call("Bracket",
                         {Arg::Ref(first), Arg::Str("by value"), Arg::Int(7), Arg::Ref(second)});
    EXPECT_EQ(first, "[" + c.first + "]");
    EXPECT_EQ(second, "[" + c.second + "]");
  }

  // The helper brackets the text before it fails, so copying it back would leave "[Doe, Jane]"
  // here.
  std::string kept = "Doe, Jane";
  std::string failure;
  try {
    server.object().Call("Refuse", {Arg::Ref(kept)});
  } catch (const AutomationError& e) {
    failure = e.what();
  }
  // Without an exception the text stays empty and this check fails too.
  EXPECT_EQ(failure, "Refused on purpose");
  EXPECT_EQ(kept, "Doe, Jane") << "a failed call's values must not come back";
}

}  // namespace
}  // namespace quenlow::gw
