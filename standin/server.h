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
  // The how-manieth call of `member` this is, for faults that pick one.
  uint32_t CountCall(Member member) { return ++calls_[static_cast<size_t>(member)]; }

 private:
  Faults faults_;
  std::string config_error_;
  std::array<uint32_t, kMemberCount> calls_{};
  std::unique_ptr<Backend> backend_;
};

// A new session object on `server`.
gw::DispatchPtr NewSession(std::shared_ptr<Server> server);

}  // namespace quenlow::standin
