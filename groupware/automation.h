// The late-bound object reference the conversion talks through. Members are
// called by name at every call; failures are thrown as AutomationError
// carrying the text a user sees.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "groupware/dispatch.h"

namespace quenlow::gw {

class AutomationError : public std::runtime_error {
 public:
  explicit AutomationError(const std::string& text) : std::runtime_error(text) {}
};

// One argument as the caller gives it. A by-reference string points at the
// caller's variable, which must outlive the call; it is overwritten with the
// server's value only when the call succeeds.
class Arg {
 public:
  static Arg Str(std::string_view value) { return Arg(value); }
  static Arg Ref(std::string& variable) { return Arg(&variable); }
  static Arg Int(int32_t value) { return Arg(value); }

  WireArg::Type type() const { return type_; }
  std::string_view value() const { return value_; }
  std::string* variable() const { return variable_; }
  int32_t number() const { return number_; }

 private:
  explicit Arg(std::string_view v) : type_(WireArg::Type::kString), value_(v) {}
  explicit Arg(std::string* v)
      : type_(WireArg::Type::kStringRef), value_(*v), variable_(v) {}
  explicit Arg(int32_t n) : type_(WireArg::Type::kInt), number_(n) {}

  WireArg::Type type_;
  std::string_view value_;
  std::string* variable_ = nullptr;
  int32_t number_ = 0;
};

class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(DispatchPtr object) : object_(std::move(object)) {}

  // Throws AutomationError when the class cannot be created.
  static ObjectRef Create(Activator& activator, std::string_view progid);

  bool empty() const { return object_ == nullptr; }
  void Release() { object_.reset(); }

  // Method-or-property-get without arguments.
  ObjectRef Read(std::string_view member) const;
  // Plain method call.
  ObjectRef Call(std::string_view member, std::initializer_list<Arg> args) const;

  const DispatchPtr& dispatch() const { return object_; }

 private:
  ObjectRef Invoke(std::string_view member, CallKind kind,
                   std::initializer_list<Arg> args) const;

  DispatchPtr object_;
};

// The text a failed call carries: the server's description without its
// trailing blanks and full stops; else the system's text for the code; else
// "OLE error XXXXXXXX".
std::string ErrorText(Outcome outcome, std::string_view member,
                      const CallError& error);

// The system's message for a code, empty when it has none. Windows asks
// FormatMessage; elsewhere no system texts exist.
std::string SystemErrorText(uint32_t code);

inline constexpr char kNoObjectText[] =
    "Variant does not reference an automation object";

}  // namespace quenlow::gw
