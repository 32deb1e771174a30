// One call in progress on a stand-in object: it counts the call, applies
// the injected faults, checks the arguments, journals the call and fills in
// its outcome, the same way for every member of every object.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "groupware/dispatch.h"
#include "standin/backend.h"
#include "standin/faults.h"
#include "standin/server.h"

namespace quenlow::standin {

class Call {
 public:
  Call(Server* server, const char* object, std::u16string_view member, gw::CallKind kind,
       std::span<gw::WireArg> args, gw::DispatchPtr* result, gw::CallError* error)
      : server_(server), object_(object), member_(member), kind_(kind), args_(args),
        result_(result), error_(error) {}

  Server& server() { return *server_; }
  Backend& backend() { return server_->backend(); }
  std::span<gw::WireArg> args() const { return args_; }

  // Counts the call as `member`, applies the injected faults to it and
  // checks its arguments against `signature`, one letter per argument:
  // s a string (by reference or not), i an integer. False means the call
  // has already been failed.
  bool Enter(Member member, std::string_view signature);

  // What an injected failure of this call reports: the test's own text
  // when it gave one (text:M=TEXT), else `standard`.
  std::string InjectedText(std::string standard) const;

  // For a mutation: the journal record of this call as it will have
  // succeeded, for the backend to write with the data. Ok then journals
  // nothing more.
  CallRecord SuccessRecord();

  gw::Outcome Ok(gw::DispatchPtr object);
  gw::Outcome Fail(std::string_view description);
  gw::Outcome Unknown();
  // Turned away as a busy server does: "retry later", nothing done.
  gw::Outcome Reject();

 private:
  bool Arguments(std::string_view signature);
  bool InjectEmpty() const;
  void Rewrite();
  CallRecord Record(CallOutcome outcome, std::string_view description) const;

  Server* server_;
  const char* object_;
  std::u16string_view member_;
  gw::CallKind kind_;
  std::span<gw::WireArg> args_;
  gw::DispatchPtr* result_;
  gw::CallError* error_;
  Member member_id_ = Member::kLogin;
  bool entered_ = false;
  bool journaled_ = false;
  uint32_t number_ = 0;  // which call of its member this is, from 1
};

}  // namespace quenlow::standin
