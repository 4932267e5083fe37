// The live dictation session against the loopback fake of the endpoint, with
// the virtual microphone as its audio: what goes over the wire, which events
// come back, and how failures and stops end the session.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "common/child_process.h"
#include "dictate/audio.h"
#include "dictate/commands.h"
#include "dictate/live_socket.h"
#include "dictate/stream.h"
#include "fake_service.h"
#include "mic_feed.h"
#include "test_authority.h"

namespace {

namespace stream = dictate::stream;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::FakeService;
using testing_support::MicFeed;
using testing_support::ScratchDir;
using testing_support::TestAuthority;

// Collects the session's events; shared with the session thread.
class EventLog {
 public:
  stream::EventSink sink() {
    return [self = self_](const std::string& event, const Json& payload) {
      std::lock_guard l(self->m);
      self->events.emplace_back(event, payload);
      self->cv.notify_all();
    };
  }
  // Waits until at least n events arrived; answers them all.
  std::vector<std::pair<std::string, Json>> wait_for(size_t n, std::chrono::milliseconds timeout = 8s) {
    std::unique_lock l(self_->m);
    self_->cv.wait_for(l, timeout, [&] { return self_->events.size() >= n; });
    return self_->events;
  }
  std::vector<std::pair<std::string, Json>> now() { return wait_for(0, 0ms); }

 private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, Json>> events;
  };
  std::shared_ptr<State> self_ = std::make_shared<State>();
};

std::vector<uint8_t> base64_decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<uint8_t> out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

// The WebSocket connections the fake saw, oldest first.
std::vector<Json> connections(const FakeService& fake) {
  std::vector<Json> out;
  for (const auto& r : fake.received())
    if (r.contains("websocket")) out.push_back(r);
  return out;
}

// Polls the fake until `done` holds for its connections or the time is up.
template <class Pred>
std::vector<Json> wait_connections(const FakeService& fake, Pred done, std::chrono::milliseconds timeout = 8s) {
  auto until = Clock::now() + timeout;
  for (;;) {
    auto c = connections(fake);
    if (done(c) || Clock::now() > until) return c;
    std::this_thread::sleep_for(50ms);
  }
}

size_t binary_frames(const Json& connection) {
  size_t n = 0;
  for (const auto& f : connection["websocket"]["frames"]) n += f["type"] == "binary";
  return n;
}

bool thread_named(const std::string& name) {
  DIR* d = opendir("/proc/self/task");
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) found = true;
  }
  closedir(d);
  return found;
}

