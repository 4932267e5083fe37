#pragma once
// What reaches the running app from outside its windows: the dictation
// hotkey and a second launch of the executable (with any deep links).
#include <string>
#include <vector>

#include "shell/plugins/global_shortcut.h"

namespace shell {
class Application;
}

namespace app {

inline constexpr const char* kDeepLinkPrefix = "tallyfern://";

// Ctrl+Shift+Space.
shell::plugins::Hotkey dictation_hotkey();

// The global-shortcut plug-in's callback, on its event thread.
void on_global_hotkey(shell::Application& app, const shell::plugins::Hotkey& hotkey,
                      shell::plugins::HotkeyState state);

// The arguments that are deep links, byte for byte with the prefix, in order.
std::vector<std::string> deep_links_of(const std::vector<std::string>& args);

// The single-instance plug-in's callback for a second launch, on its bus thread.
void on_second_instance(shell::Application& app, std::vector<std::string> args, std::string cwd);

}  // namespace app
