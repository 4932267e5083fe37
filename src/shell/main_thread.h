#pragma once
// GTK and WebKit are touched on the main thread only; other threads hand work
// over through here.
#include <functional>

namespace shell {

// Records the calling thread as the main thread (once, at start-up).
void mark_main_thread();
bool on_main_thread();

// Queues `task` on the main loop; never runs it inline, so work posted from
// one thread keeps its order.
void post_to_main(std::function<void()> task);

// Runs `task` on the main thread and waits for it (inline when already there).
void run_on_main_and_wait(const std::function<void()>& task);

}  // namespace shell
