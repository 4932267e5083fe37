#pragma once
// The client end of the live dictation WebSocket: ws:// or wss:// (TLS with
// the system's trust store, host-name check and SNI), one connection, driven
// by callbacks on the thread-default GLib main context of the thread that
// creates it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace dictate::stream {

struct LiveUrl {
  bool tls = false;
  std::string host;         // for name resolution and certificate checks; IPv6 without brackets
  std::string port;         // explicit or the scheme's default
  std::string host_header;  // as written in the URL, port included when given
  std::string target;       // path and query; "/" when empty
};

// Accepts ws:// and wss:// URLs; anything else fails with a text naming why.
Result<LiveUrl> parse_live_url(std::string_view url);

// Once connected, the server is pinged every half of this time; one that
// answers nothing at all (not even the pong) for this long has stalled, and
// the connection is given up as timed out.
inline constexpr auto kIdleTimeout = std::chrono::seconds(10);

class LiveSocket {
 public:
  // What an open connection reports, on the context's thread.
  struct Handlers {
    std::function<void(std::string_view text)> text;  // each text message; binary ones are dropped
    // The connection ended other than by our close: why, as the page reads
    // it ("connection closed by server", "connection timed out",
    // "invalid data from server: ..."). At most once.
    std::function<void(const std::string& why)> lost;
  };

  // One socket for this URL; not connected yet.
  explicit LiveSocket(const LiveUrl& url);
  ~LiveSocket();
  LiveSocket(const LiveSocket&) = delete;
  LiveSocket& operator=(const LiveSocket&) = delete;

  // Name resolution, TCP, TLS where asked and the opening handshake, all
  // within `timeout`. `done` gets nothing on success, else the error text
  // ("connection timed out" when the time ran out or the attempt was
  // aborted). Once.
  void connect(std::chrono::milliseconds timeout, Handlers handlers,
               std::function<void(std::optional<std::string>)> done);

  // One message in one frame, queued behind the ones before; dropped once
  // the connection is no longer open.
  void send_text(std::string_view text);
  void send_binary(std::span<const uint8_t> bytes);
  // Our close frame, then the connection goes once what is queued for the
  // peer (the close frame last) has gone out, within a second: a peer that
  // reads slowly still gets every frame, and one that answers the close
  // late, or never, holds nothing up. Nothing is reported after it.
  void close();
  // Drops the connection or the attempt at once (a connection whose close
  // is going out goes when it is out); after it only a pending connect's
  // `done` still runs.
  void abort();
  // Work of this socket's is still under way on the context (an attempt
  // winding up, a close going out, a connection being shut): run the
  // context until it is not, before the context goes.
  bool busy() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace dictate::stream
