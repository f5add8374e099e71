// The device types of "devicetype.xml" (names, and per firmware version the
// counts of loops, outputs, readers and zones, the configuration kind and the
// query types the device answers), and the state codes of a statistics
// record. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kes::devconf {

// One device type at one version.
struct TTypeDevices {
  int32_t DevType = 0;
  int32_t Version = 0;
  std::string NameRus;
  std::string NameEng;
  int32_t CountShl = 0;
  int32_t CountOutKey = 0;
  int32_t CountReader = 0;
  int32_t CountZone = 0;
  std::string Configuration;
  std::vector<int32_t> CompatibleQuery;
  std::vector<int32_t> CompatibleQueryOutKey;
};

using TaTypeDevices = std::vector<TTypeDevices>;

// Largest "devicetype.xml" read (bytes): the bound of the other documents
// read whole at start, so a runaway file cannot exhaust memory.
inline constexpr std::size_t kMaxTypeDevicesFileBytes = 64u << 20;

class TClassTypeDevices {
 public:
  // Empties the table, then one record per (device type, version) in file
  // order. A file that is missing, not a plain file or too long gives an
  // empty table. A member of the wrong kind raises the value model's
  // EXmlRpcError with the records before it kept; a malformed document
  // raises the parser's EXmlError.
  static void LoadTypeDevices(const std::string& fileName, TaTypeDevices& table);
};

// The statistics record of an object's states: one byte, then 32 entries of
// 24 bytes, each with its state code at offset 12 (little-endian).
inline constexpr std::size_t kStateEntries = 32;
inline constexpr std::size_t kStateEntryBytes = 24;
inline constexpr std::size_t kStateCodeOffset = 12;
inline constexpr std::size_t kStateRecordBytes = 1 + kStateEntries * kStateEntryBytes;
using TStateRecord = std::array<uint8_t, kStateRecordBytes>;

// The 32 state codes of the record.
void StateRecordsToArray(const TStateRecord& record, std::vector<int32_t>& codes);

}  // namespace kes::devconf
