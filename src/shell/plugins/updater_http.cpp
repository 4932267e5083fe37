#include "shell/plugins/updater_http.h"

#include <libsoup/soup.h>

#include <memory>

namespace shell::plugins::updater {

namespace {

template <class T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

// The calling thread's own main context, for libsoup's synchronous calls.
struct ThreadContext {
  GMainContext* context = g_main_context_new();
  ThreadContext() { g_main_context_push_thread_default(context); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

bool content_coded(SoupMessageHeaders* headers) {
  const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
  return coding && *coding && g_ascii_strcasecmp(coding, "identity") != 0;
}

}  // namespace

Result<std::vector<uint8_t>> http_get(const std::string& url, const HttpOptions& options, unsigned* status,
                                      const std::function<void(std::optional<uint64_t>)>& on_start,
                                      const std::function<void(size_t)>& on_chunk) {
  ThreadContext thread_context;
  GPtr<SoupSession> session(soup_session_new_with_options("timeout", options.timeout_seconds, "user-agent",
                                                          options.user_agent.c_str(), nullptr));
  GPtr<SoupMessage> message(soup_message_new("GET", url.c_str()));
  if (!message) return fail("the address is not a valid URL");
  // The metrics count the coded bytes that came, to tell a coded body that
  // was cut short (its decoder takes a cut stream for a whole one).
  soup_message_add_flags(message.get(), SOUP_MESSAGE_COLLECT_METRICS);

  ErrorHolder error;
  GPtr<GInputStream> body(soup_session_send(session.get(), message.get(), nullptr, &error.error));
  if (!body) return fail("the request failed: " + error.text());
  unsigned code = soup_message_get_status(message.get());
  if (status) *status = code;
  if (code < 200 || code > 299) {
    g_input_stream_close(body.get(), nullptr, nullptr);
    return fail("the server answered HTTP " + std::to_string(code));
  }

  // What will arrive, when the answer says: a body sent with a content
  // coding (gzip from a content delivery network) reaches us decoded, and its
  // Content-Length counts the coded bytes, not these.
  SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
  std::optional<uint64_t> declared, total;
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
    declared = static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
  bool coded = content_coded(headers);
  if (!coded) total = declared;
  if (options.max_bytes && total && *total > options.max_bytes) return fail("the answer is too large");
  if (on_start) on_start(total);

  std::vector<uint8_t> data;
  if (total) data.reserve(static_cast<size_t>(*total));
  std::vector<uint8_t> buffer(256 * 1024);
  while (true) {
    ErrorHolder read_error;
    gssize n = g_input_stream_read(body.get(), buffer.data(), buffer.size(), nullptr, &read_error.error);
    if (n < 0) return fail("the download broke off: " + read_error.text());
    if (n == 0) break;
    if (options.max_bytes && data.size() + static_cast<size_t>(n) > options.max_bytes)
      return fail("the answer is too large");
    data.insert(data.end(), buffer.begin(), buffer.begin() + n);
    if (on_chunk) on_chunk(static_cast<size_t>(n));
  }
  g_input_stream_close(body.get(), nullptr, nullptr);
  if (total && data.size() != *total) return fail("the download ended early");
  if (coded && declared) {
    SoupMessageMetrics* metrics = soup_message_get_metrics(message.get());
    if (!metrics || soup_message_metrics_get_response_body_bytes_received(metrics) != *declared)
      return fail("the download ended early");
  }
  return data;
}

}  // namespace shell::plugins::updater
