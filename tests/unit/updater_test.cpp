// The updater's decisions that need no desktop: minisign signatures (made by
// Debian's minisign for a small payload; only public keys and signatures are
// kept here), semantic versions, the feed entry, the download's lengths over
// loopback, the version an executable names and the file replacement.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "shell/channel.h"
#include "shell/plugins/updater_http.h"
#include "shell/plugins/updater_install.h"
#include "shell/plugins/updater_release.h"
#include "shell/plugins/updater_signature.h"
#include "shell/version_note.h"

// This test program names a version of its own, as the app does.
SHELL_VERSION_NOTE("9.8.7-test.1");

namespace {

namespace fs = std::filesystem;
namespace up = shell::plugins::updater;

const std::string kPayload = "Tally Fern update test payload\n";

// minisign -G; only the public halves.
const std::string kKeyA =
    "untrusted comment: minisign public key 361942128A3C7DC3\n"
    "RWTDfTyKEkIZNsRprlbqNEQVrt4KFqUY45B9iOCTXg7ms2A2D3/fmqXj\n";
const std::string kKeyB =
    "untrusted comment: minisign public key 8EABEE8BE033DE2D\n"
    "RWQt3jPgi+6rjiCIcb+mZISlWvk59C05lZiPyFdTVUdTZGlQsdcxfVkp\n";

// minisign -S (prehashed, "ED") with key A.
const std::string kSigPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUTDfTyKEkIZNi5b/vTKzQSAG9AmplrpYGbcKss4tcu2mKrY03Iau+kRgE1kxgkQJPB8Eo+kXVai/EoX6gsJPBboBHU3mZ/w+AI=\n"
    "trusted comment: timestamp:1700000000\tfile:msg\thashed\n"
    "GLyX0SSJEr3c3e+v8V5KUuZK1N8L1vYk6rntNLWUWiOgkF0ziY4vljSGmwDgQszSzdHoGkZe8GmLa/pSOpMKCg==\n";
// minisign -S -l (legacy, "Ed") with key A.
const std::string kSigLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWTDfTyKEkIZNryB3tvyU+WoFTI9OCbtYFn4k+nnJYkIa9c0H68SoLSOrkZKfmcMUGiWo57o4GYHrgf4m6Sl5siSjPrzKenZNgs=\n"
    "trusted comment: timestamp:1700000000\tfile:msg\n"
    "GC+ihV9ZTT2+luNKQm+dhk/Zcd7uWe6hQbcCEjx+UV1oqqEr+ESzb0o1DKqQp0O6po8+dvnfD9aanCEfJKYhAQ==\n";
// minisign -S with key B.
const std::string kSigOtherKey =
    "untrusted comment: signature from minisign secret key\n"
    "RUQt3jPgi+6rjq5wlpLE1HyDnqn7cq910mpen5NW63GfXxSy3ruH8bLa/uoRObyykNiUkg0cH1eR0tGujbDBe26B+QQ1JXeJNww=\n"
    "trusted comment: signed by the other key\n"
    "+8fk5WpWxXRaL2AbsSJKf9KoXjg2ktYSctmVbrHNV/sp0ZoEcWTI6TlPA+qCwwJ3v6+qZ+pVZCkITik8car4Bw==\n";

std::string b64(const std::string& text) {
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

std::string crlf(std::string s) {
  for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at + 2)) s.insert(at, 1, '\r');
  return s;
}

TEST(UpdateSignature, TheKeySettingIsTheBase64OfAPublicKeyFileOf152Characters) {
  EXPECT_EQ(b64(kKeyA).size(), 152u);
  auto key = up::parse_public_key(b64(kKeyA));
  ASSERT_TRUE(key) << key.error();
  // The key id is stored little-endian; the comment shows it the other way.
  EXPECT_EQ(key->key_id[0], 0xC3);
  EXPECT_EQ(key->key_id[7], 0x36);
  // A bare key line, as `minisign -P` takes it, is the same key.
  auto bare = up::parse_public_key("RWTDfTyKEkIZNsRprlbqNEQVrt4KFqUY45B9iOCTXg7ms2A2D3/fmqXj");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->key, key->key);
  for (const std::string& bad : {std::string(), std::string("not base64!"), b64("untrusted comment: x\n"),
                                b64("untrusted comment: x\nRWTDfTyK\n"), b64(replace_once(kKeyA, "RWT", "RXT"))})
    EXPECT_FALSE(up::parse_public_key(bad)) << bad;
}

