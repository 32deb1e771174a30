// The late-bound object reference the conversion talks through. Members are
// called by name at every call; failures are thrown as AutomationError
// carrying the text a user sees.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/text_pieces.h"
#include "platform/codepage.h"
#include "groupware/dispatch.h"

namespace quenlow::gw {

class AutomationError : public std::runtime_error {
 public:
  explicit AutomationError(const std::string& text, bool maybe_done = false)
      : std::runtime_error(text), maybe_done_(maybe_done) {}
  // The call failed on its way back: the server may have carried it out.
  bool maybe_done() const { return maybe_done_; }

 private:
  bool maybe_done_;
};

// One argument as the caller gives it. A by-reference string points at the
// caller's variable, which must outlive the call; it is overwritten with the
// server's value only when the call succeeds.
class Arg {
 public:
  static Arg Str(std::string_view value) { return Arg(value); }
  static Arg Ref(std::string& variable) { return Arg(&variable); }
  // A by-reference string whose value the caller never reads again: it
  // goes out as Ref's does, and what the server leaves in it is dropped,
  // so the caller need not copy a value into a variable first.
  static Arg RefNotCopiedBack(std::string_view value) {
    Arg a(value);
    a.type_ = WireArg::Type::kStringRef;
    return a;
  }
  // The same for a text in pieces, sent in its own encoding without being
  // joined first; the text must outlive the call.
  static Arg RefNotCopiedBack(const TextPieces& text) {
    Arg a(std::string_view{});
    a.type_ = WireArg::Type::kStringRef;
    a.pieces_ = &text;
    return a;
  }
  // A by-reference string sent from a text in pieces, whose value the
  // server may change: a changed one lands in *into and sets *changed, an
  // unchanged one leaves both as they were. So a long text is never built
  // just to be sent.
  static Arg Ref(const TextPieces& text, std::string* into, bool* changed) {
    Arg a = RefNotCopiedBack(text);
    a.variable_ = into;
    a.changed_ = changed;
    return a;
  }
  static Arg Int(int32_t value) { return Arg(value); }

  WireArg::Type type() const { return type_; }
  // The text in pieces it was given as, or null for one of value().
  const TextPieces* pieces() const { return pieces_; }
  std::string_view value() const { return value_; }
  std::string* variable() const { return variable_; }
  int32_t number() const { return number_; }
  // Said by the call once it has written the server's value into variable().
  void NoteChanged() const {
    if (changed_) *changed_ = true;
  }

 private:
  explicit Arg(std::string_view v) : type_(WireArg::Type::kString), value_(v) {}
  explicit Arg(std::string* v)
      : type_(WireArg::Type::kStringRef), value_(*v), variable_(v) {}
  explicit Arg(int32_t n) : type_(WireArg::Type::kInt), number_(n) {}

  WireArg::Type type_;
  std::string_view value_;
  std::string* variable_ = nullptr;
  const TextPieces* pieces_ = nullptr;
  bool* changed_ = nullptr;
  int32_t number_ = 0;
};

// A reference knows the encoding of the strings its calls take and hand
// back; the references a call returns inherit it, so a whole conversation
// speaks the encoding it was created with.
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(DispatchPtr object, StringEncoding encoding = StringEncoding::kAnsi)
      : object_(std::move(object)), encoding_(encoding) {}

  // Throws AutomationError when the class cannot be created.
  static ObjectRef Create(Activator& activator, std::string_view progid,
                          StringEncoding encoding = StringEncoding::kAnsi);

  bool empty() const { return object_ == nullptr; }
  void Release() { object_.reset(); }

  // Method-or-property-get without arguments.
  ObjectRef Read(std::string_view member) const;
  // Plain method call.
  ObjectRef Call(std::string_view member, std::initializer_list<Arg> args) const;

  const DispatchPtr& dispatch() const { return object_; }
  StringEncoding encoding() const { return encoding_; }

 private:
  ObjectRef Invoke(std::string_view member, CallKind kind,
                   std::initializer_list<Arg> args) const;

  DispatchPtr object_;
  StringEncoding encoding_ = StringEncoding::kAnsi;
};

// The text a failed call carries: the server's description without its
// trailing blanks and full stops; else the system's text for the code; else
// "OLE error XXXXXXXX". Always in the ANSI code page, whatever the
// conversation's encoding: it is the system's text as much as the export's.
std::string ErrorText(Outcome outcome, std::string_view member,
                      const CallError& error);

}  // namespace quenlow::gw
