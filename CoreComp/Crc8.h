// CRC-8 of the line protocols: start value 0, for each byte
// crc = T[crc ^ byte]. T is the Dallas/Maxim table (x^8 + x^5 + x^4 + 1,
// reflected, 0x8C). The direct protocol's devices use that table with entry
// 249 changed to 0xFC (0xE8 in the standard table): every direct frame, sent
// or received, on every transport, is checked with the altered table. The
// console link uses the standard one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kes::lines {

namespace detail {
constexpr std::array<uint8_t, 256> MaximTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    for (int b = 0; b < 8; ++b) c = (c & 1) ? static_cast<uint8_t>((c >> 1) ^ 0x8C) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint8_t, 256> DirectTable() {
  auto t = MaximTable();
  t[249] = 0xFC;
  return t;
}
}  // namespace detail

inline constexpr std::array<uint8_t, 256> kCrc8MaximTable = detail::MaximTable();
inline constexpr std::array<uint8_t, 256> kCrc8DirectTable = detail::DirectTable();
static_assert(kCrc8MaximTable[249] == 0xE8);

constexpr uint8_t Crc8(const std::array<uint8_t, 256>& table, const uint8_t* data, std::size_t n) {
  uint8_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) crc = table[crc ^ data[i]];
  return crc;
}
// The check byte of a direct frame.
constexpr uint8_t Crc8Direct(const uint8_t* data, std::size_t n) {
  return Crc8(kCrc8DirectTable, data, n);
}
// The console link's CRC-8/MAXIM.
constexpr uint8_t Crc8Maxim(const uint8_t* data, std::size_t n) {
  return Crc8(kCrc8MaximTable, data, n);
}

}  // namespace kes::lines
