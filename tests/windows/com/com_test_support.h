#pragma once

#include <functional>

#include <string>
#include <string_view>
#include <vector>

#include "conversion/conversion_run.h"
#include "tests/common/recording_view.h"

namespace quenlow::comtest {

using testing::RecordingView;

// The store folder the registered stand-in writes to in this process.
std::string& StandinHome();

}  // namespace quenlow::comtest
