#include "dictate/live_socket.h"

// libsoup's client runs on the session thread's own GLib main context, like
// the rest of the app's GLib code, and builds in seconds where a header-only
// WebSocket stack took minutes per file. TLS comes from glib-networking.
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "dictate/loop_timer.h"

namespace dictate::stream {

Result<LiveUrl> parse_live_url(std::string_view url) {
  auto bad = [](const char* why) { return fail(std::string("invalid WebSocket URL: ") + why); };
  if (url.empty()) return bad("empty");
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return bad("no scheme");
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  LiveUrl out;
  if (scheme == "wss") out.tls = true;
  else if (scheme != "ws") return bad("the scheme is not ws or wss");

  std::string_view rest = url.substr(colon + 3);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  tail = tail.substr(0, tail.find('#'));
  if (authority.find('@') != std::string_view::npos) return bad("user information is not supported");
  if (authority.empty()) return bad("no host");

  std::string_view host = authority, port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unterminated IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("junk after the IPv6 address");
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return bad("no host");
  if (authority.back() == ':') return bad("empty port");
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return bad("invalid port");
  }
  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.host_header = std::string(authority);
  out.target = tail.empty() || tail.front() != '/' ? std::string("/").append(tail) : std::string(tail);
  return out;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTimedOut = "connection timed out";
// How long what libsoup still holds for the peer (the close frame last) may
// take to go out after our close; a peer that reads nothing loses the rest.
constexpr auto kDrainBound = std::chrono::seconds(1);
constexpr const char* kClosedByServer = "connection closed by server";
// The largest frame the server may send: as it has always been, where
// libsoup's own default (128 KiB) would be tighter.
constexpr guint64 kMaxIncomingPayload = 16 * 1024 * 1024;

template <class T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

// GIO's texts say what failed, then why ("Could not connect to 127.0.0.1:
// Connection refused"); the page is told the why.
std::string reason_of(const GError* error) {
  std::string_view text = error && error->message ? error->message : "";
  auto colon = text.rfind(": ");
  return std::string(colon == std::string_view::npos ? text : text.substr(colon + 2));
}

std::string certificate_failure(GTlsCertificateFlags flags) {
  static constexpr std::pair<GTlsCertificateFlags, const char*> kNames[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown issuer"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "issued for another host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not yet valid"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "cannot be checked"},
  };
  std::string text = "certificate verify failed";
  const char* sep = " (";
  for (auto [flag, name] : kNames) {
    if (!(flags & flag)) continue;
    text += sep;
    text += name;
    sep = ", ";
  }
  if (*sep == ',') text += ')';
  return text;
}

// Counts the objects handed back to libsoup until they are gone.
void watch(gpointer object, const std::shared_ptr<std::atomic<int>>& count) {
  ++*count;
  g_object_weak_ref(
      G_OBJECT(object),
      [](gpointer data, GObject*) {
        auto* held = static_cast<std::shared_ptr<std::atomic<int>>*>(data);
        --**held;
        delete held;
      },
      new std::shared_ptr<std::atomic<int>>(count));
}

// The socket under a connection's stream (through TLS and libsoup's own
// wrapper), or none.
GSocket* base_socket(GIOStream* stream) {
  for (int depth = 0; stream && depth < 4; ++depth) {
    if (G_IS_SOCKET_CONNECTION(stream)) return g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
    const char* below = G_IS_TLS_CONNECTION(stream) ? "base-io-stream"
                        : g_object_class_find_property(G_OBJECT_GET_CLASS(stream), "base-iostream") ? "base-iostream"
                                                                                                   : nullptr;
    if (!below) return nullptr;
    GIOStream* next = nullptr;
    g_object_get(stream, below, &next, nullptr);
    if (next) g_object_unref(next);  // the outer stream keeps it
    stream = next;
  }
  return nullptr;
}

}  // namespace

