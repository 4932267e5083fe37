#include "shell/bridge_wire.h"

namespace shell {

namespace {

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string invalid_args(std::string_view command, const std::string& why) {
  return "invalid args for command `" + json::prefix(command) + "`: " + why;
}

}  // namespace

Result<std::string> check_command_name(std::string_view name) {
  if (name.size() > kMaxCommandName)
    return fail("invalid command name `" + json::prefix(name) + "`: longer than " + std::to_string(kMaxCommandName) +
                " bytes");
  return std::string(name);
}

Result<Json> parse_arguments(std::string_view command, std::string_view text) {
  if (text.size() > kMaxArgumentBytes)
    return fail(invalid_args(command, std::to_string(text.size()) + " bytes of JSON, more than the " +
                                          std::to_string(kMaxArgumentBytes) + " allowed"));
  auto value = json::parse_bounded(text, kMaxArgumentDepth);
  if (!value) return fail(invalid_args(command, value.error()));
  return value;
}

std::string answer_text(bool ok, const Json& value) {
  return ok ? "{\"ok\":true,\"value\":" + dump(value) + "}" : "{\"ok\":false,\"error\":" + dump(value) + "}";
}

std::string bytes_answer_text(std::string_view token) { return "{\"ok\":true,\"bytes\":" + dump(std::string(token)) + "}"; }

std::string js_string_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string event_payload_text(const Json& payload) { return dump(payload); }

std::string event_script_from_text(std::string_view event, std::string_view payload_text) {
  return "window.__TALLYFERN__&&window.__TALLYFERN__._deliver(" + js_string_literal(event) + "," +
         js_string_literal(payload_text) + ")";
}

std::string event_script(std::string_view event, const Json& payload) {
  return event_script_from_text(event, dump(payload));
}

}  // namespace shell