TEST(UpdateSignature, EachCaseHasItsResult) {
  const std::string tampered = replace_once(kPayload, "update", "updatE");
  const std::string key_a = b64(kKeyA);
  std::string sig_lines[4];
  {
    size_t start = 0;
    for (auto& line : sig_lines) {
      size_t end = kSigPrehashed.find('\n', start);
      line = kSigPrehashed.substr(start, end - start);
      start = end + 1;
    }
  }
  struct Case {
    const char* name;
    std::string data;
    std::string key;
    std::string signature;  // the feed's text
    std::string error;      // empty: verified
  };
  const std::vector<Case> cases = {
      {"good prehashed", kPayload, key_a, b64(kSigPrehashed), ""},
      {"good legacy", kPayload, key_a, b64(kSigLegacy), ""},
      {"CRLF line ends", kPayload, key_a, b64(crlf(kSigLegacy)), ""},
      {"tampered file, prehashed", tampered, key_a, b64(kSigPrehashed), "the update does not match its signature"},
      {"tampered file, legacy", tampered, key_a, b64(kSigLegacy), "the update does not match its signature"},
      {"empty file", "", key_a, b64(kSigPrehashed), "the update does not match its signature"},
      {"another key", kPayload, key_a, b64(kSigOtherKey), "the update was signed with another key"},
      {"key id rewritten to ours", kPayload, key_a,
       b64(replace_once(kSigOtherKey, "RUQt3jPgi+6rjq5w", "RUTDfTyKEkIZNq5w")), "the update does not match its signature"},
      {"altered trusted comment", kPayload, key_a, b64(replace_once(kSigPrehashed, "hashed\n", "hashed!\n")),
       "the update signature's trusted comment does not match its global signature"},
      {"trusted comment of the legacy signature", kPayload, key_a,
       b64(replace_once(kSigPrehashed, "\thashed\n", "\n")),
       "the update signature's trusted comment does not match its global signature"},
      {"truncated after the trusted comment", kPayload, key_a,
       b64(sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n"),
       "the update signature is not valid: it is truncated"},
      {"truncated signature line", kPayload, key_a,
       b64(replace_once(kSigPrehashed, sig_lines[1], sig_lines[1].substr(0, 61))),
       "the update signature is not valid: its signature line is not base64"},
      {"short signature line", kPayload, key_a, b64(replace_once(kSigPrehashed, sig_lines[1], sig_lines[1].substr(0, 64))),
       "the update signature is not valid: its signature line has the wrong length"},
      {"truncated global signature", kPayload, key_a,
       b64(replace_once(kSigPrehashed, sig_lines[3], sig_lines[3].substr(0, 44))),
       "the update signature is not valid: its global signature has the wrong length"},
      {"non-base64 signature text", kPayload, key_a, "this is *not* base64",
       "the update signature is not valid: it is not base64"},
      {"base64 with junk after it", kPayload, key_a, b64(kSigPrehashed) + "%",
       "the update signature is not valid: it is not base64"},
      {"the signature file itself, not its base64", kPayload, key_a, kSigPrehashed,
       "the update signature is not valid: it is not base64"},
      {"non-base64 signature line", kPayload, key_a, b64(replace_once(kSigPrehashed, "RUTD", "R*TD")),
       "the update signature is not valid: its signature line is not base64"},
      {"unknown algorithm", kPayload, key_a, b64(replace_once(kSigPrehashed, "RUTD", "RVRD")),
       "the update signature is not valid: unknown algorithm"},
      {"no trusted comment", kPayload, key_a, b64(replace_once(kSigPrehashed, "\ntrusted comment: ", "\ncomment: ")),
       "the update signature is not valid: no trusted comment"},
      {"no untrusted comment", kPayload, key_a, b64(kSigPrehashed.substr(kSigPrehashed.find('\n') + 1)),
       "the update signature is not valid: it is not a signature file"},
      {"empty signature", kPayload, key_a, "", "the update signature is not valid: it is empty"},
      {"no key configured", kPayload, "", b64(kSigPrehashed), "no key to verify updates with is configured"},
      {"the other key configured", kPayload, b64(kKeyB), b64(kSigPrehashed), "the update was signed with another key"},
      {"good with the other key", kPayload, b64(kKeyB), b64(kSigOtherKey), ""},
  };
  for (const auto& c : cases) {
    auto result = up::verify_update(bytes(c.data), c.key, c.signature);
    if (c.error.empty()) EXPECT_TRUE(result) << c.name << ": " << result.error();
    else EXPECT_EQ(result ? std::string("verified") : result.error(), c.error) << c.name;
  }
}

TEST(UpdateVersion, SemanticVersionPrecedence) {
  auto v = [](const char* s) {
    auto parsed = up::parse_version(s);
    EXPECT_TRUE(parsed) << s;
    return parsed.value_or(up::Version{});
  };
  // Each is lower than the next.
  const char* ordered[] = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.6", "1.0.7",
                           "1.0.10", "1.1.0", "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(v(ordered[i]) < v(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(v(ordered[i + 1]) < v(ordered[i])) << ordered[i + 1];
  }
  EXPECT_TRUE(v("v1.0.7") == v("1.0.7"));
  EXPECT_TRUE(v("1.0.7+build.5") == v("1.0.7"));
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.x", "-1.0.0", "1.0.0+",
                          "1..0", " 1.0.0", "1.0.0-a_b", "99999999999999999999.0.0"})
    EXPECT_FALSE(up::parse_version(bad)) << bad;
}

