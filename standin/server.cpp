// The configured server: one process-wide Server, made from the environment
// on first use or by Configure, behind the ProgID and the tool's queries.
#include "standin/server.h"

#include <memory>
#include <string>

#include "common/utf.h"
#include "platform/system.h"
#include "standin/store.h"

namespace quenlow::standin {

// Either memory flag picks the memory backend, so `home` and `sync` matter only to the log on
// disk. The backend is made before the faults are parsed: a bad fault term still leaves a Server
// with a working store, and only CreateSession refuses it.
Server::Server(const Options& options)
    : backend_(options.in_memory || options.counts_only ? NewMemoryBackend(!options.counts_only)
                                 : NewLogBackend(ResolveHome(options.home), options.sync)) {
  if (!ParseFaults(options.faults, &faults_, &config_error_)) {
    // The suffix also guarantees a text that is not empty, which is how CreateSession tells a bad
    // configuration.
    config_error_ += " (ZENMOOR_STANDIN_FAULTS)";
  }
}

namespace {

struct Global {
  std::shared_ptr<Server> server;
  // Journal records still buffered at exit belong on disk too.
  ~Global() {
    // Null when nothing was ever configured in this process.
    if (server) server->backend().Flush();
  }
};
Global g_global;

Server& Current() {
  // The reference holds until the next Configure, which may drop the last owner of the old Server.
  if (!g_global.server) Configure(OptionsFromEnvironment());
  return *g_global.server;
}

}  // namespace

Options OptionsFromEnvironment() {
  Options options;
  options.home = sys::GetEnv("ZENMOOR_STANDIN_HOME");
  options.faults = sys::GetEnv("ZENMOOR_STANDIN_FAULTS");
  const std::string store = sys::GetEnv("ZENMOOR_STANDIN_STORE");
  // The match is exact: any other value, "Memory" included, leaves both flags false and so selects
  // the log on disk.
  options.in_memory = store == "memory";
  options.counts_only = store == "count";
  options.sync = sys::GetEnv("ZENMOOR_STANDIN_SYNC") == "1";
  return options;
}

void Configure(const Options& options) {
  // Sessions may keep the old Server alive long after this, so its buffered records are written
  // now, before the new backend is made.
  if (g_global.server) g_global.server->backend().Flush();
  g_global.server = std::make_shared<Server>(options);
}

gw::Outcome CreateSession(gw::DispatchPtr* out, gw::CallError* error) {
  // Also fills g_global.server, which NewSession is given below.
  Server& server = Current();
  // Comes before the faults are consulted, as they did not parse completely. On either failure
  // *out is left as it was.
  if (!server.config_error().empty()) {
    error->code = gw::kCodeFail;
    error->description = utf::ToUtf16(server.config_error());
    return gw::Outcome::kFailed;
  }
  if (server.faults().create) {
    error->code = gw::kCodeClassNotRegistered;
    error->description.clear();
    return gw::Outcome::kFailed;
  }
  *out = NewSession(g_global.server);
  return gw::Outcome::kOk;
}

void RegisterInProcess(gw::InProcessActivator& activator) {
  // The server is looked up at each activation, not at registration, so sessions made after a
  // later Configure use the new one.
  activator.Register(kProgId, [](gw::DispatchPtr* out, gw::CallError* error) {
    return CreateSession(out, error);
  });
}

std::string ConfigurationError() { return Current().config_error(); }

void FlushJournal() { Current().backend().Flush(); }

std::string DumpConfiguredStore() { return Current().backend().Dump(); }

StoreCounts ConfiguredStoreCounts() { return Current().backend().Counts(); }

std::vector<std::string> StoreFiles() { return Current().backend().Files(); }

}  // namespace quenlow::standin
