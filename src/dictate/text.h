#pragma once
// Small text helpers of the dictation pipeline.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dictate::text {

// The text without Unicode white space at either end. Bytes that are not
// valid UTF-8 count as ordinary characters.
std::string_view trim_whitespace(std::string_view s);

// Equal when ASCII letters are compared without regard to case.
bool ascii_iequals(std::string_view a, std::string_view b);

// A duration as a decimal number with a unit: "1.204s", "84.5ms", "310µs", "900ns".
std::string format_elapsed(std::chrono::nanoseconds d);

// A text as typing sends it: the runs between line breaks ("\n", "\r\n"
// and "\r" are one break each), without the C0 and C1 control characters
// other than tab, which keyboards would press as their function keys
// (BackSpace, Escape). NUL stays, for the typist to refuse.
struct TypingRuns {
  std::vector<std::string> runs;  // one line break between each two
  size_t dropped = 0;             // control characters left out
};
TypingRuns typing_runs(std::string_view s);

// Whole milliseconds, truncated, never negative.
uint64_t whole_ms(std::chrono::steady_clock::duration d);

}  // namespace dictate::text
