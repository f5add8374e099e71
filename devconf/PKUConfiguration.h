// TPKUConfiguration: the configuration image of the central panel ("Q715 ПКУ",
// device type 0): its partitions, partition groups, zones, device list,
// relays, access levels, passwords and transmission list in one large memory
// image, laid out per panel version. The export of the installation fills it
// through the accessors below and then writes the changed bytes to the panel.
//
// Versions are the panel's version times 100. Three layouts exist: 1.2x
// (1.20..1.24; some tables serve every version below 2.00), 2.00 and
// 2.01..2.15; some tables exist only from 2.03 or 2.05. The layout is data
// (PKULayout in the .cpp): one row per table with its address rule per
// version range, its extent and its cleared value; Clear and every accessor
// read the same rows. A version outside a table's ranges makes its setters
// do nothing and its getters give 0. An index outside the table's extent for
// the version raises ERangeError naming the table and writes nothing: the
// tables lie next to each other, and one item too many would land in the
// neighbouring table.
//
// Every write goes through the image's write procedure (SetByte and the bit
// and word forms built on it), so reserved and locked addresses hold and the
// image's events fire.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "devconf/DeviceConf.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/Persistent.h"

namespace kes::devconf {

class TPKUConfiguration;

// The tables of the panel image (rows of the layout data).
enum class TPKUTable : uint8_t {
  DeviceTypeIndex,
  DeviceWord,
  DeviceByteA,
  DeviceByteB,
  DevicePanelCode,
  DevicePanelCodeBit8,
  TypeCode,
  TypeVersion,
  TypeFlagA,
  TypeFlagB,
  TypeTable1,
  TypeTable2,
  TypeTable3,
  ZoneDeviceAddress,
  ZoneLoopNumber,
  ZonePartition,
  ZonePartitionBit8,
  ZoneByte,
  ZoneType,
  ZoneName,
  ZoneValueLow,
  ZoneValueHigh,
  PartitionNumberLow,
  PartitionNumberHigh,
  PartitionName,
  PartitionAccessLevel,
  PartitionAccessRights,
  GroupNumberLow,
  GroupNumberHigh,
  GroupName,
  GroupPartition,
  GroupAccessLevel,
  GroupAccessRights,
  LevelPartition,
  LevelGroup,
  Relay,
  RelayPartition,
  PasswordCode,
  PasswordCheck,
  PasswordAttribute,
  PasswordName,
  BroadcastDevice,
  BroadcastDeviceWord,
  BroadcastPartition,
  BroadcastGroup,
  BroadcastWord1,
  BroadcastWord2,
  ExtTable,
  EntrySlotByte1,
  EntrySlotByte2,
  EntrySlotByte3,
  EntrySlotByte4,
  EntrySlotByte5,
  EntrySlotByte6,
  EntrySlotName,
  Count
};

// Where one item of a table lies: an address, and for bit rows the bit.
struct TPKUPlace {
  int32_t address = 0;
  int bit = 0;
};

// A cursor over one 7-byte relay record: 0 Command (255 = no relay), 1 output
// number, 2 the device's RS-485 address, 3..4 TimeOutConfig, 5..6
// TimeOutControl (little-endian).
class TRelayAttributes : public TPersistent {
 public:
  explicit TRelayAttributes(TPKUConfiguration& owner) : owner_(owner) {}
  std::string ClassName() const override { return "TRelayAttributes"; }

  int Index() const { return index_; }
  void SetIndex(int index) { index_ = index; }

  uint8_t GetCommand() const;
  void SetCommand(uint8_t value);
  uint8_t GetOutputNumber() const;
  void SetOutputNumber(uint8_t value);
  uint8_t GetDeviceAddress() const;
  void SetDeviceAddress(uint8_t value);
  uint16_t GetTimeOutConfig() const;
  void SetTimeOutConfig(uint16_t value);
  uint16_t GetTimeOutControl() const;
  void SetTimeOutControl(uint16_t value);

  // Another cursor: its five fields into this record; nullptr zeroes the five
  // fields; anything else goes to the inherited assignment.
  void Assign(const TPersistent* source) override;

 private:
  uint16_t GetWordField(int offset) const;
  void SetWordField(int offset, uint16_t value);

