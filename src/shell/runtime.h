#pragma once
// The async runtime: a worker pool for command tasks and a blocking pool for
// the long blocking steps they hand over (typing, model loads, uploads).
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace shell::runtime {

boost::asio::thread_pool& workers();
boost::asio::thread_pool& blocking();

}  // namespace shell::runtime
