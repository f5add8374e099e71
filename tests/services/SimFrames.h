// What the device simulator received, as the services tests compare it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rs485sim/Rs485Sim.h"

namespace kes::services::testing {

// The data bytes (command onwards) of every request to the device address
// with that command, oldest first, as decimal bytes joined by spaces.
inline std::vector<std::string> SentFrames(const rs485sim::TSimulator& sim, std::uint8_t address,
                                           std::uint8_t command) {
  std::vector<std::string> out;
  for (const auto& r : sim.Requests()) {
    if (r.address != address || r.plain.Length() < 4 || r.plain[3] != command) continue;
    std::string text;
    for (std::size_t i = 3; i < r.plain.Length(); ++i) {
      if (!text.empty()) text += ' ';
      text += std::to_string(r.plain[i]);
    }
    out.push_back(text);
  }
  return out;
}

}  // namespace kes::services::testing
