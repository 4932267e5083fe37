// The live dictation wire format: PCM frames, the client's text frames, the
// server's messages, the event payloads and the endpoint URL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "config/deployment.h"
#include "dictate/live_socket.h"
#include "dictate/pcm.h"
#include "dictate/stream_protocol.h"

namespace {

using dictate::pcm::f32_to_i16_le_bytes;
using namespace dictate::stream;

TEST(Pcm, SamplesBecomeClampedTruncatedLittleEndianInt16) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    uint8_t lo, hi;
  } cases[] = {
      {1.0f, 0xFF, 0x7F},   {-1.0f, 0x01, 0x80},  {2.0f, 0xFF, 0x7F},       {inf, 0xFF, 0x7F},
      {-3.0f, 0x01, 0x80},  {-inf, 0x01, 0x80},   {0.5f, 0xFF, 0x3F},       {-0.5f, 0x01, 0xC0},
      {0.00001f, 0, 0},     {-0.00001f, 0, 0},    {0.0f, 0, 0},             {-0.0f, 0, 0},
      {std::nanf(""), 0, 0}, {1.5f / 32767, 0x01, 0x00}, {-1.5f / 32767, 0xFF, 0xFF},  // toward zero
  };
  for (const auto& c : cases) {
    auto bytes = f32_to_i16_le_bytes(std::vector<float>{c.in});
    ASSERT_EQ(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], c.lo) << c.in;
    EXPECT_EQ(bytes[1], c.hi) << c.in;
  }
}

TEST(Pcm, OutputIsTwiceTheInputAndNeverMinus32768) {
  EXPECT_TRUE(f32_to_i16_le_bytes({}).empty());
  std::vector<float> frame(320);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = -1.5f + 3.0f * static_cast<float>(i) / 319;
  auto bytes = f32_to_i16_le_bytes(frame);
  ASSERT_EQ(bytes.size(), 640u);
  int lowest = 0;
  for (size_t i = 0; i < bytes.size(); i += 2)
    lowest = std::min(lowest, static_cast<int>(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8))));
  EXPECT_EQ(lowest, -32767);
}

TEST(AuthFrame, IsCompactTokenThenTypeWithOnlyRequiredEscapes) {
  struct Case {
    std::string token, frame;
  } cases[] = {
      {"abc.def", R"({"token":"abc.def","type":"auth"})"},
      {"", R"({"token":"","type":"auth"})"},
      {"a\"b\\c/d", R"({"token":"a\"b\\c/d","type":"auth"})"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "{\"token\":\"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\",\"type\":\"auth\"}"},
      {"\n\t\x01", R"({"token":"\n\t\u0001","type":"auth"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auth_frame(c.token), c.frame);
    EXPECT_EQ(Json::parse(auth_frame(c.token))["token"], c.token);
  }
  EXPECT_EQ(kCloseFrame, R"({"type":"close"})");
  EXPECT_EQ(kCloseFrame.size(), 16u);
}

std::string describe(const std::optional<ServerMessage>& m) {
  if (!m) return "none";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, msg::Ready>) return "ready";
        else if constexpr (std::is_same_v<T, msg::Partial>) return "partial:" + v.text;
        else if constexpr (std::is_same_v<T, msg::Final>) return "final:" + v.text;
        else if constexpr (std::is_same_v<T, msg::DailyLimitReached>) return "daily_limit_reached";
        else if constexpr (std::is_same_v<T, msg::SessionLimit>) return "session_limit";
        else return "error:" + v.message + (v.recoverable ? ":recoverable" : "");
      },
      *m);
}

TEST(ServerMessages, EveryTypeInObjectAndArrayForm) {
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {R"({"type":"ready"})", "ready"},
      {R"({"type":"partial","text":"hel"})", "partial:hel"},
      {R"({"text":"hello","confidence":0.93,"type":"partial"})", "partial:hello"},
      {R"({"type":"final","text":""})", "final:"},
      {R"({"type":"final","text":"Hello world.","words":[{"w":"Hello"}]})", "final:Hello world."},
      {R"({"type":"daily_limit_reached"})", "daily_limit_reached"},
      {R"({"type":"session_limit","limit_seconds":600})", "session_limit"},
      {R"({"type":"error","message":"boom"})", "error:boom"},
      {R"({"type":"error","message":"boom","recoverable":false})", "error:boom"},
      {R"({"type":"error","message":"boom","recoverable":true})", "error:boom:recoverable"},
      {R"(["ready"])", "ready"},
      {R"(["partial","a b"])", "partial:a b"},
      {R"(["final","done"])", "final:done"},
      {R"(["daily_limit_reached"])", "daily_limit_reached"},
      {R"(["session_limit"])", "session_limit"},
      {R"(["error","m"])", "error:m"},
      {R"(["error","m",true])", "error:m:recoverable"},
      {" {\"type\":\"ready\"}\n", "ready"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_server_message(c.text)), c.expect) << c.text;
}

