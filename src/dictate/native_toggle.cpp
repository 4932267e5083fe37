// The native engine's dictation toggle: the desktop's own shortcut, Super+S.
#include "dictate/commands.h"
#include "dictate/services.h"

namespace dictate {

Result<bool> press_dictation_shortcut(const keyboard::Opener& open_keyboard) {
  auto keys = open_keyboard();
  if (!keys) return fail(keys.error());
  // A failed step ends the sequence; closing the handle releases Super.
  if (auto s = (*keys)->key_down("Super_L"); !s) return fail(s.error());
  if (auto s = (*keys)->click("s"); !s) return fail(s.error());
  if (auto s = (*keys)->key_up("Super_L"); !s) return fail(s.error());
  return true;
}

Result<bool> dictate_native_toggle() {
  return press_dictation_shortcut([] { return keyboard::open_x11(); });
}

}  // namespace dictate