TEST(UpdateFeed, TheEntryForThisPlatform) {
  const std::string target = up::platform_target();
  auto feed = [&](Json platform, std::string version = "1.0.7") {
    return Json{{"version", version}, {"notes", "Fixes"}, {"pub_date", "2025-02-01T10:00:00Z"},
                {"platforms", {{target, platform}}}};
  };
  const char* https_feed = "https://files.example.com/downloads/desktop/latest.json";
  auto ok = up::parse_release(feed({{"url", "https://files.example.com/a"}, {"signature", "c2ln"}}, "v1.0.7"),
                              target, https_feed);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->version, "1.0.7");
  EXPECT_EQ(ok->url, "https://files.example.com/a");
  EXPECT_EQ(ok->signature, "c2ln");
  EXPECT_EQ(ok->notes, "Fixes");
  EXPECT_EQ(ok->date, "2025-02-01T10:00:00Z");
  EXPECT_EQ(ok->raw["platforms"][target]["url"], "https://files.example.com/a");

  struct Case {
    Json feed;
    const char* feed_url;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {Json::array(), https_feed, "the update feed is not a JSON object"},
           {Json{{"platforms", Json::object()}}, https_feed, "the update feed has no `version`"},
           {feed({{"url", "https://x/a"}, {"signature", "s"}}, "next"), https_feed,
            "the update feed's version `next` is not a semantic version"},
           {Json{{"version", "1.0.7"}, {"platforms", {{"windows-x86_64", {{"url", "https://x"}, {"signature", "s"}}}}}},
            https_feed, "the update feed offers nothing for " + target},
           {feed({{"signature", "s"}}), https_feed, "the update feed's entry for " + target + " has no `url`"},
           {feed({{"url", "https://x/a"}, {"signature", ""}}), https_feed,
            "the update feed's entry for " + target + " has no `signature`"},
           {feed({{"url", "http://x/a"}, {"signature", "s"}}), https_feed,
            "the update feed's download is not an https URL"},
           {feed({{"url", "file:///etc/passwd"}, {"signature", "s"}}), "http://127.0.0.1:47803/latest.json",
            "the update feed's download is not an https URL"},
       }) {
    auto r = up::parse_release(c.feed, target, c.feed_url);
    EXPECT_EQ(r ? std::string("accepted") : r.error(), c.error) << c.feed.dump();
  }
  // A loopback test feed may name plain http downloads on its own scheme.
  EXPECT_TRUE(up::parse_release(feed({{"url", "http://127.0.0.1:47803/u"}, {"signature", "s"}}), target,
                                "http://127.0.0.1:47803/latest.json"));
}

