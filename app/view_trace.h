// The test build's record of what the window shows (quenlow-traced only):
// one line per caption, cursor and message, to the file QUENLOW_TRACE_VIEW
// names. The release is built without it and reads no environment for it.
#pragma once

#include <string_view>

namespace quenlow::app {

void Trace(std::string_view what, std::string_view detail = {});
// Whether a trace is being written, so that costly lines can be skipped.
bool Tracing();

}  // namespace quenlow::app
