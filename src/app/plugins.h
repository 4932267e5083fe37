#pragma once
#include "shell/application.h"

namespace app {
// The shell's plug-ins, in the order they initialise.
void add_plugins(shell::Builder& builder);
}  // namespace app
