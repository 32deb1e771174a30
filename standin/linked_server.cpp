// The stand-in as the server linked into a program without COM.
#include "groupware/linked_servers.h"
#include "standin/standin.h"

namespace quenlow::gw {

void RegisterLinkedServers(InProcessActivator& activator) {
  standin::RegisterInProcess(activator);
}

std::vector<std::string> LinkedServerFiles() { return standin::StoreFiles(); }

}  // namespace quenlow::gw
