#include "shell/config.h"

namespace shell {

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking to the last '*'.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool GrantTable::allows(std::string_view key, std::string_view window_label, bool local_content) const {
  auto it = allowed.find(key);
  if (it == allowed.end()) return false;
  for (const CommandGrant& grant : it->second) {
    if (grant.local_only && !local_content) continue;
    for (const std::string& pattern : grant.windows)
      if (label_matches(pattern, window_label)) return true;
  }
  return false;
}

}  // namespace shell
