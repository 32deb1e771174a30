// Where a program without COM finds its servers: in the program itself.
// Whatever server library the program is linked with defines these, so the
// program names no server and links the one it is built with.
#pragma once

#include <string>
#include <vector>

#include "groupware/dispatch.h"

namespace quenlow::gw {

// Registers every server linked into this program with the activator.
void RegisterLinkedServers(InProcessActivator& activator);

// The files those servers keep their data in. A client in the same process
// must never write them, whatever path it is handed.
std::vector<std::string> LinkedServerFiles();

}  // namespace quenlow::gw
