// The readers of a line that wait for the code of the next card or key shown
// to them, each with the request id of the client that asked. The session
// changes and reads the list under its lock; the list has none of its own.
#pragma once

#include <cstdint>
#include <vector>

namespace kes::lines {

// The RS address of a reader: port in bits 24..31, console in 16..23 (0 on a
// direct line), device in 8..15, reader number in 0..7.
constexpr int32_t ReaderAddress(int port, int console, int device, int reader) {
  return static_cast<int32_t>(
      (static_cast<uint32_t>(port & 0xFF) << 24) | (static_cast<uint32_t>(console & 0xFF) << 16) |
      (static_cast<uint32_t>(device & 0xFF) << 8) | static_cast<uint32_t>(reader & 0xFF));
}

struct TReaderEntry {
  int32_t Address = 0;
  int32_t DeviceType = 0;
  int64_t RPCCommandID = 0;
};

class TDeviceListForReading {
 public:
  // The index of the new entry; -1 when that exact address is listed.
  int32_t Add(int32_t address, int32_t deviceType, int64_t rpcCommandId);
  // The exact address, or (byDevice) the first entry of the same port,
  // console and device; -1 when none.
  int32_t IndexOf(int32_t address, bool byDevice) const;
  // Every entry of exactly that address.
  void Remove(int32_t address);
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // New entries are zero.
  void SetCount(int32_t n) { entries_.resize(n < 0 ? 0 : static_cast<std::size_t>(n)); }
  TReaderEntry& operator[](int32_t i) { return entries_[static_cast<std::size_t>(i)]; }
  const TReaderEntry& operator[](int32_t i) const { return entries_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<TReaderEntry> entries_;
};

}  // namespace kes::lines
