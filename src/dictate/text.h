#pragma once
// Small text helpers of the dictation pipeline.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace dictate::text {

// The text without Unicode white space at either end. Bytes that are not
// valid UTF-8 count as ordinary characters.
std::string_view trim_whitespace(std::string_view s);

// Equal when ASCII letters are compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);

// A duration as a decimal number with a unit: "1.204s", "84.5ms", "310µs", "900ns".
std::string format_elapsed(std::chrono::nanoseconds d);

// Whole milliseconds, truncated, never negative.
uint64_t whole_ms(std::chrono::steady_clock::duration d);

}  // namespace dictate::text
