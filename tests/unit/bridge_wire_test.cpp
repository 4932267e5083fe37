// The bridge's wire format: the bounded JSON reader, the argument limits and
// the texts that carry answers and events to the page.
#include <gtest/gtest.h>

#include <chrono>

#include "app/args.h"
#include "capture/records.h"
#include "dictate/records.h"
#include "meeting/records.h"
#include "shell/bridge_wire.h"

namespace {

using namespace std::chrono;

std::string nested(size_t levels, const std::string& inner = "1") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

template <class F>
double seconds(F&& f) {
  auto t0 = steady_clock::now();
  f();
  return duration<double>(steady_clock::now() - t0).count();
}

TEST(ParseBounded, ReadsWhatJsonParseReads) {
  auto v = json::parse_bounded(R"({"z":1,"a":[true,null,"\u0000x",1.5,-3,18446744073709551615],"m":{"b":{},"a":[]}})",
                               64);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->dump(), R"({"z":1,"a":[true,null,"\u0000x",1.5,-3,18446744073709551615],"m":{"b":{},"a":[]}})");
  EXPECT_EQ((*v)["a"][2].get<std::string>(), std::string("\0x", 2));
  // A repeated key keeps its first place and its last value, in small and in
  // large objects alike.
  EXPECT_EQ(json::parse_bounded(R"({"a":1,"b":2,"a":3})", 64)->dump(), R"({"a":3,"b":2})");
  std::string many = "{";
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  many.back() = '}';
  auto repeated = json::parse_bounded(many, 64);
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->size(), 20u);
  EXPECT_EQ(repeated->begin().key(), "k0");
  EXPECT_EQ((*repeated)["k0"], 20);
  EXPECT_EQ((*repeated)["k19"], 39);
  // Scalars at the top, too.
  EXPECT_EQ(*json::parse_bounded("\"s\"", 1), "s");
  EXPECT_EQ(*json::parse_bounded("5", 0), 5);
}

TEST(ParseBounded, RefusesDeepNestingAndBadText) {
  EXPECT_TRUE(json::parse_bounded(nested(64), 64));
  EXPECT_EQ(json::parse_bounded(nested(65), 64).error(), "nested deeper than 64 levels");
  EXPECT_EQ(json::parse_bounded(R"({"a":{"b":{}}})", 2).error(), "nested deeper than 2 levels");
  // Far past the stack's depth, refused without a recursion.
  EXPECT_EQ(json::parse_bounded(nested(1000000), 64).error(), "nested deeper than 64 levels");
  EXPECT_EQ(json::parse_bounded(std::string(1000000, '['), 64).error(), "nested deeper than 64 levels");
  for (const std::string& bad : std::vector<std::string>{"", "{", "[1,]", "{\"a\" 1}", "nope", std::string("\"a\0\"", 4), "1e400",
                          "[1] 2", "{\"a\":1}}"}) {
    auto r = json::parse_bounded(bad, 64);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("invalid JSON at byte ")) << r.error();
  }
  // Text that is well-formed JSON but not Unicode says so.
  const std::pair<std::string, std::string> not_unicode[] = {
      {R"({"text":"a\ud800"})", "the text is not valid Unicode at byte 17: a lone surrogate escape"},
      {R"({"text":"\udc00b"})", "the text is not valid Unicode at byte 15: a lone surrogate escape"},
      {R"(["\ud800\u0041"])", "the text is not valid Unicode at byte 14: a lone surrogate escape"},
      {"\"\xff\"", "the text is not valid Unicode at byte 2: bytes that are not UTF-8"},
      {"[\"ok\", \"\xc3(\"]", "the text is not valid Unicode at byte 10: bytes that are not UTF-8"},
  };
  for (const auto& [text, error] : not_unicode) {
    auto r = json::parse_bounded(text, 64);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // A surrogate pair is one character, and fine.
  EXPECT_EQ(*json::parse_bounded(R"("\ud83d\ude00")", 1), "\U0001F600");
}

TEST(ParseBounded, ManyKeysTakeLinearTime) {
  // 200,000 keys: a walk through the keys already read for each new one
  // would take minutes here.
  std::string text = "{";
  for (int i = 0; i < 200000; ++i) text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  Result<Json> v = fail("");
  EXPECT_LT(seconds([&] { v = json::parse_bounded(text, 64); }), 5.0);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 200000u);
  EXPECT_EQ(v->begin().key(), "key0");
  EXPECT_EQ((*v)["key199999"], 199999);
}

