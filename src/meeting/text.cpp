#include "meeting/text.h"

#include <glib.h>

namespace meeting::text {

std::u32string decode(std::string_view in) {
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    unsigned char c = in[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool ok = len > 0 && i + len <= in.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char b = in[i + k];
      ok = (b >> 6) == 2;
      cp = (cp << 6) | (b & 0x3f);
    }
    ok = ok && (len == 1 || (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff)) ||
                (len == 4 && cp >= 0x10000 && cp <= 0x10ffff));
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xfffd);
      ++i;
    }
  }
  return out;
}

static void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string encode(std::u32string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : in) append(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string trim(std::string_view in) {
  std::u32string s = decode(in);
  size_t begin = 0, end = s.size();
  while (begin < end && is_white_space(s[begin])) ++begin;
  while (end > begin && is_white_space(s[end - 1])) --end;
  return encode(std::u32string_view(s).substr(begin, end - begin));
}

std::string to_lower(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char32_t c : decode(in)) {
    if (c == 0x130) {  // İ lower-cases to two characters: i and a combining dot
      append(out, U'i');
      append(out, 0x307);
    } else {
      append(out, static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c))));
    }
  }
  return out;
}

std::string first_chars(std::string_view in, size_t n) {
  std::u32string s = decode(in);
  if (s.size() > n) s.resize(n);
  return encode(s);
}

}  // namespace meeting::text
