#pragma once
// Text on the desktop's clipboard (the CLIPBOARD selection, not PRIMARY).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace dictate::clipboard {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The current content as text; none when the clipboard is empty or holds
  // something that is not text.
  virtual Result<std::optional<std::string>> read_text() = 0;
  // Takes the clipboard with `text`. It stays available to other
  // applications after this handle is gone.
  virtual Status write_text(const std::string& text) = 0;
};

using Opener = std::function<Result<std::unique_ptr<Clipboard>>()>;

// GTK's clipboard, driven on the main thread; this process serves what it
// wrote for as long as it runs, and offers it to a clipboard manager. Must
// not be called on the main thread itself.
Result<std::unique_ptr<Clipboard>> open_desktop();

}  // namespace dictate::clipboard
