// The central panel's configuration image: its layout per version checked
// against the panel's address formulas (typed out here, not taken from the
// layout data), the cleared image, capacities, passwords and names, lookups
// and the index checks that keep one table from spilling into the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devconf/PKUConfiguration.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace {

using kes::devconf::TPKUConfiguration;
using kes::platform::ERangeError;
using kes::platform::Exception;
using namespace kes::platform::literals;

// The configuration length of the 2.01..2.15 panels (the last byte of the
// zone names); the older layouts fit in it too.
constexpr int32_t kLength = 262143;

// The argument of CreateImage is the last address, not the size: -1 gives an empty image in the
// clearing test. 262143 is 229376 + 16 * 2048 - 1, the end of 2048 zone names of 16 bytes.
std::unique_ptr<TPKUConfiguration> MakePanel(uint16_t version) {
  auto conf = std::make_unique<TPKUConfiguration>();
  conf->SetDeviceType(0);
  conf->SetDeviceVersion(version);
  conf->CreateImage(kLength);
  return conf;
}

// Copies the whole image, so that a comparison also shows a stray write far from the field under
// test.
std::vector<uint8_t> Bytes(const TPKUConfiguration& conf) {
  std::vector<uint8_t> bytes(conf.EEPROM()->Size());
  for (int32_t a = 0; a < conf.EEPROM()->Size(); ++a) bytes[a] = conf.EEPROM()->GetByte(a);
  return bytes;
}

using TDiff = std::vector<std::pair<int32_t, uint8_t>>;

// Both copies must have the same length. A write that stores the value already there leaves no
// entry, so the layout cases write values that differ from the fresh image.
TDiff Diff(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  TDiff diff;
  for (std::size_t a = 0; a < before.size(); ++a) {
    if (before[a] != after[a]) diff.emplace_back(static_cast<int32_t>(a), after[a]);
  }
  return diff;
}

// One setter call and its full effect on a fresh panel. The expected entries have to stand in
// rising address order, because Diff walks the image upwards and the vectors are compared element
// by element. An empty list says that the setter must change nothing at this version.
struct TLayoutCase {
  const char* what;
  // Major version times 100 plus the minor one: 215 is 2.15.
  uint16_t version;
  std::function<void(TPKUConfiguration&)> set;
  TDiff expected;  // every byte that changes, with its new value
};