  TPKUConfiguration& owner_;
  int index_ = 0;
};

class TPKUConfiguration : public TDeviceConf {
 public:
  // Relay records of the image (for every version; the export may fill
  // GetMaxRelays of them).
  static constexpr int kRelayRecords = 256;
  static constexpr int kDeviceAddresses = 128;
  // Device-type entries 0..64.
  static constexpr int kDeviceTypeEntries = 65;
  static constexpr int kAccessLevels = 128;
  // Access slots per partition or group.
  static constexpr int kAccessSlots = 8;
  static constexpr int kBroadcastEntries = 32;
  static constexpr int kExtTableEntries = 5120;
  // Names in the image: 16 bytes, OEM code page, padded with zeros.
  static constexpr int kTextBytes = 16;
  static constexpr int32_t kHeaderAddress = 65912;

  using TDeviceConf::TDeviceConf;
  ~TPKUConfiguration() override;

  // Lays out an empty image for the version (nothing without an image or
  // with one of size 0).
  void Clear() override;

  // Capacities of the version.
  int GetMaxZones() const;
  int GetMaxPartitions() const;
  int GetMaxPartitionGroups() const;
  int GetMaxPasswords() const;
  int GetMaxRelays() const;

  // Device addresses 0..127.
  uint8_t GetDeviceTypeIndex(int address) const;
  void SetDeviceTypeIndex(int address, uint8_t entry);
  void SetDeviceWord(int address, uint16_t value);
  void SetDeviceByteA(int address, uint8_t value);
  void SetDeviceByteB(int address, uint8_t value);
  // From 2.00 the low 8 bits of PanelTypeCode(address, code); from 2.03 its
  // bit 8 as well.
  void SetDevicePanelCode(int address, int code);
  // `code` unless 0; else the panel's code for the device type the address's
  // device-type entry holds.
  int PanelTypeCode(int address, int code) const;
  static int PanelTypeCodeOf(int deviceType);

  // Device-type entries 0..64 (above 64: the exceptions of the device-type
  // table).
  uint8_t GetDeviceTypeCode(int entry) const;
  void SetDeviceTypeCode(int entry, uint8_t code);
  uint8_t GetDeviceTypeVersion(int entry) const;
  void SetDeviceTypeVersion(int entry, uint8_t version);
  // Entries 32..63 only; others are ignored.
  void SetDeviceTypeFlagA(int entry, bool on);
  void SetDeviceTypeFlagB(int entry, bool on);
  void SetTypeTableByte1(int entry, uint8_t value);
  void SetTypeTableByte2(int entry, uint8_t value);
  void SetTypeTableByte3(int entry, uint8_t value);
  // The first entry 33..63 with type code and version 0 or 255; -1 when none.
  int FindFreeDeviceTypeSlot() const;
  // The entry 33..63 holding this type and version, else a free one (-1 when
  // none): type and version written, flag A set when `flag`, flag B otherwise.
  int AddUserDeviceType(uint8_t type, uint8_t version, bool flag);

  // Zones.
  void SetZoneDeviceAddress(int zone, uint8_t address);
  void SetZoneLoopNumber(int zone, uint8_t loop);
  // Below 2.00 a byte; from 2.00 nine bits.
  void SetZonePartition(int zone, int partition);
  void SetZoneByte(int zone, uint8_t value);
  void SetZoneType(int zone, uint8_t type);
  void SetZoneName(int zone, std::string_view name);
  // 0..1023, from 2.05.
  void SetZoneValue10(int zone, int value);

  // Partitions and groups: 16-bit numbers, names.
  uint16_t GetPartitionNumber(int partition) const;
  void SetPartitionNumber(int partition, uint16_t number);
  void SetPartitionName(int partition, std::string_view name);
  int FindPartition(uint16_t number) const;
  uint16_t GetPartitionGroupNumber(int group) const;
  void SetPartitionGroupNumber(int group, uint16_t number);
  void SetPartitionGroupName(int group, std::string_view name);
  int FindPartitionGroup(uint16_t number) const;
  void SetGroupPartitionBit(int group, int partition, bool on);

  // Access slots 0..7 of partitions and groups; access levels 0..127.
  uint8_t GetPartitionAccessLevel(int partition, int slot) const;
  void SetPartitionAccessLevel(int partition, int slot, uint8_t level);
  uint8_t GetPartitionAccessRights(int partition, int slot) const;
  void SetPartitionAccessRights(int partition, int slot, uint8_t rights);
  void SetPartitionAccessRight(int partition, int slot, int bit, bool on);
  int FindFreePartitionAccessSlot(int partition) const;
  uint8_t GetGroupAccessLevel(int group, int slot) const;
  void SetGroupAccessLevel(int group, int slot, uint8_t level);
  uint8_t GetGroupAccessRights(int group, int slot) const;
  void SetGroupAccessRights(int group, int slot, uint8_t rights);
  void SetGroupAccessRight(int group, int slot, int bit, bool on);
  int FindFreeGroupAccessSlot(int group) const;
  void SetAccessLevelPartitionBit(int level, int partition, bool on);
  void SetAccessLevelGroupBit(int level, int group, bool on);

