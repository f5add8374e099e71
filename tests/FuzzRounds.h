// The mutation tests' rounds and seed: KESCORE_FUZZ_ITERATIONS raises the
// number of rounds and KESCORE_FUZZ_SEED changes the sequence (for a
// sanitizer run); unset, each test keeps its own fixed values.
#pragma once

#include <cstdlib>

namespace kes::test {

inline int FuzzIterations(int byDefault) {
  const char* v = std::getenv("KESCORE_FUZZ_ITERATIONS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : byDefault;
}

inline unsigned FuzzSeed(unsigned byDefault) {
  const char* v = std::getenv("KESCORE_FUZZ_SEED");
  return v && *v ? static_cast<unsigned>(std::strtoul(v, nullptr, 10)) : byDefault;
}

}  // namespace kes::test