// Numbers of partitions are split into a table of low bytes and one of high bytes, while device
// words keep both bytes together, low byte first. From 2.00 the groups follow the 512 partitions
// in the same tables: group 2 has its low byte at 72448 + 512 + 2 = 72960 + 2, and the name of
// group 1 is the 513th after the first partition name.
TEST(PKUConfigurationTest, LayoutPerVersionFollowsTheAddressFormulas) {
  using C = TPKUConfiguration;
  // In a bit table, bit n is bit n % 8 of byte n / 8 of its row: partition 10 gives byte 1, mask
  // 0x04. An access level row has 32 bytes below 2.00, and 80 from 2.00: 64 for 512 partitions,
  // then 16 for 128 groups. The transmission bits of 1.2x are turned round, with a row of 4 bytes
  // for each partition and a bit for each device, so device 3 of partition 2 is byte 2 * 4, mask
  // 0x08.
  const std::vector<TLayoutCase> cases = {
      // 1.2x
      {"device-type entry", 120, [](C& c) { c.SetDeviceTypeIndex(5, 0x5A); }, {{24704 + 5, 0x5A}}},
      {"device word",
       120,
       [](C& c) { c.SetDeviceWord(3, 0x1234); },
       {{24832 + 6, 0x34}, {24832 + 7, 0x12}}},
      {"type code", 150, [](C& c) { c.SetDeviceTypeCode(3, 7); }, {{24576 + 3, 7}}},
      {"type version", 150, [](C& c) { c.SetDeviceTypeVersion(3, 9); }, {{24640 + 3, 9}}},
      {"flag B", 150, [](C& c) { c.SetDeviceTypeFlagB(40, true); }, {{50656 + 5, 0x01}}},
      {"type table 1", 199, [](C& c) { c.SetTypeTableByte1(4, 0x5A); }, {{50496 + 4, 0x5A}}},
      {"type table 2", 120, [](C& c) { c.SetTypeTableByte2(4, 0x5A); }, {{50312 + 4, 0x5A}}},
      {"zone device address",
       120,
       [](C& c) { c.SetZoneDeviceAddress(7, 0x5A); },
       {{25600 + 7, 0x5A}}},
      {"zone partition", 150, [](C& c) { c.SetZonePartition(9, 0x5A); }, {{25088 + 9, 0x5A}}},
      {"partition number",
       120,
       [](C& c) { c.SetPartitionNumber(4, 0x1234); },
       {{26112 + 4, 0x34}, {26368 + 4, 0x12}}},
      {"partition name",
       120,
       [](C& c) { c.SetPartitionName(1, "AB"); },
       {{53248 + 16, 'A'}, {53248 + 17, 'B'}}},
      {"partition access level",
       120,
       [](C& c) { c.SetPartitionAccessLevel(2, 3, 0x5A); },
       {{32256 + 16 + 3, 0x5A}}},
      {"partition rights",
       120,
       [](C& c) { c.SetPartitionAccessRights(2, 3, 0x5A); },
       {{34304 + 16 + 3, 0x5A}}},
      {"access level partition bit",
       120,
       [](C& c) { c.SetAccessLevelPartitionBit(3, 10, true); },
       {{36352 + 96 + 1, 0x04}}},
      {"relay command", 150, [](C& c) { c.GetRelay(2).SetCommand(0x5A); }, {{48640 + 14, 0x5A}}},
      {"relay partition bit",
       150,
       [](C& c) { c.SetRelayPartitionBit(2, 9, true); },
       {{40448 + 64 + 1, 0x02}}},
      {"password attribute",
       120,
       [](C& c) { c.SetPasswordAttribute(5, 0x5A); },
       {{31744 + 5, 0x5A}}},
      {"password name", 124, [](C& c) { c.SetPasswordName(2, "Z"); }, {{57344 + 32, 'Z'}}},
      {"password code",
       150,
       [](C& c) { c.SetPasswordHex(1, "0102030405060708"); },
       {{27648 + 7, 8},
        {27648 + 8, 7},
        {27648 + 9, 6},
        {27648 + 10, 5},
        {27648 + 11, 4},
        {27648 + 12, 3},
        {27648 + 13, 2},
        {31232 + 1, 1}}},
      {"transmission device", 150, [](C& c) { c.SetBroadcastDevice(1, 0x5A); }, {{50544, 0x5A}}},
      {"transmission partition bit",
       120,
       [](C& c) { c.SetBroadcastPartitionBit(3, 2, true); },
       {{50688 + 8, 0x08}}},
      {"transmission entry word",
       120,
       [](C& c) { c.SetBroadcastDeviceWord(2, 0x1234); },
       {{50576 + 4, 0x34}, {50576 + 5, 0x12}}},
      {"transmission first word",
       120,
       [](C& c) { c.SetBroadcastWord1(0x1234); },
       {{50640, 0x34}, {50641, 0x12}}},
      {"transmission second word",
       120,
       [](C& c) { c.SetBroadcastWord2(0x1234); },
       {{50642, 0x34}, {50643, 0x12}}},
      // 2.00
      {"device-type entry", 200, [](C& c) { c.SetDeviceTypeIndex(5, 0x5A); }, {{65664 + 5, 0x5A}}},
      {"panel code, no bit 8 before 2.03",
       200,
       [](C& c) { c.SetDevicePanelCode(5, 0x1A5); },
       {{65920 + 5, 0xA5}}},
      {"type code", 200, [](C& c) { c.SetDeviceTypeCode(3, 7); }, {{65536 + 3, 7}}},
      {"flag A", 200, [](C& c) { c.SetDeviceTypeFlagA(33, true); }, {{65800 + 4, 0x02}}},
      {"flag B", 200, [](C& c) { c.SetDeviceTypeFlagB(33, true); }, {{65792 + 4, 0x02}}},
      {"type table 3", 200, [](C& c) { c.SetTypeTableByte3(4, 0x5A); }, {{49280 + 4, 0x5A}}},
      {"zone loop, seven bits",
       200,
       [](C& c) { c.SetZoneLoopNumber(3, 0x7F); },
       {{68096 + 3, 0x7F}}},
      {"zone partition with bit 8",
       200,
       [](C& c) { c.SetZonePartition(5, 0x155); },
       {{70144 + 5, 0x55}, {72192, 0x20}}},
      {"zone byte", 200, [](C& c) { c.SetZoneByte(3, 0x5A); }, {{120576 + 3, 0x5A}}},
      {"zone type", 200, [](C& c) { c.SetZoneType(3, 0x5A); }, {{125440 + 3, 0x5A}}},
      {"partition number",
       200,
       [](C& c) { c.SetPartitionNumber(4, 0x1234); },
       {{72448 + 4, 0x34}, {73088 + 4, 0x12}}},
      {"partition name", 200, [](C& c) { c.SetPartitionName(1, "A"); }, {{183296 + 16, 'A'}}},
      {"group number",
       200,
       [](C& c) { c.SetPartitionGroupNumber(2, 0x1234); },
       {{72960 + 2, 0x34}, {73600 + 2, 0x12}}},
      {"group name",
       200,
       [](C& c) { c.SetPartitionGroupName(1, "A"); },
       {{183296 + 16 * 513, 'A'}}},
      {"group partition bit",
       200,
       [](C& c) { c.SetGroupPartitionBit(2, 10, true); },
       {{73728 + 128 + 1, 0x04}}},
      {"group access level",
       200,
       [](C& c) { c.SetGroupAccessLevel(1, 2, 0x5A); },
       {{104192 + 10, 0x5A}}},
      {"group rights",
       200,
       [](C& c) { c.SetGroupAccessRights(1, 2, 0x5A); },
       {{109312 + 10, 0x5A}}},
      {"access level group bit",
       200,
       [](C& c) { c.SetAccessLevelGroupBit(1, 3, true); },
       {{110336 + 80 + 64, 0x08}}},
      {"access level partition bit",
       200,
       [](C& c) { c.SetAccessLevelPartitionBit(1, 9, true); },
       {{110336 + 80 + 1, 0x02}}},
      {"relay timeouts",
       200,
       [](C& c) {
         // A relay record has seven bytes, so relay 2 starts at 98304 + 14. The first timeout word
         // lies at offset 3 and the second at offset 5, each low byte first, which gives 17 to 20.
         c.GetRelay(2).SetTimeOutConfig(0x1234);
         c.GetRelay(2).SetTimeOutControl(0x5678);
       },
       {{98304 + 17, 0x34}, {98304 + 18, 0x12}, {98304 + 19, 0x78}, {98304 + 20, 0x56}}},
      {"relay partition bit",
       200,
       [](C& c) { c.SetRelayPartitionBit(1, 20, true); },
       {{81920 + 64 + 2, 0x10}}},
      {"password attribute",
       200,
       [](C& c) { c.SetPasswordAttribute(3, 0x5A); },
       {{165888 + 3, 0x5A}}},
      {"password name", 200, [](C& c) { c.SetPasswordName(1, "A"); }, {{166912 + 16, 'A'}}},
      {"password code",
       200,
       [](C& c) { c.SetPasswordHex(2, "0000000000000011"); },
       {{157696 + 14, 0x11}}},
      {"entry slot byte 1",
       200,
       [](C& c) { c.SetEntrySlotByte1(2, 3, 0x5A); },
       {{122624 + 8 + 2, 0x5A}}},
      {"entry slot byte 6", 200, [](C& c) { c.SetEntrySlotByte6(0, 1, 0x5A); }, {{123264, 0x5A}}},
      {"entry slot name",
       200,
       [](C& c) { c.SetEntrySlotName(1, 2, "A"); },
       {{123392 + 16 * 5, 'A'}}},
      // 2.01..2.15
      {"zone loop, eight bits",
       210,
       [](C& c) { c.SetZoneLoopNumber(3, 0xFF); },
       {{68096 + 3, 0xFF}}},
      {"zone name", 210, [](C& c) { c.SetZoneName(2, "A"); }, {{229376 + 32, 'A'}}},
      {"partition name", 210, [](C& c) { c.SetPartitionName(1, "A"); }, {{186368 + 16, 'A'}}},
      {"group name",
       215,
       [](C& c) { c.SetPartitionGroupName(0, "A"); },
       {{186368 + 16 * 512, 'A'}}},
      {"password attribute",
       210,
       [](C& c) { c.SetPasswordAttribute(3, 0x5A); },
       {{182272 + 3, 0x5A}}},
      {"password name", 210, [](C& c) { c.SetPasswordName(1, "A"); }, {{196608 + 16, 'A'}}},
      {"password code",
       210,
       [](C& c) { c.SetPasswordHex(1, "0102030405060708"); },
       {{165888 + 7, 8},
        {165888 + 8, 7},
        {165888 + 9, 6},
        {165888 + 10, 5},
        {165888 + 11, 4},
        {165888 + 12, 3},
        {165888 + 13, 2},
        {180224 + 1, 1}}},
      {"transmission entry word",
       210,
       [](C& c) { c.SetBroadcastDeviceWord(2, 0x1234); },
       {{59648 + 4, 0x34}, {59648 + 5, 0x12}}},
      {"transmission partition bit",
       210,
       [](C& c) { c.SetBroadcastPartitionBit(2, 10, true); },
       {{49408 + 160 + 1, 0x04}}},
      {"transmission group bit",
       210,
       [](C& c) { c.SetBroadcastGroupBit(2, 3, true); },
       {{49408 + 160 + 64, 0x08}}},
      {"transmission first word",
       210,
       [](C& c) { c.SetBroadcastWord1(0x1234); },
       {{60034, 0x34}, {60035, 0x12}}},
      {"transmission second word",
       210,
       [](C& c) { c.SetBroadcastWord2(0x1234); },
       {{60032, 0x34}, {60033, 0x12}}},
      {"type table 1 up to 2.10",
       210,
       [](C& c) { c.SetTypeTableByte1(4, 0x5A); },
       {{49152 + 4, 0x5A}}},
      {"type table 1 gone after 2.10", 211, [](C& c) { c.SetTypeTableByte1(4, 0x5A); }, {}},
      // from 2.03
      {"byte A", 203, [](C& c) { c.SetDeviceByteA(5, 0x5A); }, {{60160 + 5, 0x5A}}},
      {"byte B", 203, [](C& c) { c.SetDeviceByteB(5, 0x5A); }, {{60288 + 5, 0x5A}}},
      {"byte A not before 2.03", 202, [](C& c) { c.SetDeviceByteA(5, 0x5A); }, {}},
      {"extra table", 203, [](C& c) { c.SetExtTableByte(7, 0x5A); }, {{60416 + 7, 0x5A}}},
      {"panel code with bit 8",
       203,
       [](C& c) { c.SetDevicePanelCode(5, 0x1A5); },
       {{65808, 0x20}, {65920 + 5, 0xA5}}},
      // from 2.05
      {"zone value, ten bits",
       205,
       [](C& c) { c.SetZoneValue10(3, 1023); },
       {{163328 + 3, 255}, {165376, 0xC0}}},
      {"zone value, bit 9 only", 205, [](C& c) { c.SetZoneValue10(4, 512); }, {{165377, 0x02}}},
      {"zone value not before 2.05", 204, [](C& c) { c.SetZoneValue10(3, 1023); }, {}},
      // outside every layout
      {"zone byte above 2.15", 216, [](C& c) { c.SetZoneByte(3, 0x5A); }, {}},
      {"group number below 2.00", 150, [](C& c) { c.SetPartitionGroupNumber(0, 5); }, {}},
  };
  for (const TLayoutCase& test : cases) {
    SCOPED_TRACE(std::string(test.what) + " at " + std::to_string(test.version));
    // A new panel for each case keeps the bytes of one case out of the next.
    auto conf = MakePanel(test.version);
    const auto before = Bytes(*conf);
    test.set(*conf);
    EXPECT_EQ(Diff(before, Bytes(*conf)), test.expected);
  }
}

