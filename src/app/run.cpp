#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/dispatcher.h"
#include "app/handlers.h"
#include "app/hotkey_release.h"
#include "app/plugins.h"
#include "app/setup.h"
#include "app/termination.h"
#include "config/app_context.h"
#include "dictate/session.h"
#include "shell/main_thread.h"

namespace app {

namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

struct ContextJob {
  shell::AssetTable assets;
  Result<shell::Context> result = fail("not built");
};

// The context is built on its own thread with an explicit 8 MiB stack; the
// main thread waits for it and does nothing meanwhile.
Result<shell::Context> build_context_on_startup_thread(shell::AssetTable assets) {
  ContextJob job{assets};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        pthread_setname_np(pthread_self(), "app-context");
        auto* job = static_cast<ContextJob*>(p);
        try {
          job->result = config::build_context(job->assets);
        } catch (const std::exception& e) {
          job->result = fail(e.what());
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) shell::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace

void answer_run_event(const shell::RunEvent& event) {
  if (event.kind == shell::RunEvent::Kind::ExitRequested) event.prevent_exit();
}

void on_run_event(shell::Application&, const shell::RunEvent& event) { answer_run_event(event); }

void run() {
  shell::mark_main_thread();
  // A terminating signal finishes the recordings before the process ends,
  // once the event loop runs (also when it arrives during start-up).
  install_termination_handlers();
  shell::Builder builder;
  add_plugins(builder);
  builder.manage(std::make_shared<dictate::DictateSession>());
  builder.manage(std::make_shared<HotkeyRelease>(dictation_hotkey().modifiers, desktop_modifier_state()));
  builder.setup(setup_app);
  builder.invoke_handler(dispatch_command);
  // The update's restart replaces the image: recordings are finished first,
  // as a terminating signal finishes them.
  builder.before_end(finish_recordings_before_end);

  auto context = build_context_on_startup_thread(config::asset_table());
  if (!context) {
    std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                 context.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  auto application = builder.build(std::move(*context));
  if (!application) shell::fatal("error while building the application: " + application.error());
  (*application)->run(on_run_event);
}

}  // namespace app
