// The command line both modes of the rs485sim program share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rs485sim {

// A number as a person types it: decimal or 0x...
long ParseNumber(const std::string& s);

struct TProgramArgs {
  std::string link;
  std::optional<uint32_t> baud, turnaroundUs;
  bool pace = false;
  std::vector<std::array<long, 3>> units;  // address, type, version of each device or console
};

// Parses argv[1..]: --link PATH, --baud N, --pace, --turnaround US and
// `unitOption` ADDR:TYPE[:VERSION] (the version `defaultVersion` when left
// out). On a bad argument prints `usage` and returns false.
bool ParseProgramArgs(int argc, char** argv, const std::string& unitOption, long defaultVersion,
                      const std::string& usage, TProgramArgs& out);

}  // namespace rs485sim
