#include "dictate/clipboard.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>

#include "shell/main_thread.h"

namespace dictate::clipboard {

namespace {

using namespace std::chrono_literals;

// How long a clipboard step may take on the main loop. A read waits on the
// owning application, which may never answer: a paste then goes on without
// the previous text rather than hang.
constexpr auto kStepTimeout = 3s;
constexpr auto kReadTimeout = 3s;

// Runs `step` on the main thread and waits for the value it reports; the
// promise is shared so a late answer after a time-out harms nothing. A step
// that has not begun when the time runs out never runs: a write reported as
// failed must not replace the clipboard later.
template <class T>
Result<T> on_main(std::function<void(std::shared_ptr<std::promise<T>>)> step, std::chrono::milliseconds timeout) {
  if (shell::on_main_thread()) return fail("the clipboard cannot be used from the main thread");
  enum : int { kWaiting, kBegun, kGivenUp };
  auto state = std::make_shared<std::atomic<int>>(kWaiting);
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  shell::post_to_main([step = std::move(step), promise, state] {
    int expected = kWaiting;
    if (state->compare_exchange_strong(expected, kBegun)) step(promise);
  });
  if (future.wait_for(timeout) == std::future_status::ready) return future.get();
  int expected = kWaiting;
  if (state->compare_exchange_strong(expected, kGivenUp)) return fail("the main loop did not answer in time");
  // It began just now: give it the same time again to finish.
  if (future.wait_for(timeout) == std::future_status::ready) return future.get();
  return fail("the main loop did not answer in time");
}

GtkClipboard* desktop_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void drop_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

class GtkTextClipboard final : public Clipboard {
 public:
  Result<std::optional<std::string>> read_text() override {
    using Reply = std::optional<std::string>;
    return on_main<Reply>(
        [](std::shared_ptr<std::promise<Reply>> promise) {
          GtkClipboard* cb = desktop_clipboard();
          if (!cb) return promise->set_value(std::nullopt);
          gtk_clipboard_request_text(
              cb,
              [](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<Reply>>> p(
                    static_cast<std::shared_ptr<std::promise<Reply>>*>(data));
                (*p)->set_value(text ? Reply(text) : Reply());
              },
              new std::shared_ptr<std::promise<Reply>>(promise));
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kReadTimeout));
  }

  Status write_text(const std::string& text) override {
    auto written = on_main<bool>(
        [text](std::shared_ptr<std::promise<bool>> promise) {
          GtkClipboard* cb = desktop_clipboard();
          if (!cb) return promise->set_value(false);
          GtkTargetList* list = gtk_target_list_new(nullptr, 0);
          gtk_target_list_add_text_targets(list, 0);
          gint n = 0;
          GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
          auto* owned = new std::string(text);
          gboolean ok = gtk_clipboard_set_with_data(cb, targets, static_cast<guint>(n), serve_text, drop_text, owned);
          // On failure GTK did not take the text.
          if (!ok) delete owned;
          else gtk_clipboard_set_can_store(cb, nullptr, 0);
          gtk_target_table_free(targets, n);
          gtk_target_list_unref(list);
          promise->set_value(ok);
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kStepTimeout));
    if (!written) return fail(written.error());
    if (!*written) return fail("the X server did not give us the clipboard");
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<Clipboard>> open_desktop() {
  auto ready = on_main<bool>([](std::shared_ptr<std::promise<bool>> p) { p->set_value(desktop_clipboard() != nullptr); },
                             std::chrono::duration_cast<std::chrono::milliseconds>(kStepTimeout));
  if (!ready) return fail(ready.error());
  if (!*ready) return fail("no X display is open");
  return std::unique_ptr<Clipboard>(new GtkTextClipboard());
}

}  // namespace dictate::clipboard