// A TCP port on loopback: listening without ever answering, or closed.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen_on_it) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (listen_on_it) {
      listen(fd_, 4);  // the kernel completes the TCP handshake; nobody answers
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string ws_url(int port, const char* scheme = "ws", const char* host = "127.0.0.1") {
  return std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/ws/dictate";
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct LiveSession : ::testing::Test {
  EventLog log;

  void TearDown() override {
    (void)stream::stop();
    (void)dictate::audio::cancel();
    unsetenv("TALLYFERN_API_WS");
    unsetenv("SSL_CERT_FILE");
  }
  void start(const std::string& url, const std::string& token = "test-token") {
    setenv("TALLYFERN_API_WS", url.c_str(), 1);
    auto started = stream::start(log.sink(), token);
    ASSERT_TRUE(started) << started.error();
  }
  // The session released the microphone: a new capture can start.
  static void expect_capture_free() {
    auto started = dictate::audio::start();
    EXPECT_TRUE(started) << started.error();
    (void)dictate::audio::cancel();
  }
};

TEST_F(LiveSession, StreamsTheToneAsAuthThenPcmFramesRelaysResultsInOrderAndClosesOnStop) {
  FakeService fake;
  fake.configure({{"liveDictation",
                   {{"afterFrames",
                     {{"25",
                       {{{"json", {{"type", "partial"}, {"text", "hel"}}}},
                        {{"json", {{"type", "partial"}, {"text", "hello"}, {"confidence", 0.5}}}},
                        {{"json", {{"type", "final"}, {"text", "hello world"}}}},
                        {{"json", {{"type", "partial"}, {"text", "next"}}}}}}}}}}});
  ScratchDir dir;
  const std::string wav = dir.file("tone.wav");
  // 10 kHz is above what 16 kHz audio can hold: it must be filtered out, not
  // folded down to 6 kHz.
  testing_support::write_tones_wav(wav, {{1000, 0.4}, {10000, 0.3}}, 2.0);
  const std::string token = "tok\"en\\\xC3\xBC-SECRET-123";

  start(ws_url(fake.port()), token);
  // The tone once audio flows: on a loaded machine the capture can start
  // later than a tone played right away.
  wait_connections(fake, [](const auto& c) { return !c.empty() && binary_frames(c[0]) >= 1; });
  {
    MicFeed feed(wav);
    auto events = log.wait_for(4);
    EXPECT_TRUE(thread_named("dictate-stream"));
  }
  auto stop_at = Clock::now();
  ASSERT_TRUE(stream::stop());
  EXPECT_LT(seconds_since(stop_at), 1.0);
  EXPECT_FALSE(thread_named("dictate-stream"));

  auto events = log.now();
  ASSERT_EQ(events.size(), 4u);
  const char* texts[] = {"hel", "hello", "hello world", "next"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].first, "dictate-live://result");
    EXPECT_EQ(events[i].second.dump(), Json({{"text", texts[i]}, {"isFinal", i == 2}}).dump());
  }

  auto conns = wait_connections(fake, [](const auto& c) {
    return !c.empty() && c[0]["websocket"]["frames"].back()["type"] == "close";
  });
  ASSERT_EQ(conns.size(), 1u);
  const Json& conn = conns[0];
  // The token travels only inside the first frame.
  EXPECT_EQ(conn["path"], "/ws/dictate");
  EXPECT_TRUE(conn["query"].empty());
  EXPECT_EQ(conn["headers"].dump().find("SECRET"), std::string::npos) << conn["headers"].dump();
  EXPECT_FALSE(conn["headers"].contains("authorization"));

  const Json& frames = conn["websocket"]["frames"];
  ASSERT_GE(frames.size(), 30u);
  EXPECT_EQ(frames[0]["type"], "text");
  EXPECT_EQ(frames[0]["text"], "{\"token\":\"tok\\\"en\\\\\xC3\xBC-SECRET-123\",\"type\":\"auth\"}");
  const size_t n = frames.size();
  EXPECT_EQ(frames[n - 2]["type"], "text");
  EXPECT_EQ(frames[n - 2]["text"], R"({"type":"close"})");
  EXPECT_EQ(frames[n - 1]["type"], "close");
  EXPECT_EQ(frames[n - 1]["code"], 1000);

  std::vector<float> audio;
  for (size_t i = 1; i + 2 < n; ++i) {
    ASSERT_EQ(frames[i]["type"], "binary") << "frame " << i;
    auto bytes = base64_decode(frames[i]["base64"]);
    ASSERT_EQ(bytes.size(), 640u) << "frame " << i;
    for (size_t k = 0; k < bytes.size(); k += 2)
      audio.push_back(static_cast<float>(static_cast<int16_t>(bytes[k] | (bytes[k + 1] << 8))) / 32767.0f);
  }
  // What the service heard is the tone that went into the microphone.
  auto [from, to] = testing_support::loud_span(audio, 16000, 0.1);
  ASSERT_GT(to - from, 8000u) << "no half second of the tone in " << audio.size() << " samples";
  EXPECT_NEAR(testing_support::windowed_tone_amplitude(audio, 1000, 16000, from + 800, to - 800, 0.9), 0.4, 0.04);
  EXPECT_LT(testing_support::windowed_tone_amplitude(audio, 6000, 16000, from + 800, to - 800), 0.02);
  EXPECT_LT(testing_support::windowed_tone_amplitude(audio, 3000, 16000, from + 800, to - 800), 0.02);
  expect_capture_free();
}

