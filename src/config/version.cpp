// The application's version, alone in this file: an executable that links
// its own copy of this file before the libraries gets that version instead
// (the update tests build a newer release this way).
#include "config/app_context.h"
#include "shell/version_note.h"

#ifndef TALLYFERN_APP_VERSION
#error "TALLYFERN_APP_VERSION must be defined by the build"
#endif

// The same version where the updater can read it in the file on disk.
SHELL_VERSION_NOTE(TALLYFERN_APP_VERSION);

namespace config {
const char* const kVersion = TALLYFERN_APP_VERSION;
}  // namespace config
