#pragma once
// What travels between the page bridge and the native side: arguments arrive
// as JSON text that the page bridge wrote; answers and event payloads leave
// as JSON text that the page parses, so the page sees exactly the keys, their
// order and the values written here. No GTK or WebKit in here.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace shell {

// The limits of one call, the same on both sides of the bridge
// (page_bridge.js holds them too): the arguments' JSON text, the nesting of
// arrays and objects (the argument object itself is level 1), and the
// command's name.
inline constexpr size_t kMaxArgumentBytes = 1024 * 1024;
inline constexpr size_t kMaxArgumentDepth = 64;
inline constexpr size_t kMaxCommandName = 256;

// The command name as sent, or why it is refused.
Result<std::string> check_command_name(std::string_view name);

// The arguments' JSON text read into a record; oversized text is refused
// before it is parsed, and nesting beyond the limit before it is built.
Result<Json> parse_arguments(std::string_view command, std::string_view text);

// The text the page's invoke receives: {"ok":true,"value":…},
// {"ok":true,"bytes":token} or {"ok":false,"error":"…"}.
std::string answer_text(bool ok, const Json& value);
std::string bytes_answer_text(std::string_view token);

// A script that hands one event to the page bridge, its payload as JSON text.
std::string event_script(std::string_view event, const Json& payload);
std::string event_script_from_text(std::string_view event, std::string_view payload_text);

// An event's payload as the JSON text the page bridge parses.
std::string event_payload_text(const Json& payload);

// `text` as a JavaScript string literal of ASCII characters only.
std::string js_string_literal(std::string_view text);

}  // namespace shell