TEST(ServerMessages, MalformedFramesAreNoMessage) {
  const char* cases[] = {
      "",
      "not json",
      R"({"type":"partial","text":"unterminated)",
      "{}",
      "null",
      R"("partial")",
      R"({"type":5})",
      R"({"type":null})",
      R"({"type":"mystery"})",
      R"({"type":"PARTIAL","text":"a"})",
      R"({"type":"partial"})",
      R"({"type":"partial","text":5})",
      R"({"type":"final","text":null})",
      R"({"type":"error"})",
      R"({"type":"error","message":7})",
      R"({"type":"error","message":"m","recoverable":"yes"})",
      R"([])",
      R"([5,"a"])",
      R"(["partial"])",
      R"(["partial","a","b"])",
      R"(["ready","extra"])",
      R"(["error","m",true,1])",
      "{\"type\":\"partial\",\"text\":\"\xFF\"}",
  };
  for (const char* text : cases) EXPECT_EQ(describe(parse_server_message(text)), "none") << text;
}

TEST(Payloads, AreWrittenWithTheirKeysInOrder) {
  EXPECT_EQ(to_json(LivePayload{"hi", false}).dump(), R"({"text":"hi","isFinal":false})");
  EXPECT_EQ(to_json(LivePayload{"", true}).dump(), R"({"text":"","isFinal":true})");
  EXPECT_EQ(to_json(StreamError::daily_limit_reached()).dump(), R"({"reason":"daily_limit_reached"})");
  EXPECT_EQ(to_json(StreamError::session_limit()).dump(), R"({"reason":"session_limit"})");
  EXPECT_EQ(to_json(StreamError::network("connection timed out")).dump(),
            R"({"reason":"network","message":"connection timed out"})");
  EXPECT_EQ(to_json(StreamError::unknown("")).dump(), R"({"reason":"unknown","message":""})");
}

TEST(Payloads, EmitGoesToTheSinkAndAFailingSinkIsIgnored) {
  std::vector<std::pair<std::string, std::string>> got;
  EventSink sink = [&](const std::string& e, const Json& p) { got.emplace_back(e, p.dump()); };
  emit_result(sink, {"a", true});
  emit_error(sink, StreamError::session_limit());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "dictate-live://result");
  EXPECT_EQ(got[1].first, "dictate-live://error");
  EXPECT_EQ(got[1].second, R"({"reason":"session_limit"})");
  EventSink failing = [](const std::string&, const Json&) { throw std::runtime_error("no window"); };
  EXPECT_NO_THROW(emit_error(failing, StreamError::network("x")));
}

TEST(Endpoint, BuiltInUrlIsWssOnTheApiHostWithoutPort) {
  struct Case {
    const char* base;
    const char* url;
  } cases[] = {
      {"https://api.tallyfern.ai", "wss://api.tallyfern.ai/ws/dictate"},
      {"http://127.0.0.1:47801", "wss://127.0.0.1/ws/dictate"},
      {"https://api.example.com:8443/v1/", "wss://api.example.com/ws/dictate"},
      {"http://[::1]:8080", "wss://[::1]/ws/dictate"},
      {"https://[::1]", "wss://[::1]/ws/dictate"},
  };
  for (const auto& c : cases) EXPECT_EQ(builtin_url(c.base), c.url) << c.base;
}

TEST(Endpoint, EnvironmentOverridesVerbatimUnlessNotUtf8) {
  setenv("TALLYFERN_API_WS", "ws://127.0.0.1:1/x?y", 1);
  EXPECT_EQ(endpoint_url(), "ws://127.0.0.1:1/x?y");
  setenv("TALLYFERN_API_WS", "", 1);
  EXPECT_EQ(endpoint_url(), "");
  setenv("TALLYFERN_API_WS", "ws://h\xFF/", 1);
  EXPECT_EQ(endpoint_url(), builtin_url(config::deployment::kApiBase));
  unsetenv("TALLYFERN_API_WS");
  EXPECT_EQ(endpoint_url(), builtin_url(config::deployment::kApiBase));
}

TEST(Endpoint, WebSocketUrlsAreSplitForTheConnection) {
  struct Case {
    const char* url;
    bool tls;
    const char *host, *port, *header, *target;
  } cases[] = {
      {"ws://127.0.0.1:9000/ws/dictate", false, "127.0.0.1", "9000", "127.0.0.1:9000", "/ws/dictate"},
      {"wss://api.example.com/ws/dictate", true, "api.example.com", "443", "api.example.com", "/ws/dictate"},
      {"WSS://Api.Example.com", true, "Api.Example.com", "443", "Api.Example.com", "/"},
      {"ws://h?x=1", false, "h", "80", "h", "/?x=1"},
      {"ws://[::1]:81/a#frag", false, "::1", "81", "[::1]:81", "/a"},
  };
  for (const auto& c : cases) {
    auto u = parse_live_url(c.url);
    ASSERT_TRUE(u) << c.url << ": " << u.error();
    EXPECT_EQ(u->tls, c.tls) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->host_header, c.header) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
  for (const char* bad : {"", "127.0.0.1:9000", "http://h/", "ws://", "ws://:80/", "ws://h:/", "ws://h:0/",
                          "ws://h:99999/", "ws://h:8a/", "ws://user@h/", "ws://[::1/"}) {
    auto u = parse_live_url(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_TRUE(u.error().starts_with("invalid WebSocket URL: ")) << u.error();
  }
}

}  // namespace
