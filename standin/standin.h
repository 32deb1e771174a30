// The stand-in Zenmoor server: the session, account, book, entry and field
// objects that Quenlow calls, a store on disk (or in memory), a journal of
// every call and fault injection, all portable.
#pragma once

#include <cstdint>
#include <string>

#include "groupware/dispatch.h"

namespace quenlow::standin {

inline constexpr char16_t kProgId[] = u"OrdaneGroupWareSession";

struct Options {
  std::string home;        // store folder; empty: ZENMOOR_STANDIN_HOME or the per-user default
  // Keep the store in memory only, for benchmarks: nothing touches the disk
  // and no journal is kept at all, so a call costs next to nothing.
  bool in_memory = false;
  std::string faults;      // ZENMOOR_STANDIN_FAULTS syntax
};

// Options from the environment: ZENMOOR_STANDIN_HOME, ZENMOOR_STANDIN_FAULTS,
// ZENMOOR_STANDIN_STORE=memory.
Options OptionsFromEnvironment();

// Replaces the process-wide server state (store, journal, fault counters).
// Until it is called, the first use configures from the environment.
void Configure(const Options& options);

// The factory behind the ProgID: a new session object, or the "class not
// registered" failure when the `create` fault is set.
gw::Outcome CreateSession(gw::DispatchPtr* out, gw::CallError* error);

// Registers CreateSession under "OrdaneGroupWareSession".
void RegisterInProcess(gw::InProcessActivator& activator);

}  // namespace quenlow::standin