TEST_F(LiveSession, ServerEndingsBecomeOneErrorEventAndTheSlotStaysTakenUntilStop) {
  struct Case {
    Json message;
    Json payload;
  } cases[] = {
      {{{"type", "session_limit"}}, {{"reason", "session_limit"}}},
      {{{"type", "daily_limit_reached"}}, {{"reason", "daily_limit_reached"}}},
      {{{"type", "error"}, {"message", "overloaded"}, {"recoverable", true}},
       {{"reason", "unknown"}, {"message", "overloaded"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    EventLog events;
    FakeService fake;
    fake.configure({{"liveDictation", {{"afterFrames", {{"3", {{{"json", c.message}}}}}}}}});
    setenv("TALLYFERN_API_WS", ws_url(fake.port()).c_str(), 1);
    ASSERT_TRUE(stream::start(events.sink(), "t"));
    auto got = events.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "dictate-live://error");
    EXPECT_EQ(got[0].second.dump(), c.payload.dump());

    // The session ended by itself and let the microphone go, and says no more.
    auto conns = wait_connections(fake, [](const auto& c) {
      return !c.empty() && c[0]["websocket"]["frames"].back()["type"] == "close";
    });
    ASSERT_EQ(conns.size(), 1u);
    for (const auto& f : conns[0]["websocket"]["frames"]) EXPECT_NE(f.value("text", ""), R"({"type":"close"})");
    expect_capture_free();
    EXPECT_EQ(events.wait_for(2, 200ms).size(), 1u);

    auto again = stream::start(events.sink(), "t");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "A dictation session is already running");
    EXPECT_TRUE(stream::stop());
    EXPECT_TRUE(stream::stop());
  }
}

TEST_F(LiveSession, MalformedUnknownAndBinaryMessagesAreIgnoredWhileTheSessionGoesOn) {
  FakeService fake;
  fake.configure({{"liveDictation",
                   {{"afterAuth",
                     {{{"text", "not json"}},
                      {{"json", {{"type", "partial"}}}},
                      {{"json", {{"type", "mystery"}, {"text", "x"}}}},
                      {{"binary", "AAECAw=="}},
                      {{"ping", true}},
                      {{"json", {{"type", "error"}}}},
                      {{"json", Json::array({"partial", "from an array"})}},
                      {{"json", {{"text", "x"}, {"type", "partial"}, {"confidence", 0.9}}}},
                      {{"json", {{"type", "ready"}}}},
                      {{"json", {{"type", "final"}, {"text", ""}}}}}}}}});
  start(ws_url(fake.port()));
  auto events = log.wait_for(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].second.dump(), R"({"text":"from an array","isFinal":false})");
  EXPECT_EQ(events[1].second.dump(), R"({"text":"x","isFinal":false})");
  EXPECT_EQ(events[2].second.dump(), R"({"text":"","isFinal":true})");

  // Still streaming, and still the one session.
  auto before = binary_frames(wait_connections(fake, [](const auto& c) { return !c.empty(); }).at(0));
  auto again = stream::start(log.sink(), "t");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A dictation session is already running");
  auto conns = wait_connections(fake, [&](const auto& c) { return binary_frames(c.at(0)) >= before + 10; });
  EXPECT_GE(binary_frames(conns.at(0)), before + 10);
  EXPECT_EQ(log.now().size(), 3u);
}

TEST_F(LiveSession, ServerCloseIsReportedOnceSoThePageStopsListening) {
  FakeService fake;
  fake.configure({{"liveDictation", {{"afterFrames", {{"5", {{{"close", 1000}}}}}}}}});
  start(ws_url(fake.port()));
  auto events = log.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second.dump(), R"({"reason":"network","message":"connection closed by server"})");
  EXPECT_EQ(log.wait_for(2, 300ms).size(), 1u);
  expect_capture_free();
}