TEST(Channel, MessagesGoToThePageAsJsonTextWithTheirKeyOrder) {
  Json message = {{"event", "Progress"}, {"data", {{"chunkLength", 5}, {"a", "x\"y</script>\u2028\\"}}}};
  std::string script = shell::Channel::delivery_script(42, message);
  EXPECT_EQ(script,
            "window.__TALLYFERN__&&window.__TALLYFERN__._deliverChannel(42,"
            "\"{\\\"event\\\":\\\"Progress\\\",\\\"data\\\":{\\\"chunkLength\\\":5,\\\"a\\\":"
            "\\\"x\\\\\\\"y</script>\u2028\\\\\\\\\\\"}}\")");
  EXPECT_TRUE(shell::Channel::is_channel_arg(Json{{"__channel", 7}}));
  for (const Json& bad : {Json(7), Json{{"__channel", -1}}, Json{{"__channel", "7"}}, Json{{"__channel", 1ull << 40}},
                          Json{{"__channel", 7}, {"extra", 1}}, Json::object()})
    EXPECT_FALSE(shell::Channel::is_channel_arg(bad)) << bad.dump();
}

// A scratch directory with an "installed" executable.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tf-updater.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    exe = dir / "tallyfern-desktop";
    std::ofstream(exe, std::ios::binary) << "\x7f" "ELF old build";
    fs::permissions(exe, fs::perms(0755));
  }
  void TearDown() override {
    fs::permissions(dir, fs::perms(0755));
    fs::remove_all(dir);
  }
  std::string contents() {
    std::ifstream in(exe, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  size_t entries() { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

  fs::path dir, exe;
};

TEST_F(InstallTest, TheNewFileTakesThePlaceAndModeOfTheOld) {
  fs::permissions(exe, fs::perms(0750));
  struct stat before {};
  ASSERT_EQ(stat(exe.c_str(), &before), 0);
  const std::string update = "\x7f" "ELF new build, longer than the old one";
  ASSERT_TRUE(up::replace_executable(exe.string(), bytes(update)));
  EXPECT_EQ(contents(), update);
  struct stat after {};
  ASSERT_EQ(stat(exe.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0750u);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file, renamed into place";
  EXPECT_EQ(entries(), 1u) << "no temporary file left beside it";
}

TEST_F(InstallTest, AMissingExecutableIsAnError) {
  auto r = up::replace_executable((dir / "gone").string(), bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot be read"), std::string::npos) << r.error();
  EXPECT_FALSE(up::replace_executable("", bytes("x")));
  EXPECT_FALSE(up::replace_executable(dir.string(), bytes("x")));  // a directory
}

// Run as a user who may not write the directory: the old file stays as it
// was and nothing is left beside it. (Root writes anywhere, so the attempt
// runs in a child that has given up root.)
TEST_F(InstallTest, ADirectoryThatCannotBeWrittenLeavesTheOldFileIntact) {
  fs::permissions(dir, fs::perms(0555));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    auto r = up::replace_executable(exe.string(), bytes("\x7f" "ELF new"));
    _exit(r ? 0 : (r.error().find("cannot write the update beside") != std::string::npos ? 1 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "0: replaced, 2: another error, 3: could not drop root";
  EXPECT_EQ(contents(), "\x7f" "ELF old build");
  EXPECT_EQ(entries(), 1u);
}

TEST(UpdateInstall, OnlyAProgramIsInstalled) {
  EXPECT_TRUE(up::looks_like_program(bytes("\x7f" "ELF\x02\x01")));
  EXPECT_FALSE(up::looks_like_program(bytes("#!/bin/sh\n")));
  EXPECT_FALSE(up::looks_like_program(bytes("\x7f" "EL")));
}


// ---- downloads over loopback ----------------------------------------------

std::string gzip(const std::string& data) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
  std::string out;
  size_t in = 0;
  char buffer[16384];
  while (true) {
    gsize read = 0, written = 0;
    GError* error = nullptr;
    auto result = g_converter_convert(G_CONVERTER(compressor), data.data() + in, data.size() - in, buffer,
                                      sizeof buffer, G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    EXPECT_NE(result, G_CONVERTER_ERROR) << (error ? error->message : "");
    if (error) g_error_free(error);
    in += read;
    out.append(buffer, written);
    if (result != G_CONVERTER_CONVERTED) break;
  }
  g_object_unref(compressor);
  return out;
}

// Answers one request on a loopback port with canned bytes: the head, then
// `send` bytes of the body (all of it by default), then closes.
class CannedServer {
 public:
  CannedServer(std::string head, std::string body, size_t send = std::string::npos)
      : answer_(head + "\r\n" + body.substr(0, send)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }
  // The request's head, once the answer has gone.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    // Bounded: a client that never comes fails the test, not the run.
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    while (request_.find("\r\n\r\n") == std::string::npos) {
      pollfd r{fd, POLLIN, 0};
      if (::poll(&r, 1, 10000) != 1) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<size_t>(n));
    }
    for (size_t sent = 0; sent < answer_.size();) {
      ssize_t n = ::send(fd, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }

  std::string answer_;
  std::string request_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

std::string head(size_t length, const char* coding = nullptr) {
  std::string h = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
  if (length != std::string::npos) h += "Content-Length: " + std::to_string(length) + "\r\n";
  if (coding) h += std::string("Content-Encoding: ") + coding + "\r\n";
  return h;
}

// What arrives is what counts: the total told at the start, the size limit
// and the check that the whole body came all go by the decoded bytes, while
// a Content-Length of coded bytes says nothing about them.
TEST(UpdateDownload, LengthsAndLimitsCountWhatArrives) {
  std::string text(200000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>("tally fern "[i % 11]);
  std::string noise(20000, '\0');
  std::mt19937 random(7);
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string coded = gzip(text), coded_noise = gzip(noise);
  ASSERT_LT(coded.size(), text.size() / 10);
  ASSERT_GT(coded_noise.size(), noise.size()) << "incompressible bytes grow a little";
  const size_t all = std::string::npos;

  struct Case {
    const char* what;
    std::string head, body;
    size_t send;
    size_t limit;
    std::string expected;  // the decoded body, or the start of the error
    std::optional<uint64_t> told;
  };
  // Each case on its own: a failed assertion ends only its case.
  auto check = [](const Case& c) {
    SCOPED_TRACE(c.what);
    CannedServer server(c.head, c.body, c.send);
    std::vector<std::optional<uint64_t>> started;
    size_t chunks = 0;
    auto got = up::http_get(server.url(), {"tallyfern-desktop/test", 10, c.limit}, nullptr,
                            [&](std::optional<uint64_t> total) { started.push_back(total); },
                            [&](size_t n) { chunks += n; });
    EXPECT_NE(server.request().find("Accept-Encoding: gzip"), std::string::npos) << server.request();
    if (c.expected.starts_with("error")) {
      ASSERT_FALSE(got) << "accepted " << got->size() << " bytes";
      EXPECT_TRUE(("error: " + got.error()).starts_with(c.expected)) << got.error();
      return;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(std::string(got->begin(), got->end()) == c.expected) << got->size() << " bytes";
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], c.told);
    EXPECT_EQ(chunks, c.expected.size());
  };
  for (const auto& c : std::vector<Case>{
           {"plain, with its length", head(text.size()), text, all, 0, text, text.size()},
           {"gzip, with the coded length", head(coded.size(), "gzip"), coded, all, 0, text, std::nullopt},
           {"gzip, up to the close", head(all, "gzip"), coded, all, 0, text, std::nullopt},
           {"gzip, as long as the limit once decoded", head(coded_noise.size(), "gzip"), coded_noise, all,
            noise.size(), noise, std::nullopt},
           {"plain, cut short", head(text.size()), text, text.size() / 2, 0, "error", std::nullopt},
           {"gzip, cut short", head(coded.size(), "gzip"), coded, coded.size() / 2, 0, "error", std::nullopt},
           {"plain, longer than the limit", head(text.size()), text, all, text.size() - 1,
            "error: the answer is too large", std::nullopt},
           {"gzip, longer than the limit once decoded", head(coded.size(), "gzip"), coded, all, text.size() - 1,
            "error: the answer is too large", std::nullopt},
       })
    check(c);
}

// ---- the version an executable names ---------------------------------------

TEST(VersionNote, AnExecutableNamesItsVersionInItsFile) {
  EXPECT_EQ(shell::read_version_note("/proc/self/exe"), "9.8.7-test.1");

  char tmpl[] = "/tmp/tf-version-note.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path dir = tmpl;
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string program{std::istreambuf_iterator<char>(self), std::istreambuf_iterator<char>()};
  auto file = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  };
  // Another program without a note of ours, a script, a file cut after the
  // ELF header, and no file at all.
  for (const auto& path : {std::string("/bin/sh"), file("script", "#!/bin/sh\necho 1.0.7\n"),
                           file("cut", program.substr(0, 64)), (dir / "missing").string()})
    EXPECT_EQ(shell::read_version_note(path), std::nullopt) << path;
  EXPECT_EQ(shell::read_version_note(file("copy", program)), "9.8.7-test.1") << "read from the file, not the process";
  fs::remove_all(dir);
}

}  // namespace
