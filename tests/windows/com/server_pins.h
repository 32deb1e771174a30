// The stand-in's local servers, as the COM tests see them from outside.
#pragma once

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quenlow::comtest {

// The ids of the stand-in's local-server processes that run now.
std::vector<DWORD> ServerProcesses();

// Keeps every local server this process meets open until it is destroyed.
//
// Wine gives a process id that has come free to a later process, and it
// makes a server's COM identity (the apartment's OXID, and the ids of the
// objects it hands out) from that process id and counters that start afresh.
// A client that met a server which then died can still hold what it knew of
// it; a later server given the same process id is then taken for the dead
// one, and the first call to it fails with "RPC call failed and didn't
// execute". Windows makes each identity anew. The COM tests start and end
// many servers from one client process, some of them killed mid-call, so
// each server is held open here from the moment it shows, and its id is
// never given out again while the tests run.
class ServerPins {
 public:
  ServerPins();
  ~ServerPins();
  ServerPins(const ServerPins&) = delete;
  ServerPins& operator=(const ServerPins&) = delete;

 private:
  void Watch();

  std::atomic<bool> stop_{false};
  std::vector<DWORD> ids_;
  std::vector<HANDLE> held_;
  std::thread thread_;
};

}  // namespace quenlow::comtest