struct LiveSocket::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(LiveUrl u) : url(std::move(u)) {}
  ~Impl() {
    end_drain();
    abort();
    if (message) g_signal_handlers_disconnect_by_data(message.get(), this);
    drop_session();
  }

  void connect(std::chrono::milliseconds timeout, Handlers h, std::function<void(std::optional<std::string>)> done) {
    handlers = std::move(h);
    connected = std::move(done);
    session.reset(soup_session_new());
    // Straight to the server, never through a proxy; plain frames, without
    // per-message compression.
    soup_session_set_proxy_resolver(session.get(), nullptr);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
    if (const char* file = std::getenv("SSL_CERT_FILE"); url.tls && file && *file) {
      // GnuTLS reads no SSL_CERT_FILE of its own: the file is the trust store.
      GError* error = nullptr;
      Ref<GTlsDatabase> trust(g_tls_file_database_new(file, &error));
      if (!trust) {
        std::string why = std::string("cannot read the trust store: ") + (error ? error->message : file);
        g_clear_error(&error);
        return finish_connect(why);
      }
      soup_session_set_tls_database(session.get(), trust.get());
    }
    std::string uri = (url.tls ? "wss://" : "ws://") + url.host_header + url.target;
    message.reset(soup_message_new("GET", uri.c_str()));
    if (!message) return finish_connect("invalid WebSocket URL: " + uri);
    g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate), this);
    g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), this);
    cancellable.reset(g_cancellable_new());
    deadline.start(timeout, [this] {
      timed_out = true;
      g_cancellable_cancel(cancellable.get());
    });
    connecting = true;
    soup_session_websocket_connect_async(session.get(), message.get(), nullptr, nullptr, G_PRIORITY_DEFAULT,
                                         cancellable.get(), &Impl::on_connected,
                                         new std::weak_ptr<Impl>(weak_from_this()));
  }

  void send(SoupWebsocketDataType type, const void* data, size_t size) {
    if (!conn || soup_websocket_connection_get_state(conn.get()) != SOUP_WEBSOCKET_STATE_OPEN) return;
    GBytes* bytes = g_bytes_new_static(data, size);  // copied into the frame at once
    soup_websocket_connection_send_message(conn.get(), type, bytes);
    g_bytes_unref(bytes);
  }

  void close() {
    ending = true;
    idle.cancel();
    if (!conn || draining) return abort();
    // Already closing when the peer began it (libsoup has answered) or broke
    // the protocol.
    if (soup_websocket_connection_get_state(conn.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(conn.get(), SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    drain();
  }

  void abort() {
    ending = true;
    idle.cancel();
    if (conn && !draining) release(std::move(conn));
    if (connecting) {
      timed_out = true;
      g_cancellable_cancel(cancellable.get());
    } else if (!draining) {
      drop_session();
    }
  }

  bool busy() const { return connecting || draining || *in_flight > 0; }

 private:
  // Under back-pressure libsoup still holds frames (the close frame last)
  // when we close: they go out before the connection is let go, within
  // kDrainBound. The peer's answer to the close is not awaited. All is out
  // once the socket takes more and libsoup, whose output runs at a higher
  // priority than this check, has nothing left to write.
  void drain() {
    g_signal_handlers_disconnect_by_data(conn.get(), this);
    GSocket* socket = base_socket(soup_websocket_connection_get_io_stream(conn.get()));
    if (!socket || soup_websocket_connection_get_state(conn.get()) == SOUP_WEBSOCKET_STATE_CLOSED)
      return release(std::move(conn));
    draining = true;
    drain_deadline.start(kDrainBound, [this] { end_drain(); });
    flushed = g_socket_create_source(socket, G_IO_OUT, nullptr);
    g_source_set_priority(flushed, G_PRIORITY_LOW);
    g_source_set_callback(
        flushed,
        G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer self) -> gboolean {
          static_cast<Impl*>(self)->end_drain();
          return G_SOURCE_REMOVE;
        }),
        this, nullptr);
    g_source_attach(flushed, g_main_context_get_thread_default());
  }

  void end_drain() {
    if (!draining) return;
    draining = false;
    drain_deadline.cancel();
    if (flushed) {
      g_source_destroy(flushed);
      g_source_unref(std::exchange(flushed, nullptr));
    }
    if (conn) release(std::move(conn));
    if (!connecting) drop_session();
  }

  static gboolean on_accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer self) {
    static_cast<Impl*>(self)->certificate_errors = errors;
    return FALSE;
  }

  // glib-networking resumes TLS sessions from a process-wide cache, and a
  // resumed session skips the certificate check: the trust store of this
  // attempt must still pass the server, before a byte of HTTP goes out.
  static void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data) {
    if (event != G_SOCKET_CLIENT_TLS_HANDSHAKED || !G_IS_TLS_CLIENT_CONNECTION(connection)) return;
    auto* self = static_cast<Impl*>(data);
    auto* tls = G_TLS_CONNECTION(connection);
    GTlsCertificate* peer = g_tls_connection_get_peer_certificate(tls);
    GTlsDatabase* trust = g_tls_connection_get_database(tls);
    GTlsCertificateFlags errors = G_TLS_CERTIFICATE_GENERIC_ERROR;
    if (peer && trust) {
      GError* error = nullptr;
      errors = g_tls_database_verify_chain(trust, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                           g_tls_client_connection_get_server_identity(G_TLS_CLIENT_CONNECTION(tls)),
                                           nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
      if (error) errors = GTlsCertificateFlags(errors | G_TLS_CERTIFICATE_GENERIC_ERROR);
      g_clear_error(&error);
    }
    if (!errors) return;
    self->certificate_errors = errors;
    g_cancellable_cancel(self->cancellable.get());
  }

  static void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(data));
    GError* error = nullptr;
    Ref<SoupWebsocketConnection> got(soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error));
    auto self = weak->lock();
    if (!self) {
      // The socket went first: let the connection go as well.
      if (got) g_object_run_dispose(G_OBJECT(got.get()));
      g_clear_error(&error);
      return;
    }
    self->connecting = false;
    if (self->message) g_signal_handlers_disconnect_by_data(self->message.get(), self.get());
    std::optional<std::string> failure;
    if (!got) {
      failure = self->connect_failure(error);
    } else if (self->timed_out) {
      self->release(std::move(got));
      failure = kTimedOut;
    } else {
      self->open(std::move(got));
    }
    g_clear_error(&error);
    if (self->ending) self->drop_session();
    self->finish_connect(failure);
  }

  std::string connect_failure(const GError* error) const {
    if (certificate_errors || g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE))
      return certificate_failure(certificate_errors);
    if (timed_out || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kTimedOut;
    if (g_error_matches(error, SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_ERROR_NOT_WEBSOCKET))
      return "The WebSocket handshake was declined by the remote peer";
    std::string why = reason_of(error);
    return why.empty() ? "connection failed" : why;
  }

  void finish_connect(std::optional<std::string> failure) {
    deadline.cancel();
    if (auto done = std::exchange(connected, nullptr)) done(std::move(failure));
  }

  void open(Ref<SoupWebsocketConnection> c) {
    conn = std::move(c);
    soup_websocket_connection_set_max_incoming_payload_size(conn.get(), kMaxIncomingPayload);
    // libsoup pings the server at this interval; its pongs are word from it.
    soup_websocket_connection_set_keepalive_interval(
        conn.get(), static_cast<guint>(std::chrono::duration_cast<std::chrono::seconds>(kIdleTimeout / 2).count()));
    g_signal_connect(conn.get(), "message", G_CALLBACK(on_message), this);
    g_signal_connect(conn.get(), "pong", G_CALLBACK(on_pong), this);
    g_signal_connect(conn.get(), "error", G_CALLBACK(on_error), this);
    g_signal_connect(conn.get(), "closing", G_CALLBACK(on_closing), this);
    g_signal_connect(conn.get(), "closed", G_CALLBACK(on_closed), this);
    last_heard = Clock::now();
    arm_idle(kIdleTimeout);
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->last_heard = Clock::now();
    if (type != SOUP_WEBSOCKET_DATA_TEXT || self->ending) return;
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (auto on_text = self->handlers.text) on_text(std::string_view(text ? text : "", size));
  }

  static void on_pong(SoupWebsocketConnection*, GBytes*, gpointer data) {
    static_cast<Impl*>(data)->last_heard = Clock::now();
  }

  static void on_error(SoupWebsocketConnection*, GError* error, gpointer data) {
    // Frames that break the protocol, or an oversized one; otherwise the
    // link itself failed.
    if (error && error->domain == SOUP_WEBSOCKET_ERROR)
      static_cast<Impl*>(data)->lose(std::string("invalid data from server: ") + error->message);
    else
      static_cast<Impl*>(data)->lose(kClosedByServer);
  }

  // The server began the close handshake.
  static void on_closing(SoupWebsocketConnection*, gpointer data) { static_cast<Impl*>(data)->lose(kClosedByServer); }

  static void on_closed(SoupWebsocketConnection*, gpointer data) { static_cast<Impl*>(data)->lose(kClosedByServer); }

  void lose(const std::string& why) {
    if (ending || reported) return;
    reported = true;
    idle.cancel();
    if (auto on_lost = handlers.lost) on_lost(why);
  }

  void arm_idle(Clock::duration after) {
    idle.start(std::chrono::ceil<std::chrono::milliseconds>(after), [this] { check_idle(); });
  }

  void check_idle() {
    auto quiet = Clock::now() - last_heard;
    if (quiet < kIdleTimeout) return arm_idle(kIdleTimeout - quiet);
    // Not even the pong came back: drop the link, then say so.
    if (conn) release(std::move(conn));
    lose(kTimedOut);
  }

  // Hands a connection back to libsoup to shut, without hearing from it again.
  void release(Ref<SoupWebsocketConnection> c) {
    g_signal_handlers_disconnect_by_data(c.get(), this);
    if (soup_websocket_connection_get_state(c.get()) != SOUP_WEBSOCKET_STATE_CLOSED)
      g_object_run_dispose(G_OBJECT(c.get()));  // closes the stream now
    watch(c.get(), in_flight);
  }

  void drop_session() {
    if (!session) return;
    watch(session.get(), in_flight);
    session.reset();
  }

  LiveUrl url;
  Handlers handlers;
  std::function<void(std::optional<std::string>)> connected;
  Ref<SoupSession> session;
  Ref<SoupMessage> message;
  Ref<GCancellable> cancellable;
  Ref<SoupWebsocketConnection> conn;
  LoopTimer deadline;  // the connect time-out
  LoopTimer idle;      // the server's silence
  LoopTimer drain_deadline;    // what is queued after our close may take this long
  GSource* flushed = nullptr;  // all of it is out
  bool draining = false;
  bool connecting = false;  // the connect's callback is still to come
  bool timed_out = false;   // the attempt ran out of time or was aborted
  bool ending = false;      // our close or abort began: nothing more is reported
  bool reported = false;    // `lost` ran
  GTlsCertificateFlags certificate_errors = GTlsCertificateFlags(0);
  Clock::time_point last_heard;
  std::shared_ptr<std::atomic<int>> in_flight = std::make_shared<std::atomic<int>>(0);
};

LiveSocket::LiveSocket(const LiveUrl& url) : impl_(std::make_shared<Impl>(url)) {}

LiveSocket::~LiveSocket() = default;

void LiveSocket::connect(std::chrono::milliseconds timeout, Handlers handlers,
                         std::function<void(std::optional<std::string>)> done) {
  impl_->connect(timeout, std::move(handlers), std::move(done));
}

void LiveSocket::send_text(std::string_view text) { impl_->send(SOUP_WEBSOCKET_DATA_TEXT, text.data(), text.size()); }

void LiveSocket::send_binary(std::span<const uint8_t> bytes) {
  impl_->send(SOUP_WEBSOCKET_DATA_BINARY, bytes.data(), bytes.size());
}

void LiveSocket::close() { impl_->close(); }

void LiveSocket::abort() { impl_->abort(); }

bool LiveSocket::busy() const { return impl_->busy(); }

}  // namespace dictate::stream
