// Device objects: addresses and the central panel, the address tree,
// sub-devices and partitions, the component build from the type table and
// from the configured zones, the ports, and the script members.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/base/ModelLog.h"
#include "model/base/OwnerViews.h"
#include "model/base/PortRsObj.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "model/params/StateNames.h"
#include "platform/Text.h"
#include "script/TypeElement.h"
#include "tests/devconf/TestSupport.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

// Packs one byte per part, the port highest and the element lowest: Addr(1, 3, 5) is 0x01030500.
// Each part is widened before its shift, since a port of 128 or more shifted by 24 would not fit a
// 32-bit int.
constexpr uint64_t Addr(uint8_t port, uint8_t panel, uint8_t device, uint8_t element = 0) {
  return uint64_t{port} << 24 | uint64_t{panel} << 16 | uint64_t{device} << 8 | element;
}

// A partition that records the devices it is told of.
class DevicePartition : public testing::FakePartition {
 public:
  // Appends on each call without looking for duplicates, so a test can count how often it was
  // told.
  void AddDevice(TCoreKesObj* device) override { Added.push_back(device); }
  void RemoveDevice(TCoreKesObj* device) override { Removed.push_back(device); }
  std::vector<TCoreKesObj*> Added, Removed;
};

class DevicesTest : public ::testing::Test {
 protected:
  DevicesTest() {
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    TClassTypeDevicesFRomDefault::LoadDeviceTypes();
    SetModelLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  ~DevicesTest() override {
    // The sink writes into this fixture's log, so it is removed while the log still exists.
    SetModelLogSink({});
    TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
  }
  // A device of the type at the address, with an ID.
  static std::unique_ptr<TRSDevice> Device(int32_t type, uint64_t address, int32_t id = 0) {
    auto device = std::make_unique<TRSDevice>();
    device->SetID(id);
    device->SetAddressTree(address);
    device->SetDeviceType(type);
    return device;
  }
  // The element bytes of the components in zone order, with their kind.
  static std::vector<std::pair<int32_t, int>> ZoneElements(const TRSDevice& device) {
    std::vector<std::pair<int32_t, int>> elements;
    // Slots may be free, so a null zone is skipped and the list can be shorter than Count().
    for (int i = 0; i < device.Zones()->Count(); ++i)
      if (TRSZone* zone = device.Zones()->Zone(i))
        elements.emplace_back(zone->Component()->ObjectType(),
                              AddressElement(zone->Component()->RSAddress));
    return elements;
  }
  static std::string Member(TCoreKesObj& object, std::string_view name) {
    script::TCoreProcArgList args;
    script::TCoreProcRetValueList results;
    object.ExecuteScriptCommand(nullptr, name, args, results, {});
    return results.Count() ? results[0].Text : "<none>";
  }
  // Gives the tests a home directory of their own. It is built before the constructor body loads
  // the type table, so no device-type file from elsewhere is merged into the built-in rows.
  devconftest::TempHome home;
  testing::ModelFixture model;
  std::vector<std::string> log;
};

TEST_F(DevicesTest, AddressesAndTheCentralPanel) {
  TRSDevice device;
  EXPECT_EQ(device.State, 250);
  EXPECT_EQ(device.GetParentDevice(), &device);
  EXPECT_EQ(device.SessionMode, -1);
  EXPECT_EQ(device.DevType, -1);

  device.SetAddressTree(Addr(1, 0, 5));
  EXPECT_EQ(device.Addresses.Count(), 1);
  EXPECT_TRUE(device.HasAddress(Addr(1, 0, 5)));
  EXPECT_EQ(device.OwnAddress, 5);
  EXPECT_EQ(device.CentralPanel(), nullptr);

  device.SetAddressTree(Addr(1, 3, 5));
  // The own address is the device byte while the panel byte is 0, and the panel byte otherwise: 5
  // for 1.0.5, but 3 for 1.3.5.
  EXPECT_EQ(device.OwnAddress, 3);
  ASSERT_NE(device.CentralPanel(), nullptr);
  EXPECT_EQ(device.CentralPanel()->RSAddress, Addr(1, 3, 0));
  EXPECT_EQ(device.CentralPanel()->ObjectType(), 27);

  // A panel address without a device byte keeps the panel object; a direct
  // address frees it.
  TPKURSDevice* panel = device.CentralPanel();
  device.SetAddressTree(Addr(1, 3, 0));
  EXPECT_EQ(device.CentralPanel(), panel);
  device.SetAddressTree(Addr(1, 0, 5));
  EXPECT_EQ(device.CentralPanel(), nullptr);

  // The central console is found as a panel and as a device.
  auto console = Device(0, Addr(1, 0, 7));
  // Device() sets the address before the type, when the device is not yet known to be a console.
  // Setting it again lets the second form, 1.7.0, be added.
  console->SetAddressTree(Addr(1, 0, 7));
  EXPECT_TRUE(console->HasAddress(Addr(1, 7, 0)));
  EXPECT_TRUE(console->HasAddress(Addr(1, 0, 7)));
}

TEST_F(DevicesTest, TheAddressTreeMovesSubDevicesAndComponents) {
  // The three share port 1 and panel 2, because a sub-device on another panel is refused. The
  // chain has three levels to show that the move goes further than the direct children.
  auto top = Device(4, Addr(1, 2, 1));
  auto middle = Device(4, Addr(1, 2, 6));
  auto bottom = Device(16, Addr(1, 2, 9));
  top->AddSubDevice(middle.get());
  middle->AddSubDevice(bottom.get());
  ASSERT_EQ(top->SubDeviceCount(), 1);

  // Only the panel byte changes. The sub-devices follow to panel 5 but keep their own device
  // bytes, so 1.2.6 becomes 1.5.6 and 1.2.9 becomes 1.5.9.
  top->SetAddressTree(Addr(1, 5, 1));
  EXPECT_EQ(middle->DeviceAddress, Addr(1, 5, 6));
  EXPECT_EQ(bottom->DeviceAddress, Addr(1, 5, 9));
  EXPECT_EQ(bottom->RSAddress, Addr(1, 5, 9));
  // Every component: the new address plus its element byte.
  EXPECT_EQ(top->GetLoop(3)->RSAddress, Addr(1, 5, 1, 4));
  EXPECT_EQ(bottom->GetOutput(1)->RSAddress, Addr(1, 5, 9, 2));
  EXPECT_EQ(bottom->GetReader(1)->RSAddress, Addr(1, 5, 9, 2));
}

TEST_F(DevicesTest, SubDevicesThatWouldMakeALoopAreRefused) {
  auto a = Device(4, Addr(1, 2, 1));
  auto b = Device(4, Addr(1, 2, 2));
  auto c = Device(4, Addr(1, 2, 3));
  auto other = Device(4, Addr(1, 3, 4));
  // A device cannot hold itself, and the next one is on panel 3 while this one is on panel 2. Both
  // adds leave the list empty.
  a->AddSubDevice(a.get());
  a->AddSubDevice(other.get());
  EXPECT_EQ(a->SubDeviceCount(), 0);

  a->AddSubDevice(b.get());
  a->AddSubDevice(b.get());
  EXPECT_EQ(a->SubDeviceCount(), 1);
  b->AddSubDevice(c.get());
  // SetAddressTree walks down the sub-devices, so a ring would keep it going without end. The
  // check has to look through the whole tree: c holds nothing itself, yet a reaches it through b.
  b->AddSubDevice(a.get());  // directly back
  c->AddSubDevice(a.get());  // through b
  EXPECT_EQ(b->SubDeviceCount(), 1);
  EXPECT_EQ(c->SubDeviceCount(), 0);
  // Five adds are turned down in this test, counting the repeated one, and two of them write a
  // line.
  EXPECT_EQ(log.size(), 2u);
  EXPECT_TRUE(a->HasInSubDeviceTree(c.get()));
  EXPECT_FALSE(c->HasInSubDeviceTree(a.get()));
  a->SetAddressTree(Addr(1, 7, 1));
  EXPECT_EQ(c->DeviceAddress, Addr(1, 7, 3));
  EXPECT_EQ(a->IndexOfSubDeviceByte(2), 0);
  // The search covers direct sub-devices. The device with byte 3 is one level further down, so it
  // is not found.
  EXPECT_EQ(a->IndexOfSubDeviceByte(3), -1);
}

TEST_F(DevicesTest, DestroyedSubDevicesAndPartitionsLeaveTheLists) {
  auto device = Device(4, Addr(1, 2, 1));
  auto sub = Device(4, Addr(1, 2, 2));
  auto kept = Device(4, Addr(1, 2, 3));
  device->AddSubDevice(sub.get());
  device->AddSubDevice(kept.get());
  // The parent does not own its sub-devices. A destroyed one leaves the list, the next moves up to
  // index 0, and an index past the end gives null.
  sub.reset();
  ASSERT_EQ(device->SubDeviceCount(), 1);
  EXPECT_EQ(device->GetSubDevice(0), kept.get());
  EXPECT_EQ(device->GetSubDevice(1), nullptr);

  auto partition = std::make_unique<DevicePartition>();
  partition->Number = 0x10007;
  DevicePartition other;
  device->AddPartition(partition.get());
  device->AddPartition(&other);
  device->AddPartition(partition.get());
  EXPECT_EQ(device->PartitionCount(), 2);
  EXPECT_EQ(partition->Added.size(), 2u);  // told each time
  // The partition's number is 0x10007, so the search compares the low part alone, which is 7.
  EXPECT_EQ(device->IndexOfPartitionNumber(7), 0);
  partition.reset();
  ASSERT_EQ(device->PartitionCount(), 1);
  EXPECT_EQ(device->GetPartition(0), &other);

  device->RemovePartition(&other);
  EXPECT_EQ(device->PartitionCount(), 0);
  ASSERT_EQ(other.Removed.size(), 1u);
  device->RemovePartition(&other);  // not listed: nothing
  EXPECT_EQ(other.Removed.size(), 1u);

  // A device that dies first tells its partitions and sub-devices.
  DevicePartition last;
  device->AddPartition(&last);
  // Kept as a key for the observer lookups after the device is gone, and not to be dereferenced.
  const TRSDevice* gone = device.get();
  device.reset();
  EXPECT_EQ(last.Removed.size(), 1u);
  EXPECT_LT(kept->IndexOfObserver(gone), 0);
  EXPECT_LT(last.IndexOfObserver(gone), 0);
}

TEST_F(DevicesTest, ComponentsFromTheTypeRow) {
  auto device = Device(4, Addr(1, 0, 5));
  EXPECT_EQ(Member(*device, "ТИП"_w), "Q715-4"_w);
  // The first value is the kind: 3 for loops, 8 for readers, 9 for outputs. The zones stand in
  // that order, 4 + 1 + 2 = 7, and element numbers start again at 1 for each kind.
  const std::vector<std::pair<int32_t, int>> expected = {{3, 1}, {3, 2}, {3, 3}, {3, 4},
                                                         {8, 1}, {9, 1}, {9, 2}};
  EXPECT_EQ(ZoneElements(*device), expected);
  ASSERT_EQ(device->Loops().size(), 4u);
  EXPECT_EQ(device->GetLoop(2)->RSAddress, Addr(1, 0, 5, 3));
  EXPECT_EQ(device->GetLoop(2)->GetParentDevice(), device.get());
  EXPECT_EQ(device->GetLoop(2)->ElementType, 255);
  EXPECT_EQ(device->GetLoop(2)->EventDelay, 20);
  EXPECT_EQ(device->GetOutput(1)->LastCommand, -1);
  EXPECT_EQ(device->GetLoop(4), nullptr);
  // The index is a byte: 300 is 44, 260 is 4.
  EXPECT_EQ(device->GetLoop(300), device->GetLoop(44));
  EXPECT_EQ(device->GetLoop(257), device->GetLoop(1));
  EXPECT_EQ(device->IndexOfLoopNumber(3), 2);
  EXPECT_EQ(device->IndexOfReaderNumber(1), 0);
  EXPECT_EQ(device->GetZoneComponent(9, Addr(1, 0, 5, 2)), device->GetOutput(1));
  EXPECT_EQ(device->GetZoneComponent(3, Addr(1, 0, 5, 9)), nullptr);

  // The same type again rebuilds nothing; a new version does.
  TRSZone* first = device->Zones()->Zone(0);
  device->SetDeviceType(4);
  EXPECT_EQ(device->Zones()->Zone(0), first);
  EXPECT_EQ(device->Zones()->Count(), 7);
  // A new version marks the type as changed, and that mark makes the next SetDeviceType do its
  // work although the type is the same. It then clears the mark and empties the actions, which are
  // given three entries below to make this visible.
  device->SetVersion(101);
  EXPECT_TRUE(device->TypeChanged);
  device->Actions().resize(3);
  device->SetDeviceType(4);
  EXPECT_FALSE(device->TypeChanged);
  EXPECT_TRUE(device->Actions().empty());
  // The row's counts are met already: no zone added.
  EXPECT_EQ(device->Zones()->Count(), 7);
  EXPECT_EQ(Member(*device, "ВЕРСИЯ"_w), "1.01");

  auto unknown = Device(4, Addr(1, 0, 6));
  // Written straight to the field, past SetDeviceType, so the device has a type that no table row
  // describes.
  unknown->DevType = 999;
  EXPECT_EQ(Member(*unknown, "ТИП"_w), "НЕИЗВЕСНЫЙ ТИП"_w);
}

// A row of the type table for the configuration-kind cases.
void AddRow(int32_t type, int32_t loops, int32_t outputs, const char* kind) {
  TDevType row;
  row.Name = "T" + std::to_string(type);
  row.DevType = type;
  row.CountShl = loops;
  row.CountOutKey = outputs;
  row.Configuration = kind;
  TClassTypeDevicesFRomDefault::AddDeviceType(row);
}

// A device with `loops` configured loop zones, then typed.
std::unique_ptr<TRSDevice> Configured(int32_t type, int32_t loops, int32_t id) {
  auto device = std::make_unique<TRSDevice>();
  device->SetID(id);
  device->SetAddressTree(Addr(2, 0, 3));
  for (int32_t n = 1; n <= loops; ++n) device->AddZone(3, n, Addr(2, 0, 3, n));
  device->SetDeviceType(type);
  return device;
}

TEST_F(DevicesTest, ConfigurationKindsOfTheTypeRow) {
  AddRow(40, 0, 2, "CONSTANT");
  AddRow(41, 6, 0, "FREEONCONFIGURATION");
  AddRow(42, 6, 1, "CLONEKDL");
  struct Case {
    int32_t Type, Configured, ID;
    std::size_t Loops;
    int Zones;
  };
  // Zones are loops plus outputs. Type 40 keeps its 3 loop zones and gains 2 outputs, 5 in all.
  // Type 41 with 2 loops gets 4 more to reach 6. Type 42 with an ID stays at its 2 zones and does
  // not even get the row's output; without an ID it takes 6 loops and 1 output, 7 in all.
  const Case cases[] = {
      {40, 3, 0, 0, 5},     // the loop zones stay, the array is empty
      {41, 10, 0, 10, 10},  // the larger count, nothing added
      {41, 2, 0, 6, 6},     // the row's count fills up
      {42, 2, 5, 2, 2},     // a configured device follows its zones
      {42, 2, 0, 6, 7},     // an unconfigured one takes the row
  };
  for (const Case& c : cases) {
    auto device = Configured(c.Type, c.Configured, c.ID);
    EXPECT_EQ(device->Loops().size(), c.Loops) << c.Type << "/" << c.Configured;
    EXPECT_EQ(device->Zones()->Count(), c.Zones) << c.Type << "/" << c.Configured;
  }
}

TEST_F(DevicesTest, AHugeCountFromATypeRowIsCapped) {
  AddRow(43, 100000, 0, "CONSTANT");
  log.clear();
  auto device = Configured(43, 0, 0);
  // The element is one byte of the address, so numbers run from 1 to 255 and more loops could not
  // be addressed. The log line names the count that was asked for.
  EXPECT_EQ(device->Loops().size(), 255u);
  EXPECT_EQ(device->GetLoop(254)->RSAddress, Addr(2, 0, 3, 255));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("100000"), std::string::npos);
}

