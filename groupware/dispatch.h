// The wire between the late-bound client and whatever serves its objects:
// an in-process object table on every platform, IDispatch on Windows.
// Servers implement Dispatch; the client (automation.h) never sees how.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenlow::gw {

// A "read" goes out as method-or-property-get, a "call" as a plain method,
// matching what IDispatch::Invoke gets for each.
enum class CallKind { kRead, kCall };

// Codes with the values of the HRESULTs they stand for, so texts and tests
// mean the same thing on both backends.
inline constexpr uint32_t kCodeFail = 0x80004005u;            // E_FAIL
inline constexpr uint32_t kCodeUnknownName = 0x80020006u;     // DISP_E_UNKNOWNNAME
inline constexpr uint32_t kCodeException = 0x80020009u;       // DISP_E_EXCEPTION
inline constexpr uint32_t kCodeClassNotRegistered = 0x80040154u;  // REGDB_E_CLASSNOTREG
// A server too busy to take the call: it was not carried out (busy.h).
inline constexpr uint32_t kCodeRetryLater = 0x8001010Au;    // RPC_E_SERVERCALL_RETRYLATER
inline constexpr uint32_t kCodeCallRejected = 0x80010001u;  // RPC_E_CALL_REJECTED
// A call that failed on its way back: the server may have carried it out.
inline constexpr uint32_t kCodeCallFailed = 0x800706BEu;  // RPC_S_CALL_FAILED
inline constexpr uint32_t kCodeServerDied = 0x80010007u;  // RPC_E_SERVER_DIED
// Whether a failed call may nonetheless have been carried out: the server
// went away between taking the call and answering it. Failures that say
// the call did not execute (the "_DNE" codes) are not among these.
inline constexpr bool MayHaveBeenCarriedOut(uint32_t code) {
  return code == kCodeCallFailed || code == kCodeServerDied;
}

// A long string argument that a backend converts itself, straight into the
// storage it sends, so that the text never stands whole in UTF-16 on the
// caller's side as well. Only a backend that takes sources is given one.
class TextSource {
 public:
  // How many UTF-16 units the text converts to.
  virtual size_t Units() const = 0;
  // Writes exactly Units() units.
  virtual void Write(std::span<char16_t> out) const = 0;
  // By reference: what the server left in the argument, handed back only
  // from a call that succeeded, while the backend still holds it.
  virtual void Returned(std::u16string_view text) = 0;

 protected:
  ~TextSource() = default;
};

// One argument as the server sees it. Strings travel as UTF-16; a
// by-reference string may be changed by the server. Both backends hand
// back whatever the server left in it, failed call or not, as an
// in-process server's writes land in the caller's memory either way;
// ObjectRef is what keeps it only from a successful call. (A TextSource is
// handed back only what a successful call left.)
struct WireArg {
  enum class Type { kString, kStringRef, kInt };
  Type type = Type::kString;
  std::u16string text;  // unused when `source` is set
  int32_t number = 0;
  TextSource* source = nullptr;
};

enum class Outcome { kOk, kUnknownName, kFailed };

struct CallError {
  uint32_t code = kCodeFail;
  std::u16string description;  // the server's own words; may be empty
};

class Dispatch {
 public:
  virtual ~Dispatch() = default;
  // Whether long string arguments may come as a TextSource rather than as
  // `text`; a backend that says no always gets `text`.
  virtual bool TakesTextSources() const { return false; }
  // On kOk, *result receives the returned object, or null when the member
  // returns nothing (or an empty reference). On failure *error says why.
  virtual Outcome Invoke(std::u16string_view member, CallKind kind,
                         std::span<WireArg> args,
                         std::shared_ptr<Dispatch>* result,
                         CallError* error) = 0;
};
using DispatchPtr = std::shared_ptr<Dispatch>;

// Creates a new object from a ProgID (CoCreateInstance on Windows, a table
// of factories in process).
class Activator {
 public:
  virtual ~Activator() = default;
  virtual Outcome Create(std::u16string_view progid, DispatchPtr* out,
                         CallError* error) = 0;
};

// The portable backend: ProgIDs map to factories living in this process.
class InProcessActivator : public Activator {
 public:
  using Factory = std::function<Outcome(DispatchPtr*, CallError*)>;
  void Register(std::u16string progid, Factory factory);
  Outcome Create(std::u16string_view progid, DispatchPtr* out,
                 CallError* error) override;

 private:
  std::unordered_map<std::u16string, Factory> factories_;
};

}  // namespace quenlow::gw
