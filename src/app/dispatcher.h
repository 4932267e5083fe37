#pragma once
#include "shell/invoke.h"

namespace dictate {
struct DictateSession;
}

namespace app {

// Answers the program's own commands; false (without answering) for any other
// name, which the shell then rejects.
bool dispatch_command(shell::Invoke& call);

// The same with an explicit session, for callers without an application.
bool dispatch_command_with(shell::Invoke& call, dictate::DictateSession& session);

}  // namespace app