TEST(PKUConfigurationTest, GettersReadBackAndGiveZeroOutsideTheLayout) {
  auto conf = MakePanel(210);
  // 511 and 127 are the last partition and the last group of this version, so an index limit set
  // one too low would fail here.
  conf->SetPartitionNumber(511, 0xBEEF);
  conf->SetPartitionGroupNumber(127, 0x1234);
  // 0x81 has bits 7 and 0. Setting bit 1 makes 0x83 and clearing bit 7 leaves 0x03, so the
  // single-bit setter must keep the other bits of the byte.
  conf->SetPartitionAccessRights(3, 7, 0x81);
  conf->SetPartitionAccessRight(3, 7, 1, true);
  conf->SetPartitionAccessRight(3, 7, 7, false);
  conf->SetGroupAccessLevel(5, 0, 9);
  EXPECT_EQ(conf->GetPartitionNumber(511), 0xBEEF);
  EXPECT_EQ(conf->FindPartition(0xBEEF), 511);
  EXPECT_EQ(conf->FindPartition(0x4242), -1);
  EXPECT_EQ(conf->GetPartitionGroupNumber(127), 0x1234);
  EXPECT_EQ(conf->FindPartitionGroup(0x1234), 127);
  EXPECT_EQ(conf->GetPartitionAccessRights(3, 7), 0x03);
  // A slot counts as free while its level is 0. Slot 0 of group 5 holds 9, so the search stops at
  // 1.
  EXPECT_EQ(conf->FindFreeGroupAccessSlot(5), 1);
  // With a level in each of the eight slots there is no free one, and the search answers -1
  // instead of raising.
  for (int s = 0; s < 8; ++s) conf->SetPartitionAccessLevel(2, s, 1);
  EXPECT_EQ(conf->FindFreePartitionAccessSlot(2), -1);
  EXPECT_EQ(conf->GetDeviceTypeVersion(3), 0);

  // The version of an entry is read at 65600 + n for every version from 2.00.
  auto later = MakePanel(300);
  // Written straight into the image, because the setter ignores this version; the getter still has
  // to find it.
  later->EEPROM()->SetByte(65600 + 3, 42);
  EXPECT_EQ(later->GetDeviceTypeVersion(3), 42);
  // ... and written only up to 2.15, as the type code beside it.
  later->SetDeviceTypeVersion(3, 7);
  later->SetDeviceTypeCode(3, 9);
  // Still 42: the setter dropped the 7 without raising. Outside their versions these setters do
  // nothing, so a caller gets no sign that the value was lost.
  EXPECT_EQ(later->EEPROM()->GetByte(65600 + 3), 42);
  EXPECT_EQ(later->EEPROM()->GetByte(65536 + 3), 0);
  auto last = MakePanel(215);
  // 2.15 is the last version that accepts the write, the near side of the limit tested above with
  // 300.
  last->SetDeviceTypeVersion(3, 7);
  EXPECT_EQ(last->EEPROM()->GetByte(65600 + 3), 7);
  EXPECT_EQ(later->GetPartitionNumber(0), 0);
  EXPECT_EQ(later->FindPartition(0), 0);  // zero is read for every partition
}

