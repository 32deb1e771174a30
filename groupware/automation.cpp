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

namespace {

// Argument storage kept from call to call, so strings reuse their memory.
// A call made while another is under way (a message handled inside an
// outgoing COM call) gets storage of its own.
struct CallScratch {
  std::u16string member;
  WireArg args[4];
  bool busy = false;
};
thread_local CallScratch t_scratch;

}  // namespace

ObjectRef ObjectRef::Invoke(std::string_view member, CallKind kind,
                            std::initializer_list<Arg> args) const {
  if (!object_) throw AutomationError(kNoObjectText);
  CallScratch own;
  CallScratch& scratch = t_scratch.busy ? own : t_scratch;
  scratch.busy = true;
  struct Release {
    CallScratch& s;
    ~Release() { s.busy = false; }
  } release{scratch};

  std::vector<WireArg> big;
  WireArg* wire = scratch.args;
  if (args.size() > std::size(scratch.args)) {
    big.resize(args.size());
    wire = big.data();
  }
  size_t i = 0;
  for (const Arg& a : args) {
    WireArg& w = wire[i++];
    w.type = a.type();
    if (a.type() == WireArg::Type::kInt) {
      w.number = a.number();
      w.text.clear();
    } else {
      AnsiToWide(a.value(), &w.text);
    }
  }
  AnsiToWide(member, &scratch.member);
  DispatchPtr result;
  CallError error;
  Outcome outcome = object_->Invoke(scratch.member, kind,
                                    std::span<WireArg>(wire, args.size()), &result,
                                    &error);
  if (outcome != Outcome::kOk) throw AutomationError(ErrorText(outcome, member, error));
  i = 0;
  for (const Arg& a : args) {
    const WireArg& w = wire[i++];
    if (a.type() == WireArg::Type::kStringRef) WideToAnsi(w.text, a.variable());
  }
  return ObjectRef(std::move(result));
}

}  // namespace quenlow::gw
