// Writing a simulated device's bytes onto its pseudo-terminal, at once or
// paced as a real line delivers them (a byte is there once its stop bit has
// passed: 10 bits at the baud rate). Shared by the simulators of both line
// modes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rs485sim {

// Returns false when the line stopped taking bytes (nobody reads it) and the
// rest was dropped.
bool WriteLineBytes(int fd, const uint8_t* bytes, std::size_t count, bool pace, uint32_t baud);

// Microseconds that `bytes` take on the wire at `baud` (10 bits a byte).
constexpr uint64_t WireMicroseconds(std::size_t bytes, uint32_t baud) {
  return uint64_t(bytes) * 10 * 1000000 / (baud ? baud : 9600);
}

}  // namespace rs485sim
