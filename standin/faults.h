// Fault injection: which calls the stand-in makes fail or come back empty,
// as given by ZENMOOR_STANDIN_FAULTS (see Options::faults).
//
//   create           CreateSession fails as "class not registered"
//   M                every call of M fails
//   M@N              the Nth call of M since Configure fails (1-based)
//   M@N+             the Nth call of M and every later one fail
//   fields.add=NAME  fields.add refuses the field NAME, and only it
//   empty:M          M does its work but returns an empty reference
//   rewrite:M=VALUE  a call of M leaves VALUE (UTF-8, may be empty) in
//                    each of its by-reference strings before it returns,
//                    as a server that edits what it is given would; a
//                    failed call too, which the client must not copy back
//   text:M=TEXT      a call of M failed by another term reports TEXT (UTF-8)
//                    as its error description; "\," stands for a comma in
//                    TEXT and "\\" for a backslash
//   delay:M=MS       every call of M waits MS milliseconds before it is served
//   exit:M@N         the Nth call of M ends the server's process on the spot,
//                    as a crash would (in process: the client's own process)
//   lost:M@N         the Nth call of M is carried out, and then its reply is
//                    lost as when the server dies after the work: the call
//                    fails with "the remote procedure call failed", which
//                    leaves the client unable to tell whether it was done
//   busy:M@N=K       the Nth call of M is turned away K times with "retry
//                    later", as a client showing a dialog does, then carried
//                    out; the attempts turned away do not count as calls
//   hold:M@N=PATH    the Nth call of M waits until a file PATH exists, then
//                    is served: a test keeps a call open for exactly as long
//                    as it needs, however fast or slow the machine
//
// Terms are separated by commas and combine, so a VALUE holds no comma.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow::standin {

enum class Member : uint8_t {
  kLogin,
  kRootAccount,
  kAddressBooks,
  kBooksAdd,
  kBooksItem,
  kAddressBookEntries,
  kEntriesAdd,
  kEntryFields,
  kFieldsAdd,
};
inline constexpr size_t kMemberCount = 9;

// "entries.Add" and so on: the names fault terms and messages use.
const char* MemberName(Member member);

// What the terms say of one member, in the order the syntax above lists them.
struct MemberFaults {
  bool fail_always = false;          // M
  std::vector<uint32_t> fail_at;     // M@N
  uint32_t fail_from = 0;            // M@N+; 0: none
  bool empty = false;                // empty:M
  std::optional<std::u16string> rewrite;  // rewrite:M=VALUE
  std::string fail_text;             // text:M=TEXT, UTF-8; empty: the default
  uint32_t delay_ms = 0;             // delay:M=MS; 0: none
  uint32_t exit_at = 0;              // exit:M@N; 0: none
  std::vector<uint32_t> lost_at;     // lost:M@N
  struct Busy {
    uint32_t call;
    uint32_t times;
  };
  std::vector<Busy> busy;            // busy:M@N=K
  struct Hold {
    uint32_t call;
    std::string release;  // UTF-8 path
  };
  std::vector<Hold> hold;            // hold:M@N=PATH

  // Whether the nth call fails by M, M@N or M@N+.
  bool Fails(uint32_t n) const;
  // How many times the nth call is turned away.
  uint32_t BusyTimes(uint32_t n) const;
};

struct Faults {
  bool create = false;
  bool any = false;  // anything besides `create`, so calls can skip the checks
  std::vector<std::u16string> refused_fields;  // fields.add=NAME
  std::array<MemberFaults, kMemberCount> members{};

  const MemberFaults& of(Member member) const { return members[static_cast<size_t>(member)]; }
};

// The status the exit fault ends a process with: none that quenlow-cli
// gives itself (0, 1, 2, 3, 64), so a test can tell the crash from the run.
inline constexpr int kExitFaultStatus = 70;

// What the delay and exit faults do to the calling process.
void WaitMilliseconds(uint32_t ms);
// Until the file `release` exists, or kHoldLimit has passed: a test that
// died before releasing the call must not leave the server held for good.
void HoldUntilReleased(const std::string& release);
inline constexpr uint32_t kHoldLimitSeconds = 600;
[[noreturn]] void EndProcessNow();

// False with a message naming the offending term when `terms` is malformed.
bool ParseFaults(std::string_view terms, Faults* faults, std::string* error);

}  // namespace quenlow::standin
