#pragma once
#include "shell/invoke.h"

namespace app {
// Answers the program's own commands; false for any other name.
bool dispatch_command(shell::Invoke& call);
}  // namespace app
