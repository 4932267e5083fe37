#include "shell/main_thread.h"

#include <glib.h>

#include <future>
#include <thread>

namespace shell {

namespace {
std::thread::id g_main_thread;

gboolean run_task(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  (*task)();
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
    task();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace shell