TEST(PKUConfigurationTest, ClearedImageOfVersion210) {
  auto conf = MakePanel(210);
  {
    // A reserved address keeps its byte, a reserved header byte does not.
    conf->EEPROM()->SetByte(120576 + 5, 0x11);
    conf->EEPROM()->ClearChanged();
    conf->EEPROM()->SetReserved(120576 + 5, true);
    // 65912 is the first header byte. Clear has to lift this reservation, or the header would keep
    // an old byte.
    conf->EEPROM()->SetReserved(65912, true);
  }
  conf->Clear();
  const auto* image = conf->EEPROM();
  const std::vector<uint8_t> header = {80, 71, 210, 1, 1, 0, 0, 0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(image->GetByte(65912 + k), header[k]) << k;
  EXPECT_FALSE(image->IsReserved(65912));
  EXPECT_EQ(image->GetByte(120576 + 5), 0x11);
  EXPECT_FALSE(image->IsChanged(120576 + 5));
  // Clear must mark each address that is not reserved as changed, even where the new value equals
  // the old one. Counting gives one failure line instead of one for each of up to 262144
  // addresses.
  int unchanged = 0;
  for (int32_t a = 0; a < image->Size(); ++a) {
    if (!image->IsReserved(a) && !image->IsChanged(a)) ++unchanged;
  }
  EXPECT_EQ(unchanged, 0);

  EXPECT_EQ(image->GetByte(49152 + 1), 255);   // type table 1
  EXPECT_EQ(image->GetWord(60034), 991);       // first transmission word
  EXPECT_EQ(image->GetWord(60032), 991);       // second
  EXPECT_EQ(image->GetByte(120576 + 4), 255);  // zone byte
  EXPECT_EQ(image->GetByte(180224), 255);      // a password's check byte
  // The last of the 5120 bytes of the extra table, so a fill that stops early is noticed.
  EXPECT_EQ(image->GetByte(60416 + 5119), 255);
  EXPECT_EQ(image->GetByte(60160), 255);       // byte A
  EXPECT_EQ(image->GetByte(163328 + 9), 255);  // zone value 1023: low byte
  // Four zones share a byte of high bits. Zone 9 uses bits 2 and 3 of byte 9 / 4 = 2, and since
  // its neighbours are 1023 as well the whole byte is 255.
  EXPECT_EQ(image->GetByte(165376 + 2), 255);  // and its two high bits
  EXPECT_EQ(image->GetWord(65664), 0);         // device-type entries
  auto& relay = conf->GetRelay(0);
  // The command is the one relay field that clears to 255; the other four clear to 0.
  EXPECT_EQ(relay.GetCommand(), 255);
  EXPECT_EQ(relay.GetOutputNumber(), 0);
  EXPECT_EQ(relay.GetDeviceAddress(), 0);
  EXPECT_EQ(relay.GetTimeOutConfig(), 0);
  EXPECT_EQ(relay.GetTimeOutControl(), 0);

  // A zone value of 2.05 and later is 1023.
  auto v205 = MakePanel(205);
  v205->Clear();
  // Zone 2047 is the last one: its low byte is at offset 2047 and its high bits are in byte 2047 /
  // 4 = 511.
  EXPECT_EQ(v205->EEPROM()->GetByte(163328 + 2047), 255);
  EXPECT_EQ(v205->EEPROM()->GetByte(165376 + 511), 255);

  // No image, or one of size 0: nothing happens.
  TPKUConfiguration none;
  // No CreateImage was called, so there is no image behind this object and Clear has to notice
  // that itself.
  EXPECT_NO_THROW(none.Clear());
  auto empty = std::make_unique<TPKUConfiguration>();
  empty->SetDeviceVersion(210);
  empty->CreateImage(-1);
  EXPECT_NO_THROW(empty->Clear());
  EXPECT_EQ(empty->EEPROM()->Size(), 0);
}

TEST(PKUConfigurationTest, CapacitiesPerVersion) {
  struct Row {
    uint16_t version;
    int zones, partitions, groups, passwords, relays;
  };
  // The rows sit on both sides of the limits, 199 and 200, 215 and 216. Above 2.15 zones,
  // partitions and groups keep their numbers while passwords and relays drop to 0. A relay count
  // of 0 does not close the cursor: the layout cases write through GetRelay at 1.50.
  const Row rows[] = {
      {110, 1024, 256, 0, 0, 0},        {120, 1024, 256, 0, 512, 0},
      {199, 1024, 256, 0, 512, 0},      {200, 2048, 512, 128, 1024, 256},
      {215, 2048, 512, 128, 2048, 256}, {216, 2048, 512, 128, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version);
    auto conf = MakePanel(row.version);
    EXPECT_EQ(conf->GetMaxZones(), row.zones);
    EXPECT_EQ(conf->GetMaxPartitions(), row.partitions);
    EXPECT_EQ(conf->GetMaxPartitionGroups(), row.groups);
    EXPECT_EQ(conf->GetMaxPasswords(), row.passwords);
    EXPECT_EQ(conf->GetMaxRelays(), row.relays);
  }
}

TEST(PKUConfigurationTest, ElementKindsAndPanelTypeCodes) {
  struct Row {
    int kind, type, version, code;
  };
  // Code 0 means that the panel has no code for this combination. The kind alone does not decide:
  // kind 43 gives 10 with type 5 and 0 with type 25. The version limit at 3.00 works both ways, as
  // kind 19 has a code only above it in these rows and kind 11 only below.
  const Row rows[] = {
      {43, 5, 150, 10}, {43, 25, 150, 0},  {15, 14, 210, 4},  {15, 14, 150, 0}, {15, 5, 210, 0},
      {19, 14, 250, 0}, {19, 14, 350, 11}, {11, 14, 299, 11}, {11, 14, 300, 0}, {79, 3, 0, 2},
      {86, 25, 150, 0}, {86, 3, 150, 11},  {99, 3, 150, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(TPKUConfiguration::MapElementKind(row.kind, row.type, row.version), row.code)
        << row.kind << " " << row.type << " " << row.version;
  }
  EXPECT_EQ(TPKUConfiguration::PanelTypeCodeOf(4), 210);
  EXPECT_EQ(TPKUConfiguration::PanelTypeCodeOf(34), 102);
  EXPECT_EQ(TPKUConfiguration::PanelTypeCodeOf(5), 0);
  auto conf = MakePanel(210);
  // The type index has to be stored first, because a panel code of 0 asks for the code that
  // belongs to the type of that address. Type 3 gives 150, while a code other than 0, such as 77,
  // is passed through.
  conf->SetDeviceTypeIndex(9, 3);
  EXPECT_EQ(conf->PanelTypeCode(9, 0), 150);
  EXPECT_EQ(conf->PanelTypeCode(9, 77), 77);
  conf->SetDevicePanelCode(9, 0);
  // The setter resolves 0 in the same way, so the image holds 150 and not 0.
  EXPECT_EQ(conf->EEPROM()->GetByte(65920 + 9), 150);
}

TEST(PKUConfigurationTest, PasswordsThroughTheKeyCode) {
  // One version from each of the three layouts of the password tables.
  for (uint16_t version : {120, 200, 210}) {
    SCOPED_TRACE(version);
    auto conf = MakePanel(version);
    // The 16 digits are eight bytes. The last seven go to the code table in reverse order and the
    // first goes to a separate table of check bytes, so password 3 starts at offset 21 of the
    // first and offset 3 of the second.
    conf->SetPasswordHex(3, "FFFFFFFFFFFFFFFF");
    // LoadPasswordCode brings the stored bytes into the key object shared by the passwords;
    // PasswordKey shows the password loaded last. Its code bytes are numbered from 1.
    conf->LoadPasswordCode(3);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(conf->PasswordKey().GetCodeByte(k), 255) << k;
    conf->SetPasswordPIN(4, "123456");
    EXPECT_EQ(conf->GetPasswordPIN(4), "123456");
    conf->SetPasswordName(4, "Иванов"_w);
    EXPECT_EQ(conf->GetPasswordName(4), "Иванов"_w);
    // The flag decides about the code: with false the PIN survives, with true it goes.
    conf->ClearPassword(4, false);
    EXPECT_EQ(conf->GetPasswordPIN(4), "123456");
    conf->ClearPassword(4, true);
    EXPECT_EQ(conf->GetPasswordName(4), "");
    conf->LoadPasswordCode(4);
    // An erased code consists of FF bytes, not zeros, the same value that Clear gives to a check
    // byte.
    EXPECT_EQ(conf->PasswordKey().GetCodeHexStr(), "FFFFFFFFFFFFFFFF");
  }
  // Both versions have a password capacity of 0, yet index 0 has to raise the version error and
  // not an index error.
  for (uint16_t version : {110, 216}) {
    auto conf = MakePanel(version);
    try {
      conf->SetPasswordPIN(0, "1");
      ADD_FAILURE() << "no exception at " << version;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Неподдерживаемая версия прибора"_w));
    }
    EXPECT_THROW(conf->GetPasswordPIN(0), Exception);
  }
  auto conf = MakePanel(210);
  const auto before = Bytes(*conf);
  // Exactly 16 hex digits are accepted. The last string puts a sign in place of a digit, which a
  // lenient number parser would let through.
  for (const char* bad :
       {"", "FFFF", "FFFFFFFFFFFFFFFG", "FFFFFFFFFFFFFFFFF", "-FFFFFFFFFFFFFFF"}) {
    EXPECT_THROW(conf->SetPasswordHex(0, bad), ERangeError) << bad;
  }
  // The text is checked in full before the first byte is stored, so a refused code leaves no
  // half-written password.
  EXPECT_EQ(Bytes(*conf), before);
}

TEST(PKUConfigurationTest, NamesInTheOemCodePage) {
  auto conf = MakePanel(210);
  conf->SetZoneName(0, "Зона 1"_w);
  // One byte for each character, with zeros up to the 16 bytes of the field.
  const std::vector<uint8_t> expected = {0x87, 0xAE, 0xAD, 0xA0, 0x20, 0x31, 0, 0,
                                         0,    0,    0,    0,    0,    0,    0, 0};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(conf->EEPROM()->GetByte(229376 + k), expected[k]) << k;
  EXPECT_EQ(conf->ReadImageText(229376), "Зона 1"_w);
  // A longer name is cut at 16 characters and overwrites the whole field.
  conf->WriteImageText(229376, "Шлейф сигнализации 12"_w);
  EXPECT_EQ(conf->ReadImageText(229376), "Шлейф сигнализац"_w);
  // The first byte of the next zone's name: the cut must come before it.
  EXPECT_EQ(conf->EEPROM()->GetByte(229376 + 16), 0);
  conf->WriteImageText(229376, "A");
  // The rest of the longer name has to be gone, which shows that a short text is padded and not
  // merely laid over the old one.
  EXPECT_EQ(conf->ReadImageText(229376), "A");
  // Bytes 0 and 255 inside a field are skipped.
  conf->EEPROM()->SetByte(229376 + 3, 0xFF);
  // The field now reads A, 0, 0, 255, B. A zero does not end the text, so B is still found.
  conf->EEPROM()->SetByte(229376 + 4, 'B');
  EXPECT_EQ(conf->ReadImageText(229376), "AB");
}

TEST(PKUConfigurationTest, DeviceTypesRelaysAndTransmissionList) {
  auto conf = MakePanel(210);
  conf->Clear();
  // Entries 32..63 only for the two flags.
  const auto clean = Bytes(*conf);
  // 31 and 64 lie just outside the range. Unlike most index errors in these tests, this one is
  // ignored without an exception.
  conf->SetDeviceTypeFlagA(31, true);
  conf->SetDeviceTypeFlagB(64, true);
  conf->SetDeviceTypeFlagA(-1, true);
  EXPECT_EQ(Bytes(*conf), clean);

  // The first free entry of a cleared table is 33, although the flags also take 32. The same pair
  // of codes finds its old entry again instead of using a new one.
  EXPECT_EQ(conf->AddUserDeviceType(4, 2, true), 33);
  EXPECT_EQ(conf->AddUserDeviceType(4, 2, false), 33);
  EXPECT_EQ(conf->AddUserDeviceType(5, 1, false), 34);
  // Entry 33 is bit 1 of byte 4. Flag A is still set after the second call with false, so finding
  // an existing entry does not take it away. Flag B is set for both new entries, whatever the
  // argument.
  EXPECT_TRUE(conf->EEPROM()->GetBit(65800 + 4, 1));  // flag A of 33
  EXPECT_TRUE(conf->EEPROM()->GetBit(65792 + 4, 1));  // flag B of 33
  EXPECT_TRUE(conf->EEPROM()->GetBit(65792 + 4, 2));  // flag B of 34
  // A type code other than 0 is enough to occupy an entry; with 33 and 34 in use this fills the
  // table up to 63.
  for (int n = 35; n <= 63; ++n) conf->SetDeviceTypeCode(n, 7);
  EXPECT_EQ(conf->FindFreeDeviceTypeSlot(), -1);
  const auto full = Bytes(*conf);
  // A full table gives -1, and the search comes before the writes, so the image stays as it was.
  EXPECT_EQ(conf->AddUserDeviceType(9, 9, true), -1);
  EXPECT_EQ(Bytes(*conf), full);

  // Entries above 64 of the device-type table.
  try {
    // Reading and writing past the table raise different texts: the getter's names the panel
    // version, the setter's does not.
    conf->GetDeviceTypeCode(65);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("Значение типа прибора превышает максимально возможное для данной "
                          "версии (210) Q715 ПКУ: 65"_w));
  }
  try {
    conf->SetDeviceTypeVersion(70, 1);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string("Значение типа прибора превышает максимально возможное для данной "
                          "версии Q715 ПКУ: 70"_w));
  }

  // Relays: one shared cursor; FindRelay stays within 0..255.
  {
    auto& first = conf->GetRelay(1);
    // This call moves the one cursor, so first now stands on relay 255 too. Finish with a relay
    // before asking for the next, or the writes land in the wrong record.
    auto& second = conf->GetRelay(255);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.Index(), 255);
    second.SetDeviceAddress(17);
    second.SetOutputNumber(3);
    EXPECT_EQ(conf->FindRelay(17, 3), 255);
    EXPECT_EQ(conf->FindRelay(18, 3), -1);
    // Cleared relays have address 0 and output 0, so a search for 0, 0 finds the first of them and
    // not a configured relay.
    EXPECT_EQ(conf->FindRelay(0, 0), 0);
  }
  // Assign between two cursors of two configurations, and from nothing.
  auto other = MakePanel(210);
  auto& source = other->GetRelay(4);
  source.SetCommand(9);
  source.SetOutputNumber(2);
  source.SetDeviceAddress(44);
  // 300 and 65535 need both bytes of their words, so a copy of the low byte alone would show.
  source.SetTimeOutConfig(300);
  source.SetTimeOutControl(65535);
  auto& target = conf->GetRelay(7);
  target.Assign(&source);
  EXPECT_EQ(target.GetCommand(), 9);
  EXPECT_EQ(target.GetDeviceAddress(), 44);
  EXPECT_EQ(target.GetTimeOutConfig(), 300);
  EXPECT_EQ(target.GetTimeOutControl(), 65535);
  // A null source zeroes the relay instead of raising as the base Assign does. The command becomes
  // 0 here, not the 255 that Clear gives.
  target.Assign(nullptr);
  EXPECT_EQ(target.GetCommand(), 0);
  EXPECT_EQ(target.GetTimeOutControl(), 0);
  // An object of another class still gets the conversion error.
  EXPECT_THROW(target.Assign(conf->EEPROM()), kes::platform::EConvertError);

  // The transmission list of the first layout.
  auto old = MakePanel(150);
  old->Clear();
  // The result counts from 0 while SetBroadcastDevice counts from 1, so devices 12 and 13 take
  // entries 1 and 2. Adding 12 again returns its old place.
  EXPECT_EQ(old->AddBroadcastDevice(12), 0);
  EXPECT_EQ(old->AddBroadcastDevice(13), 1);
  EXPECT_EQ(old->AddBroadcastDevice(12), 0);
  EXPECT_EQ(old->FindBroadcastDevice(13), 1);
  // Entries 3 to 32 get 23 to 52, values that differ from 12, 13 and the 99 tried below, so that
  // 99 is refused for lack of room.
  for (int i = 3; i <= 32; ++i) old->SetBroadcastDevice(i, static_cast<uint8_t>(20 + i));
  EXPECT_EQ(old->FindFreeBroadcastSlot(), -1);
  const auto listFull = Bytes(*old);
  EXPECT_EQ(old->AddBroadcastDevice(99), -1);
  EXPECT_EQ(Bytes(*old), listFull);
  // Just past both ends of 1..32; 0 is not a valid entry in spite of the results counted from 0.
  EXPECT_THROW(old->SetBroadcastDevice(33, 1), ERangeError);
  EXPECT_THROW(old->SetBroadcastDevice(0, 1), ERangeError);
  EXPECT_EQ(conf->AddBroadcastDevice(5), -1);  // no such list from 2.00
}

