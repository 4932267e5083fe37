#pragma once
#include <string>
#include <string_view>

namespace utf8 {
// The text with every byte that does not start a valid UTF-8 sequence
// replaced by U+FFFD.
std::string replace_invalid(std::string_view in);
bool valid(std::string_view in);
}  // namespace utf8
