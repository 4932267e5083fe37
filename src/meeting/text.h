#pragma once
// Unicode-aware text steps the window recognisers need: code points, white
// space by the Unicode White_Space property, and full lower-casing.
#include <string>
#include <string_view>

namespace meeting::text {

// Code points of UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::u32string decode(std::string_view in);
std::string encode(std::u32string_view in);

bool is_white_space(char32_t c);
// Without white space at either end.
std::string trim(std::string_view in);
// The full lower-case mapping of every character, whatever the locale.
std::string to_lower(std::string_view in);
// At most the first `n` characters (code points, not bytes).
std::string first_chars(std::string_view in, size_t n);

}  // namespace meeting::text