TEST_F(DevicesTest, ConfiguredZones) {
  auto device = std::make_unique<TRSDevice>();
  device->SetAddressTree(Addr(1, 0, 4));
  // Number 0 means that the number is taken from the element byte of the address, here 7. That is
  // why the next call finds 7 in use, although its address differs.
  EXPECT_TRUE(device->AddZone(3, 0, Addr(1, 0, 4, 7)));
  EXPECT_FALSE(device->AddZone(3, 7, Addr(1, 0, 4, 9)));  // number taken
  EXPECT_FALSE(device->AddZone(5, 1, Addr(1, 0, 4, 1)));  // unknown kind
  EXPECT_TRUE(device->AddZone(9, 7, Addr(1, 0, 4, 7)));   // same number, other kind
  ASSERT_EQ(device->Loops().size(), 1u);
  EXPECT_EQ(device->GetLoop(0)->ElementNumber, 7);
  EXPECT_EQ(device->LoopCount, 1);
  EXPECT_EQ(device->OutputCount, 1);

  // A free slot: a loop takes it, a reader goes to the end.
  TRSCollectZone& zones = *device->Zones();
  // Grow returns the index of the first new slot. Two zones exist, so the free slot is 2.
  const int free = zones.Grow(1);
  ASSERT_EQ(free, 2);
  EXPECT_TRUE(device->AddZone(8, 1, Addr(1, 0, 4, 1)));
  EXPECT_EQ(zones.Zone(free), nullptr);
  EXPECT_EQ(zones.Zone(3)->Kind(), 8);
  EXPECT_TRUE(device->AddZone(3, 2, Addr(1, 0, 4, 2)));
  ASSERT_NE(zones.Zone(free), nullptr);
  EXPECT_EQ(zones.Zone(free)->Kind(), 3);
  // The arguments are the element number and then the kind.
  EXPECT_EQ(zones.IndexOfZone(2, 3), free);
  EXPECT_EQ(device->GetMaxLoopCode(), 7);

  // A zone turned into an output: the new component keeps the identity.
  TRSZone* zone = zones.Zone(0);
  zone->Component()->SetID(77);
  // The zone object stays and its component is replaced by one of the new class. ID, address and
  // parent device must be carried over, and one loop becomes one output in the counts: 2 and 1
  // turn into 1 and 2.
  zone->SetKind(9);
  EXPECT_EQ(zone->Component()->ObjectType(), 9);
  EXPECT_EQ(zone->Component()->ID(), 77);
  EXPECT_EQ(zone->Component()->RSAddress, Addr(1, 0, 4, 7));
  // Two outputs now have the number 7, at indexes 0 and 1, and the search returns the first.
  EXPECT_EQ(zones.IndexOfZone(7, 9), 0);
  EXPECT_EQ(zone->Component()->GetParentDevice(), device.get());
  EXPECT_EQ(device->LoopCount, 1);
  EXPECT_EQ(device->OutputCount, 2);
  TRSComponentDevice* output = zone->Component();
  zone->SetKind(5);  // no component class: the output stays
  EXPECT_EQ(zone->Component(), output);

  // Empties the zone list, so zone and output must not be used after this call.
  device->RecountComponents();
  EXPECT_EQ(zones.Count(), 0);
  EXPECT_TRUE(device->Loops().empty());
}

