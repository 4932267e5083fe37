#include "dictate/text.h"

#include <cstdint>
#include <cstdio>

namespace dictate::text {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at s[i]; returns its length in bytes, or 0
// when the bytes there are not a valid sequence.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  out = c;
  return len;
}

}  // namespace

std::string_view trim_whitespace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c = 0;
    size_t n = decode_at(s, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point (at most 4 bytes).
    size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t c = 0;
    size_t n = decode_at(s, start, c);
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string format_elapsed(std::chrono::nanoseconds d) {
  int64_t ns = d.count() < 0 ? 0 : d.count();
  char buf[48];
  if (ns >= 1'000'000'000) std::snprintf(buf, sizeof buf, "%.3fs", static_cast<double>(ns) / 1e9);
  else if (ns >= 1'000'000) std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(ns) / 1e6);
  else if (ns >= 1'000) std::snprintf(buf, sizeof buf, "%.3fµs", static_cast<double>(ns) / 1e3);
  else return std::to_string(ns) + "ns";
  // Drop trailing zeros of the fraction: "1.500s" -> "1.5s", "2.000ms" -> "2ms".
  std::string s(buf);
  size_t unit = s.find_first_not_of("0123456789.");
  std::string number = s.substr(0, unit);
  while (!number.empty() && number.back() == '0') number.pop_back();
  if (!number.empty() && number.back() == '.') number.pop_back();
  return number + s.substr(unit);
}

TypingRuns typing_runs(std::string_view s) {
  TypingRuns out;
  out.runs.emplace_back();
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '\r' || b == '\n') {
      if (b == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      out.runs.emplace_back();
    } else if ((b >= 0x01 && b < 0x20 && b != '\t') || b == 0x7F) {
      ++out.dropped;
    } else if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      ++out.dropped;  // U+0080 to U+009F
      ++i;
    } else {
      out.runs.back() += s[i];
    }
  }
  return out;
}

uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace dictate::text
