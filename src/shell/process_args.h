#pragma once
#include <string>
#include <vector>

namespace shell {
// This process's command line as the kernel holds it (argv[0] first).
std::vector<std::string> process_args();
}  // namespace shell