TEST_F(DevicesTest, MaxLoopCodeOfTheLoops) {
  struct Case {
    int32_t Highest, Code;
  };
  // Up to 19 the code is the loop number itself. At 20 it falls to 13, and 25 gives 13 as well, so
  // the code neither grows steadily with the number nor identifies a loop.
  for (const Case& c :
       {Case{19, 19}, Case{20, 13}, Case{30, 15}, Case{25, 13}, Case{35, 17}, Case{127, 35}}) {
    auto device = std::make_unique<TRSDevice>();
    device->SetAddressTree(Addr(1, 0, 4));
    device->AddZone(3, 1, Addr(1, 0, 4, 1));
    // The address element is 2 in all cases, so the code must come from the loop's number and not
    // from its address.
    device->AddZone(3, c.Highest, Addr(1, 0, 4, 2));
    EXPECT_EQ(device->GetMaxLoopCode(), c.Code) << c.Highest;
  }
}

TEST_F(DevicesTest, Ports) {
  // A port number fills one byte of the address, so 256 is the first value refused.
  EXPECT_THROW(TPortRsObj(256), platform::ERangeError);
  auto port = std::make_unique<TPortRsObj>(7);
  EXPECT_EQ(port->Name, "COM7");
  EXPECT_EQ(Member(*port, "АДРЕС"_w), "7.0.0.0");

  auto direct = Device(4, Addr(7, 0, 12));
  auto behind = Device(4, Addr(7, 3, 12));
  auto panel = Device(0, Addr(7, 3, 0));
  auto elsewhere = Device(4, Addr(8, 0, 12));
  // A port lists devices with a direct address and panels, once each. Of these, the direct device
  // counts once although it is added twice, the one behind panel 3 is left out, the panel is
  // taken, and the one on port 8 does not belong here.
  for (int i = 0; i < 2; ++i) port->AddDevice(direct.get());
  port->AddDevice(behind.get());
  port->AddDevice(panel.get());
  port->AddDevice(elsewhere.get());
  ASSERT_EQ(port->DeviceCount(), 2);
  EXPECT_EQ(port->GetDevice(0), direct.get());
  // The index is cut to a byte here too: 257 is 1, the second device.
  EXPECT_EQ(port->GetDevice(257), panel.get());
  EXPECT_EQ(port->IndexOfDevice(nullptr), -1);
  port->RemoveDevice(elsewhere.get());  // not listed
  EXPECT_EQ(port->DeviceCount(), 2);

  direct.reset();
  ASSERT_EQ(port->DeviceCount(), 1);
  EXPECT_EQ(port->GetDevice(0), panel.get());

  // A device holds a plain pointer to its port. The port must clear it when it is destroyed, or
  // the device would be left with a dangling one.
  panel->SetPort(port.get());
  const TPortRsObj* gone = port.get();
  port.reset();
  EXPECT_EQ(panel->Port, nullptr);
  EXPECT_LT(panel->IndexOfObserver(gone), 0);
}

