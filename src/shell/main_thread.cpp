#include "shell/main_thread.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <future>
#include <thread>

namespace shell {

namespace {
std::thread::id g_main_thread;

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  // An exception must not unwind through GLib's C frames.
  try {
    (*task)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] a main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[shell] a main-thread task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

void run_on_main_and_wait(const std::function<void()>& task) {
  if (on_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  post_to_main([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());  // thrown again in the waiting thread
    }
  });
  done.get_future().get();
}

}  // namespace shell
