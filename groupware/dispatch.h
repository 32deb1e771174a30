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

// One argument as the server sees it. Strings travel as UTF-16; a
// by-reference string may be changed by the server. Both backends hand
// back whatever the server left in it, failed call or not, as an
// in-process server's writes land in the caller's memory either way;
// ObjectRef is what keeps it only from a successful call.
struct WireArg {
  enum class Type { kString, kStringRef, kInt };
  Type type = Type::kString;
  std::u16string text;
  int32_t number = 0;
};

enum class Outcome { kOk, kUnknownName, kFailed };

struct CallError {
  uint32_t code = kCodeFail;
  std::u16string description;  // the server's own words; may be empty
};

class Dispatch {
 public:
  virtual ~Dispatch() = default;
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