TEST_F(DevicesTest, VersionTextAndOwnerCollections) {
  auto device = Device(4, Addr(1, 0, 5));
  // The last two digits follow the point and are padded with a zero, so 5 is 0.05 and 2345 is
  // 23.45.
  for (const auto& [version, text] :
       {std::pair{0, "0.00"}, {5, "0.05"}, {110, "1.10"}, {2345, "23.45"}}) {
    device->SetVersion(version);
    EXPECT_EQ(device->GetVersionText(), text);
  }
  TObjectCollection keys, employees;
  device->SetOwnerCollection(6, &keys);
  device->SetOwnerCollection(20, &employees);
  // Clearing a kind that was not set leaves the others alone. 6 stands for the keys and 20 for the
  // employees.
  device->ClearOwnerCollection(3);
  EXPECT_EQ(device->Keys(), &keys);
  device->ClearOwnerCollection(6);
  EXPECT_EQ(device->Keys(), nullptr);
  EXPECT_EQ(device->Employees(), &employees);
  // Clearing must also end the observer link, since the collections here are destroyed before the
  // device.
  EXPECT_LT(keys.IndexOfObserver(device.get()), 0);
  device->ClearOwnerCollection(20);
  EXPECT_EQ(device->Employees(), nullptr);
}

TEST_F(DevicesTest, ComponentMembersAndBindings) {
  auto device = Device(4, Addr(1, 0, 5));
  TRSShl* loop = device->GetLoop(0);
  script::TCoreProcArgList args;
  script::TCoreProcRetValueList results;
  // The name is in lower case here and in upper case elsewhere: members are found without regard
  // to case, Cyrillic letters included.
  loop->ExecuteScriptCommand(nullptr, "прибор"_w, args, results, {});
  ASSERT_EQ(results.Count(), 1);
  EXPECT_EQ(results[0].Object, device.get());
  // "ШЛЕЙФЫ": the device's loop view.
  results.Clear();
  device->ExecuteScriptCommand(nullptr, "ШЛЕЙФЫ"_w, args, results, {});
  ASSERT_EQ(results.Count(), 1);
  ASSERT_NE(results[0].Object, nullptr);
  EXPECT_EQ(results[0].Object, device->Views().Find(otLoop));

  // "ТИП" of a component: its element type's name.
  auto types = std::make_unique<script::TTypeElementCollection>();
  script::TTypeElement* fire = types->FindOrAdd(1);
  fire->SetElementType(3);
  fire->SetName("Пожарный"_w);
  // The first value, 7, is what the loop's element type is matched with. The element's own ID is 1
  // and plays no part in it.
  fire->SetDeviceInfo({7, 0, 0, 0, 0});
  PublishElementTypes(types.get());
  loop->SetElementType(7);
  EXPECT_EQ(Member(*loop, "тип"_w), "Пожарный"_w);
  EXPECT_EQ(Member(*device->GetLoop(1), "ТИП"_w), "");  // type 255: none
  types.reset();

  script::TEvRunningScript subscription;
  subscription.Key = 1;
  device->AddSubscription(subscription);
  loop->AddSubscription(subscription);
  device->SetRequestKey(5, 0);
  // One call on the device clears its own subscriptions, those of its loops and the key of the
  // pending request.
  device->ClearEventBindings();
  EXPECT_TRUE(device->Subscriptions().empty());
  EXPECT_TRUE(loop->Subscriptions().empty());
  EXPECT_EQ(device->Request().Tag, 0u);
}

