#pragma once
// The page bridge's module for WebKit's web process is carried inside the
// executable (an update replaces the executable alone, so the two always
// match) and written out at start for WebKit to load.
#include <string>
#include <string_view>

#include "common/result.h"

namespace shell {

// Writes the module into a folder of the user's runtime folder named after
// its content, unless it is there already; answers that folder.
Result<std::string> write_bridge_module();

// The same under `runtime_dir`, for `bytes`. WebKit runs every module in
// the answered folder, so it answers one only when nobody else can have
// put code there: the folders below `runtime_dir` are this user's own, no
// symbolic links, not writable by group or others, and the module's folder
// holds the module alone (anything else in it is removed). `runtime_dir`
// itself belongs to this user or to root and, when others may write to it,
// has the sticky bit (as /tmp has). Folders of other builds' modules beside
// it are removed. Refuses, changing nothing outside its own folders, when
// that cannot be made so.
Result<std::string> place_bridge_module(const std::string& runtime_dir, std::string_view bytes);

}  // namespace shell
