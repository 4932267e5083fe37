#pragma once
// What crosses the live dictation WebSocket and what the page hears of it:
// the endpoint, the client's text frames, the server's messages and the two
// events with their payloads.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace dictate::stream {

inline constexpr const char* kResultEvent = "dictate-live://result";
inline constexpr const char* kErrorEvent = "dictate-live://error";

// Where events go: the application's emit, or a test's recorder. Called from
// the session thread; must not wait for the main thread.
using EventSink = std::function<void(const std::string& event, const Json& payload)>;

// One recognition result: {"text": ..., "isFinal": ...}.
struct LivePayload {
  std::string text;
  bool is_final = false;
};
Json to_json(const LivePayload& p);

// One failure of the live session, tagged by "reason"; network and unknown
// carry a message, the two limits never do.
struct StreamError {
  enum class Reason { DailyLimitReached, SessionLimit, Network, Unknown };
  Reason reason = Reason::Unknown;
  std::string message;

  static StreamError daily_limit_reached() { return {Reason::DailyLimitReached, {}}; }
  static StreamError session_limit() { return {Reason::SessionLimit, {}}; }
  static StreamError network(std::string message) { return {Reason::Network, std::move(message)}; }
  static StreamError unknown(std::string message) { return {Reason::Unknown, std::move(message)}; }
};
Json to_json(const StreamError& e);

// Both ignore a sink that fails.
void emit_result(const EventSink& sink, const LivePayload& payload);
void emit_error(const EventSink& sink, const StreamError& error);

// Messages from the server, tagged by "type".
namespace msg {
struct Ready {};
struct Partial {
  std::string text;
};
struct Final {
  std::string text;
};
struct DailyLimitReached {};
struct SessionLimit {};
struct Error {
  std::string message;
  bool recoverable = false;
};
}  // namespace msg
using ServerMessage =
    std::variant<msg::Ready, msg::Partial, msg::Final, msg::DailyLimitReached, msg::SessionLimit, msg::Error>;

// One text frame read as a message: an object with "type", or an array whose
// first element is the type and the rest the members in order. Anything else
// (bad JSON, unknown type, missing or mistyped member) is no message.
std::optional<ServerMessage> parse_server_message(std::string_view text);

// {"token":"...","type":"auth"}, compact, non-ASCII written as is.
std::string auth_frame(std::string_view token);
// Sent once when the user stops, before the close frame.
inline constexpr std::string_view kCloseFrame = R"({"type":"close"})";

// wss://<host of api_base>/ws/dictate (no port).
std::string builtin_url(std::string_view api_base);
// TALLYFERN_API_WS when set and valid UTF-8 (even empty), else the built-in
// URL for the compiled-in API base.
std::string endpoint_url();

}  // namespace dictate::stream