TEST_F(DevicesTest, HandlersAtDestructionAndPartitionGroups) {
  auto device = Device(4, Addr(1, 0, 5));
  std::vector<std::string> calls;
  device->OnDeviceDestroy = [&](TRSDevice* d) {
    calls.push_back("device");
    EXPECT_EQ(d->Loops().size(), 4u);  // told before anything is taken apart
  };
  device->GetLoop(1)->OnDestroy = [&](TRSShl* loop) {
    calls.push_back("loop " + std::to_string(loop->ElementNumber));
  };
  DevicePartition first, second;
  TObjectCollection groups;
  // Grow(2) on an empty collection returns 0, so the first partition is at index 0 and the second
  // at 1.
  groups.SetItem(groups.Grow(2), &first);
  groups.SetItem(1, &second);
  // Handing over the collection enters the device in each partition it contains, without separate
  // AddPartition calls.
  device->SetPartitionGroups(&groups);
  EXPECT_EQ(first.Added.size(), 1u);
  EXPECT_EQ(second.Added.size(), 1u);
  // Destroyed by hand because of the declaration order. At the end of the test the device would go
  // last, after the list its handlers write to and the partitions it has to tell.
  device.reset();
  // The device's handler comes before that of the loop. The loop at index 1 has element number 2,
  // and the others have no handler.
  EXPECT_EQ(calls, (std::vector<std::string>{"device", "loop 2"}));
}

