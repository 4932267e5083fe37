#pragma once
// System-wide shortcuts on X11: a passive key grab on the root window, read
// on the plug-in's own event thread. The page has no commands here; the
// program registers its hotkeys natively.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/plugin.h"

namespace shell::plugins {

struct Hotkey {
  enum Modifier : uint16_t { Shift = 1 << 0, Control = 1 << 2, Alt = 1 << 3, Super = 1 << 6 };  // X masks
  uint16_t modifiers = 0;
  uint32_t keysym = 0;  // X keysym of the key, e.g. 0x20 for space

  // "Ctrl+Shift+Space"
  std::string label() const;
  bool operator==(const Hotkey&) const = default;
};

enum class HotkeyState { Pressed, Released };

using HotkeyHandler = std::function<void(Application&, const Hotkey&, HotkeyState)>;

class GlobalShortcutPlugin final : public Plugin {
 public:
  explicit GlobalShortcutPlugin(HotkeyHandler handler);
  ~GlobalShortcutPlugin() override;

  std::string_view name() const override { return "global-shortcut"; }
  Status init(Application& app) override;
  void shutdown(Application& app) override;

  // Grabs the hotkey whatever the Caps Lock and Num Lock states; fails with
  // a readable text when another client holds it. Any thread but the event
  // thread; waits for the grab to be answered.
  Status register_hotkey(const Hotkey& hotkey);

  struct Impl;

 private:
  HotkeyHandler handler_;
  Application* app_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::plugins
