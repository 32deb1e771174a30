// Folders a run makes for its own scratch files.
#pragma once

#include <string>

namespace quenlow {

// A folder of the caller's own: made anew, with a name nobody could have
// prepared, readable by its owner alone; never one that existed before.
// False, with the system's code in *code, when none could be made.
bool MakePrivateFolder(const std::string& parent, const std::string& prefix, std::string* out,
                       int* code);

}  // namespace quenlow
