// Little-endian fields of the fixed-size records the core exchanges with its
// clients (the 821-byte event record, the 1596-byte shell command record).
// Every field is written and read byte by byte, so the layout never depends
// on the host or on a compiler's struct packing. A field that does not fit
// in the buffer is not written, and reads as 0: outside input can be short.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace kes::core {

template <class T>
void PutLE(std::span<std::uint8_t> buffer, std::size_t offset, T value) {
  static_assert(std::is_integral_v<T> || std::is_floating_point_v<T>);
  if (offset > buffer.size() || buffer.size() - offset < sizeof(T)) return;
  using U = std::conditional_t<
      sizeof(T) == 8, std::uint64_t,
      std::conditional_t<sizeof(T) == 4, std::uint32_t,
                         std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
  const U bits = std::bit_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i)
    buffer[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

template <class T>
T GetLE(std::span<const std::uint8_t> buffer, std::size_t offset) {
  static_assert(std::is_integral_v<T> || std::is_floating_point_v<T>);
  if (offset > buffer.size() || buffer.size() - offset < sizeof(T)) return T{};
  using U = std::conditional_t<
      sizeof(T) == 8, std::uint64_t,
      std::conditional_t<sizeof(T) == 4, std::uint32_t,
                         std::conditional_t<sizeof(T) == 2, std::uint16_t, std::uint8_t>>>;
  U bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bits = static_cast<U>(bits | static_cast<U>(static_cast<U>(buffer[offset + i]) << (8 * i)));
  return std::bit_cast<T>(bits);
}

}  // namespace kes::core
