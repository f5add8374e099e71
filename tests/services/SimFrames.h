// The device simulator of the control tests and what it received, as the
// services tests compare it.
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

// The simulated line of the control tests: a type-4 controller at address 3
// on a pseudo-terminal at `path`, answering after 3 ms.
inline void StartController(rs485sim::TSimulator& sim, const std::string& path) {
  rs485sim::TOptions o;
  o.turnaroundUs = 3000;
  sim.SetOptions(o);
  sim.AddDevice(3, 4, 7);
  sim.Start(path);
}

}  // namespace kes::services::testing