TEST(BridgeWire, ArgumentsPastTheLimitsAreRefusedBeforeTheyAreParsed) {
  using shell::kMaxArgumentBytes;
  std::string big = "{\"text\":\"" + std::string(kMaxArgumentBytes, 'x') + "\"}";
  EXPECT_EQ(shell::parse_arguments("dictate_type_text", big).error(),
            "invalid args for command `dictate_type_text`: " + std::to_string(big.size()) +
                " bytes of JSON, more than the 1048576 allowed");
  // Oversized text is not even looked at: bad JSON gets the size error.
  EXPECT_TRUE(shell::parse_arguments("x", std::string(kMaxArgumentBytes + 1, '[')).error().ends_with("allowed"));
  EXPECT_EQ(shell::parse_arguments("get_credential", "{\"key\":" + nested(100000) + "}").error(),
            "invalid args for command `get_credential`: nested deeper than 64 levels");
  EXPECT_TRUE(shell::parse_arguments("get_credential", "{\"key\":" + nested(63) + "}"));
  EXPECT_FALSE(shell::parse_arguments("get_credential", "{\"key\":" + nested(64) + "}"));
  auto at_limit = shell::parse_arguments("t", "{\"text\":\"" + std::string(kMaxArgumentBytes - 11, 'x') + "\"}");
  ASSERT_TRUE(at_limit);
  EXPECT_EQ((*at_limit)["text"].get_ref<const std::string&>().size(), kMaxArgumentBytes - 11);
  // Names are quoted short.
  std::string long_name(100000, 'n');
  auto r = shell::parse_arguments(long_name, "[");
  ASSERT_FALSE(r);
  EXPECT_LT(r.error().size(), 200u);
  EXPECT_EQ(shell::check_command_name(long_name).error(),
            "invalid command name `" + std::string(64, 'n') + "… (100000 bytes)`: longer than 256 bytes");
  EXPECT_TRUE(shell::check_command_name(std::string(256, 'n')));
}

TEST(BridgeWire, ErrorTextsQuoteOnlyAShortPrefixOfABadValue) {
  std::string huge(10'000'000, 'y');
  Json payload = {{"durationSecs", huge}};
  app::Args args("dictate_test_transcribe", payload, false);
  auto secs = args.required<uint64_t>("durationSecs");
  ASSERT_FALSE(secs);
  EXPECT_EQ(secs.error(), "invalid args `durationSecs` for command `dictate_test_transcribe`: invalid type: string \"" +
                              std::string(64, 'y') + "…\" (10000000 bytes), expected u64");
  // Short strings are quoted whole, as before; a cut never splits a character.
  EXPECT_EQ(json::describe(Json("short")), "string \"short\"");
  EXPECT_EQ(json::prefix(std::string(63, 'a') + "é", 64), std::string(63, 'a') + "… (65 bytes)");
  EXPECT_EQ(json::prefix("é", 64), "é");
}

// Answers and events travel as the JSON text written here; the page parses
// it, so what the page sees is this text's order.
TEST(BridgeWire, AnswersAndEventsCarryTheRecordsAsWritten) {
  dictate::DictateStopResult stop;
  stop.paste.error = "restored";
  EXPECT_EQ(shell::answer_text(true, dictate::to_json(stop)),
            R"({"ok":true,"value":{"transcribe":{"text":"","audio_duration_ms":0,"inference_ms":0,"samples":0},)"
            R"("paste":{"pasted":false,"secure_input":false,"clipboard_saved":false,"latency_ms":0,"error":"restored"}}})");
  EXPECT_EQ(shell::answer_text(false, "No active dictation session"),
            R"({"ok":false,"error":"No active dictation session"})");
  EXPECT_EQ(shell::bytes_answer_text("abc"), R"({"ok":true,"bytes":"abc"})");
  // Invalid UTF-8 in an answer becomes U+FFFD rather than a broken text.
  EXPECT_EQ(shell::answer_text(true, std::string("a\xff")), "{\"ok\":true,\"value\":\"a\xef\xbf\xbd\"}");

  meeting::DetectedMeeting m{"zoom", "Zoom Meeting \u2028 \"x\" </script>", std::nullopt};
  EXPECT_EQ(shell::event_script("meeting-detected", meeting::to_json(m)),
            "window.__TALLYFERN__&&window.__TALLYFERN__._deliver(\"meeting-detected\","
            R"("{\"platform\":\"zoom\",\"title\":\"Zoom Meeting \u2028 \\\"x\\\" </script>\",\"meeting_url\":null}"))");
}

}  // namespace
