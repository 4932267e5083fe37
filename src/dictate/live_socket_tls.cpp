// The wss:// live socket.
#include "dictate/live_socket_impl.h"

namespace dictate::stream::detail {

std::shared_ptr<LiveSocket> make_tls_socket(net::io_context& ioc, const LiveUrl& url) {
  return std::make_shared<Socket<true>>(ioc, url);
}

}  // namespace dictate::stream::detail
