#include "shell/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <system_error>
#include <thread>

namespace shell::runtime {

namespace {
std::atomic<unsigned> running_uploads{0};
}  // namespace

boost::asio::thread_pool& workers() {
  static boost::asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

boost::asio::thread_pool& blocking() {
  static boost::asio::thread_pool pool(16);
  return pool;
}

boost::asio::thread_pool& typing() {
  static boost::asio::thread_pool pool(1);
  return pool;
}

Status start_upload(std::function<void()> transfer) {
  // Taken before the thread exists, so two calls can never both pass the bound.
  unsigned now = running_uploads.load();
  do {
    if (now >= kMaxUploads)
      return fail("too many uploads at once: " + std::to_string(kMaxUploads) +
                  " are running; try again when one has finished");
  } while (!running_uploads.compare_exchange_weak(now, now + 1));
  try {
    std::thread([transfer = std::move(transfer)] {
      pthread_setname_np(pthread_self(), "upload");
      struct Done {
        ~Done() { --running_uploads; }
      } done;
      transfer();
    }).detach();
  } catch (const std::system_error& e) {
    --running_uploads;
    return fail(std::string("cannot start the upload: ") + e.what());
  }
  return {};
}

unsigned uploads_running() { return running_uploads.load(); }

void after(std::chrono::milliseconds delay, std::function<void()> then) {
  auto timer = std::make_shared<boost::asio::steady_timer>(workers().get_executor(), delay);
  timer->async_wait([timer, then = std::move(then)](const boost::system::error_code&) { then(); });
}

}  // namespace shell::runtime
