#include "dictate/paste.h"

#include <cstdio>
#include <thread>

#include "dictate/commands.h"
#include "dictate/job.h"
#include "dictate/text.h"

namespace dictate::paste {

using Clock = std::chrono::steady_clock;

Paster::Paster(clipboard::Opener open_clipboard, keyboard::Opener open_keyboard)
    : shared_(std::make_shared<Shared>(std::move(open_clipboard))), open_keyboard_(std::move(open_keyboard)) {}

void Paster::poison_for_test() { shared_->ledger.poison_for_test(); }

PasteResult Paster::paste(std::string text, const ForegroundSnapshot& snapshot, uint64_t restore_ms) {
  const auto started = Clock::now();
  PasteResult result;
  const std::string trimmed(text::trim_whitespace(text));
  if (trimmed.empty()) {
    result.error = "No text to paste";
    return result;
  }

  // The clipboard steps of pastes and restores run one at a time, so a
  // restore never lands between another paste's write and its Ctrl+V.
  uint64_t generation = 0;
  std::optional<std::string> saved;
  {
    auto ledger = shared_->ledger.lock();
    if (!ledger) {
      result.error = std::string("Failed to access clipboard: ") + kPoisonedLock;
      return result;
    }
    auto clipboard = shared_->open_clipboard();
    if (!clipboard) {
      result.error = "Failed to access clipboard: " + clipboard.error();
      return result;
    }
    auto current = (*clipboard)->read_text();
    if (current && *current) saved = std::move(**current);
    // Still our earlier dictation, waiting for its restore: the user's own
    // text from before it is what has to come back.
    if (saved && (*ledger)->restore_due && *saved == (*ledger)->dictated) saved = (*ledger)->saved;
    result.clipboard_saved = saved.has_value();

    if (auto written = (*clipboard)->write_text(trimmed); !written) {
      result.error = "Failed to write clipboard: " + written.error();
      return result;
    }
    generation = ++(*ledger)->generation;
    (*ledger)->dictated = trimmed;
    (*ledger)->saved = saved;
    (*ledger)->restore_due = saved.has_value();
  }

  std::string foreground = restore_foreground(snapshot);
  std::this_thread::sleep_for(kSettleDelay);

  std::optional<std::string> failure;
  {
    auto keys = open_keyboard_();
    if (!keys) {
      failure = keys.error();
    } else if (auto s = (*keys)->key_down("Control_L"); !s) {
      failure = "modifier press: " + s.error();
    } else if (auto c = (*keys)->click("v"); !c) {
      failure = "v click: " + c.error();
    } else if (auto r = (*keys)->key_up("Control_L"); !r) {
      failure = "modifier release: " + r.error();
    }
  }  // the handle closes here, releasing a Control still held

  if (failure) {
    // No keystroke reached anyone, so nothing the user copied can be on the
    // clipboard yet: the saved text goes back at once, unread.
    if (saved) restore(*shared_, generation, Restore::AtOnce);
    result.error = "Failed to synthesize paste: " + *failure;
    return result;
  }

  result.pasted = true;
  result.latency_ms = text::whole_ms(Clock::now() - started);
  result.error = std::move(foreground);
  if (saved) {
    std::thread([shared = shared_, generation, restore_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(restore_ms));
      restore(*shared, generation, Restore::KeepNewCopy);
    }).detach();
  }
  return result;
}

void Paster::restore(Shared& shared, uint64_t generation, Restore how) {
  auto ledger = shared.ledger.lock();
  // A later paste took over the restore, or it already happened.
  if (!ledger || (*ledger)->generation != generation || !(*ledger)->restore_due) return;
  (*ledger)->restore_due = false;
  auto clipboard = shared.open_clipboard();
  if (!clipboard) return;
  if (how == Restore::KeepNewCopy) {
    // Whatever the user copied since the paste is theirs to keep.
    auto current = (*clipboard)->read_text();
    if (!current || !*current || **current != (*ledger)->dictated) return;
  }
  if (auto written = (*clipboard)->write_text(*(*ledger)->saved); !written)
    std::fprintf(stderr, "[dictate/paste] failed to restore clipboard: %s\n", written.error().c_str());
}

Paster& desktop_paster() {
  static Paster paster(clipboard::open_desktop, [] { return keyboard::open_x11(); });
  return paster;
}

PasteResult execute_paste(std::string text, const ForegroundSnapshot& snapshot, uint64_t restore_ms) {
  return desktop_paster().paste(std::move(text), snapshot, restore_ms);
}

Status type_text(const std::string& text, const keyboard::Opener& open_keyboard) {
  if (text.empty()) return {};
  auto keys = open_keyboard();
  if (!keys) return fail(keys.error());
  // Refused whole, before any run of it is typed.
  if (text.find('\0') != std::string::npos) return fail("Failed to type text: the text contains a NUL character");
  // A line break is the Return key: libxdo would send "\n" as Linefeed,
  // which text views ignore.
  const text::TypingRuns typing = text::typing_runs(text);
  if (typing.dropped)
    std::fprintf(stderr, "[dictate/paste] typing left out %zu control character%s\n", typing.dropped,
                 typing.dropped == 1 ? "" : "s");
  for (size_t i = 0; i < typing.runs.size(); ++i) {
    if (i > 0)
      if (auto r = (*keys)->click("Return"); !r) return fail("Failed to type text: " + r.error());
    if (typing.runs[i].empty()) continue;
    if (auto typed = (*keys)->type(typing.runs[i]); !typed) return fail("Failed to type text: " + typed.error());
  }
  return {};
}

Status type_text(const std::string& text) {
  return type_text(text, [] { return keyboard::open_x11(); });
}

PasteResult paste_command(Paster& paster, std::string text, const ForegroundSnapshot& snapshot,
                          std::optional<uint64_t> restore_ms) {
  auto done = run_job([&] { return paster.paste(std::move(text), snapshot, restore_ms.value_or(kDefaultRestoreMs)); });
  if (done) return std::move(*done);
  PasteResult failed;
  failed.error = "paste task panicked: " + done.error();
  return failed;
}

TypeTextResult type_text_command(const std::string& text, const keyboard::Opener& open_keyboard) {
  TypeTextResult result;
  if (text.empty()) {
    result.typed = true;
    return result;
  }
  auto done = run_job([&] { return type_text(text, open_keyboard); });
  if (!done) result.error = "type task panicked: " + done.error();
  else if (!*done) result.error = done->error();
  else result.typed = true;
  return result;
}

}  // namespace dictate::paste

namespace dictate {

Result<PasteResult> dictate_paste(std::string text, ForegroundSnapshot snapshot,
                                  std::optional<uint64_t> restore_clipboard_ms) {
  return paste::paste_command(paste::desktop_paster(), std::move(text), snapshot, restore_clipboard_ms);
}

Result<TypeTextResult> dictate_type_text(std::string text) {
  return paste::type_text_command(text, [] { return keyboard::open_x11(); });
}

}  // namespace dictate
