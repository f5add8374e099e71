/*
 * Reads and writes the fields of a panel's configuration image by table and index instead of by
 * address. Layout gives each table its address rules per device version; Locate picks the rule and
 * checks the indices, and the item, text and clearing methods build on it, with the named getters
 * and setters as thin callers. A table without a rule for the version reads as 0 or empty text and
 * ignores writes, so callers can run one sequence for different versions. The relay cursor and the
 * password key are shared objects that later calls move or overwrite.
 */
#include "devconf/PKUConfiguration.h"

#include <array>
#include <initializer_list>
#include <string>

#include "platform/Text.h"

namespace kes::devconf {

using platform::ERangeError;
using platform::Exception;

namespace {

// How an item of a table is stored.
enum class TKind : uint8_t {
  Byte,  // bits first..last of one byte
  Word,  // 16 bits, little-endian
  Bit,   // one bit of a bit row
  Text,  // 16 bytes, OEM code page
};

// The index ranges of the tables; capacities depend on the version.
enum class TExtent : uint8_t {
  One,            // a single item (index 0)
  Zones,          // zone capacity of the version
  Partitions,     // partition capacity
  Groups,         // partition-group capacity
  Passwords,      // password capacity (512 for every version below 2.00)
  Addresses,      // device addresses 0..127
  TypeEntries,    // device-type entries 0..64
  TypeTables,     // type tables 0..63
  AccessLevels,   // 0..127
  Slots,          // access slots 0..7
  Relays,         // relay records 0..255
  RelayFields,    // bytes 0..6 of a relay record
  CodeBytes,      // the 7 code bytes of a password
  Broadcast,      // transmission entries 0..31
  ExtEntries,     // extra table 0..5119
  Entries,        // entries 0..31 of the slot tables
  EntrySlots,     // slots 1..4
  PartitionBits,  // bit per partition: below the partition capacity
  GroupBits,      // bit per group: below 128
  TwoBits,        // the two high bits of a 10-bit value
};

// Bit flags, so that one mask test in SpanOf serves tables whose readable and writable versions
// differ.
enum : uint8_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

// One address rule for a version range. Byte address of item (i1, i2):
// base + a1*i1 + a2*i2; for bit rows the bit position c0 + c1*i1 + c2*i2
// counts on from that address (bit k: bit k mod 8 of byte k div 8).
struct TSpan {
  // Both ends belong to the range. Versions are written without their point: 2.15 is 215.
  uint16_t lo = 0;
  uint16_t hi = 0;
  int32_t base = 0;
  int32_t a1 = 0;
  int32_t a2 = 0;
  int32_t c0 = 0;
  int32_t c1 = 0;
  int32_t c2 = 0;
  uint8_t access = kReadWrite;
  uint8_t first = 0;  // bit field of a byte row
  uint8_t last = 7;
  int16_t count1 = 0;  // fewer items than the extent in this layout; 0 = the extent
};

struct TRow {
  TPKUTable table;
  const char* name;
  TKind kind;
  TExtent e1;
  TExtent e2;
  // An initializer_list refers to an array it does not own. Here that array lives as long as the
  // static table in Layout; a TRow built with its own braces and returned from a helper function
  // would point at a dead one.
  std::initializer_list<TSpan> spans;
};

// Version ranges of the layouts.
constexpr uint16_t kAny = 65535;
// The defaults fit items of one byte lying side by side, with the second index ignored.
TSpan S(uint16_t lo, uint16_t hi, int32_t base, int32_t a1 = 1, int32_t a2 = 0) {
  TSpan s;
  s.lo = lo;
  s.hi = hi;
  s.base = base;
  s.a1 = a1;
  s.a2 = a2;
  return s;
}
// Bit row: bit c1*i1 + c2*i2 + c0 of the row base + a1*i1 + a2*i2.
TSpan B(uint16_t lo, uint16_t hi, int32_t base, int32_t a1, int32_t a2, int32_t c0, int32_t c1,
        int32_t c2) {
  TSpan s = S(lo, hi, base, a1, a2);
  s.c0 = c0;
  s.c1 = c1;
  s.c2 = c2;
  return s;
}
// Like Only and Count below, takes the span by value and hands back a changed copy, so the calls
// can be wrapped around S inside the table.
TSpan Bits(TSpan s, uint8_t first, uint8_t last) {
  s.first = first;
  s.last = last;
  return s;
}
TSpan Only(TSpan s, uint8_t access) {
  s.access = access;
  return s;
}
TSpan Count(TSpan s, int16_t count) {
  s.count1 = count;
  return s;
}

// Below 2.00; 1.2x proper; 2.00; 2.01..2.15; 2.00..2.15.
constexpr uint16_t kLow = 0, kBelow200 = 199, k120 = 120, k124 = 124, k199 = 199;
constexpr uint16_t k200 = 200, k201 = 201, k215 = 215, k203 = 203, k205 = 205, k210 = 210;
// Entries 0..31 with slots 1..4: bytes k (1..6) at 122624 + 128(k-1) + 4d + s - 1.
constexpr int32_t kEntrySlotBytes = 122624;
// The names follow six groups of 128 bytes: 122624 + 6 * 128 = 123392. Entry 3, slot 2 has its
// first byte at 122624 - 1 + 4 * 3 + 2 = 122637 and its name at 123392 - 16 + 64 * 3 + 16 * 2 =
// 123600.
constexpr int32_t kEntrySlotNames = 123392;

// Rows are found by position, so their order must be that of TPKUTable; the table field of a row
// takes no part in the lookup. A new table needs its row at the matching place.
const std::array<TRow, static_cast<std::size_t>(TPKUTable::Count)>& Layout() {
  using T = TPKUTable;
  using K = TKind;
  using E = TExtent;
  // Many tables from 2.00 on lie end to end, so a stride or a capacity cannot grow alone. Relay
  // partition bits take 256 * 64 bytes from 81920 and end at 98304, where the relay records begin;
  // these take 256 * 7 bytes and end at 100096, where the partition access levels begin. An access
  // level row of 80 bytes holds 512 partition bits and then 128 group bits, which is why
  // LevelGroup shares the base of LevelPartition and starts at bit 512.
  static const std::array<TRow, static_cast<std::size_t>(TPKUTable::Count)> rows = {{
      {T::DeviceTypeIndex,
       "device-type entry of address",
       K::Byte,
       E::Addresses,
       E::One,
       {S(kLow, kBelow200, 24704), S(k200, k215, 65664)}},
      {T::DeviceWord,
       "word of address",
       K::Word,
       E::Addresses,
       E::One,
       {S(kLow, kBelow200, 24832, 2)}},
      {T::DeviceByteA, "byte A of address", K::Byte, E::Addresses, E::One, {S(k203, k215, 60160)}},
      {T::DeviceByteB, "byte B of address", K::Byte, E::Addresses, E::One, {S(k203, k215, 60288)}},
      {T::DevicePanelCode,
       "panel code of address",
       K::Byte,
       E::Addresses,
       E::One,
       {S(k200, k215, 65920)}},
      {T::DevicePanelCodeBit8,
       "panel code bit 8 of address",
       K::Bit,
       E::Addresses,
       E::One,
       {B(k203, k215, 65808, 0, 0, 0, 1, 0)}},
      {T::TypeCode,
       "type code of entry",
       K::Byte,
       E::TypeEntries,
       E::One,
       {S(kLow, kBelow200, 24576), S(k200, k215, 65536)}},
      {T::TypeVersion,
       "version of entry",
       K::Byte,
       E::TypeEntries,
       E::One,
       {S(kLow, kBelow200, 24640), S(k200, kAny, 65600)}},
      {T::TypeFlagA,
       "flag A of entry",
       K::Bit,
       E::TypeEntries,
       E::One,
       {B(k200, k215, 65800, 0, 0, 0, 1, 0)}},
      {T::TypeFlagB,
       "flag B of entry",
       K::Bit,
       E::TypeEntries,
       E::One,
       {B(kLow, kBelow200, 50656, 0, 0, 0, 1, 0), B(k200, k215, 65792, 0, 0, 0, 1, 0)}},
      {T::TypeTable1,
       "type table 1",
       K::Byte,
       E::TypeTables,
       E::One,
       {S(k120, k199, 50496), S(k200, k210, 49152)}},
      {T::TypeTable2,
       "type table 2",
       K::Byte,
       E::TypeTables,
       E::One,
       {S(k120, k199, 50312), S(k200, k210, 49216)}},
      {T::TypeTable3,
       "type table 3",
       K::Byte,
       E::TypeTables,
       E::One,
       {Count(S(k120, k199, 50328), 16), S(k200, k210, 49280)}},
      {T::ZoneDeviceAddress,
       "zone device address",
       K::Byte,
       E::Zones,
       E::One,
       {S(k120, k124, 25600), S(k200, k215, 66048)}},
      {T::ZoneLoopNumber,
       "zone loop number",
       K::Byte,
       E::Zones,
       E::One,
       {Bits(S(k200, k200, 68096), 0, 6), S(k201, k215, 68096)}},
      {T::ZonePartition,
       "zone partition",
       K::Byte,
       E::Zones,
       E::One,
       {S(kLow, kBelow200, 25088), S(k200, k215, 70144)}},
      {T::ZonePartitionBit8,
       "zone partition bit 8",
       K::Bit,
       E::Zones,
       E::One,
       {B(k200, k215, 72192, 0, 0, 0, 1, 0)}},
      {T::ZoneByte, "zone byte", K::Byte, E::Zones, E::One, {S(k200, k215, 120576)}},
      {T::ZoneType, "zone type", K::Byte, E::Zones, E::One, {Bits(S(k200, k215, 125440), 0, 6)}},
      {T::ZoneName, "zone name", K::Text, E::Zones, E::One, {S(k201, k215, 229376, 16)}},
      {T::ZoneValueLow, "zone value", K::Byte, E::Zones, E::One, {S(k205, k215, 163328)}},
      {T::ZoneValueHigh,
       "zone value bits 8..9",
       K::Bit,
       E::Zones,
       E::TwoBits,
       {B(k205, k215, 165376, 0, 0, 0, 2, 1)}},
      {T::PartitionNumberLow,
       "partition number",
       K::Byte,
       E::Partitions,
       E::One,
       {S(kLow, kBelow200, 26112), S(k200, k215, 72448)}},
      {T::PartitionNumberHigh,
       "partition number high",
       K::Byte,
       E::Partitions,
       E::One,
       {S(kLow, kBelow200, 26368), S(k200, k215, 73088)}},
      {T::PartitionName,
       "partition name",
       K::Text,
       E::Partitions,
       E::One,
       {S(k120, k124, 53248, 16), S(k200, k200, 183296, 16), S(k201, k215, 186368, 16)}},
      {T::PartitionAccessLevel,
       "partition access level",
       K::Byte,
       E::Partitions,
       E::Slots,
       {S(k120, k124, 32256, 8, 1), S(k200, k215, 100096, 8, 1)}},
      {T::PartitionAccessRights,
       "partition access rights",
       K::Byte,
       E::Partitions,
       E::Slots,
       {S(k120, k124, 34304, 8, 1), S(k200, k215, 105216, 8, 1)}},
      {T::GroupNumberLow, "group number", K::Byte, E::Groups, E::One, {S(k200, k215, 72960)}},
      {T::GroupNumberHigh, "group number high", K::Byte, E::Groups, E::One, {S(k200, k215, 73600)}},
      {T::GroupName,
       "group name",
       K::Text,
       E::Groups,
       E::One,
       {S(k200, k200, 183296 + 16 * 512, 16), S(k201, k215, 186368 + 16 * 512, 16)}},
      {T::GroupPartition,
       "group partition bit",
       K::Bit,
       E::Groups,
       E::PartitionBits,
       {B(k200, k215, 73728, 64, 0, 0, 0, 1)}},
      {T::GroupAccessLevel,
       "group access level",
       K::Byte,
       E::Groups,
       E::Slots,
       {S(k200, k215, 104192, 8, 1)}},
      {T::GroupAccessRights,
       "group access rights",
       K::Byte,
       E::Groups,
       E::Slots,
       {S(k200, k215, 109312, 8, 1)}},
      {T::LevelPartition,
       "access level partition bit",
       K::Bit,
       E::AccessLevels,
       E::PartitionBits,
       {B(k120, k124, 36352, 32, 0, 0, 0, 1), B(k200, k215, 110336, 80, 0, 0, 0, 1)}},
      {T::LevelGroup,
       "access level group bit",
       K::Bit,
       E::AccessLevels,
       E::GroupBits,
       {B(k200, k215, 110336, 80, 0, 512, 0, 1)}},
      {T::Relay,
       "relay record",
       K::Byte,
       E::Relays,
       E::RelayFields,
       {S(kLow, kBelow200, 48640, 7, 1), S(k200, k215, 98304, 7, 1)}},
      {T::RelayPartition,
       "relay partition bit",
       K::Bit,
       E::Relays,
       E::PartitionBits,
       {B(kLow, kBelow200, 40448, 32, 0, 0, 0, 1), B(k200, k215, 81920, 64, 0, 0, 0, 1)}},
      // Below 2.00 the code is read for 1.20..1.99 and written for every version.
      {T::PasswordCode,
       "password code",
       K::Byte,
       E::Passwords,
       E::CodeBytes,
       {Only(S(k120, k199, 27648, 7, 1), kRead), Only(S(kLow, kBelow200, 27648, 7, 1), kWrite),
        S(k200, k200, 157696, 7, 1), S(k201, k215, 165888, 7, 1)}},
      {T::PasswordCheck,
       "password check byte",
       K::Byte,
       E::Passwords,
       E::One,
       {Only(S(k120, k199, 31232), kRead), Only(S(kLow, kBelow200, 31232), kWrite),
        S(k200, k200, 164864), S(k201, k215, 180224)}},
      {T::PasswordAttribute,
       "password attribute",
       K::Byte,
       E::Passwords,
       E::One,
       {S(k120, k124, 31744), S(k200, k200, 165888), S(k201, k215, 182272)}},
      {T::PasswordName,
       "password name",
       K::Text,
       E::Passwords,
       E::One,
       {Only(S(k120, k199, 57344, 16), kRead), Only(S(k120, k124, 57344, 16), kWrite),
        S(k200, k200, 166912, 16), S(k201, k215, 196608, 16)}},
      {T::BroadcastDevice,
       "transmission device",
       K::Byte,
       E::Broadcast,
       E::One,
       {S(kLow, kBelow200, 50544)}},
      {T::BroadcastDeviceWord,
       "transmission word",
       K::Word,
       E::Broadcast,
       E::One,
       {S(k120, k124, 50576, 2), S(k201, k215, 59648, 2)}},
      // Below 2.00 one row per partition with a bit per device; from 2.01 one
      // row per device with a bit per partition and then per group.
      {T::BroadcastPartition,
       "transmission partition bit",
       K::Bit,
       E::Broadcast,
       E::PartitionBits,
       {B(k120, k124, 50688, 0, 4, 0, 1, 0), B(k201, k215, 49408, 80, 0, 0, 0, 1)}},
      {T::BroadcastGroup,
       "transmission group bit",
       K::Bit,
       E::Broadcast,
       E::GroupBits,
       {B(k201, k215, 49408, 80, 0, 512, 0, 1)}},
      {T::BroadcastWord1,
       "transmission first word",
       K::Word,
       E::One,
       E::One,
       {S(k120, k124, 50640), S(k201, k215, 60034)}},
      {T::BroadcastWord2,
       "transmission second word",
       K::Word,
       E::One,
       E::One,
       {S(k120, k124, 50642), S(k201, k215, 60032)}},
      {T::ExtTable, "extra table", K::Byte, E::ExtEntries, E::One, {S(k203, k215, 60416)}},
      {T::EntrySlotByte1,
       "entry slot byte 1",
       K::Byte,
       E::Entries,
       E::EntrySlots,
       {S(k200, k215, kEntrySlotBytes - 1, 4, 1)}},
      {T::EntrySlotByte2,
       "entry slot byte 2",
       K::Byte,
       E::Entries,
       E::EntrySlots,
       {S(k200, k215, kEntrySlotBytes + 128 - 1, 4, 1)}},
      {T::EntrySlotByte3,
       "entry slot byte 3",
       K::Byte,
       E::Entries,
       E::EntrySlots,
       {S(k200, k215, kEntrySlotBytes + 256 - 1, 4, 1)}},
      {T::EntrySlotByte4,
       "entry slot byte 4",
       K::Byte,
       E::Entries,
       E::EntrySlots,
       {S(k200, k215, kEntrySlotBytes + 384 - 1, 4, 1)}},
      {T::EntrySlotByte5,
       "entry slot byte 5",
       K::Byte,
       E::Entries,
       E::EntrySlots,
       {S(k200, k215, kEntrySlotBytes + 512 - 1, 4, 1)}},
      {T::EntrySlotByte6,
       "entry slot byte 6",
       K::Byte,
       E::Entries,
       E::EntrySlots,
       {S(k200, k215, kEntrySlotBytes + 640 - 1, 4, 1)}},
      {T::EntrySlotName,
       "entry slot name",
       K::Text,
       E::Entries,
       E::EntrySlots,
       {S(k200, k215, kEntrySlotNames - 16, 64, 16)}},
  }};
  return rows;
}

// There is no bounds check, so TPKUTable::Count itself must not be passed.
const TRow& RowOf(TPKUTable table) {
  return Layout()[static_cast<std::size_t>(table)];
}

// Inclusive ends let a capacity of 0 come out as {0, -1}, a range that no index satisfies and no
// loop enters.
struct TRange {
  int lo;
  int hi;  // inclusive; hi < lo: empty
};

// The 22 rows of the element-kind table: kind, panel code, device type (0 =
// any), minimum and maximum version, alternative code.
struct TKindRow {
  int kind, code, type, minVersion, maxVersion, alt;
};
// The order matters: a kind may have several rows, and MapElementKind lets the last of them
// decide. In a row with type 0 the alternative code is never taken.
constexpr TKindRow kKindRows[] = {
    {1, 1, 0, 0, 0, 0},        {5, 5, 0, 0, 0, 0},        {3, 3, 0, 0, 0, 0},
    {2, 2, 0, 0, 0, 0},        {68, 10, 0, 0, 0, 0},      {6, 6, 0, 0, 0, 0},
    {7, 7, 0, 0, 0, 0},        {4, 4, 0, 0, 0, 0},        {67, 10, 0, 0, 0, 0},
    {9, 9, 0, 0, 0, 0},        {10, 10, 0, 0, 0, 0},      {15, 4, 11, 200, 299, 0},
    {12, 12, 0, 0, 0, 0},      {19, 11, 11, 200, 300, 0}, {11, 11, 11, 100, 299, 0},
    {13, 4, 0, 0, 0, 0},       {14, 4, 0, 0, 0, 0},       {43, 12, 0, 0, 0, 0},
    {19, 11, 11, 300, 399, 0}, {76, 4, 0, 0, 0, 0},       {43, 10, 25, 100, 200, 0},
    {86, 11, 25, 100, 200, 0},
};

struct TTypeCode {
  int type, code;
};
// A type has one row at most, but types share codes: 20, 22, 26, 28 and 30 all give 101. The
// mapping therefore cannot be turned round to find a type from its code.
constexpr TTypeCode kPanelTypeCodes[] = {
    {1, 162},  {2, 203},  {3, 150},  {4, 210},  {7, 105},  {8, 206},  {9, 146},  {10, 112},
    {11, 211}, {13, 103}, {14, 103}, {15, 109}, {16, 115}, {20, 101}, {22, 101}, {24, 233},
    {25, 102}, {26, 101}, {28, 101}, {30, 101}, {31, 100}, {33, 110}, {34, 102},
};

// User device types live in entries 33..63; flags A and B exist for 32..63.
constexpr int kFirstUserType = 33;
constexpr int kLastUserType = 63;
constexpr int kFirstFlagEntry = 32;
constexpr int kMaxTypeEntry = 64;
constexpr uint16_t kBroadcastWordCleared = 991;
// All ten bits set: low byte 255 and both high bits 1.
constexpr int kZoneValueCleared = 1023;
constexpr int kZoneValueMax = 1023;  // ten bits
constexpr int kHeaderBytes = 8;
constexpr int kPasswordHexDigits = 16;

}  // namespace

// ---------------------------------------------------------------- relays --

uint8_t TRelayAttributes::GetCommand() const {
  // The cursor keeps no field values. Its getters and setters go to the image at the current
  // index, so moving the index changes what the same object answers.
  return static_cast<uint8_t>(owner_.ReadItem(TPKUTable::Relay, index_, 0));
}
void TRelayAttributes::SetCommand(uint8_t value) {
  owner_.WriteItem(TPKUTable::Relay, index_, 0, value);
}
uint8_t TRelayAttributes::GetOutputNumber() const {
  return static_cast<uint8_t>(owner_.ReadItem(TPKUTable::Relay, index_, 1));
}
void TRelayAttributes::SetOutputNumber(uint8_t value) {
  owner_.WriteItem(TPKUTable::Relay, index_, 1, value);
}
uint8_t TRelayAttributes::GetDeviceAddress() const {
  return static_cast<uint8_t>(owner_.ReadItem(TPKUTable::Relay, index_, 2));
}
void TRelayAttributes::SetDeviceAddress(uint8_t value) {
  owner_.WriteItem(TPKUTable::Relay, index_, 2, value);
}
uint16_t TRelayAttributes::GetWordField(int offset) const {
  // Relay is a byte table, so a word takes two item reads, low byte first. The offset plus 1 must
  // stay within 0..6, which holds for the 3 and 5 used below.
  return static_cast<uint16_t>(owner_.ReadItem(TPKUTable::Relay, index_, offset) |
                               (owner_.ReadItem(TPKUTable::Relay, index_, offset + 1) << 8));
}
void TRelayAttributes::SetWordField(int offset, uint16_t value) {
  // 1000 = 0x03E8 goes out as 0xE8 at the offset and 0x03 behind it.
  owner_.WriteItem(TPKUTable::Relay, index_, offset, value & 0xFF);
  owner_.WriteItem(TPKUTable::Relay, index_, offset + 1, value >> 8);
}
uint16_t TRelayAttributes::GetTimeOutConfig() const {
  return GetWordField(3);
}
void TRelayAttributes::SetTimeOutConfig(uint16_t value) {
  SetWordField(3, value);
}
uint16_t TRelayAttributes::GetTimeOutControl() const {
  return GetWordField(5);
}
void TRelayAttributes::SetTimeOutControl(uint16_t value) {
  SetWordField(5, value);
}

// Copies the five values but not the index, so the record written is the one this cursor points
// at. Each side goes through its own owner, which lets the source belong to another configuration.
void TRelayAttributes::Assign(const TPersistent* source) {
  // Null empties the record with Command 0, whereas Clear leaves Command at 255.
  if (source == nullptr) {
    SetCommand(0);
    SetOutputNumber(0);
    SetDeviceAddress(0);
    SetTimeOutConfig(0);
    SetTimeOutControl(0);
    return;
  }
  if (const auto* other = dynamic_cast<const TRelayAttributes*>(source)) {
    // Read all five first: the source may be this very cursor's record.
    const uint8_t command = other->GetCommand();
    const uint8_t output = other->GetOutputNumber();
    const uint8_t address = other->GetDeviceAddress();
    const uint16_t config = other->GetTimeOutConfig();
    const uint16_t control = other->GetTimeOutControl();
    SetCommand(command);
    SetOutputNumber(output);
    SetDeviceAddress(address);
    SetTimeOutConfig(config);
    SetTimeOutControl(control);
    return;
  }
  TPersistent::Assign(source);
}

// --------------------------------------------------------- layout access --

TPKUConfiguration::~TPKUConfiguration() = default;

namespace {

// Turns a symbolic range into index bounds for the version of the configuration. Capacities come
// from the GetMax methods, so a change there moves both the checks in Locate and the loops in
// ClearTable.
TRange ExtentOf(TExtent extent, const TPKUConfiguration& conf) {
  const int version = conf.DeviceVersion();
  switch (extent) {
    case TExtent::One:
      return {0, 0};
    case TExtent::Zones:
      return {0, conf.GetMaxZones() - 1};
    case TExtent::Partitions:
    case TExtent::PartitionBits:
      return {0, conf.GetMaxPartitions() - 1};
    case TExtent::Groups:
      return {0, conf.GetMaxPartitionGroups() - 1};
    case TExtent::Passwords:
      // Below 1.20 the panel has no passwords, but the code rows of the
      // first layout are still written for it.
      return {0, version < 200 ? 511 : conf.GetMaxPasswords() - 1};
    case TExtent::Addresses:
      return {0, TPKUConfiguration::kDeviceAddresses - 1};
    case TExtent::TypeEntries:
      return {0, kMaxTypeEntry};
    case TExtent::TypeTables:
      return {0, kMaxTypeEntry - 1};
    case TExtent::AccessLevels:
      return {0, TPKUConfiguration::kAccessLevels - 1};
    case TExtent::Slots:
      return {0, TPKUConfiguration::kAccessSlots - 1};
    case TExtent::Relays:
      return {0, TPKUConfiguration::kRelayRecords - 1};
    case TExtent::RelayFields:
      return {0, 6};
    case TExtent::CodeBytes:
      return {0, 6};
    case TExtent::Broadcast:
      return {0, TPKUConfiguration::kBroadcastEntries - 1};
    case TExtent::ExtEntries:
      return {0, TPKUConfiguration::kExtTableEntries - 1};
    case TExtent::Entries:
      return {0, 31};
    case TExtent::EntrySlots:
      // These slots count from 1; the bases of the entry slot tables are lowered by one item to
      // suit.
      return {1, 4};
    case TExtent::GroupBits:
      return {0, 127};
    case TExtent::TwoBits:
      return {0, 1};
  }
  // Reached only with a value outside the enumeration; the empty range then refuses any index.
  return {0, -1};
}

// The first span that covers the version and grants the access wins; null means the version has no
// such table for this direction. Password codes at 1.10 show why the direction counts: the write
// lookup finds a span starting at version 0, while the read lookup finds none before 120.
const TSpan* SpanOf(const TRow& row, int version, bool forWrite) {
  const uint8_t need = forWrite ? kWrite : kRead;
  for (const TSpan& span : row.spans) {
    if (version >= span.lo && version <= span.hi && (span.access & need) != 0) return &span;
  }
  return nullptr;
}

[[noreturn]] void IndexError(const TRow& row, int index) {
  throw ERangeError(std::string("Range check error: ") + row.name + " index " +
                    std::to_string(index));
}

}  // namespace

// Turns table, indices and version into a byte address and a bit. False means that the version has
// no row for this direction, and then the indices have not been looked at; a bad index throws only
// where the row exists. Some callers ignore the result and use the call just to have an index
// checked before a write in several steps.
bool TPKUConfiguration::Locate(TPKUTable table, int i1, int i2, bool forWrite,
                               TPKUPlace& place) const {
  const TRow& row = RowOf(table);
  const TSpan* span = SpanOf(row, Version(), forWrite);
  if (span == nullptr) return false;
  TRange r1 = ExtentOf(row.e1, *this);
  // A span with its own count narrows the first index: from 1.20 to 1.99 type table 3 accepts
  // 0..15 instead of 0..63.
  if (span->count1 > 0) r1.hi = r1.lo + span->count1 - 1;
  if (i1 < r1.lo || i1 > r1.hi) IndexError(row, i1);
  const TRange r2 = ExtentOf(row.e2, *this);
  if (i2 < r2.lo || i2 > r2.hi) IndexError(row, i2);
  const int32_t address = span->base + span->a1 * i1 + span->a2 * i2;
  if (row.kind == TKind::Bit) {
    // The bit number may run past the first byte of a row. At 2.00, access level 2 and group 5
    // give address 110336 + 80 * 2 = 110496 and bit 512 + 5 = 517, which is bit 5 of byte 110496 +
    // 64 = 110560.
    const int32_t bit = span->c0 + span->c1 * i1 + span->c2 * i2;
    place.address = address + bit / 8;
    place.bit = bit % 8;
  } else {
    place.address = address;
    place.bit = span->first;
  }
  return true;
}

int TPKUConfiguration::ReadItem(TPKUTable table, int i1, int i2) const {
  TPKUPlace place;
  const TEEPROM* image = EEPROM();
  // Without an image the answer is 0 before the indices are checked, so a bad index raises an
  // error only when there is an image and the version has the table.
  if (image == nullptr || !Locate(table, i1, i2, false, place)) return 0;
  const TRow& row = RowOf(table);
  // A table may lie beyond the end of a smaller image and then reads as 0.
  if (place.address < 0 || place.address >= image->Size()) return 0;
  switch (row.kind) {
    case TKind::Byte: {
      const TSpan* span = SpanOf(row, Version(), false);
      // The zone type has bits 0..6, which gives width 7 and mask 127: a byte of 0x85 reads as 5,
      // without its top bit.
      const int width = span->last - span->first + 1;
      return (image->GetByte(place.address) >> span->first) & ((1 << width) - 1);
    }
    case TKind::Word:
      // When the high byte would fall past the end of the image, the low byte is returned alone.
      if (place.address + 1 >= image->Size()) return image->GetByte(place.address);
      return image->GetWord(place.address);
    case TKind::Bit:
      return image->GetBit(place.address, place.bit) ? 1 : 0;
    case TKind::Text:
      return 0;
  }
  return 0;
}

void TPKUConfiguration::WriteItem(TPKUTable table, int i1, int i2, int value) {
  TPKUPlace place;
  TEEPROM* image = EEPROM();
  if (image == nullptr || !Locate(table, i1, i2, true, place)) return;
  const TRow& row = RowOf(table);
  switch (row.kind) {
    case TKind::Byte: {
      const TSpan* span = SpanOf(row, Version(), true);
      const int width = span->last - span->first + 1;
      // The value is checked after the lookup, so an oversized one is refused only where the
      // version has the table. At 2.00 the zone loop number has 7 bits and 128 is refused; from
      // 2.01 it has 8 bits and 128 passes.
      if (value < 0 || value >= (1 << width)) RangeCheckError();
      if (width == 8) {
        image->SetByte(place.address, static_cast<uint8_t>(value));
      } else {
        // A field narrower than a byte is passed with both its bit bounds, because a whole-byte
        // write would also replace the bits outside the field.
        image->SetByteBits(place.address, span->first, value, span->last);
      }
      return;
    }
    case TKind::Word:
      if (value < 0 || value > 0xFFFF) RangeCheckError();
      image->SetWord(place.address, static_cast<uint32_t>(value));
      return;
    case TKind::Bit:
      image->SetByteBit(place.address, place.bit, value != 0);
      return;
    case TKind::Text:
      return;
  }
}

void TPKUConfiguration::WriteText(TPKUTable table, int i1, int i2, std::string_view text) {
  TPKUPlace place;
  if (EEPROM() == nullptr || !Locate(table, i1, i2, true, place)) return;
  WriteImageText(place.address, text);
}

std::string TPKUConfiguration::ReadText(TPKUTable table, int i1, int i2) const {
  TPKUPlace place;
  if (EEPROM() == nullptr || !Locate(table, i1, i2, false, place)) return {};
  return ReadImageText(place.address);
}

void TPKUConfiguration::WriteImageText(int32_t address, std::string_view text) {
  TEEPROM* image = EEPROM();
  if (image == nullptr) return;
  // Zeroing all 16 bytes first keeps the tail of a longer old name from showing behind a shorter
  // new one.
  for (int k = 0; k < kTextBytes; ++k) image->SetByte(address + k, 0);
  // Cut to 16 characters before the conversion, on the footing that one ANSI character becomes one
  // CP866 byte. A name that fills the field has no closing zero.
  const std::string oem = platform::AnsiToCp866(text.substr(0, kTextBytes));
  for (std::size_t k = 0; k < oem.size(); ++k) {
    image->SetByte(address + static_cast<int32_t>(k), static_cast<uint8_t>(oem[k]));
  }
}

std::string TPKUConfiguration::ReadImageText(int32_t address) const {
  const TEEPROM* image = EEPROM();
  if (image == nullptr) return {};
  std::string oem;
  for (int32_t a = address; a < address + kTextBytes && a < image->Size(); ++a) {
    const uint8_t b = image->GetByte(a);
    // Bytes 0 and 255 are dropped wherever they stand and do not end the text: A, 0, B reads as
    // AB, and a field of sixteen 255s reads as empty.
    if (b != 0 && b != 255) oem.push_back(static_cast<char>(b));
  }
  return platform::Cp866ToAnsi(oem);
}

// Fills a whole table through the item writers, so version, bit fields and value range are treated
// as in single writes. A table that the version cannot write is passed over, which lets Clear name
// the tables of different versions one after another. Text tables are blanked and ignore the
// value.
void TPKUConfiguration::ClearTable(TPKUTable table, int value) {
  const TRow& row = RowOf(table);
  const TSpan* span = SpanOf(row, Version(), true);
  if (span == nullptr) return;
  TRange r1 = ExtentOf(row.e1, *this);
  // The same narrowing as in Locate; without it the loop would run on to index 16 of a 16-item
  // table and end in an index error.
  if (span->count1 > 0) r1.hi = r1.lo + span->count1 - 1;
  const TRange r2 = ExtentOf(row.e2, *this);
  for (int i1 = r1.lo; i1 <= r1.hi; ++i1) {
    for (int i2 = r2.lo; i2 <= r2.hi; ++i2) {
      if (row.kind == TKind::Text) {
        WriteText(table, i1, i2, {});
      } else {
        WriteItem(table, i1, i2, value);
      }
    }
  }
}

// ------------------------------------------------------------ capacities --

int TPKUConfiguration::GetMaxZones() const {
  return Version() < 200 ? 1024 : 2048;
}
int TPKUConfiguration::GetMaxPartitions() const {
  return Version() < 200 ? 256 : 512;
}
int TPKUConfiguration::GetMaxPartitionGroups() const {
  // With 0 below 2.00, the loop of FindPartitionGroup does not start and the answer is -1.
  return Version() < 200 ? 0 : 128;
}
int TPKUConfiguration::GetMaxPasswords() const {
  const int v = Version();
  if (v < 120 || v > 215) return 0;
  if (v < 200) return 512;
  return v == 200 ? 1024 : 2048;
}
int TPKUConfiguration::GetMaxRelays() const {
  const int v = Version();
  // This is not the index bound of the relay tables: those have rows below 2.00 as well, and
  // GetRelay and FindRelay go by kRelayRecords.
  return (v >= 200 && v <= 215) ? kRelayRecords : 0;
}

// ----------------------------------------------------------------- Clear --

void TPKUConfiguration::Clear() {
  // Brings the image to its empty state. The order matters at both ends: the header is freed and
  // written first, and the change marks are set last, over everything the steps between have
  // written. Clearing passwords also overwrites the shared password key, which is left with eight
  // bytes of 0xFF.
  TEEPROM* image = EEPROM();
  if (image == nullptr || image->Size() == 0) return;
  using T = TPKUTable;
  // 1. The header.
  const uint8_t header[kHeaderBytes] = {80, 71, static_cast<uint8_t>(Version() & 0xFF), 1, 1, 0,
                                        0,  0};
  for (int k = 0; k < kHeaderBytes; ++k) {
    // Once freed, these bytes also pass the IsReserved test of the last step and are marked as
    // changed.
    if (kHeaderAddress + k < image->Size()) image->SetReserved(kHeaderAddress + k, false);
  }
  for (int k = 0; k < kHeaderBytes; ++k) image->SetByte(kHeaderAddress + k, header[k]);
  // 2. Device addresses.
  ClearTable(T::DeviceTypeIndex, 0);
  // A version takes only the rows it has: bytes A and B exist from 2.03 and the word below 2.00,
  // so no version writes all three.
  ClearTable(T::DeviceByteA, 255);
  ClearTable(T::DeviceByteB, 255);
  ClearTable(T::DeviceWord, 0xFFFF);
  // 3. Zones.
  ClearTable(T::ZoneDeviceAddress, 0);
  ClearTable(T::ZoneLoopNumber, 0);
  ClearTable(T::ZonePartition, 0);
  ClearTable(T::ZonePartitionBit8, 0);
  // 4. Type tables.
  ClearTable(T::TypeTable1, 255);
  ClearTable(T::TypeTable2, 0);
  ClearTable(T::TypeTable3, 0);
  // 5. Transmission list and extra table.
  ClearTable(T::BroadcastDevice, 255);
  ClearTable(T::ExtTable, 255);
  // 6. Partition and group numbers, group members.
  ClearTable(T::PartitionNumberLow, 0);
  ClearTable(T::PartitionNumberHigh, 0);
  ClearTable(T::GroupNumberLow, 0);
  ClearTable(T::GroupNumberHigh, 0);
  ClearTable(T::GroupPartition, 0);
  // 7. Relays: partition bits, then the record (Command 255, the rest 0).
  ClearTable(T::RelayPartition, 0);
  ClearTable(T::Relay, 0);
  // A second pass over field 0 alone, because ClearTable gives all seven bytes of a record the
  // same value.
  for (int r = 0; r < kRelayRecords; ++r) WriteItem(T::Relay, r, 0, 255);
  // 8. The two transmission words.
  ClearTable(T::BroadcastWord1, kBroadcastWordCleared);
  ClearTable(T::BroadcastWord2, kBroadcastWordCleared);
  // 9. Access slots and access levels.
  ClearTable(T::PartitionAccessLevel, 0);
  // Level 0 is what the FindFree slot methods look for, so after this step the slots are free.
  ClearTable(T::GroupAccessLevel, 0);
  ClearTable(T::LevelPartition, 0);
  ClearTable(T::LevelGroup, 0);
  // 10. Password attributes, zone bytes.
  ClearTable(T::PasswordAttribute, 0);
  ClearTable(T::ZoneByte, 255);
  // 11. Entries and slots.
  for (T t : {T::EntrySlotByte1, T::EntrySlotByte2, T::EntrySlotByte3, T::EntrySlotByte4,
              T::EntrySlotByte5, T::EntrySlotByte6}) {
    ClearTable(t, 0);
  }
  ClearTable(T::EntrySlotName, 0);
  // 12. Passwords.
  const TRange passwords = ExtentOf(TExtent::Passwords, *this);
  // Tests the write lookup and not the password capacity: below 1.20 GetMaxPasswords is 0, yet 512
  // codes have to be written.
  if (SpanOf(RowOf(T::PasswordCode), Version(), true) != nullptr) {
    for (int n = passwords.lo; n <= passwords.hi; ++n) ClearPassword(n, true);
  }
  // 13. Ten-bit zone values.
  if (SpanOf(RowOf(T::ZoneValueLow), Version(), true) != nullptr) {
    // The combined setter spreads 1023 over the low byte and the two high bits, which lie in
    // different tables.
    for (int z = 0; z < GetMaxZones(); ++z) SetZoneValue10(z, kZoneValueCleared);
  }
  // 14. Everything not reserved goes to the panel.
  for (int32_t a = 0; a < image->Size(); ++a) {
    // Looks at the reserved flag alone, so bytes that belong to no table, or that already had
    // their value, are marked as well.
    if (!image->IsReserved(a)) image->SetChanged(a, true);
  }
}

// ------------------------------------------------------ device addresses --

uint8_t TPKUConfiguration::GetDeviceTypeIndex(int address) const {
  return static_cast<uint8_t>(ReadItem(TPKUTable::DeviceTypeIndex, address));
}
void TPKUConfiguration::SetDeviceTypeIndex(int address, uint8_t entry) {
  WriteItem(TPKUTable::DeviceTypeIndex, address, 0, entry);
}
void TPKUConfiguration::SetDeviceWord(int address, uint16_t value) {
  WriteItem(TPKUTable::DeviceWord, address, 0, value);
}
void TPKUConfiguration::SetDeviceByteA(int address, uint8_t value) {
  WriteItem(TPKUTable::DeviceByteA, address, 0, value);
}
void TPKUConfiguration::SetDeviceByteB(int address, uint8_t value) {
  WriteItem(TPKUTable::DeviceByteB, address, 0, value);
}

int TPKUConfiguration::PanelTypeCodeOf(int deviceType) {
  for (const TTypeCode& row : kPanelTypeCodes) {
    if (row.type == deviceType) return row.code;
  }
  // A type without a row gives 0, and SetDevicePanelCode stores that 0 like any other code.
  return 0;
}

// A nonzero code is taken as given. 0 asks for the code that belongs to the type index stored at
// the address, so that index must be set beforehand: index 10 gives 112.
int TPKUConfiguration::PanelTypeCode(int address, int code) const {
  if (code != 0) return code;
  return PanelTypeCodeOf(GetDeviceTypeIndex(address));
}

void TPKUConfiguration::SetDevicePanelCode(int address, int code) {
  const int value = PanelTypeCode(address, code);
  // Nine bits at most: the low byte and, from 2.03, bit 8.
  if (value < 0 || value > 0x1FF) RangeCheckError();
  TPKUPlace place;
  // Both indices are checked before the first byte is written.
  Locate(TPKUTable::DevicePanelCode, address, 0, true, place);
  // Code 300 = 0x12C is split into 44 here and 1 for the bit table.
  WriteItem(TPKUTable::DevicePanelCode, address, 0, value & 0xFF);
  WriteItem(TPKUTable::DevicePanelCodeBit8, address, 0, (value >> 8) & 1);
}

// ----------------------------------------------------- device-type table --

void TPKUConfiguration::CheckTypeEntry(int entry, bool withVersion) const {
  // Only the upper side is tested; a negative entry goes on to the range check in Locate. The
  // limit does not depend on the version, and withVersion changes just the message.
  if (entry <= kMaxTypeEntry) return;
  if (withVersion) {
    throw Exception(
        std::string("Значение типа прибора превышает максимально возможное для данной версии ("_w) +
        std::to_string(Version()) + std::string(") Q715 ПКУ: "_w) + std::to_string(entry));
  }
  throw Exception(
      std::string(
          "Значение типа прибора превышает максимально возможное для данной версии Q715 ПКУ: "_w) +
      std::to_string(entry));
}

uint8_t TPKUConfiguration::GetDeviceTypeCode(int entry) const {
  CheckTypeEntry(entry, true);
  return static_cast<uint8_t>(ReadItem(TPKUTable::TypeCode, entry));
}
void TPKUConfiguration::SetDeviceTypeCode(int entry, uint8_t code) {
  CheckTypeEntry(entry, false);
  WriteItem(TPKUTable::TypeCode, entry, 0, code);
}
uint8_t TPKUConfiguration::GetDeviceTypeVersion(int entry) const {
  CheckTypeEntry(entry, false);
  return static_cast<uint8_t>(ReadItem(TPKUTable::TypeVersion, entry));
}
void TPKUConfiguration::SetDeviceTypeVersion(int entry, uint8_t version) {
  CheckTypeEntry(entry, false);
  // The row is read for every version from 2.00 but written only up to 2.15,
  // as the other rows of the device-type table are.
  if (Version() > k215) return;
  WriteItem(TPKUTable::TypeVersion, entry, 0, version);
}
void TPKUConfiguration::SetDeviceTypeFlagA(int entry, bool on) {
  // An entry outside 32..63 is ignored without an error, before Locate could object to it. Flag B
  // below follows the same rule.
  if (entry < kFirstFlagEntry || entry > kLastUserType) return;
  WriteItem(TPKUTable::TypeFlagA, entry, 0, on);
}
void TPKUConfiguration::SetDeviceTypeFlagB(int entry, bool on) {
  if (entry < kFirstFlagEntry || entry > kLastUserType) return;
  WriteItem(TPKUTable::TypeFlagB, entry, 0, on);
}
void TPKUConfiguration::SetTypeTableByte1(int entry, uint8_t value) {
  WriteItem(TPKUTable::TypeTable1, entry, 0, value);
}
void TPKUConfiguration::SetTypeTableByte2(int entry, uint8_t value) {
  WriteItem(TPKUTable::TypeTable2, entry, 0, value);
}
void TPKUConfiguration::SetTypeTableByte3(int entry, uint8_t value) {
  WriteItem(TPKUTable::TypeTable3, entry, 0, value);
}

int TPKUConfiguration::FindFreeDeviceTypeSlot() const {
  for (int n = kFirstUserType; n <= kLastUserType; ++n) {
    const uint8_t code = GetDeviceTypeCode(n);
    const uint8_t version = GetDeviceTypeVersion(n);
    // Code and version may each be 0 or 255, in any mix, so both a zeroed entry and one filled
    // with 255 count as free. A used code with version 0 does not.
    if ((code == 0 || code == 255) && (version == 0 || version == 255)) return n;
  }
  return -1;
}

// Returns the entry that already has this type and version, otherwise the first free one, or -1
// when neither exists. Looking for a match first keeps a pair that is added twice in one entry.
int TPKUConfiguration::AddUserDeviceType(uint8_t type, uint8_t version, bool flag) {
  int entry = -1;
  for (int n = kFirstUserType; n <= kLastUserType && entry < 0; ++n) {
    if (GetDeviceTypeCode(n) == type && GetDeviceTypeVersion(n) == version) entry = n;
  }
  if (entry < 0) entry = FindFreeDeviceTypeSlot();
  if (entry < 0) return -1;
  // For an entry found by its pair this writes the same values again; only the flag can be new.
  SetDeviceTypeCode(entry, type);
  SetDeviceTypeVersion(entry, version);
  // One flag is set per call and the other is left as it is. Flag A has a row from 2.00 on, while
  // flag B has one below 2.00 too.
  if (flag) {
    SetDeviceTypeFlagA(entry, true);
  } else {
    SetDeviceTypeFlagB(entry, true);
  }
  return entry;
}

// ----------------------------------------------------------------- zones --

void TPKUConfiguration::SetZoneDeviceAddress(int zone, uint8_t address) {
  WriteItem(TPKUTable::ZoneDeviceAddress, zone, 0, address);
}
void TPKUConfiguration::SetZoneLoopNumber(int zone, uint8_t loop) {
  WriteItem(TPKUTable::ZoneLoopNumber, zone, 0, loop);
}
void TPKUConfiguration::SetZonePartition(int zone, int partition) {
  TPKUPlace place;
  // Where the bit table exists, this lookup also checks the zone before anything is written. It
  // decides the limit as well: partition 300 = 0x12C is stored as 44 plus bit 8 at 2.00, but is a
  // range error at 1.20.
  const bool nineBits = Locate(TPKUTable::ZonePartitionBit8, zone, 0, true, place);
  if (partition < 0 || partition > (nineBits ? 0x1FF : 0xFF)) RangeCheckError();
  WriteItem(TPKUTable::ZonePartition, zone, 0, partition & 0xFF);
  if (nineBits) WriteItem(TPKUTable::ZonePartitionBit8, zone, 0, (partition >> 8) & 1);
}
void TPKUConfiguration::SetZoneByte(int zone, uint8_t value) {
  WriteItem(TPKUTable::ZoneByte, zone, 0, value);
}
void TPKUConfiguration::SetZoneType(int zone, uint8_t type) {
  // The field has seven bits, so 127 is the highest type accepted.
  WriteItem(TPKUTable::ZoneType, zone, 0, type);
}
void TPKUConfiguration::SetZoneName(int zone, std::string_view name) {
  // Zone names have a row from 2.01 on; at 2.00 the call does nothing.
  WriteText(TPKUTable::ZoneName, zone, 0, name);
}
void TPKUConfiguration::SetZoneValue10(int zone, int value) {
  TPKUPlace place;
  // Below 2.05 the call ends here, before the value is looked at, so even a value out of range
  // passes without an error.
  if (!Locate(TPKUTable::ZoneValueLow, zone, 0, true, place)) return;
  if (value < 0 || value > kZoneValueMax) RangeCheckError();
  WriteItem(TPKUTable::ZoneValueLow, zone, 0, value & 0xFF);
  // The high bits lie two to a zone: zone 5 has bits 10 and 11, which are bits 2 and 3 of byte
  // 165376 + 1. Value 600 = 0x258 gives low byte 88, then 0 for bit 8 and 1 for bit 9.
  WriteItem(TPKUTable::ZoneValueHigh, zone, 0, (value >> 8) & 1);
  WriteItem(TPKUTable::ZoneValueHigh, zone, 1, (value >> 9) & 1);
}

// ---------------------------------------------------- partitions, groups --

void TPKUConfiguration::WriteSplitWord(TPKUTable low, TPKUTable high, int index, uint16_t value) {
  // The halves lie in separate tables at the same index: 1000 = 0x03E8 puts 232 in the low table
  // and 3 in the high one. A bad index is refused by this first write, before either half has
  // changed.
  WriteItem(low, index, 0, value & 0xFF);
  WriteItem(high, index, 0, value >> 8);
}

uint16_t TPKUConfiguration::GetPartitionNumber(int partition) const {
  return static_cast<uint16_t>(ReadItem(TPKUTable::PartitionNumberLow, partition) |
                               (ReadItem(TPKUTable::PartitionNumberHigh, partition) << 8));
}
void TPKUConfiguration::SetPartitionNumber(int partition, uint16_t number) {
  WriteSplitWord(TPKUTable::PartitionNumberLow, TPKUTable::PartitionNumberHigh, partition, number);
}
void TPKUConfiguration::SetPartitionName(int partition, std::string_view name) {
  WriteText(TPKUTable::PartitionName, partition, 0, name);
}
// The lowest index wins when a number occurs twice. Clear sets the numbers to 0, so a search for 0
// gives the first partition that has not been numbered.
int TPKUConfiguration::FindPartition(uint16_t number) const {
  for (int n = 0; n < GetMaxPartitions(); ++n) {
    if (GetPartitionNumber(n) == number) return n;
  }
  return -1;
}
uint16_t TPKUConfiguration::GetPartitionGroupNumber(int group) const {
  return static_cast<uint16_t>(ReadItem(TPKUTable::GroupNumberLow, group) |
                               (ReadItem(TPKUTable::GroupNumberHigh, group) << 8));
}
void TPKUConfiguration::SetPartitionGroupNumber(int group, uint16_t number) {
  WriteSplitWord(TPKUTable::GroupNumberLow, TPKUTable::GroupNumberHigh, group, number);
}
void TPKUConfiguration::SetPartitionGroupName(int group, std::string_view name) {
  WriteText(TPKUTable::GroupName, group, 0, name);
}
int TPKUConfiguration::FindPartitionGroup(uint16_t number) const {
  for (int n = 0; n < GetMaxPartitionGroups(); ++n) {
    if (GetPartitionGroupNumber(n) == number) return n;
  }
  return -1;
}
void TPKUConfiguration::SetGroupPartitionBit(int group, int partition, bool on) {
  // Each group has a row of 64 bytes, one bit per partition: group 3, partition 10 is bit 2 of
  // byte 73728 + 64 * 3 + 1 = 73921.
  WriteItem(TPKUTable::GroupPartition, group, partition, on);
}

// ---------------------------------------------------------------- access --

uint8_t TPKUConfiguration::GetPartitionAccessLevel(int partition, int slot) const {
  return static_cast<uint8_t>(ReadItem(TPKUTable::PartitionAccessLevel, partition, slot));
}
void TPKUConfiguration::SetPartitionAccessLevel(int partition, int slot, uint8_t level) {
  WriteItem(TPKUTable::PartitionAccessLevel, partition, slot, level);
}
uint8_t TPKUConfiguration::GetPartitionAccessRights(int partition, int slot) const {
  return static_cast<uint8_t>(ReadItem(TPKUTable::PartitionAccessRights, partition, slot));
}
void TPKUConfiguration::SetPartitionAccessRights(int partition, int slot, uint8_t rights) {
  WriteItem(TPKUTable::PartitionAccessRights, partition, slot, rights);
}
void TPKUConfiguration::SetPartitionAccessRight(int partition, int slot, int bit, bool on) {
  // No table describes single rights bits, so Locate cannot check this index. It has to be tested
  // before the shift below, where a negative count would be undefined.
  if (bit < 0 || bit > 7) RangeCheckError();
  const uint8_t rights = GetPartitionAccessRights(partition, slot);
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  // The whole byte is written back with one bit changed: rights 0x21 with bit 3 switched on become
  // 0x29, and switching it off again gives 0x21.
  SetPartitionAccessRights(partition, slot,
                           static_cast<uint8_t>(on ? (rights | mask) : (rights & ~mask)));
}
int TPKUConfiguration::FindFreePartitionAccessSlot(int partition) const {
  for (int s = 0; s < kAccessSlots; ++s) {
    // Level 0 marks a free slot, so storing level 0 gives a slot up. The lowest free slot is
    // returned, or -1 when none is left.
    if (GetPartitionAccessLevel(partition, s) == 0) return s;
  }
  return -1;
}
uint8_t TPKUConfiguration::GetGroupAccessLevel(int group, int slot) const {
  return static_cast<uint8_t>(ReadItem(TPKUTable::GroupAccessLevel, group, slot));
}
void TPKUConfiguration::SetGroupAccessLevel(int group, int slot, uint8_t level) {
  WriteItem(TPKUTable::GroupAccessLevel, group, slot, level);
}
uint8_t TPKUConfiguration::GetGroupAccessRights(int group, int slot) const {
  return static_cast<uint8_t>(ReadItem(TPKUTable::GroupAccessRights, group, slot));
}
void TPKUConfiguration::SetGroupAccessRights(int group, int slot, uint8_t rights) {
  WriteItem(TPKUTable::GroupAccessRights, group, slot, rights);
}
// Reads, changes and writes back as SetPartitionAccessRight does. Groups have no rows below 2.00,
// where the read gives 0 and the write does nothing.
void TPKUConfiguration::SetGroupAccessRight(int group, int slot, int bit, bool on) {
  if (bit < 0 || bit > 7) RangeCheckError();
  const uint8_t rights = GetGroupAccessRights(group, slot);
  const uint8_t mask = static_cast<uint8_t>(1u << bit);
  SetGroupAccessRights(group, slot, static_cast<uint8_t>(on ? (rights | mask) : (rights & ~mask)));
}
int TPKUConfiguration::FindFreeGroupAccessSlot(int group) const {
  for (int s = 0; s < kAccessSlots; ++s) {
    if (GetGroupAccessLevel(group, s) == 0) return s;
  }
  return -1;
}
void TPKUConfiguration::SetAccessLevelPartitionBit(int level, int partition, bool on) {
  WriteItem(TPKUTable::LevelPartition, level, partition, on);
}
void TPKUConfiguration::SetAccessLevelGroupBit(int level, int group, bool on) {
  // The group bits come behind the 512 partition bits of the same level, so group 0 and partition
  // 0 are different bits of one row.
  WriteItem(TPKUTable::LevelGroup, level, group, on);
}

// ---------------------------------------------------------------- relays --

TRelayAttributes& TPKUConfiguration::GetRelay(int relay) {
  // A bad index is refused here, whatever the version, rather than at the first use of a field.
  if (relay < 0 || relay >= kRelayRecords) IndexError(RowOf(TPKUTable::Relay), relay);
  relay_->SetIndex(relay);
  // One cursor serves all relays, so a reference kept from an earlier call now points at this
  // relay too. Take the values out before asking for the next relay.
  return *relay_;
}

int TPKUConfiguration::FindRelay(uint8_t deviceAddress, uint8_t outputNumber) const {
  for (int r = 0; r < kRelayRecords; ++r) {
    // Field 1 is the output and field 2 the device address, the reverse of the parameter order.
    // The first matching record wins.
    if (ReadItem(TPKUTable::Relay, r, 1) == outputNumber &&
        ReadItem(TPKUTable::Relay, r, 2) == deviceAddress) {
      return r;
    }
  }
  return -1;
}

void TPKUConfiguration::SetRelayPartitionBit(int relay, int partition, bool on) {
  WriteItem(TPKUTable::RelayPartition, relay, partition, on);
}

// ------------------------------------------------------------- passwords --

void TPKUConfiguration::RequirePasswordVersion() const {
  // This test guards the paths that read a code back. StorePasswordCode does not make it, and that
  // is what lets Clear fill the codes of versions below 1.20.
  if (Version() < 120 || Version() > 215) throw Exception("Неподдерживаемая версия прибора"_w);
}

// Brings one stored code into the shared password key: seven bytes from the code table as code
// bytes 1..7 and the check byte as code byte 8. Whatever the key held before is lost.
void TPKUConfiguration::LoadPasswordCode(int password) {
  RequirePasswordVersion();
  // Read everything first: an index outside the table leaves the key as it was.
  uint8_t code[8];
  for (int k = 0; k < 7; ++k) {
    code[k] = static_cast<uint8_t>(ReadItem(TPKUTable::PasswordCode, password, k));
  }
  code[7] = static_cast<uint8_t>(ReadItem(TPKUTable::PasswordCheck, password));
  for (int k = 0; k < 8; ++k) passwordKey_->SetCodeByte(k + 1, code[k]);
}

// The reverse of LoadPasswordCode. It writes whatever the shared key holds, so the caller must
// fill the key first. Where the version has no row to write, nothing is stored and no error is
// raised.
void TPKUConfiguration::StorePasswordCode(int password) {
  TPKUPlace place;
  // Both rows checked before the first byte goes out.
  Locate(TPKUTable::PasswordCheck, password, 0, true, place);
  for (int k = 0; k < 7; ++k) {
    WriteItem(TPKUTable::PasswordCode, password, k, passwordKey_->GetCodeByte(k + 1));
  }
  WriteItem(TPKUTable::PasswordCheck, password, 0, passwordKey_->GetCodeByte(8));
}

void TPKUConfiguration::SetPasswordHex(int password, std::string_view text) {
  // The length and all digits are checked while the bytes are still in a local array, so a bad
  // text leaves both the key and the image as they were.
  if (text.size() != kPasswordHexDigits) RangeCheckError();
  uint8_t bytes[8];
  for (int k = 0; k < 8; ++k) {
    const int high = HexDigitValue(text[2 * k]);
    const int low = HexDigitValue(text[2 * k + 1]);
    if (high < 0 || low < 0) RangeCheckError();
    // With the text 0102030405060708 the first byte, 1, becomes code byte 8 and lands in the check
    // table, while the last, 8, becomes code byte 1.
    bytes[k] = static_cast<uint8_t>(high * 16 + low);
  }
  TPKUPlace place;
  // An index error comes out here, while the shared key still has its old code.
  Locate(TPKUTable::PasswordCheck, password, 0, true, place);
  // The first pair is code byte 8, the last code byte 1.
  for (int k = 0; k < 8; ++k) passwordKey_->SetCodeByte(8 - k, bytes[k]);
  StorePasswordCode(password);
}

void TPKUConfiguration::SetPasswordPIN(int password, std::string_view pin) {
  // Loading the stored code first means that any code bytes which setting the PIN leaves alone are
  // written back as they were. It also refuses versions outside 1.20..2.15.
  LoadPasswordCode(password);
  passwordKey_->SetCodePINStr(pin);
  StorePasswordCode(password);
}

// Not const, because even reading a PIN goes through the shared key and replaces what it held.
std::string TPKUConfiguration::GetPasswordPIN(int password) {
  LoadPasswordCode(password);
  return passwordKey_->GetCodePINStr();
}

void TPKUConfiguration::ClearPassword(int password, bool clear) {
  if (!clear) return;
  // The hex path makes no version test, unlike the PIN path, so Clear can use it below 1.20; there
  // the name write that follows finds no row and does nothing.
  SetPasswordHex(password, "FFFFFFFFFFFFFFFF");
  SetPasswordName(password, {});
}

void TPKUConfiguration::SetPasswordAttribute(int password, uint8_t value) {
  WriteItem(TPKUTable::PasswordAttribute, password, 0, value);
}
std::string TPKUConfiguration::GetPasswordName(int password) const {
  return ReadText(TPKUTable::PasswordName, password, 0);
}
// From 1.25 to 1.99 a name can be read but not written, because the write row of that layout ends
// at 1.24.
void TPKUConfiguration::SetPasswordName(int password, std::string_view name) {
  WriteText(TPKUTable::PasswordName, password, 0, name);
}

// ----------------------------------------------------- transmission list --

void TPKUConfiguration::SetBroadcastDevice(int entry, uint8_t address) {
  // Entries count from 1 here, so entry 1 is table index 0. The Find and Add methods below return
  // indices from 0: add 1 before passing such a result to this method. The range is checked even
  // on versions that do not have the table.
  if (entry < 1 || entry > kBroadcastEntries) IndexError(RowOf(TPKUTable::BroadcastDevice), entry);
  WriteItem(TPKUTable::BroadcastDevice, entry - 1, 0, address);
}

int TPKUConfiguration::FindBroadcastDevice(uint8_t address) const {
  TPKUPlace place;
  // The table exists below 2.00 only. On later versions the reads would all give 0, and without
  // this test a search for address 0 would report index 0.
  if (!Locate(TPKUTable::BroadcastDevice, 0, 0, false, place)) return -1;
  for (int i = 0; i < kBroadcastEntries; ++i) {
    if (ReadItem(TPKUTable::BroadcastDevice, i) == address) return i;
  }
  return -1;
}

// An unused entry holds 255, the value Clear writes, so the search for a free slot is a search for
// that address.
int TPKUConfiguration::FindFreeBroadcastSlot() const {
  return FindBroadcastDevice(255);
}

// An address is entered once: a second call returns the index it already has. Address 255 matches
// the first free entry, which is returned with nothing written. The result is -1 when the list is
// full or the version has no such table.
int TPKUConfiguration::AddBroadcastDevice(uint8_t address) {
  const int found = FindBroadcastDevice(address);
  if (found >= 0) return found;
  const int free = FindFreeBroadcastSlot();
  if (free < 0) return -1;
  WriteItem(TPKUTable::BroadcastDevice, free, 0, address);
  return free;
}

void TPKUConfiguration::SetBroadcastDeviceWord(int entry, uint16_t value) {
  // This entry counts from 0, unlike the one of SetBroadcastDevice. Versions 1.20..1.24 and
  // 2.01..2.15 have the words; at 2.00 the call does nothing.
  WriteItem(TPKUTable::BroadcastDeviceWord, entry, 0, value);
}
void TPKUConfiguration::SetBroadcastPartitionBit(int device, int partition, bool on) {
  // The table is turned round between the layouts. Device 5, partition 3 is bit 5 of byte 50688 +
  // 4 * 3 = 50700 at 1.20, but bit 3 of byte 49408 + 80 * 5 = 49808 from 2.01.
  WriteItem(TPKUTable::BroadcastPartition, device, partition, on);
}
void TPKUConfiguration::SetBroadcastGroupBit(int device, int group, bool on) {
  // Shares the 80-byte device row with the partition bits and starts behind them: device 0, group
  // 5 is bit 517, that is bit 5 of byte 49408 + 64 = 49472.
  WriteItem(TPKUTable::BroadcastGroup, device, group, on);
}
void TPKUConfiguration::SetBroadcastWord1(uint16_t value) {
  // The two words trade places between the layouts: the first has the lower address at 1.20..1.24
  // and the higher one from 2.01.
  WriteItem(TPKUTable::BroadcastWord1, 0, 0, value);
}
void TPKUConfiguration::SetBroadcastWord2(uint16_t value) {
  WriteItem(TPKUTable::BroadcastWord2, 0, 0, value);
}

// ----------------------------------------------------------- extra tables --

void TPKUConfiguration::SetExtTableByte(int entry, uint8_t value) {
  WriteItem(TPKUTable::ExtTable, entry, 0, value);
}
void TPKUConfiguration::SetEntrySlotByte1(int entry, int slot, uint8_t value) {
  // The slot runs from 1 to 4 in this and the following setters; slot 0 is an index error on
  // versions that have the table.
  WriteItem(TPKUTable::EntrySlotByte1, entry, slot, value);
}
void TPKUConfiguration::SetEntrySlotByte2(int entry, int slot, uint8_t value) {
  WriteItem(TPKUTable::EntrySlotByte2, entry, slot, value);
}
void TPKUConfiguration::SetEntrySlotByte3(int entry, int slot, uint8_t value) {
  WriteItem(TPKUTable::EntrySlotByte3, entry, slot, value);
}
void TPKUConfiguration::SetEntrySlotByte4(int entry, int slot, uint8_t value) {
  WriteItem(TPKUTable::EntrySlotByte4, entry, slot, value);
}
void TPKUConfiguration::SetEntrySlotByte5(int entry, int slot, uint8_t value) {
  WriteItem(TPKUTable::EntrySlotByte5, entry, slot, value);
}
void TPKUConfiguration::SetEntrySlotByte6(int entry, int slot, uint8_t value) {
  WriteItem(TPKUTable::EntrySlotByte6, entry, slot, value);
}
void TPKUConfiguration::SetEntrySlotName(int entry, int slot, std::string_view name) {
  WriteText(TPKUTable::EntrySlotName, entry, slot, name);
}

// --------------------------------------------------------- element kinds --

int TPKUConfiguration::MapElementKind(int kind, int deviceType, int version) {
  // Kinds 11, 15 and 19 give 0 for any other device type; the remaining kinds skip this block.
  constexpr int kSpecialType = 14;
  if (kind == 11 || kind == 15 || kind == 19) {
    if (deviceType != kSpecialType) return 0;
    // Kinds 11 and 19 part at version 300: 11 is accepted below it, and 19 from it on, continuing
    // as 11. Kind 15 needs version 200 and continues as 4. With type 14 and version 300, kind 19
    // therefore gives code 11, while kind 11 gives 0.
    if (kind == 11 && version >= 300) return 0;
    if (kind == 15) {
      if (version < 200) return 0;
      kind = 4;
    } else if (kind == 19) {
      if (version < 300) return 0;
      kind = 11;
    }
  }
  // Kind 79 has no row of its own and takes the code of kind 2.
  if (kind == 79) kind = 2;
  int result = 0;
  for (const TKindRow& row : kKindRows) {
    // The search does not stop at the first hit: a later row of the same kind overwrites the
    // result, so moving rows can change codes. A kind without any row leaves the result at 0.
    if (row.kind != kind) continue;
    result = row.code;
    if (row.type != 0 && row.type == deviceType && version >= row.minVersion &&
        version <= row.maxVersion) {
      result = row.alt;
    }
  }
  return result;
}

}  // namespace kes::devconf
