#pragma once

#include <string>

namespace quenlow::comtest {

// The store folder the registered stand-in writes to in this process.
std::string& StandinHome();

}  // namespace quenlow::comtest
