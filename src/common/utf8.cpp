#include "common/utf8.h"

namespace utf8 {

// Length of the valid sequence starting at in[i], or 0.
static size_t sequence_length(std::string_view in, size_t i) {
  unsigned char c = in[i];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len <= 1 || i + len > in.size()) return len == 1 ? 1 : 0;
  unsigned cp = len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = in[i + k];
    if ((b >> 6) != 2) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // Refuse overlong forms, surrogates and values past U+10FFFF.
  bool ok = (len == 2 && cp >= 0x80) || (len == 3 && cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff)) ||
            (len == 4 && cp >= 0x10000 && cp <= 0x10ffff);
  return ok ? len : 0;
}

std::string replace_invalid(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    size_t len = sequence_length(in, i);
    if (len) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool valid(std::string_view in) {
  for (size_t i = 0; i < in.size();) {
    size_t len = sequence_length(in, i);
    if (!len) return false;
    i += len;
  }
  return true;
}

}  // namespace utf8
