// What one configuration of the stand-in holds: its faults, its call
// counters and its store. Configure replaces it; objects keep the Server
// they were made by alive, so a reconfiguration never pulls state from
// under them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "standin/backend.h"
#include "standin/faults.h"
#include "standin/standin.h"

namespace quenlow::standin {

class Server {
 public:
  explicit Server(const Options& options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Backend& backend() { return *backend_; }
  const Faults& faults() const { return faults_; }
  // Why the configuration cannot be used (a bad fault term), or empty.
  const std::string& config_error() const { return config_error_; }
  // Which call of `member` this is, counting from 1, for faults that pick one.
  uint32_t CountCall(Member member) { return ++calls_[static_cast<size_t>(member)]; }
  // True when the call just counted as the nth is to be turned away once
  // more of the `times` it is owed; it then counts as no call, so the next
  // attempt is the nth again.
  bool TurnAway(Member member, uint32_t times) {
    const size_t m = static_cast<size_t>(member);
    if (turned_away_[m] >= times) {
      turned_away_[m] = 0;
      return false;
    }
    ++turned_away_[m];
    --calls_[m];
    return true;
  }

 private:
  Faults faults_;
  std::string config_error_;
  std::array<uint32_t, kMemberCount> calls_{};
  std::array<uint32_t, kMemberCount> turned_away_{};  // attempts of the current call
  std::unique_ptr<Backend> backend_;
};

// A new session object on `server`.
gw::DispatchPtr NewSession(std::shared_ptr<Server> server);

}  // namespace quenlow::standin
