#pragma once
// The async runtime: a worker pool for command tasks, a blocking pool for the
// short blocking steps they hand over (pastes, model loads, file reads), a
// lane of its own for typing, a thread per upload, and timers that hold no
// thread while they wait.
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <functional>

#include "common/result.h"

namespace shell::runtime {

boost::asio::thread_pool& workers();
boost::asio::thread_pool& blocking();

// Typing goes one text at a time, in the order asked, as the page sends the
// pieces of a transcript: a long text holds this lane only, never a thread
// the other blocking steps need.
boost::asio::thread_pool& typing();

// Uploads share nothing: each starts at once on a thread of its own, which
// waits for its transfer however long that stalls. Past this many at once a
// new one is refused at once (a runaway page), never queued.
inline constexpr unsigned kMaxUploads = 64;
Status start_upload(std::function<void()> transfer);
unsigned uploads_running();

// Runs `then` on the worker pool once `delay` has passed (monotonic clock);
// nothing holds a thread meanwhile.
void after(std::chrono::milliseconds delay, std::function<void()> then);

}  // namespace shell::runtime
