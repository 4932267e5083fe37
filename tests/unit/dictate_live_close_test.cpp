// The live dictation socket's close under back-pressure: a loopback server
// with a tiny receive buffer that reads nothing for a while, then reads
// everything. What the client queued before its close (the goodbye message
// and the close frame last) must all arrive, and the close must not wait for
// an answer that never comes.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictate/live_socket.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using dictate::stream::LiveSocket;

struct Frame {
  int opcode;
  std::string payload;
};

// One WebSocket peer on 127.0.0.1: answers the upgrade, then reads nothing
// until `read_from` has come, then reads frames until the client's close
// frame or the end of the stream. It never answers the close.
class SlowServer {
 public:
  SlowServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;  // inherited by the accepted socket: back-pressure soon
    setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    read_ = got_.get_future();
    serving_ = std::async(std::launch::async, [this] { serve(); });
  }
  ~SlowServer() {
    start_reading();
    finish();
    serving_.wait_for(5s);
    close(listener_);
  }

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/live"; }
  void start_reading() { reading_.store(true); }
  // Everything it read, once the client's close frame or the end came.
  std::vector<Frame> frames() {
    return read_.wait_for(10s) == std::future_status::ready ? read_.get() : std::vector<Frame>{};
  }

 private:
  static std::string accept_key(const std::string& key) {
    std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), n);
  }

  bool read_exact(int fd, void* to, size_t n) {
    auto* p = static_cast<char*>(to);
    while (n > 0) {
      ssize_t got = read(fd, p, n);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

  void serve() {
    std::vector<Frame> out;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return got_.set_value(out);
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) request += c;
    auto at = request.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) at = request.find("sec-websocket-key: ");
    std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
    std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n";
    (void)!write(fd, reply.data(), reply.size());

    while (!reading_.load()) std::this_thread::sleep_for(5ms);
    int big = 4 << 20;  // from now on it reads as fast as it can
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    for (;;) {
      unsigned char head[2];
      if (!read_exact(fd, head, 2)) break;
      uint64_t len = head[1] & 0x7F;
      if (len == 126) {
        unsigned char ext[2];
        if (!read_exact(fd, ext, 2)) break;
        len = (uint64_t(ext[0]) << 8) | ext[1];
      } else if (len == 127) {
        unsigned char ext[8];
        if (!read_exact(fd, ext, 8)) break;
        len = 0;
        for (unsigned char b : ext) len = (len << 8) | b;
      }
      unsigned char mask[4] = {};
      if ((head[1] & 0x80) && !read_exact(fd, mask, 4)) break;
      std::string payload(len, '\0');
      if (!read_exact(fd, payload.data(), len)) break;
      for (size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      out.push_back({head[0] & 0x0F, std::move(payload)});
      if ((head[0] & 0x0F) == 8) break;  // the close frame: and no answer
    }
    got_.set_value(std::move(out));
    // Holds the connection open, answering nothing, until the test ends.
    while (!done_.load()) std::this_thread::sleep_for(5ms);
    close(fd);
  }

 public:
  void finish() { done_.store(true); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> reading_{false};
  std::atomic<bool> done_{false};
  std::promise<std::vector<Frame>> got_;
  std::future<std::vector<Frame>> read_;
  std::future<void> serving_;
};

// Runs the thread's own context until `until` holds or `limit` has passed.
template <class Pred>
bool run_until(GMainContext* context, Pred until, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!until() && Clock::now() < end)
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(1ms);
  return until();
}

TEST(LiveClose, WhatWasQueuedBeforeTheCloseReachesASlowPeerWithoutWaitingForItsAnswer) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    SlowServer server;
    auto url = dictate::stream::parse_live_url(server.url());
    ASSERT_TRUE(url) << url.error();
    LiveSocket socket(*url);
    std::optional<std::optional<std::string>> connected;
    std::vector<std::string> lost;
    LiveSocket::Handlers handlers;
    handlers.lost = [&](const std::string& why) { lost.push_back(why); };
    socket.connect(2000ms, handlers, [&](std::optional<std::string> failure) { connected = std::move(failure); });
    ASSERT_TRUE(run_until(context, [&] { return connected.has_value(); }, 3000ms));
    ASSERT_EQ(*connected, std::nullopt) << **connected;

    // Twice what the socket buffers hold at most while the peer reads nothing.
    constexpr size_t kFrames = 128, kFrameBytes = 64 * 1024;
    for (size_t i = 0; i < kFrames; ++i) {
      std::vector<uint8_t> frame(kFrameBytes, static_cast<uint8_t>(i));
      socket.send_binary(frame);
    }
    socket.send_text(R"({"type":"close"})");
    auto closed_at = Clock::now();
    socket.close();
    socket.abort();  // as the ending session does: the close still goes out
    EXPECT_TRUE(socket.busy()) << "what is queued is still going out";

    run_until(context, [] { return false; }, 200ms);
    server.start_reading();
    ASSERT_TRUE(run_until(context, [&] { return !socket.busy(); }, 3000ms));
    double took = std::chrono::duration<double>(Clock::now() - closed_at).count();
    // Let go once it was out: not at the bound, nor when the peer answers
    // the close (it never does).
    EXPECT_LT(took, 0.95);

    auto frames = server.frames();
    server.finish();
    ASSERT_EQ(frames.size(), kFrames + 2);
    for (size_t i = 0; i < kFrames; ++i) {
      ASSERT_EQ(frames[i].opcode, 2) << i;
      ASSERT_EQ(frames[i].payload, std::string(kFrameBytes, static_cast<char>(i))) << i;
    }
    EXPECT_EQ(frames[kFrames].opcode, 1);
    EXPECT_EQ(frames[kFrames].payload, R"({"type":"close"})");
    EXPECT_EQ(frames[kFrames + 1].opcode, 8);
    ASSERT_GE(frames[kFrames + 1].payload.size(), 2u);
    EXPECT_EQ((uint8_t(frames[kFrames + 1].payload[0]) << 8) | uint8_t(frames[kFrames + 1].payload[1]), 1000);
    EXPECT_TRUE(lost.empty()) << "nothing is reported after our close";
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// A peer that reads nothing at all: the close gives up at its bound and
// holds nothing up longer.
TEST(LiveClose, APeerThatNeverReadsHoldsTheCloseForItsBoundOnly) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    SlowServer server;
    auto url = dictate::stream::parse_live_url(server.url());
    ASSERT_TRUE(url) << url.error();
    LiveSocket socket(*url);
    std::optional<std::optional<std::string>> connected;
    socket.connect(2000ms, {}, [&](std::optional<std::string> failure) { connected = std::move(failure); });
    ASSERT_TRUE(run_until(context, [&] { return connected.has_value(); }, 3000ms));
    ASSERT_EQ(*connected, std::nullopt);
    std::vector<uint8_t> frame(64 * 1024, 7);
    for (int i = 0; i < 128; ++i) socket.send_binary(frame);
    auto closed_at = Clock::now();
    socket.close();
    ASSERT_TRUE(run_until(context, [&] { return !socket.busy(); }, 3000ms));
    double took = std::chrono::duration<double>(Clock::now() - closed_at).count();
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 1.5);
    server.finish();
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace
