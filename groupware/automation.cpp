#include "groupware/automation.h"

#include <cstdio>
#include <vector>

#include "groupware/codepage.h"
#include "groupware/system.h"

namespace quenlow::gw {

std::string ErrorText(Outcome outcome, std::string_view member,
                      const CallError& error) {
  if (outcome == Outcome::kUnknownName) {
    return "Method '" + std::string(member) + "' not supported by automation object";
  }
  std::string text = WideToAnsi(error.description);
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
  if (!text.empty()) return text;
  text = SystemErrorText(error.code);
  if (!text.empty()) return text;
  char buf[32];
  std::snprintf(buf, sizeof buf, "OLE error %.8X", static_cast<unsigned>(error.code));
  return buf;
}

std::string SystemErrorText(uint32_t code) { return sys::ErrorText(code); }

ObjectRef ObjectRef::Create(Activator& activator, std::string_view progid) {
  DispatchPtr object;
  CallError error;
  Outcome outcome = activator.Create(AnsiToWide(progid), &object, &error);
  if (outcome != Outcome::kOk) throw AutomationError(ErrorText(outcome, progid, error));
  if (!object) throw AutomationError(kNoObjectText);
  return ObjectRef(std::move(object));
}

ObjectRef ObjectRef::Read(std::string_view member) const {
  return Invoke(member, CallKind::kRead, {});
}

ObjectRef ObjectRef::Call(std::string_view member,
                          std::initializer_list<Arg> args) const {
  return Invoke(member, CallKind::kCall, args);
}

ObjectRef ObjectRef::Invoke(std::string_view member, CallKind kind,
                            std::initializer_list<Arg> args) const {
  if (!object_) throw AutomationError(kNoObjectText);
  // Up to three arguments are ever sent; keep them off the heap.
  WireArg wire_small[4];
  std::vector<WireArg> wire_big;
  WireArg* wire = wire_small;
  if (args.size() > std::size(wire_small)) {
    wire_big.resize(args.size());
    wire = wire_big.data();
  }
  size_t i = 0;
  for (const Arg& a : args) {
    WireArg& w = wire[i++];
    w.type = a.type();
    if (a.type() == WireArg::Type::kInt) {
      w.number = a.number();
    } else {
      w.text = AnsiToWide(a.value());
    }
  }
  DispatchPtr result;
  CallError error;
  Outcome outcome = object_->Invoke(AnsiToWide(member), kind,
                                    std::span<WireArg>(wire, args.size()), &result,
                                    &error);
  if (outcome != Outcome::kOk) throw AutomationError(ErrorText(outcome, member, error));
  i = 0;
  for (const Arg& a : args) {
    const WireArg& w = wire[i++];
    if (a.type() == WireArg::Type::kStringRef) *a.variable() = WideToAnsi(w.text);
  }
  return ObjectRef(std::move(result));
}

}  // namespace quenlow::gw
