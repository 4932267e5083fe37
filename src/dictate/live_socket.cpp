#include "dictate/live_socket.h"

#include "dictate/live_socket_impl.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace dictate::stream {

Result<LiveUrl> parse_live_url(std::string_view url) {
  auto bad = [](const char* why) { return fail(std::string("invalid WebSocket URL: ") + why); };
  if (url.empty()) return bad("empty");
  auto colon = url.find("://");
  if (colon == std::string_view::npos) return bad("no scheme");
  std::string scheme(url.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  LiveUrl out;
  if (scheme == "wss") out.tls = true;
  else if (scheme != "ws") return bad("the scheme is not ws or wss");

  std::string_view rest = url.substr(colon + 3);
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  tail = tail.substr(0, tail.find('#'));
  if (authority.find('@') != std::string_view::npos) return bad("user information is not supported");
  if (authority.empty()) return bad("no host");

  std::string_view host = authority, port;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unterminated IPv6 address");
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("junk after the IPv6 address");
      port = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return bad("no host");
  if (authority.back() == ':') return bad("empty port");
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
      return bad("invalid port");
  }
  out.host = std::string(host);
  out.port = port.empty() ? (out.tls ? "443" : "80") : std::string(port);
  out.host_header = std::string(authority);
  out.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return out;
}

std::shared_ptr<LiveSocket> LiveSocket::create(boost::asio::io_context& ioc, const LiveUrl& url) {
  return url.tls ? detail::make_tls_socket(ioc, url) : detail::make_plain_socket(ioc, url);
}

}  // namespace dictate::stream
