#include "groupware/automation.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "groupware/codepage.h"
#include "groupware/lendable.h"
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
struct CallScratch {
  std::u16string member;
  WireArg args[4];
  // What went out in each by-reference string, to tell whether the server
  // changed it.
  std::u16string sent[4];
};
Lendable<CallScratch> g_scratch;

}  // namespace

ObjectRef ObjectRef::Invoke(std::string_view member, CallKind kind,
                            std::initializer_list<Arg> args) const {
  if (!object_) throw AutomationError(kNoObjectText);
  const auto lease = g_scratch.TryLend();
  std::unique_ptr<CallScratch> own;
  if (!lease.get()) own = std::make_unique<CallScratch>();
  CallScratch& scratch = own ? *own : *lease.get();

  std::vector<WireArg> big;
  std::vector<std::u16string> big_sent;
  WireArg* wire = scratch.args;
  std::u16string* sent = scratch.sent;
  if (args.size() > std::size(scratch.args)) {
    big.resize(args.size());
    big_sent.resize(args.size());
    wire = big.data();
    sent = big_sent.data();
  }
  size_t i = 0;
  for (const Arg& a : args) {
    WireArg& w = wire[i];
    w.type = a.type();
    if (a.type() == WireArg::Type::kInt) {
      w.number = a.number();
      w.text.clear();
    } else {
      AnsiToWide(a.value(), &w.text);
      if (a.type() == WireArg::Type::kStringRef) sent[i] = w.text;
    }
    ++i;
  }
  AnsiToWide(member, &scratch.member);
  DispatchPtr result;
  CallError error;
  Outcome outcome = object_->Invoke(scratch.member, kind,
                                    std::span<WireArg>(wire, args.size()), &result,
                                    &error);
  if (outcome != Outcome::kOk) throw AutomationError(ErrorText(outcome, member, error));
  // A variable the server left as it was keeps its own bytes: no trip
  // through the code page and back, which would cost the time of the
  // conversion and could change bytes the code page has no character for.
  i = 0;
  for (const Arg& a : args) {
    const WireArg& w = wire[i];
    if (a.type() == WireArg::Type::kStringRef && w.text != sent[i]) {
      WideToAnsi(w.text, a.variable());
    }
    ++i;
  }
  return ObjectRef(std::move(result));
}

}  // namespace quenlow::gw
