#pragma once
// The application object: configuration, windows by label, the page bridge,
// events, managed state, the worker and blocking pools and the event loop.
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/config.h"
#include "shell/invoke.h"
#include "shell/plugin.h"
#include "shell/staged_answers.h"
#include "shell/window.h"

namespace shell {

class TrayIcon;

// The exit code of the shell's own restart request; the only exit request a
// refusal cannot stop.
inline constexpr int kRestartExitCode = INT_MAX;

// The window whose web process every other window's page shares.
inline constexpr std::string_view kMainWindow = "main";

// Where the page bridge fetches binary answers on the app's scheme.
inline constexpr std::string_view kStagedBytesPath = "/__bytes/";

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, WindowEvent };
  Kind kind;
  std::optional<int> exit_code;  // ExitRequested, Exit
  bool* prevent = nullptr;       // ExitRequested: set to refuse

  void prevent_exit() const {
    if (prevent) *prevent = true;
  }
};

using CommandHandler = std::function<bool(Invoke&)>;
using SetupStep = std::function<Status(Application&)>;
using RunEventHandler = std::function<void(Application&, const RunEvent&)>;
using EndHook = std::function<void()>;

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> p);
  // One value per type; a second registration of the same type is fatal.
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    return *this;
  }
  Builder& setup(SetupStep step);
  Builder& invoke_handler(CommandHandler handler);
  // Runs on the main thread once the event loop has ended, before this
  // process image goes (the shell's restart, or an exit nobody refused), so
  // the program can finish what must not be cut off.
  Builder& before_end(EndHook hook);

  // Builds the application; fails with the shell's error.
  Result<std::unique_ptr<Application>> build(Context context);

 private:
  friend class Application;
  void manage_erased(std::type_index type, std::shared_ptr<void> value);

  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  SetupStep setup_;
  CommandHandler handler_;
  EndHook before_end_;
};

class Application {
 public:
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  const Context& context() const { return context_; }

  // Runs the event loop; returns only to restart (then never returns).
  [[noreturn]] void run(RunEventHandler on_run_event);

  // Windows (main thread).
  Window* window(std::string_view label);
  Result<Window*> create_window(WindowConfig config);
  void destroy_window(std::string_view label);
  std::vector<Window*> windows();

  // Sends an event to every window's page. Any thread; never waits.
  void emit(const std::string& event, const Json& payload);
  // The same for one window, when it exists.
  void emit_to(std::string_view label, const std::string& event, const Json& payload);
  // Sees every event the two above send, on the emitting thread. Set it
  // before the event loop runs (the test hooks do).
  using EmitObserver = std::function<void(const std::string& event, const Json& payload)>;
  void set_emit_observer(EmitObserver observer) { emit_observer_ = std::move(observer); }

  // Tray icons by id, from any thread. The first icon of an id is kept for
  // the life of the process; a later one with the same id is dropped.
  void add_tray(std::shared_ptr<TrayIcon> tray);
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id);

  // Exit requests go to the run-event handler, which may refuse them; the
  // restart request ends the loop whatever it answers and starts us anew.
  void request_exit(std::optional<int> code);
  void restart() { request_exit(kRestartExitCode); }

  template <class T>
  T& state() {
    return *static_cast<T*>(state_.at(typeid(T)).get());
  }

  // Routes one page call: permission check and plug-ins for "plugin:" names,
  // the program's handler for the rest.
  void handle_invoke(Invoke& call, bool local_content);

  // Binary answers, held for the page bridge to fetch once from
  // "<scheme>://localhost/__bytes/<token>". Staged from any thread, so a
  // large answer never waits on the main loop; fetched on the main thread.
  // One not fetched in time is dropped; a timer runs only while an answer
  // waits. `counted`: the room the bytes were read under, if any.
  std::string stage_bytes(std::vector<uint8_t> bytes, StagedAnswers::Hold counted = {});
  std::optional<StagedAnswers::Released> take_staged_bytes(std::string_view token);
  // Where a command reserves room for a binary answer before it reads one;
  // from any thread.
  std::shared_ptr<StagedAnswers> staged_answers() const { return staged_; }

  Plugin* plugin(std::string_view name);
  WebKitWebContext* web_context() const { return web_context_; }
  bool automation() const { return automation_; }

 private:
  void route_invoke(Invoke& call, bool local_content);
  friend class Builder;
  Application(Builder&& builder, Context context);
  Status init();
  void on_ready();
  WebKitWebView* new_web_view(const WindowConfig& config);
  void arm_staged_timer();
  void drop_unfetched_answers();

  Context context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  SetupStep setup_;
  CommandHandler handler_;
  EndHook before_end_;
  RunEventHandler on_run_event_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  EmitObserver emit_observer_;
  std::shared_ptr<StagedAnswers> staged_ = std::make_shared<StagedAnswers>(kMaxStagedBytes, kStagedAnswerLifetime);
  guint staged_timer_ = 0;  // GLib source id; 0 while none is armed
  std::mutex trays_mutex_;
  std::vector<std::shared_ptr<TrayIcon>> trays_;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  bool restarting_ = false;
  int exit_code_ = 0;
};

// Fatal start-up error: one line on standard error, then exit.
[[noreturn]] void fatal(const std::string& message, int status = 1);

}  // namespace shell