TEST_F(DevicesTest, ZoneLookups) {
  auto device = Device(4, Addr(1, 0, 5));
  TRSCollectZone& zones = *device->Zones();
  // Number is a field of its own, apart from the element number and the ID, so each lookup is
  // given a value that the other two do not have.
  device->GetOutput(1)->Number = 42;
  device->GetOutput(1)->SetID(9);
  EXPECT_EQ(zones.FindByNumber(42)->Component(), device->GetOutput(1));
  EXPECT_EQ(zones.FindByNumber(43), nullptr);
  // Looks at the element byte of the addresses. Byte 4 is the fourth loop, at index 3.
  EXPECT_EQ(zones.IndexOfAddressByte(4), 3);

  TCollectZones view(zones.Items());
  EXPECT_EQ(view.FindObjectByID(9), device->GetOutput(1));
  // Four loops, one reader and the first output come before the second output, so its index is 6.
  EXPECT_EQ(view.IndexOfObjectID(9), 6);
  EXPECT_EQ(view.FindObjectByID(10), nullptr);

  // Unknown states in no partition: false; one in a partition: true.
  EXPECT_FALSE(zones.AnyZoneInPartition());
  DevicePartition partition;
  device->GetLoop(0)->Partitions.AddObject(&partition);
  EXPECT_TRUE(zones.AnyZoneInPartition());
  // A component counts while its state is unknown and it is in a partition. Once the state is
  // known it no longer does, although it is still in the partition.
  device->GetLoop(0)->StateKnown = true;
  EXPECT_FALSE(zones.AnyZoneInPartition());
  // The partition was declared after the device and is destroyed first, so the loop lets go of it
  // before that.
  device->GetLoop(0)->Partitions.Clear();
  device->RecountComponents();
  EXPECT_TRUE(zones.AnyZoneInPartition());  // no component at all
}

}  // namespace
}  // namespace kes::model
