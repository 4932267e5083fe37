#pragma once
// The page bridge's module for WebKit's web process is carried inside the
// executable (an update replaces the executable alone, so the two always
// match) and written out at start for WebKit to load.
#include <string>

#include "common/result.h"

namespace shell {

// Writes the module into a directory of the user's runtime directory named
// after its content, unless it is there already; answers that directory.
Result<std::string> write_bridge_module();

}  // namespace shell