TEST(PKUConfigurationTest, IndexOutsideItsTableRaisesAndWritesNothing) {
  struct Case {
    const char* what;
    uint16_t version;
    std::function<void(TPKUConfiguration&)> call;
  };
  using C = TPKUConfiguration;
  // Each index is one past its table, or below it, and without a check many would hit a neighbour.
  // Partition name 512 at 2.10 would be 186368 + 8192, the name of group 0; password name 1024 at
  // 2.00 would be 166912 + 16384 = 183296, the name of partition 0. The limits depend on the
  // version: zone 1024 is valid at 2.10 but not at 1.50. Values are held to their bits too, so a
  // ten-bit zone value stops at 1023.
  const std::vector<Case> cases = {
      {"zone 2048", 210, [](C& c) { c.SetZoneByte(2048, 1); }},
      {"zone name 2048", 210, [](C& c) { c.SetZoneName(2048, "A"); }},
      {"zone 1024 below 2.00", 150, [](C& c) { c.SetZonePartition(1024, 1); }},
      {"zone -1", 210, [](C& c) { c.SetZoneValue10(-1, 1); }},
      {"partition 512", 210, [](C& c) { c.SetPartitionName(512, "A"); }},
      {"partition number 512", 210, [](C& c) { c.SetPartitionNumber(512, 1); }},
      {"group 128", 210, [](C& c) { c.SetPartitionGroupName(128, "A"); }},
      {"password 2048", 215, [](C& c) { c.SetPasswordHex(2048, "FFFFFFFFFFFFFFFF"); }},
      {"password PIN 2048", 215, [](C& c) { c.SetPasswordPIN(2048, "12"); }},
      {"password 1024 at 2.00", 200, [](C& c) { c.SetPasswordName(1024, "A"); }},
      {"slot 8", 210, [](C& c) { c.SetPartitionAccessLevel(0, 8, 1); }},
      {"group slot 8", 210, [](C& c) { c.SetGroupAccessRight(0, 8, 0, true); }},
      {"address 128", 210, [](C& c) { c.SetDeviceTypeIndex(128, 1); }},
      {"panel code address 128", 210, [](C& c) { c.SetDevicePanelCode(128, 1); }},
      {"type entry -1", 210, [](C& c) { c.SetDeviceTypeCode(-1, 1); }},
      {"access level 128", 210, [](C& c) { c.SetAccessLevelPartitionBit(128, 0, true); }},
      {"access level partition bit 512", 210,
       [](C& c) { c.SetAccessLevelPartitionBit(0, 512, true); }},
      {"access level group bit 128", 210, [](C& c) { c.SetAccessLevelGroupBit(0, 128, true); }},
      {"group partition bit 512", 210, [](C& c) { c.SetGroupPartitionBit(0, 512, true); }},
      {"relay 256", 210, [](C& c) { c.GetRelay(256); }},
      {"relay partition bit 256 below 2.00", 150,
       [](C& c) { c.SetRelayPartitionBit(0, 256, true); }},
      {"transmission entry 32", 210, [](C& c) { c.SetBroadcastDeviceWord(32, 1); }},
      {"transmission device bit 32", 120, [](C& c) { c.SetBroadcastPartitionBit(32, 0, true); }},
      {"transmission group bit 128", 210, [](C& c) { c.SetBroadcastGroupBit(0, 128, true); }},
      {"extra table 5120", 210, [](C& c) { c.SetExtTableByte(5120, 1); }},
      {"entry 32", 210, [](C& c) { c.SetEntrySlotByte2(32, 1, 1); }},
      {"slot 0 of an entry", 210, [](C& c) { c.SetEntrySlotByte3(0, 0, 1); }},
      {"slot 5 of an entry", 210, [](C& c) { c.SetEntrySlotName(0, 5, "A"); }},
      {"type table 3 entry 16 below 2.00", 150, [](C& c) { c.SetTypeTableByte3(16, 1); }},
      // Values that do not fit their byte or bits.
      {"zone loop 128 at 2.00", 200, [](C& c) { c.SetZoneLoopNumber(0, 128); }},
      {"zone partition 512", 210, [](C& c) { c.SetZonePartition(0, 512); }},
      {"zone partition 256 below 2.00", 150, [](C& c) { c.SetZonePartition(0, 256); }},
      {"zone value 1024", 210, [](C& c) { c.SetZoneValue10(0, 1024); }},
      {"zone type 128", 210, [](C& c) { c.SetZoneType(0, 128); }},
      {"panel code 512", 210, [](C& c) { c.SetDevicePanelCode(0, 512); }},
      {"rights bit 8", 210, [](C& c) { c.SetPartitionAccessRight(0, 0, 8, true); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.what) + " at " + std::to_string(test.version));
    auto conf = MakePanel(test.version);
    const auto before = Bytes(*conf);
    EXPECT_THROW(test.call(*conf), ERangeError);
    EXPECT_EQ(Bytes(*conf), before);
    // Comparing bytes cannot show a write of an equal value. The address of the last change can:
    // it is still -1, so the check came before any write.
    EXPECT_EQ(conf->LastChangedAddress(), -1);
  }
  // The error names the table and the index.
  auto conf = MakePanel(210);
  try {
    conf->SetPartitionName(512, "A");
    ADD_FAILURE();
  } catch (const ERangeError& e) {
    // Only the part with the table and the index is compared, which leaves the rest of the message
    // free to change.
    EXPECT_NE(std::string(e.what()).find("partition name index 512"), std::string::npos)
        << e.what();
  }
}

}  // namespace
