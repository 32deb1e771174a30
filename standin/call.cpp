#include "standin/call.h"

#include <string>
#include <utility>

#include "common/utf.h"

namespace quenlow::standin {

using gw::Outcome;
using gw::WireArg;

bool Call::Enter(Member member, std::string_view signature) {
  member_id_ = member;
  entered_ = true;
  uint32_t n = server_->CountCall(member);
  number_ = n;
  const Faults& faults = server_->faults();
  if (faults.any) {
    const MemberFaults& mine = faults.of(member);
    if (mine.exit_at == n) EndProcessNow();
    for (const MemberFaults::Hold& hold : mine.hold)
      if (hold.call == n) HoldUntilReleased(hold.release);
    if (uint32_t ms = mine.delay_ms) WaitMilliseconds(ms);
    // Turned away before anything else: a busy server does nothing of the
    // call, not even look at its arguments.
    if (!mine.busy.empty() && server_->TurnAway(member, mine.BusyTimes(n))) {
      Reject();
      return false;
    }
    if (mine.Fails(n)) {
      Fail(InjectedText("Injected fault in " + std::string(MemberName(member)) + " call " +
                        std::to_string(n)));
      return false;
    }
  }
  return Arguments(signature);
}

bool Call::Arguments(std::string_view signature) {
  const char* label = MemberName(member_id_);
  if (args_.size() != signature.size()) {
    Fail(std::string(label) + " takes " + std::to_string(signature.size()) +
         (signature.size() == 1 ? " argument, " : " arguments, ") + "got " +
         std::to_string(args_.size()));
    return false;
  }
  for (size_t i = 0; i < signature.size(); ++i) {
    WireArg::Type t = args_[i].type;
    bool string = t == WireArg::Type::kString || t == WireArg::Type::kStringRef;
    if (signature[i] == 's' ? string : t == WireArg::Type::kInt) continue;
    // Appended rather than "literal" + std::string, which GCC 12 warns
    // about falsely (-Wrestrict, its bug 105651).
    std::string why = "Argument ";
    why += std::to_string(i + 1);
    why += " of ";
    why += label;
    why += signature[i] == 's' ? " must be a string" : " must be an integer";
    Fail(why);
    return false;
  }
  return true;
}

std::string Call::InjectedText(std::string standard) const {
  const std::string& chosen = server_->faults().of(member_id_).fail_text;
  return chosen.empty() ? std::move(standard) : chosen;
}

bool Call::InjectEmpty() const {
  return server_->faults().any && server_->faults().of(member_id_).empty;
}

CallRecord Call::Record(CallOutcome outcome, std::string_view description) const {
  return CallRecord{object_, member_, kind_, args_, outcome, description};
}

CallRecord Call::SuccessRecord() {
  journaled_ = true;
  return Record(InjectEmpty() ? CallOutcome::kEmpty : CallOutcome::kOk, {});
}

Outcome Call::Ok(gw::DispatchPtr object) {
  if (!journaled_) backend().Journal(SuccessRecord());
  Rewrite();
  if (entered_ && server_->faults().any) {
    // The `lost` fault: the work is done and journaled; only the reply
    // fails to arrive.
    for (uint32_t at : server_->faults().of(member_id_).lost_at) {
      if (at != number_) continue;
      error_->code = gw::kCodeCallFailed;
      error_->description = u"The remote procedure call failed.";
      return Outcome::kFailed;
    }
  }
  if (result_) {
    if (InjectEmpty()) {
      result_->reset();
    } else {
      *result_ = std::move(object);
    }
  }
  return Outcome::kOk;
}

Outcome Call::Fail(std::string_view description) {
  backend().Journal(Record(CallOutcome::kFailed, description));
  Rewrite();
  error_->code = gw::kCodeException;
  error_->description = utf::ToUtf16(description);
  return Outcome::kFailed;
}

Outcome Call::Reject() {
  backend().Journal(Record(CallOutcome::kBusy, {}));
  error_->code = gw::kCodeRetryLater;
  error_->description.clear();
  return Outcome::kFailed;
}

Outcome Call::Unknown() {
  backend().Journal(Record(CallOutcome::kUnknown, {}));
  error_->code = gw::kCodeUnknownName;
  error_->description.clear();
  return Outcome::kUnknownName;
}

// The `rewrite` fault: a failed call scribbles over its by-reference
// strings too, since only the client's copy-back rule keeps that from its
// variables. Runs last, so the journal and the store have what the client
// sent.
void Call::Rewrite() {
  if (!entered_ || !server_->faults().any) return;
  const auto& value = server_->faults().of(member_id_).rewrite;
  if (!value) return;
  for (WireArg& arg : args_) {
    if (arg.type == WireArg::Type::kStringRef) arg.text = *value;
  }
}

}  // namespace quenlow::standin