TEST_F(LiveSession, ADroppedConnectionIsReportedOnce) {
  FakeService fake;
  fake.configure({{"liveDictation", {{"afterFrames", {{"5", {{{"drop", true}}}}}}}}});
  start(ws_url(fake.port()));
  auto events = log.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["reason"], "network");
  EXPECT_FALSE(events[0].second["message"].get<std::string>().empty());
  EXPECT_EQ(log.wait_for(2, 500ms).size(), 1u);
  expect_capture_free();
}

// A server that stops answering altogether, or sends bytes that are no
// WebSocket frame, mid-stream: one network error, and the microphone is let go.
TEST_F(LiveSession, AStallOrBrokenFramingMidStreamIsReportedOnce) {
  struct Case {
    const char* name;
    Json step;
    std::string message_prefix;
    double at_least_seconds;
  } cases[] = {
      // Not even the pong to our keep-alive ping comes back.
      {"stall", {{"stall", true}}, "connection timed out",
       std::chrono::duration<double>(stream::kIdleTimeout).count() - 0.5},
      // A frame with a reserved opcode.
      {"garbage", {{"raw", "jwA="}}, "invalid data from server: ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog events;
    FakeService fake;
    fake.configure({{"liveDictation", {{"afterFrames", {{"5", Json::array({c.step})}}}}}});
    setenv("TALLYFERN_API_WS", ws_url(fake.port()).c_str(), 1);
    // From the start: seeing the fifth frame here can lag behind the stall.
    auto t0 = Clock::now();
    ASSERT_TRUE(stream::start(events.sink(), "t"));
    wait_connections(fake, [](const auto& conns) { return !conns.empty() && binary_frames(conns[0]) >= 5; });
    auto got = events.wait_for(1, stream::kIdleTimeout + 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(seconds_since(t0), c.at_least_seconds);
    EXPECT_EQ(got[0].first, "dictate-live://error");
    EXPECT_EQ(got[0].second["reason"], "network");
    EXPECT_TRUE(got[0].second["message"].get<std::string>().starts_with(c.message_prefix)) << got[0].second.dump();
    EXPECT_EQ(events.wait_for(2, 300ms).size(), 1u);
    expect_capture_free();
    EXPECT_TRUE(stream::stop());
  }
}

TEST_F(LiveSession, ARefusedPortIsANetworkError) {
  LoopbackPort closed(false);
  auto t0 = Clock::now();
  start(ws_url(closed.port()));
  auto events = log.wait_for(1, 3s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_LT(seconds_since(t0), 2.0);
  EXPECT_EQ(events[0].second.dump(), R"({"reason":"network","message":"Connection refused"})");
  expect_capture_free();
}

TEST_F(LiveSession, AnUnknownHostIsANetworkErrorWithinTheTimeBudget) {
  auto t0 = Clock::now();
  start("ws://no-such-host.invalid/ws/dictate");
  auto events = log.wait_for(1, 4s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_LT(seconds_since(t0), 2.5);
  EXPECT_EQ(events[0].second["reason"], "network");
  EXPECT_FALSE(events[0].second["message"].get<std::string>().empty());
  // Name look-ups that hang are left behind; stop does not wait for them.
  auto stop_at = Clock::now();
  ASSERT_TRUE(stream::stop());
  EXPECT_LT(seconds_since(stop_at), 0.5);
}

TEST_F(LiveSession, AListenerThatNeverUpgradesTimesOutAfterTwoSeconds) {
  LoopbackPort silent(true);
  auto t0 = Clock::now();
  start(ws_url(silent.port()));
  auto events = log.wait_for(1, 4s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second.dump(), R"({"reason":"network","message":"connection timed out"})");
  EXPECT_GT(seconds_since(t0), 1.9);
  EXPECT_LT(seconds_since(t0), 3.0);
}

TEST_F(LiveSession, StopWhileConnectingWaitsForTheAttemptButNoLonger) {
  LoopbackPort silent(true);
  start(ws_url(silent.port()));
  auto t0 = Clock::now();
  ASSERT_TRUE(stream::stop());
  EXPECT_LT(seconds_since(t0), 2.6);
  auto events = log.now();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["message"], "connection timed out");
}

TEST_F(LiveSession, AStalledServerDoesNotHoldStop) {
  FakeService fake;
  fake.configure({{"liveDictation", {{"afterFrames", {{"3", {{{"stall", true}}}}}}}}});
  start(ws_url(fake.port()));
  wait_connections(fake, [](const auto& c) { return !c.empty() && binary_frames(c[0]) >= 3; });
  std::this_thread::sleep_for(200ms);
  auto t0 = Clock::now();
  ASSERT_TRUE(stream::stop());
  EXPECT_LT(seconds_since(t0), 2.6);
  EXPECT_TRUE(log.now().empty());
  expect_capture_free();
}

TEST_F(LiveSession, AnEmptyEndpointIsAUrlError) {
  start("");
  auto events = log.wait_for(1, 3s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second.dump(), R"({"reason":"network","message":"invalid WebSocket URL: empty"})");
}

TEST_F(LiveSession, StopWithoutASessionIsNoError) {
  EXPECT_TRUE(stream::stop());
  EXPECT_TRUE(dictate::dictate_stream_stop());
}

// Starts a session against TALLYFERN_API_WS, answers its events once the first
// came, and stops it. The process's first TLS connection sets up the TLS stack
// inside the 2 s connect limit, which a loaded machine can overrun; a timed-out
// attempt says nothing about trust, so it is tried again, up to three times.
std::vector<std::pair<std::string, Json>> first_events_of_a_session() {
  const Json timed_out = {{"reason", "network"}, {"message", "connection timed out"}};
  for (int attempt = 1;; ++attempt) {
    EventLog events;
    EXPECT_TRUE(stream::start(events.sink(), "t"));
    auto got = events.wait_for(1);
    EXPECT_TRUE(stream::stop());
    if (attempt == 3 || got.size() != 1 || got[0].second != timed_out) return got;
    std::cerr << "attempt " << attempt << " timed out while connecting; trying again\n";
  }
}

// The session's one event: a network error naming the failed certificate check.
void expect_certificate_refused() {
  auto got = first_events_of_a_session();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second["reason"], "network");
  EXPECT_NE(got[0].second["message"].get<std::string>().find("certificate verify failed"), std::string::npos)
      << got[0].second.dump();
}

TEST_F(LiveSession, SecureSocketVerifiesTheServerAgainstTheTrustStore) {
  TestAuthority authority;
  auto [pem, key] = authority.server("localhost", "DNS:localhost,IP:127.0.0.1");
  FakeService fake({"--tls", pem, key});
  fake.configure({{"liveDictation", {{"afterAuth", {{{"json", {{"type", "partial"}, {"text", "secure"}}}}}}}}});
  setenv("SSL_CERT_FILE", authority.ca().c_str(), 1);

  // By name (SNI and host-name check) and by address.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    setenv("TALLYFERN_API_WS", ws_url(fake.port(), "wss", host).c_str(), 1);
    auto got = first_events_of_a_session();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.dump(), R"({"text":"secure","isFinal":false})");
  }
  // An attempt that timed out may still have reached the fake after it gave up.
  const size_t trusted = connections(fake).size();
  EXPECT_GE(trusted, 2u);

  // Without the test authority in the trust store the same server is refused.
  unsetenv("SSL_CERT_FILE");
  setenv("TALLYFERN_API_WS", ws_url(fake.port(), "wss", "localhost").c_str(), 1);
  expect_certificate_refused();
  EXPECT_EQ(connections(fake).size(), trusted);
}

TEST_F(LiveSession, SecureSocketRefusesACertificateForAnotherHost) {
  TestAuthority authority;
  auto [pem, key] = authority.server("other", "DNS:other.example,IP:10.9.9.9");
  FakeService fake({"--tls", pem, key});
  setenv("SSL_CERT_FILE", authority.ca().c_str(), 1);
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    setenv("TALLYFERN_API_WS", ws_url(fake.port(), "wss", host).c_str(), 1);
    expect_certificate_refused();
  }
  EXPECT_TRUE(connections(fake).empty());
}

}  // namespace
