// The stand-in Zenmoor server: the session, account, book, entry and field
// objects that Quenlow calls, a store on disk (or in memory), a journal of
// every call and fault injection, all portable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "groupware/dispatch.h"

namespace quenlow::standin {

inline constexpr char16_t kProgId[] = u"OrdaneGroupWareSession";

struct Options {
  std::string home;        // store folder; empty: ZENMOOR_STANDIN_HOME or the per-user default
  // Keep the store in memory only, for benchmarks: nothing touches the disk
  // and no journal is kept at all, so a call costs next to nothing.
  bool in_memory = false;
  std::string faults;      // ZENMOOR_STANDIN_FAULTS syntax
  // Have the disk itself hold every stored call before it returns, not
  // only the system's cache: survives a power cut, at a cost per call.
  bool sync = false;
  // In memory, and only how many books, entries and fields arrived, not
  // what they hold: what a client itself takes in memory can then be
  // measured in one process with the stand-in (ZENMOOR_STANDIN_STORE=count).
  bool counts_only = false;
};

// Options from the environment: ZENMOOR_STANDIN_HOME, ZENMOOR_STANDIN_FAULTS,
// ZENMOOR_STANDIN_STORE=memory or count, ZENMOOR_STANDIN_SYNC=1.
Options OptionsFromEnvironment();

// Replaces the process-wide server state (store, journal, fault counters).
// Until it is called, the first use configures from the environment.
void Configure(const Options& options);

// The factory behind the ProgID: a new session object, or the "class not
// registered" failure when the `create` fault is set.
gw::Outcome CreateSession(gw::DispatchPtr* out, gw::CallError* error);

// Registers CreateSession under "OrdaneGroupWareSession".
void RegisterInProcess(gw::InProcessActivator& activator);

// The files the configured store lives in (none when it is in memory): a
// client in the same process must never write them.
std::vector<std::string> StoreFiles();

}  // namespace quenlow::standin
