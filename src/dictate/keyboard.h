#pragma once
// Keyboard synthesis on X11. One handle per operation; closing it releases
// every key it still holds down.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dictate::keyboard {

// Milliseconds between synthesized key events.
inline constexpr unsigned kEventDelayMs = 12;

class KeySender {
 public:
  virtual ~KeySender() = default;
  // Keys by X keysym name ("Control_L", "v", "Super_L").
  virtual Status key_down(const std::string& keysym) = 0;
  virtual Status key_up(const std::string& keysym) = 0;
  virtual Status click(const std::string& keysym) = 0;
  // The whole text in one request.
  virtual Status type(std::string_view text) = 0;
};

using Opener = std::function<Result<std::unique_ptr<KeySender>>()>;

// libxdo on the display named by DISPLAY, or on `display` when given. Fails
// with "keyboard synthesis failed to initialise: {reason}".
Result<std::unique_ptr<KeySender>> open_x11(const char* display = nullptr);

}  // namespace dictate::keyboard