  // Relays: the one shared cursor, positioned on record r (a second call
  // moves it).
  TRelayAttributes& GetRelay(int relay);
  // The first record 0..255 with this device address and output; -1 when none.
  int FindRelay(uint8_t deviceAddress, uint8_t outputNumber) const;
  void SetRelayPartitionBit(int relay, int partition, bool on);

  // Passwords, converted through the internal Q715-2 key code.
  void LoadPasswordCode(int password);
  void StorePasswordCode(int password);
  // 16 hex digits: the first pair is code byte 8, the last code byte 1.
  void SetPasswordHex(int password, std::string_view text);
  void SetPasswordPIN(int password, std::string_view pin);
  std::string GetPasswordPIN(int password);
  void ClearPassword(int password, bool clear);
  void SetPasswordAttribute(int password, uint8_t value);
  std::string GetPasswordName(int password) const;
  void SetPasswordName(int password, std::string_view name);
  const TKeyCodeTM_Q715_2& PasswordKey() const { return *passwordKey_; }

  // Transmission list.
  // Entry i 1..32 (below 2.00).
  void SetBroadcastDevice(int entry, uint8_t address);
  int AddBroadcastDevice(uint8_t address);
  int FindBroadcastDevice(uint8_t address) const;
  int FindFreeBroadcastSlot() const;
  void SetBroadcastDeviceWord(int entry, uint16_t value);
  void SetBroadcastPartitionBit(int device, int partition, bool on);
  void SetBroadcastGroupBit(int device, int group, bool on);
  void SetBroadcastWord1(uint16_t value);
  void SetBroadcastWord2(uint16_t value);

  // Extra tables: entry 0..5119 (from 2.03); entries 0..31 with slots 1..4.
  void SetExtTableByte(int entry, uint8_t value);
  void SetEntrySlotByte1(int entry, int slot, uint8_t value);
  void SetEntrySlotByte2(int entry, int slot, uint8_t value);
  void SetEntrySlotByte3(int entry, int slot, uint8_t value);
  void SetEntrySlotByte4(int entry, int slot, uint8_t value);
  void SetEntrySlotByte5(int entry, int slot, uint8_t value);
  void SetEntrySlotByte6(int entry, int slot, uint8_t value);
  void SetEntrySlotName(int entry, int slot, std::string_view name);

  // 16 bytes from the address, bytes 0 and 255 skipped, from the OEM code page.
  std::string ReadImageText(int32_t address) const;
  // 16 zero bytes, then the first 16 characters in the OEM code page.
  void WriteImageText(int32_t address, std::string_view text);

  // The panel's element code of an element kind of a device type.
  static int MapElementKind(int kind, int deviceType, int version);

  // The place of item (i1, i2) of a table for the image's version: false when
  // the version has no such table (or not for this direction); ERangeError
  // for an index outside the table's extent.
  bool Locate(TPKUTable table, int i1, int i2, bool forWrite, TPKUPlace& place) const;
  // Generic read and write through the layout rows (bytes, bit fields,
  // words and bits; texts have their own accessors).
  int ReadItem(TPKUTable table, int i1, int i2 = 0) const;
  void WriteItem(TPKUTable table, int i1, int i2, int value);

 private:
  friend class TRelayAttributes;
  int Version() const { return DeviceVersion(); }
  void WriteText(TPKUTable table, int i1, int i2, std::string_view text);
  std::string ReadText(TPKUTable table, int i1, int i2) const;
  void ClearTable(TPKUTable table, int value);
  void CheckTypeEntry(int entry, bool withVersion) const;
  void RequirePasswordVersion() const;
  // The 16-bit value of a low and a high byte row.
  void WriteSplitWord(TPKUTable low, TPKUTable high, int index, uint16_t value);

  std::unique_ptr<TRelayAttributes> relay_ = std::make_unique<TRelayAttributes>(*this);
  std::unique_ptr<TKeyCodeTM_Q715_2> passwordKey_ =
      std::make_unique<TKeyCodeTM_Q715_2>(kKeyCodeType, 0);
  static constexpr uint8_t kKeyCodeType = 16;
};

}  // namespace kes::devconf
