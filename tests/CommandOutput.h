// What a shell command writes to its standard output, for the tests that
// run a tool or an interpreter beside the code under test.
#pragma once

#include <cstdio>
#include <string>

namespace kes::tools {

// Empty when the command cannot be started.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace kes::tools
