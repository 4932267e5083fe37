#pragma once
// What a shell command line prints on standard output (tests only).
#include <array>
#include <cstdio>
#include <string>

namespace testing_support {

inline std::string command_output(const std::string& command_line) {
  std::string out;
  if (FILE* p = popen(command_line.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

}  // namespace testing_support
