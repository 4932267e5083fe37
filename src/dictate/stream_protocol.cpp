#include "dictate/stream_protocol.h"

#include <cstdlib>

#include "common/utf8.h"
#include "config/deployment.h"

namespace dictate::stream {

Json to_json(const LivePayload& p) {
  Json j = Json::object();
  j["text"] = p.text;
  j["isFinal"] = p.is_final;
  return j;
}

Json to_json(const StreamError& e) {
  Json j = Json::object();
  switch (e.reason) {
    case StreamError::Reason::DailyLimitReached: j["reason"] = "daily_limit_reached"; break;
    case StreamError::Reason::SessionLimit: j["reason"] = "session_limit"; break;
    case StreamError::Reason::Network:
      j["reason"] = "network";
      j["message"] = e.message;
      break;
    case StreamError::Reason::Unknown:
      j["reason"] = "unknown";
      j["message"] = e.message;
      break;
  }
  return j;
}

static void emit(const EventSink& sink, const char* event, const Json& payload) {
  if (!sink) return;
  try {
    sink(event, payload);
  } catch (...) {
    // The page missing one event must not end the session.
  }
}

void emit_result(const EventSink& sink, const LivePayload& payload) { emit(sink, kResultEvent, to_json(payload)); }
void emit_error(const EventSink& sink, const StreamError& error) { emit(sink, kErrorEvent, to_json(error)); }

namespace {

// The members of one message, read by name (object form) or by position
// (array form, after the type).
class Members {
 public:
  Members(const Json& j, size_t first) : j_(j), next_(first) {}

  // A required string member.
  std::optional<std::string> text(const char* name) {
    const Json* v = take(name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  // An optional boolean: absent or null is false; another type fails.
  std::optional<bool> flag(const char* name) {
    const Json* v = take(name);
    if (!v || v->is_null()) return false;
    if (!v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  }
  // In array form every element must have been used.
  bool done() const { return j_.is_object() || next_ >= j_.size(); }

 private:
  const Json* take(const char* name) {
    if (j_.is_object()) {
      auto it = j_.find(name);
      return it == j_.end() ? nullptr : &*it;
    }
    if (next_ < j_.size()) return &j_[next_++];
    return nullptr;
  }

  const Json& j_;
  size_t next_;
};

}  // namespace

std::optional<ServerMessage> parse_server_message(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;

  const Json* tag = nullptr;
  if (j.is_object()) {
    auto it = j.find("type");
    if (it != j.end()) tag = &*it;
  } else if (j.is_array() && !j.empty()) {
    tag = &j[0];
  }
  if (!tag || !tag->is_string()) return std::nullopt;
  const auto& type = tag->get_ref<const std::string&>();
  Members m(j, 1);

  std::optional<ServerMessage> out;
  if (type == "ready") {
    out = msg::Ready{};
  } else if (type == "partial" || type == "final") {
    auto t = m.text("text");
    if (!t) return std::nullopt;
    if (type == "partial") out = msg::Partial{std::move(*t)};
    else out = msg::Final{std::move(*t)};
  } else if (type == "daily_limit_reached") {
    out = msg::DailyLimitReached{};
  } else if (type == "session_limit") {
    out = msg::SessionLimit{};
  } else if (type == "error") {
    auto message = m.text("message");
    if (!message) return std::nullopt;
    auto recoverable = m.flag("recoverable");
    if (!recoverable) return std::nullopt;
    out = msg::Error{std::move(*message), *recoverable};
  } else {
    return std::nullopt;
  }
  if (!m.done()) return std::nullopt;
  return out;
}

std::string auth_frame(std::string_view token) {
  Json j = Json::object();
  j["token"] = std::string(token);
  j["type"] = "auth";
  // A token that is not UTF-8 cannot come from the page; should one arrive,
  // send it mended rather than fail.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string builtin_url(std::string_view api_base) {
  std::string_view rest = api_base;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // Drop the port; an IPv6 literal keeps its brackets.
  auto colon = rest.rfind(':');
  if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) rest = rest.substr(0, colon);
  return "wss://" + std::string(rest) + "/ws/dictate";
}

std::string endpoint_url() {
  if (const char* env = std::getenv("TALLYFERN_API_WS"); env && utf8::valid(env)) return env;
  return builtin_url(config::deployment::kApiBase);
}

}  // namespace dictate::stream
