// agent_search_files: the platform's file index through `mdfind`.
#include <string.h>

#include <algorithm>

#include "agent/child_limits.h"
#include "agent/commands.h"
#include "common/utf8.h"

namespace agent {

namespace {

constexpr uint64_t kDefaultResults = 50;
constexpr uint64_t kMostResults = 500;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point starting at s[i] and its length in bytes (the text is
// valid UTF-8 by now).
std::pair<char32_t, size_t> at(std::string_view s, size_t i) {
  unsigned char c = s[i];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3f);
  return {cp, len};
}

// Unicode white space off both ends.
std::string trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    auto [cp, len] = at(s, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  size_t end = begin, last_kept = begin;
  while (end < s.size()) {
    auto [cp, len] = at(s, end);
    end += len;
    if (!is_white_space(cp)) last_kept = end;
  }
  return std::string(s.substr(begin, last_kept - begin));
}

// How the system shows an ended process: "exit status: 1", "signal: 9 (SIGKILL)".
std::string status_text(const child_process::Output& r) {
  if (r.exit_code) return "exit status: " + std::to_string(*r.exit_code);
  int sig = r.term_signal.value_or(0);
  const char* abbrev = sigabbrev_np(sig);
  return "signal: " + std::to_string(sig) + (abbrev ? " (SIG" + std::string(abbrev) + ")" : "");
}

}  // namespace

Result<std::vector<std::string>> agent_search_files(std::string query, std::optional<uint64_t> max_results) {
  std::string trimmed = trim(query);
  if (trimmed.empty()) return fail("query must not be empty");
  uint64_t limit = std::clamp<uint64_t>(max_results.value_or(kDefaultResults), 1, kMostResults);

  if (has_nul("mdfind", {trimmed})) return fail(std::string("failed to run mdfind: ") + kNulText);
  auto run = child_process::run("mdfind", {trimmed}, tool_options());
  if (!run) return fail("failed to run mdfind: " + run.error());
  if (run->timed_out) return fail(timed_out_text("mdfind"));
  if (run->exit_code != 0)
    return fail("mdfind exited with " + status_text(*run) + ": " + trim(utf8::replace_invalid(run->err)));

  std::string text = utf8::replace_invalid(run->out);
  std::vector<std::string> paths;
  size_t start = 0;
  while (start < text.size() && paths.size() < limit) {
    size_t end = text.find('\n', start);
    bool complete = end != std::string::npos;
    if (!complete) {
      end = text.size();
      if (run->truncated) break;  // the cap cut this line short
    }
    std::string_view line(text.data() + start, end - start);
    if (complete && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) paths.emplace_back(line);
    start = end + 1;
  }
  return paths;
}

}  // namespace agent
