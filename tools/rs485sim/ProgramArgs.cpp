/*
 * Turns the command line of the simulator program into a TProgramArgs, stopping at the first
 * argument it can't take; fields filled by then keep their values.
 */
#include "tools/rs485sim/ProgramArgs.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace rs485sim {

// Base 0 also reads a leading zero as octal, so "010" gives 8; text without digits gives 0.
long ParseNumber(const std::string& s) {
  return std::strtol(s.c_str(), nullptr, 0);
}

bool ParseProgramArgs(int argc, char** argv, const std::string& unitOption, long defaultVersion,
                      const std::string& usage, TProgramArgs& out) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool valued = a == "--link" || a == "--baud" || a == "--turnaround" || a == unitOption;
    if (valued && i + 1 >= argc) {
      std::cerr << a << " needs a value\n" << usage << "\n";
      return false;
    }
    if (a == "--link") {
      out.link = argv[++i];
    } else if (a == "--baud") {
      out.baud = static_cast<uint32_t>(ParseNumber(argv[++i]));
    } else if (a == "--pace") {
      out.pace = true;
    } else if (a == "--turnaround") {
      out.turnaroundUs = static_cast<uint32_t>(ParseNumber(argv[++i]));
    } else if (a == unitOption) {
      std::array<long, 3> u{0, 0, defaultVersion};
      // Address and type are required; a missing third number leaves defaultVersion in place, so
      // "5:0x10" gives 5, 16, defaultVersion.
      if (std::sscanf(argv[++i], "%li:%li:%li", &u[0], &u[1], &u[2]) < 2) {
        std::cerr << unitOption << " ADDR:TYPE[:VERSION]\n";
        return false;
      }
      out.units.push_back(u);
    } else {
      std::cerr << usage << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace rs485sim
