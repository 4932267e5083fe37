#pragma once
// Putting dictated text into whichever application holds the keyboard
// focus: by the clipboard and Ctrl+V, or typed key by key.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/guarded.h"
#include "dictate/clipboard.h"
#include "dictate/foreground.h"
#include "dictate/keyboard.h"
#include "dictate/records.h"

namespace dictate::paste {

inline constexpr uint64_t kDefaultRestoreMs = 500;
// Time for the clipboard write to settle before the paste shortcut.
inline constexpr auto kSettleDelay = std::chrono::milliseconds(80);

class Paster {
 public:
  Paster(clipboard::Opener open_clipboard, keyboard::Opener open_keyboard);

  // Trims the text, puts it on the clipboard, presses Ctrl+V and, after a
  // success, gives the clipboard its previous text back `restore_ms` later.
  // Every failure is reported inside the result.
  PasteResult paste(std::string text, const ForegroundSnapshot& snapshot, uint64_t restore_ms);

  // For tests of the poisoned answers.
  void poison_for_test();

 private:
  // What the clipboard held before our dictated text, while a restore of it
  // is due. Shared with the restore threads, which may outlive a paste.
  struct Ledger {
    uint64_t generation = 0;  // bumped by every paste that wrote the clipboard
    bool restore_due = false;
    std::string dictated;     // what that paste wrote
    std::optional<std::string> saved;
  };
  struct Shared {
    explicit Shared(clipboard::Opener opener) : open_clipboard(std::move(opener)) {}
    clipboard::Opener open_clipboard;
    Guarded<Ledger> ledger;
  };
  // AtOnce: right after a failed keystroke, without looking first.
  // KeepNewCopy: after the delay, only while our dictated text is there.
  enum class Restore { AtOnce, KeepNewCopy };
  static void restore(Shared& shared, uint64_t generation, Restore how);

  std::shared_ptr<Shared> shared_;
  keyboard::Opener open_keyboard_;
};

// The desktop's clipboard and libxdo on DISPLAY.
Paster& desktop_paster();

PasteResult execute_paste(std::string text, const ForegroundSnapshot& snapshot, uint64_t restore_ms);

// Types the whole text; an empty text sends nothing.
Status type_text(const std::string& text, const keyboard::Opener& open_keyboard);
Status type_text(const std::string& text);

// The command bodies over a given paster and keyboard (tests use fakes).
PasteResult paste_command(Paster& paster, std::string text, const ForegroundSnapshot& snapshot,
                          std::optional<uint64_t> restore_ms);
TypeTextResult type_text_command(const std::string& text, const keyboard::Opener& open_keyboard);

}  // namespace dictate::paste
