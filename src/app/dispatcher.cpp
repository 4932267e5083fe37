#include "app/dispatcher.h"

namespace app {

bool dispatch_command(shell::Invoke& call) {
  if (call.command == "check_screen_recording_permission") {
    call.responder.resolve(true);
    return true;
  }
  return false;
}

}  // namespace app
