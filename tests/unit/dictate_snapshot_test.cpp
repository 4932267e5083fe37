// Reading the foreground snapshot that the page hands back, and the fixed
// answers of the dictation family as the command table gives them.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "dictate/commands.h"
#include "dictate/foreground.h"
#include "dictate/session.h"

namespace {

struct SnapshotCase {
  const char* input;
  const char* written;  // the snapshot written back, or nullptr
  const char* error;    // the reader's error, or nullptr
};

TEST(DictateSnapshot, ReadsObjectsAndArraysAndRefusesEverythingElse) {
  const SnapshotCase cases[] = {
      {R"({"pid":42,"bundle_id":"org.example","title":"Notes","hwnd":-1,"captured_at_ms":1700000000000})",
       R"({"pid":42,"bundle_id":"org.example","title":"Notes","hwnd":-1,"captured_at_ms":1700000000000})", nullptr},
      {R"({"pid":0,"captured_at_ms":0})",
       R"({"pid":0,"bundle_id":null,"title":null,"hwnd":null,"captured_at_ms":0})", nullptr},
      {R"({"captured_at_ms":5,"extra":[1,2],"pid":-2147483648,"title":null})",
       R"({"pid":-2147483648,"bundle_id":null,"title":null,"hwnd":null,"captured_at_ms":5})", nullptr},
      {R"({"pid":1,"hwnd":9223372036854775807,"captured_at_ms":18446744073709551615})",
       R"({"pid":1,"bundle_id":null,"title":null,"hwnd":9223372036854775807,"captured_at_ms":18446744073709551615})",
       nullptr},
      {R"([1,null,null,null,2])", R"({"pid":1,"bundle_id":null,"title":null,"hwnd":null,"captured_at_ms":2})", nullptr},
      {R"([7,"b","t",99,3])", R"({"pid":7,"bundle_id":"b","title":"t","hwnd":99,"captured_at_ms":3})", nullptr},
      // wrong length
      {R"([1,null,null,null])", nullptr, "invalid length 4, expected struct ForegroundSnapshot with 5 elements"},
      {R"([])", nullptr, "invalid length 0, expected struct ForegroundSnapshot with 5 elements"},
      {R"([1,null,null,null,2,3])", nullptr, "invalid length 6, expected fewer elements in array"},
      // neither object nor array
      {R"("x")", nullptr, "invalid type: string \"x\", expected struct ForegroundSnapshot"},
      {R"(5)", nullptr, "invalid type: integer `5`, expected struct ForegroundSnapshot"},
      {R"(null)", nullptr, "invalid type: null, expected struct ForegroundSnapshot"},
      {R"(true)", nullptr, "invalid type: boolean `true`, expected struct ForegroundSnapshot"},
      // missing fields
      {R"({})", nullptr, "missing field `pid`"},
      {R"({"captured_at_ms":1})", nullptr, "missing field `pid`"},
      {R"({"pid":1,"bundle_id":"b"})", nullptr, "missing field `captured_at_ms`"},
      // wrong types and values, the first met ends the reading
      {R"({"pid":"1"})", nullptr, "invalid type: string \"1\", expected i32"},
      {R"({"pid":2147483648,"captured_at_ms":0})", nullptr, "invalid value: integer `2147483648`, expected i32"},
      {R"({"pid":1,"hwnd":1.5,"captured_at_ms":0})", nullptr, "invalid type: floating point `1.5`, expected i64"},
      {R"({"pid":1,"hwnd":9223372036854775808,"captured_at_ms":0})", nullptr,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"pid":1,"captured_at_ms":-1})", nullptr, "invalid value: integer `-1`, expected u64"},
      {R"({"pid":1,"captured_at_ms":1.0})", nullptr, "invalid type: floating point `1.0`, expected u64"},
      {R"({"pid":1,"captured_at_ms":null})", nullptr, "invalid type: null, expected u64"},
      {R"({"pid":1,"bundle_id":5,"captured_at_ms":0})", nullptr, "invalid type: integer `5`, expected a string"},
      {R"({"pid":1,"title":[],"captured_at_ms":0})", nullptr, "invalid type: sequence, expected a string"},
      {R"(["a",null,null,null,2])", nullptr, "invalid type: string \"a\", expected i32"},
      {R"([1,null,null,"h",2])", nullptr, "invalid type: string \"h\", expected i64"},
      {R"([1,null,null,null,null])", nullptr, "invalid type: null, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = dictate::foreground_snapshot_from_json(Json::parse(c.input));
    if (c.written) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(dictate::to_json(*got).dump(), c.written);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// The dictation commands that answer the same whatever the state, and the
// argument errors that stop a body from running, through the command table.
Json run_command(std::string_view name, Json payload, dictate::DictateSession& session) {
  const app::CommandSpec* command = app::find_command(name);
  if (!command) return "no such command";
  shell::Invoke call;
  call.command = std::string(name);
  call.payload = std::move(payload);
  app::CommandContext ctx{call, app::Args(call.command, call.payload, false), &session};
  auto answer = command->run(ctx);
  return answer ? Json{{"ok", *answer}} : Json{{"error", answer.error()}};
}

TEST(DictateCommandTable, FixedAnswersAndArgumentErrors) {
  struct Row {
    const char* command;
    const char* payload;
    const char* reply;
  };
  const Row rows[] = {
      {"zeruzazuru_native_available", "{}", R"({"ok":false})"},
      {"zeruzazuru_start_native_speech", "{}",
       R"({"error":"Native speech recognition is not yet implemented on this platform."})"},
      {"zeruzazuru_stop_native_speech", "{}", R"({"ok":null})"},
      {"dictate_check_accessibility", "{}", R"({"ok":true})"},
      {"dictate_request_accessibility", "{}", R"({"ok":true})"},
      {"dictate_open_accessibility_settings", "{}", R"({"ok":null})"},
      {"dictate_open_microphone_settings", "{}", R"({"ok":null})"},
      {"dictate_is_secure_input_enabled", "{}", R"({"ok":false})"},
      {"dictate_live_restart_segment", "{}", R"({"ok":null})"},
      {"dictate_capture_foreground", "{}", R"({"error":"Foreground capture not implemented on this platform"})"},
      {"dictate_is_active", "{}", R"({"ok":false})"},
      {"dictate_type_text", R"({"text":""})",
       R"({"ok":{"typed":true,"secure_input":false,"skipped_self":false,"error":null}})"},
      {"dictate_type_text", R"({"text":5})",
       R"({"error":"invalid args `text` for command `dictate_type_text`: invalid type: integer `5`, expected a string"})"},
      {"dictate_paste", R"({"text":"hi","snapshot":[1,null,null,null]})",
       R"({"error":"invalid args `snapshot` for command `dictate_paste`: invalid length 4, expected struct ForegroundSnapshot with 5 elements"})"},
      {"dictate_paste", R"({"text":"hi","snapshot":{"pid":1},"restoreClipboardMs":0})",
       R"({"error":"invalid args `snapshot` for command `dictate_paste`: missing field `captured_at_ms`"})"},
      {"dictate_paste", R"({"text":"hi","snapshot":[1,null,null,null,2],"restoreClipboardMs":-5})",
       R"({"error":"invalid args `restoreClipboardMs` for command `dictate_paste`: invalid value: integer `-5`, expected u64"})"},
  };
  dictate::DictateSession session;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.payload);
    EXPECT_EQ(run_command(row.command, Json::parse(row.payload), session).dump(), row.reply);
  }
}

}  // namespace
