// The device event road of the main window: the manager's events into the
// device objects, the registration of devices the configuration does not
// name, the callbacks' records, monitor lines, "OnEvent" notifications and
// gateway events, the asynchronous answers and the detection codes.
//
// A real window (its manager's six ports, its shell link) in the test's
// main thread; the handlers are called as the manager calls them, and the
// line tests run the real manager over pseudo-terminals with the device and
// console simulators.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "CoreComp/ConsoleRecords.h"
#include "CoreComp/PortOptions.h"
#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "core/events/RpcEventStruct.h"
#include "core/window/KesCore.h"
#include "model/base/AccessData.h"
#include "model/base/ElementItems.h"
#include "model/devices/AbonentDevice.h"
#include "model/devices/RSDevice.h"
#include "model/devices/RunningString.h"
#include "model/params/DescTables.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "script/TypeElement.h"
#include "tests/FuzzRounds.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/EventRoadFixture.h"
#include "tests/core/RecordingClientServices.h"
#include "tests/core/ShellCoreFixture.h"

using namespace kes::core;
using namespace kes::core::testing;
using kes::lines::TFrame;
using kes::model::TRSDevice;
using kes::platform::AnsiToUtf8;

namespace {

// --- Manager handlers -------------------------------------------------------------------

TEST_F(EventRoad, AMessageFromAnUnknownAddressRegistersADeviceThatProcessesIt) {
  const kes::platform::TDateTime t = 46000.25;
  // Byte 0 of the frame is the device address, byte 2 the message kind, byte 3 the event code and
  // byte 4 the element, 0 for the device itself. Sender 1 is a device directly on the line, so no
  // console record comes with it.
  Form().mRSSMNewEvent(nullptr, 3, t, TFrame{5, 4, 4, 40, 0}, 1, nullptr);
  TRSDevice* d = Device(Address(3, 0, 5));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(typeid(*d), typeid(TRSDevice));
  // The ID and the type stay -1 because neither the configuration nor the line has named them yet.
  // The message alone supplies the port and the address.
  EXPECT_EQ(d->ID(), -1);
  EXPECT_EQ(d->DevType, -1);
  EXPECT_EQ(d->DeviceAddress, Address(3, 0, 5));
  EXPECT_EQ(d->Version, 0);
  EXPECT_EQ(d->Index(), 0);
  EXPECT_EQ(d->Name, "");
  EXPECT_EQ(d->ConfigKey, kNoConfigurationKey);
  EXPECT_EQ(d->PortManager, Form().RSLines());

  // Word offsets follow the record layout: address at 0, ID at 16, type at 32, and the event code
  // as the first word of the body at 36.
  const auto events = RecordsOfType(kRecNewEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(Word(events[0], 16), -1);
  EXPECT_EQ(Word64(events[0], 0), Address(3, 0, 5));
  EXPECT_EQ(Word(events[0], 36), 40);
  ASSERT_EQ(Form().Queued.size(), 1u);
  EXPECT_EQ(Form().Queued[0].Kind, 4);
  EXPECT_EQ(Form().Queued[0].EventCode, 40);
  EXPECT_EQ(Form().Queued[0].ID, -1);
  const auto lines = RSLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("3.0.5.0 Событие №:40"), std::string::npos) << lines[0];

  // The next message of the address goes to the same device.
  Form().mRSSMNewEvent(nullptr, 3, t, TFrame{5, 4, 4, 40, 0}, 1, nullptr);
  EXPECT_EQ(DeviceCount(), 1u);
}

TEST_F(EventRoad, AnEventKeepsItsDevicesAddressUnlessItNamesOneOfItsElements) {
  // An event the device sorts nowhere (77 is in no event set) comes with
  // the device byte alone; it is still the device's event.
  Form().mRSSMNewEvent(nullptr, 3, 46000.25, TFrame{5, 4, 4, 77, 0}, 1, nullptr);
  TRSDevice* d = Device(Address(3, 0, 5));
  ASSERT_NE(d, nullptr);
  const struct {
    const char* what;
    std::uint64_t override;
    std::uint64_t address;
  } cases[] = {
      {"the device byte alone", 5, Address(3, 0, 5)},
      {"the device's own address", Address(3, 0, 5), Address(3, 0, 5)},
      {"an element of the device", Address(3, 0, 5, 2), Address(3, 0, 5, 2)},
      {"an element of another device", Address(3, 0, 6, 2), Address(3, 0, 5)},
      {"an element on another port", Address(2, 0, 5, 2), Address(3, 0, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Form().ObjectEvent(d, d->ID(), 46000.5, c.override, 4, 77, 0, nullptr, nullptr, nullptr,
                       std::string("\x05\x04\x04\x4D\x00", 5));
  }
  const auto events = RecordsOfType(kRecNewEvent);
  // The extra one is the event that registered the device at the start of the test. The loop below
  // therefore compares case i with entry i + 1.
  ASSERT_EQ(events.size(), std::size(cases) + 1);
  ASSERT_EQ(Form().Queued.size(), std::size(cases) + 1);
  EXPECT_EQ(Word64(events[0], 0), Address(3, 0, 5));
  EXPECT_EQ(Form().Queued[0].Address, Address(3, 0, 5));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(Word64(events[i + 1], 0), cases[i].address);
    EXPECT_EQ(Form().Queued[i + 1].Address, cases[i].address);
  }
}

TEST_F(EventRoad, BadMessagesAreDroppedSilently) {
  // The record is filled in correctly, so the case that passes it with sender 3 fails on the
  // sender and not on the record.
  kes::lines::TConsoleEvent record;
  record.ConsoleAddress = 2;
  record.DeviceAddress = 5;
  record.EventCode = 40;
  // Each row breaks one condition of an otherwise good message: at least five bytes, a console
  // record with sender 2, sender 1 or 2, and a known port.
  const struct {
    const char* what;
    std::uint8_t port;
    TFrame frame;
    std::uint8_t sender;
    const void* pku;
  } cases[] = {
      {"under 5 bytes", 3, TFrame{5, 4, 4, 40}, 1, nullptr},
      {"empty", 3, TFrame{}, 1, nullptr},
      {"a console's without its record", 3, TFrame{5, 4, 4, 40, 0}, 2, nullptr},
      {"another sender", 3, TFrame{5, 4, 4, 40, 0}, 3, &record},
      {"sender 0", 3, TFrame{5, 4, 4, 40, 0}, 0, nullptr},
      {"an unknown port", 9, TFrame{5, 4, 4, 40, 0}, 1, nullptr},
  };
  for (const auto& c : cases) {
    Form().mRSSMNewEvent(nullptr, c.port, 46000, c.frame, c.sender, c.pku);
    EXPECT_EQ(DeviceCount(), 0u) << c.what;
  }
  // Checked once after the loop, so a record, line or notification from one of the rows would show
  // up here.
  EXPECT_TRUE(Records().empty());
  EXPECT_TRUE(RSLines().empty());
  EXPECT_TRUE(Form().Queued.empty());
  // Found-device notices of address 128 and above, or of an unknown port.
  Form().mRSSMNewDevice(nullptr, 3, 128, 4, 7, 1, nullptr, 0);
  Form().mRSSMNewDevice(nullptr, 9, 5, 4, 7, 1, nullptr, 0);
  // A loss notice for an address without a device must not create one.
  Form().mRSSMLostDevice(nullptr, 3, 5, 2, nullptr, 0);
  EXPECT_EQ(DeviceCount(), 0u);
}

TEST_F(EventRoad, ConsoleRelayedEventsBelongToTheDeviceTheRecordNames) {
  // Device byte 128 means the console itself, whose object has 0 in the device part: console 7 on
  // port 2 is 2.7.0. Byte 9 is a device behind it, 2.7.9.
  const struct {
    std::uint8_t device;
    std::uint64_t address;
  } cases[] = {{128, Address(2, 7, 0)}, {9, Address(2, 7, 9)}};
  for (const auto& c : cases) {
    kes::lines::TConsoleEvent record;
    record.ConsoleAddress = 7;
    record.Kind = 2;
    record.DeviceAddress = c.device;
    record.EventCode = 40;
    record.Time = 46001.5;
    // The frame is empty on purpose. With sender 2 the addresses, code and time come from the
    // record, so the five-byte minimum does not apply.
    Form().mRSSMNewEvent(nullptr, 2, 46000, TFrame{}, 2, &record);
    EXPECT_NE(Device(c.address), nullptr) << int(c.device);
  }
  EXPECT_EQ(DeviceCount(), 2u);
  EXPECT_EQ(Device(Address(2, 7, 128)), nullptr);
}

TEST_F(EventRoad, AConsolesFoundDeviceWritesOnlyTheMonitorLine) {
  kes::lines::TTpPKU console;
  console.Address = 7;
  // Sender 2 with a console passed along marks a device found behind console 7. The notice is
  // shown as event 251 under 2.7.9, and neither an object nor a record is made.
  Form().mRSSMNewDevice(nullptr, 2, 9, -1, 0, 2, &console, 46000.5);
  EXPECT_EQ(DeviceCount(), 0u);
  EXPECT_TRUE(Records().empty());
  const auto lines = RSLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("2.7.9.0 Событие №:251"), std::string::npos) << lines[0];

  // A direct one registers the device with the line's type and version and
  // hands it the notice.
  Form().mRSSMNewDevice(nullptr, 2, 5, 4, 7, 1, nullptr, 0);
  TRSDevice* d = Device(Address(2, 0, 5));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->DevType, 4);
  EXPECT_EQ(d->Version, 7);
  EXPECT_NE(d->State, TRSDevice::kNoConnection);
  // A loss notice from sender 1 puts the same object back to the no-connection state and does not
  // remove it.
  Form().mRSSMLostDevice(nullptr, 2, 5, 1, nullptr, 0);
  EXPECT_EQ(d->State, TRSDevice::kNoConnection);
}

TEST_F(EventRoad, AConsoleSlotReusesADirectDeviceOnlyOfItsType) {
  // The direct device is registered with type 4. A slot of type 4 is taken as the same device, so
  // the count stays 1 and 2.3.7 has no object. A slot of type 16 gets a second object.
  const struct {
    std::uint8_t slotType;
    bool reused;
  } cases[] = {{4, true}, {16, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.slotType));
    // Clears the devices of the previous case and then rebuilds the views, so the counts start
    // from zero. The monitor lines are kept, and the total after the loop covers both cases.
    Model().FreeDevices();
    Model().RebuildViews();
    TRSDevice* direct = Register(Address(2, 0, 7), 4, 7);
    ASSERT_NE(direct, nullptr);
    kes::lines::TTpPKU console;
    console.Address = 3;
    // The slot is a reference into `console`, so the values set through it are what the handler
    // sees when it gets the console and slot number 7.
    kes::lines::TConsoleDeviceEntry& slot = *console.Device(7);
    slot.Flags = 16;
    slot.Address = 7;
    slot.Type = c.slotType;
    slot.Version = 104;
    Form().mRSSMNewInitializationDeviceConnectToPKU(Session(2), console, 7);
    EXPECT_EQ(DeviceCount(), c.reused ? 1u : 2u);
    TRSDevice* behind = Device(Address(2, 3, 7));
    if (c.reused) {
      EXPECT_EQ(behind, nullptr);
    } else {
      ASSERT_NE(behind, nullptr);
      EXPECT_NE(behind, direct);
      EXPECT_EQ(behind->DevType, 16);
    }
  }
  // Every announcement writes its line (event 305).
  int announcements = 0;
  for (const auto& line : RSLines())
    announcements += line.find("2.3.7.0 Событие №:305") != std::string::npos;
  EXPECT_EQ(announcements, 2);
}

// --- Registration ---------------------------------------------------------------------------

TEST_F(EventRoad, RegistrationMakesTheClassOfTheTypeAndReusesTheAddress) {
  // The type picks the class, and the class decides the wiring: a running text gets no port
  // manager, while a subscriber device gets the window's and is marked to be freed on a
  // configuration.
  TRSDevice* text = Register(Address(1, 0, 4), TRecDev::kRunningTextType);
  TRSDevice* subscriber = Register(Address(1, 0, 6), TRecDev::kSubscriberType);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(subscriber, nullptr);
  EXPECT_NE(dynamic_cast<kes::model::TRSRunningString*>(text), nullptr);
  EXPECT_EQ(text->PortManager, nullptr);
  EXPECT_NE(dynamic_cast<kes::model::TRsAbonentDevice*>(subscriber), nullptr);
  EXPECT_TRUE(subscriber->FreeOnConfiguration);
  EXPECT_EQ(subscriber->PortManager, Form().RSLines());

  // A configuration later names the device found on the line: the same
  // object takes the configured ID and keeps the version the line gave.
  TRSDevice* found = Register(Address(1, 0, 5), 4, 7);
  TRecDev configured;
  configured.ID = 12;
  configured.Key = 3;
  configured.Address = Address(1, 0, 5);
  configured.Type = 4;
  configured.Version = 0;
  configured.Index = 2;
  configured.Name = "Panel";
  const int position = Form().CreateDeviceObject(Session(1), configured);
  // The result is used as an index into the device array, so a negative one has to stop the test
  // first.
  ASSERT_GE(position, 0);
  EXPECT_EQ((*Model().Devices)[position], found);
  EXPECT_EQ(found->ID(), 12);
  EXPECT_EQ(found->Version, 7);
  EXPECT_EQ(found->Index(), 2);
  EXPECT_EQ(found->Name, "Panel");
  EXPECT_EQ(found->ConfigKey, 3);
  // The two special devices and the found one. The configuration added no fourth object, and the
  // array and its view agree.
  EXPECT_EQ(DeviceCount(), 3u);
  EXPECT_EQ(Model().DevicesView()->Count(), 3);
  // The slots are the window's: a configuration progress reaches the
  // client services.
  services_.QueuedCount = 3;
  found->DoConfigurationProgress(40, 77);
  found->DoKeysProgress(50, 78);
  found->OnMessage(found, "note", 79, 1, "ReadConfiguration", 6);
  EXPECT_EQ(found->OnRequestNumber(80), 3);
  // The tag 81 comes back in the "step" and "done" entries, so both answers are matched to the
  // request they were called with.
  kes::model::TRequestRecord request;
  request.Tag = 81;
  found->OnConfigAnswer(&request, 0, "step", found);
  found->OnRawAnswer(&request, 0, "answer", found);
  // The whole list is compared, so the order of the calls counts as well as their contents.
  EXPECT_EQ(services_.DeviceCalls,
            (std::vector<std::string>{"configuration 1.0.5 40 77", "keys 1.0.5 50 78",
                                      "comment 1.0.5 note 6 ReadConfiguration 1 79", "queued 80",
                                      "step 81 step  1.0.5", "done 81 answer"}));
}

TEST_F(EventRoad, ALineSearchTypesKnownDevicesAndRegistersTheOthers) {
  // The type -1 stands for a device whose type is not known yet, which a search result may fill
  // in.
  TRSDevice* known = Register(Address(1, 0, 3), -1);
  ASSERT_NE(known, nullptr);
  // Untouched addresses read as unanswered: nothing changes for them.
  Form().ApplyDeviceSearch(Session(1));
  EXPECT_EQ(DeviceCount(), 1u);
  EXPECT_EQ(known->DevType, -1);
  // Address 3 is already known and gets its type in place. Address 9 is new and gets registered.
  // Address 10 answers with 128 and must not become a device, so the count ends at 2.
  Session(1)->SetDeviceType(3, 4);
  Session(1)->SetDeviceType(9, 16);
  Session(1)->SetDeviceType(10, 128);
  Form().ApplyDeviceSearch(Session(1));
  EXPECT_EQ(known->DevType, 4);
  ASSERT_NE(Device(Address(1, 0, 9)), nullptr);
  EXPECT_EQ(Device(Address(1, 0, 9))->DevType, 16);
  EXPECT_EQ(Device(Address(1, 0, 10)), nullptr);
  EXPECT_EQ(DeviceCount(), 2u);
}

// --- Records of the callbacks ----------------------------------------------------------------

TEST_F(EventRoad, StateRecordsCarryAtMost32States) {
  TRSDevice* d = Register(Address(1, 0, 5), 4, 7);
  ASSERT_NE(d, nullptr);
  ASSERT_FALSE(d->Loops().empty());
  kes::model::TRSShl* loop = d->Loops()[0];
  // State and ID both start at 100 and grow with i, so an item's ID tells its place in the list.
  // Forty additions exceed the 32 places of a record.
  for (int i = 0; i < 40; ++i) loop->States().AddState(3, 100 + i, 46000 + i, 100 + i);
  ASSERT_GE(loop->States().Records().size(), 40u);
  // Drops what registration and the added states may have sent, so the record found below comes
  // from the direct call.
  clients_.Items.clear();
  Form().ObjectStateChanged(loop, loop->ID(), 3, static_cast<std::int64_t>(loop->RSAddress));
  const auto states = RecordsOfType(kRecLoopState);
  ASSERT_EQ(states.size(), 1u);
  const std::string& r = states[0];
  EXPECT_EQ(Word64(r, 0), loop->RSAddress);
  EXPECT_EQ(Word(r, 36 + 4), 3);
  EXPECT_EQ(static_cast<std::uint8_t>(r[36 + 16]), 1);
  // Items of 24 bytes from body byte 17, the first 32 of the list: the
  // 32nd ends the body.
  const auto itemID = [&](int i) { return Word(r, 36 + 17 + 24 * i + 16); };
  // 17 + 768 = 785 bytes. A change of the item size or of the limit breaks the build here before
  // the offsets above go wrong.
  static_assert(17 + 24 * 32 == kEventRecordBodySize);
  EXPECT_EQ(itemID(0), loop->States().Records()[0].id);
  EXPECT_EQ(itemID(31), loop->States().Records()[31].id);
  EXPECT_NE(itemID(31), 0);

  // The loop's slots are the window's once it is in the loop array.
  clients_.Items.clear();
  // Called on the loop and not on the window, so one record also shows that the slot is connected
  // exactly once.
  loop->SetState(3);
  EXPECT_EQ(RecordsOfType(kRecLoopState).size(), 1u);
}

TEST_F(EventRoad, AnAccessEventRecordsItsBlockGolden) {
  TRSDevice* d = Register(Address(1, 0, 5), 4, 7);
  ASSERT_NE(d, nullptr);
  d->SetID(21);
  // The objects get IDs that are all different (21, 31, 41, 51, 61, 71), so two swapped fields in
  // the golden bytes cannot go unnoticed.
  kes::access::TReaders reader(d, 31);
  reader.SetAddress(Address(1, 0, 5, 2));
  reader.SetIndex(4);
  kes::access::TKesPersonal owner;
  owner.SetID(41);
  kes::access::TMark key;
  key.SetID(51);
  key.SetKeyType(3);
  key.SetCode({1, 2, 3, 4, 5, 6, 7, 8});
  // The key's bit 24 goes into the record as bit 16, on top of the access value: 0x0102 + 0x10000
  // = 0x10102.
  key.SetConfig(1 << 24);
  key.SetOwner(&owner);
  kes::access::TAccessPoint door;
  door.SetID(61);
  kes::access::TAccessZone zone;
  zone.SetIndex(7);
  kes::access::TReaders extra(nullptr, 71);

  kes::model::TAccessDataContrl access;
  access.MessageKind = 4;
  access.AccessValue = 0x0102;
  access.Key = &key;
  access.Door = &door;
  access.Direction = 2;
  access.Zone = &zone;
  kes::script::TAbstractRSObj* extraObject = &extra;
  std::string gateway;
  // The hook overwrites the string, so after the loop it describes the last event, kind 12. 258 is
  // the access value 0x0102, and the words show that the same key, owner and reader objects were
  // handed over.
  Form().OnGatewayEvent = [&](TRPCRSENEMTS& e) {
    gateway = std::to_string(e.Kind()) + " " + std::to_string(e.ExtendedData().AccessByte()) +
              (e.ExtendedData().Key() == &key ? " key" : "") +
              (e.Person() == &owner ? " owner" : "") + (e.Source() == &reader ? " reader" : "");
  };
  const kes::platform::TDateTime t = 46000.5;
  // Kind 4 is a current access event and kind 12 an old one. The record type differs while the 46
  // bytes after the time are the same.
  for (std::uint8_t kind : {4, 12}) {
    access.MessageKind = kind;
    clients_.Items.clear();
    Form().DeviceAccessEvent(28, 0, t, &reader, d, nullptr, access, nullptr, &extraObject);
    const auto records = RecordsOfType(kind == 12 ? kRecOldAccessEvent : kRecAccessEvent);
    ASSERT_EQ(records.size(), 1u) << int(kind);
    const std::string& r = records[0];
    EXPECT_EQ(Word(r, 16), 21);
    EXPECT_EQ(Word64(r, 0), Address(1, 0, 5, 2));
    EXPECT_EQ(Word(r, 28), 4);
    double time = 0;
    std::memcpy(&time, r.data() + 36, sizeof time);
    EXPECT_DOUBLE_EQ(time, t);
    // Event 28; flags 0x10102 (the key's bit 24 as bit 16); the key's
    // code; key, reader and owner IDs; the door and direction 2; zone 7;
    // the reader's type (8); the extra object's ID.
    EXPECT_EQ(Hex(r.substr(36 + 8, 46)),
              "1C000000"
              "02010100"
              "0102030405060708"
              "33000000"
              "1F000000"
              "29000000"
              "3D000000"
              "02"
              "07000000"
              "08000000"
              "47000000"
              "00");
  }
  EXPECT_EQ(gateway, "12 258 key owner reader");
  const auto lines = RSLines();
  ASSERT_FALSE(lines.empty());
  // The code never reaches the page.
  EXPECT_NE(lines.back().find("Код:-*-*-*-*-*-*-*-*"), std::string::npos) << lines.back();
  ASSERT_FALSE(Form().Queued.empty());
  // The notification of an access event has its own kind, 14, even though the last message had
  // kind 12.
  EXPECT_EQ(Form().Queued.back().Kind, 14);

  // Event 34 names neither the door nor the zone; without a key the
  // context's code and person are taken.
  access.MessageKind = 4;
  access.Key = nullptr;
  // The context holds nine code bytes and the record has room for eight, so eight of them appear.
  access.KeyCode = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  access.Employee = &owner;
  clients_.Items.clear();
  Form().DeviceAccessEvent(34, 0, t, &reader, d, nullptr, access, nullptr, nullptr);
  const auto records = RecordsOfType(kRecAccessEvent);
  ASSERT_EQ(records.size(), 1u);
  // Compared with the bytes above, the key's bit and ID are gone, the door is 0 and the zone is
  // 65535 in its four bytes. The reader (0x1F = 31), the person (0x29 = 41) and the direction 2
  // are still there.
  EXPECT_EQ(Hex(records[0].substr(36 + 8, 46)),
            "22000000"
            "02010000"
            "0909090909090909"
            "00000000"
            "1F000000"
            "29000000"
            "00000000"
            "02"
            "FFFF0000"
            "08000000"
            "00000000"
            "00");
}

TEST_F(EventRoad, ATypeChangeRecordsTypeAndVersionAndAnnouncesTheDevice) {
  TRSDevice* d = Register(Address(1, 0, 5), -1, 0);
  ASSERT_NE(d, nullptr);
  std::vector<TRSDevice*> announced;
  Form().OnGatewayNewDevice = [&](TRSDevice* device) { announced.push_back(device); };
  clients_.Items.clear();
  // The device starts as type -1, so this call is a real change of type. It must write a record
  // with the new type and version, tell the gateway and build the loops that belong to type 4.
  d->HandleNewDevice(4, 7, d->DeviceAddress);
  const auto records = RecordsOfType(kRecTypeVersion);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(Word(records.back(), 36), 4);
  EXPECT_EQ(Word(records.back(), 40), 7);
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back(), d);
  // The loops the new type built are in the window's loop array.
  EXPECT_GE(Model().IndexOfShleifByAddress(d->Loops()[0]->RSAddress), 0);

  // Not while the ports are filled from the configuration.
  const std::size_t before = Records().size();
  Form().SetFillingPorts(true);
  // The slot is called directly with the same values. While the ports are being filled it must
  // leave no record at all, so the count is compared and not a particular type.
  Form().DeviceTypeChanged(d, d->ID(), 4, d->DeviceAddress);
  EXPECT_EQ(Records().size(), before);
}

// --- Gateway hand-over ------------------------------------------------------------------------

// The struct the gateway would send, flattened to its key members.
std::string GatewayKey(TRPCRSENEMTS& e) {
  // The struct is built from the event as the hook receives it. Key and partition are looked up by
  // name first, because an event without them has no such items. The result is the kind, then "
  // key ..." and " partition ..." where present.
  const auto s = e.BuildRpcStruct();
  std::string out = std::to_string(e.Kind());
  if (s->ItemExists("EXTENDEDDATA")) {
    const auto ext = s->GetItemByName("EXTENDEDDATA").GetAsStruct();
    if (ext->ItemExists("STRINGPASSWORD"))
      out += " key " + ext->GetItemByName("STRINGPASSWORD").GetAsString();
    if (ext->ItemExists("LOGOBJECT")) {
      const auto lo = ext->GetItemByName("LOGOBJECT").GetAsStruct();
      out += " partition " + std::to_string(lo->GetItemByName("INDEXOBJECT").GetAsInteger());
    }
  }
  return out;
}

// Adds to the window fixture what an event needs to reach the gateway. A test calls Road() first,
// then raises events and compares the texts in `seen`.
class GatewayRoad : public EventRoad {
 protected:
  // A device at 1.0.5.0 and a gateway hook that keeps what it was handed.
  TRSDevice* Road() {
    // Events go to the gateway only while a description collection is set, even an empty one. The
    // last part of ObjectEventsTakeTheKeyAfterTheElementByte removes it to show this.
    Form().SetEventDescriptions(std::make_unique<kes::script::TEventCollection>());
    // The event comes by reference, so it is flattened to text inside the hook and not kept.
    Form().OnGatewayEvent = [&](TRPCRSENEMTS& e) { seen.push_back(GatewayKey(e)); };
    return Register(Address(1, 0, 5), 4, 7);
  }
  std::vector<std::string> seen;
};

TEST_F(GatewayRoad, EventRecordsHandTheGatewayAKeyCodeOnlyWhenWhole) {
  TRSDevice* d = Road();
  ASSERT_NE(d, nullptr);
  // The key is 8 bytes after a non-zero element byte and is printed from the last byte to the
  // first: 1..8 gives 0807060504030201. For event 241 the key starts two bytes in, and the
  // partition number follows it low byte first: 6 + 1 x 256 = 262. If the partition number is one
  // byte short, the key is withheld too.
  const struct {
    const char* what;
    std::uint8_t code;
    std::vector<std::uint8_t> data;  // from the element byte on
    const char* gateway;
  } cases[] = {
      {"a loop event with a key", 3, {2, 1, 2, 3, 4, 5, 6, 7, 8}, "4 key 0807060504030201"},
      {"one byte short", 3, {2, 1, 2, 3, 4, 5, 6, 7}, "4"},
      {"element 0", 3, {0, 1, 2, 3, 4, 5, 6, 7, 8}, "4"},
      {"a partition event",
       241,
       {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 6, 1},
       "4 key 0807060504030201 partition 262"},
      {"a partition event one short", 241, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 6}, "4"},
      {"a device event", 40, {0, 1, 2, 3, 4, 5, 6, 7, 8}, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    // The block starts as zeros. Byte 0 is the device, byte 1 the event code, byte 2 the length of
    // the data, and the data starts at byte 3.
    kes::model::TConsoleEventData data{};
    data[0] = 5;
    data[1] = c.code;
    data[2] = static_cast<std::uint8_t>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), data.begin() + 3);
    // The second argument 2 reaches the gateway as kind 4. The call after the loop passes 4 and
    // leaves an old-event record.
    Form().DeviceEventRecord(d, 2, d->DeviceAddress, data, nullptr, nullptr, d, -1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.gateway);
  }
  // A length byte that claims more than the record holds reads no further
  // than the record.
  kes::model::TConsoleEventData data{};
  // The rest of the block is filled with a visible pattern, and the length 255 is larger than the
  // data can be. The event must still be handed over once and recorded with code 3.
  data.fill(0xEE);
  data[1] = 3;
  data[2] = 255;
  seen.clear();
  Form().DeviceEventRecord(d, 4, d->DeviceAddress, data, nullptr, nullptr, d, -1);
  ASSERT_EQ(seen.size(), 1u);
  const auto old = RecordsOfType(kRecOldEvent);
  ASSERT_FALSE(old.empty());
  EXPECT_EQ(Word(old.back(), 36), 3);
}

TEST_F(GatewayRoad, ObjectEventsTakeTheKeyAfterTheElementByte) {
  TRSDevice* d = Road();
  ASSERT_NE(d, nullptr);
  // The frame holds the kind at 2, the code at 3, the element at 4 and the key from 5 on, so 5 + 8
  // = 13 bytes are needed. Kind 12 has a time as well, so the same 13 bytes are too short for it
  // and no key is given.
  const struct {
    const char* what;
    std::vector<std::uint8_t> frame;
    const char* gateway;
  } cases[] = {
      {"kind 4 with a key", {5, 11, 4, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8}, "4 key 0807060504030201"},
      {"kind 4 one short", {5, 10, 4, 3, 2, 1, 2, 3, 4, 5, 6, 7}, "4"},
      {"kind 12 without its time", {5, 11, 12, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8}, "12"},
      {"element 0", {5, 11, 4, 3, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "4"},
      {"a device event", {5, 11, 4, 40, 2, 1, 2, 3, 4, 5, 6, 7, 8}, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    // Built from iterators, because the frames contain zero bytes that would end a C string.
    const std::string frame(c.frame.begin(), c.frame.end());
    Form().ObjectEvent(d, d->ID(), 46000, d->DeviceAddress, c.frame[2], c.frame[3], c.frame[4],
                       nullptr, nullptr, nullptr, frame);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], c.gateway);
  }
  // Without a description collection nothing goes to the gateway.
  Form().SetEventDescriptions(nullptr);
  seen.clear();
  // The same kind of event as before, now with no collection. The length 5 is passed because the
  // literal ends in a zero byte that belongs to the frame.
  Form().ObjectEvent(d, d->ID(), 46000, d->DeviceAddress, 4, 40, 0, nullptr, nullptr, nullptr,
                     std::string("\x05\x04\x04\x28\x00", 5));
  EXPECT_TRUE(seen.empty());
}

// --- Answers
// ----------------------------------------------------------------------------------------

TEST_F(EventRoad, AnswersKeepABlockOrATextCopy) {
  int delivered = 0;
  Form().OnDeliverAsyncAnswers = [&] { ++delivered; };
  const TFrame block{3, 0, 4, 1, 5, 10, 7, 0x11, 0x22};
  const TFrame text{0x41, 0x42, 0x43};
  // Commands 1224 and 1323 bring a block and 1125 a text, all as a frame behind the message's
  // LParam. 1324 comes with no frame, and the answer must be queued all the same.
  const struct {
    std::int32_t id;
    const TFrame* data;
    std::int32_t fast;
  } cases[] = {{1224, &block, 0}, {1125, &text, 0}, {1323, &block, 1}, {1324, nullptr, 0}};
  for (const auto& c : cases) {
    kes::platform::TMessage m;
    m.Msg = static_cast<kes::platform::UINT>(c.id);
    m.WParam = 9;
    m.LParam = reinterpret_cast<kes::platform::LPARAM>(c.data);
    Form().mRSSMAsynchAnswer(nullptr, 1, 77, c.fast, 0, 0x01000500, m);
  }
  // A reference to the window's own list, so the sizes checked further down include the answers
  // queued after this line.
  const auto& answers = Form().AsyncAnswers();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].CommandID, 1224);
  EXPECT_EQ(answers[0].PostHandle, 77u);
  EXPECT_EQ(answers[0].Address, 0x01000500u);
  EXPECT_EQ(answers[0].WParam, 9u);
  EXPECT_FALSE(answers[0].Text.has_value());
  EXPECT_EQ(answers[0].TextLength(), 0);
  EXPECT_EQ(answers[0].Block.lData, 5);
  // The last two bytes of the frame, 0x11 and 0x22, are the start of the block's data. The place
  // after them stays zero.
  EXPECT_EQ(answers[0].Block.Data[1], 0x22);
  EXPECT_EQ(answers[0].Block.Data[2], 0);
  ASSERT_TRUE(answers[1].Text.has_value());
  // The text keeps the frame's length byte in front of its characters: 3, then "ABC". The length
  // is therefore 4 and not 3.
  EXPECT_EQ(*answers[1].Text, std::string("\x03"
                                          "ABC"));
  EXPECT_EQ(answers[1].TextLength(), 4);
  EXPECT_EQ(answers[1].Block.lData, 0);
  EXPECT_FALSE(answers[3].Text.has_value());
  // Only the fast answer was delivered at once.
  EXPECT_EQ(delivered, 1);

  // A negative command is refused and leaves the list as it was. The text command 1125 without
  // data is accepted, with no text and an empty block.
  EXPECT_FALSE(Form().QueueAsyncAnswer(1, 2, -1, 3));
  EXPECT_EQ(answers.size(), 4u);
  EXPECT_TRUE(Form().QueueAsyncAnswer(1, 2, 1125, 3));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_FALSE(answers[4].Text.has_value());
  EXPECT_EQ(answers[4].Block.lData, 0);
}

// --- Detection codes
// ----------------------------------------------------------------------------------

TEST_F(EventRoad, Code221SetsOnlineAndAnnouncesOnlyConnectedDevices) {
  // The three devices differ in one point each: `lost` keeps its initial no-connection state,
  // `present` is connected, and `status` is connected but marked as a status device.
  TRSDevice* lost = Register(Address(1, 0, 5), 4, 7);
  TRSDevice* present = Register(Address(1, 0, 6), 4, 7);
  TRSDevice* status = Register(Address(1, 0, 8), 4, 7);
  ASSERT_TRUE(lost && present && status);
  present->State = 40;
  status->State = 40;
  status->SetRpcStatusDevice(true);
  std::vector<TRSDevice*> announced;
  Form().OnGatewayNewDevice = [&](TRSDevice* d) { announced.push_back(d); };
  // The operation is only posted here. Nothing happens until ProcessMessages() runs the queue, so
  // the expectations must come after it.
  ASSERT_TRUE(Form().PostOperation(kOpRaiseDeviceDetectedEvents));
  kes::platform::ProcessMessages();
  EXPECT_EQ(announced, std::vector<TRSDevice*>{present});
  EXPECT_EQ(lost->State, TRSDevice::kNoConnection);
  EXPECT_NE(present->State, 40);
  // The status device changes state like the other connected one, although it is missing from the
  // announcements.
  EXPECT_NE(status->State, 40);
}

TEST_F(EventRoad, Code206MovesASubscriberDevicesPanelByteOnlyOnItsTransport) {
  // The table below relies on these two kinds: port 2 has the transport the operation works on and
  // port 1 has not. If the fixture changes, the test stops here and not with a wrong address.
  ASSERT_EQ(Session(2)->TransportKind(), 1);
  ASSERT_EQ(Session(1)->TransportKind(), 0);
  // In the first row the 4 moves from the console part to the device part, 2.4.0 to 2.0.4. The
  // other rows each miss one condition and keep their address.
  const struct {
    std::uint64_t address;
    std::int32_t type;
    std::uint64_t after;
  } cases[] = {
      {Address(2, 4, 0), TRecDev::kSubscriberType, Address(2, 0, 4)},
      {Address(1, 5, 0), TRecDev::kSubscriberType, Address(1, 5, 0)},  // another transport
      {Address(2, 6, 0), 4, Address(2, 6, 0)},                         // another type
      {Address(2, 0, 7), TRecDev::kSubscriberType, Address(2, 0, 7)},  // no panel byte
  };
  std::vector<TRSDevice*> devices;
  for (const auto& c : cases) devices.push_back(Register(c.address, c.type));
  ASSERT_TRUE(Form().PostOperation(kOpReaddressSubscriberDevices));
  kes::platform::ProcessMessages();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Checked here and not at registration, so a device that could not be made ends the test
    // before its address is read.
    ASSERT_NE(devices[i], nullptr);
    EXPECT_EQ(devices[i]->DeviceAddress, cases[i].after) << i;
  }
}

// --- Mutated frames
// ----------------------------------------------------------------------------------

TEST_F(EventRoad, MutatedFramesAndRecordsPassTheRoad) {
  // Known devices with loops, readers and outputs on a direct line (port 1)
  // and behind consoles 1 and 2 of a console line (port 2), so that the
  // messages reach the components.
  Form().mRSS()->FindPortByNumber(2)->SetLoopInterface(
      static_cast<int>(kes::lines::TLoopInterface::loopPKU));
  // Odd addresses get type 4 and even ones type 16. On port 2 the console is 1 + a % 2, so
  // addresses 1 and 3 stand behind console 2, and 2 and 4 behind console 1. Eight devices in
  // total.
  for (int a = 1; a <= 4; ++a) {
    Register(Address(1, 0, a), a % 2 ? 4 : 16, 104);
    Register(Address(2, 1 + a % 2, a), a % 2 ? 4 : 16, 104);
  }
  std::mt19937 random(kes::test::FuzzSeed(60));
  const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  const int rounds = kes::test::FuzzIterations(3000);
  for (int round = 0; round < rounds; ++round) {
    TFrame frame;
    // From 0 to 39 bytes, so empty frames and frames under the five-byte minimum are covered too.
    const std::size_t n = random() % 40;
    for (std::size_t i = 0; i < n; ++i) frame.Append(byte());
    // Mostly the shapes devices send: a known address, a message kind of
    // the protocol, an event of the document.
    if (n > 4 && random() % 4 != 0) {
      // Safe to set because the condition requires more than four bytes. The address lies in 1 to
      // 4, where devices are registered, and the remaining bytes stay random.
      frame.Set(0, static_cast<std::uint8_t>(1 + random() % 4));
      const std::uint8_t kinds[] = {4, 12, 14};
      frame.Set(2, kinds[random() % 3]);
      const std::uint8_t codes[] = {3, 40, 241, 28, 32};
      frame.Set(3, codes[random() % 5]);
    }
    kes::lines::TConsoleEvent record;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&record);
    // The record is filled byte by byte and then the fields that decide the route are set again.
    // Time becomes a real date up to two days back, since random bytes could form any double.
    for (std::size_t i = 0; i < sizeof record; ++i) bytes[i] = byte();
    record.Time = kes::platform::Now() - static_cast<double>(random() % 3);
    record.Kind = static_cast<std::uint8_t>(random() % 2 ? 2 : byte());
    // Half of the records name the console itself (128). The others take 0 to 5, which includes
    // addresses with no device yet.
    record.DeviceAddress = static_cast<std::uint8_t>(random() % 2 ? 128 : random() % 6);
    record.ConsoleAddress = static_cast<std::uint8_t>(random() % 3);
    const std::uint8_t sender = static_cast<std::uint8_t>(1 + random() % 2);
    const auto port = static_cast<std::uint8_t>(1 + random() % 2);
    // The record goes along with sender 2 only, so both ways into the handler are used with the
    // arguments they expect. The port is 1 or 2 and has known devices in either case.
    Form().mRSSMNewEvent(nullptr, port, kes::platform::Now(), frame, sender,
                         sender == 2 ? &record : nullptr);

    kes::platform::TMessage answer;
    // Numbers from 1200 to 1339, which include the block commands of the answer test. One answer
    // in four comes without a frame.
    answer.Msg = static_cast<kes::platform::UINT>(1200 + random() % 140);
    answer.LParam = random() % 4 ? reinterpret_cast<kes::platform::LPARAM>(&frame) : 0;
    Form().mRSSMAsynchAnswer(nullptr, port, 1, 0, 0, static_cast<std::int64_t>(random()), answer);
    if (round % 50 == 0) {
      kes::lines::TTpPKU console;
      auto* c = reinterpret_cast<std::uint8_t*>(&console);
      // About one byte in eight is random and the others are zero, so most of the console's slots
      // look empty and a few hold odd values.
      for (std::size_t i = 0; i < sizeof console; ++i) c[i] = random() % 8 ? 0 : byte();
      console.Address = static_cast<std::uint8_t>(random() % 3);
      // The slot number may be negative, zero, within 0 to 127 or above it, so the handler also
      // meets numbers for which there is no slot.
      const std::int32_t hooks[] = {-1, 0, static_cast<std::int32_t>(random() % 128), 200};
      Form().mRSSMNewInitializationDeviceConnectToPKU(Session(2), console, hooks[random() % 4]);
    }
  }
  // Each round may add an answer and nothing takes them out, so the list is emptied here.
  Form().AsyncAnswers().clear();
  // A lower limit and not an exact count, because random addresses may register more devices than
  // the eight made at the start.
  EXPECT_GE(DeviceCount(), 8u);
}

}  // namespace

namespace {

// A loop event reaches the clients as the loop's event record (type 10,
// the loop's address and the event), then changes the loop's state, which
// the loop's slots report.
TEST_F(EventRoad, ALoopEventReachesTheLoopsEventAndStateRecords) {
  TRSDevice* d = Register(Address(1, 0, 5), 4, 7);
  ASSERT_NE(d, nullptr);
  clients_.Items.clear();
  Form().mRSSMNewEvent(nullptr, 1, kes::platform::Now(), TFrame{5, 4, 4, 3, 1}, 1, nullptr);
  std::string types;
  for (const auto& r : Records()) types += std::to_string(Word(r, 32)) + " ";
  // The types are joined into one text so that their order is checked too: the event (10) must
  // come before the state it causes (3).
  EXPECT_EQ(types, "10 3 ");
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(Word64(Records()[0], 0), Address(1, 0, 5, 1));
  EXPECT_EQ(Word(Records()[0], 36), 3);
  EXPECT_EQ(Word64(Records()[1], 0), Address(1, 0, 5, 1));
  EXPECT_EQ(Word(Records()[1], 36 + 4), 3);
}

}  // namespace

namespace {

TEST_F(EventRoad, PartitionsAccessPointsAndScenariosRecordTheirEvents) {
  kes::access::TRSrazdel partition;
  partition.SetID(12);
  // The key's two halves differ, 5 above and 3 below, so a swap would show in the record.
  partition.SetKey(0x0000000500000003);
  partition.SetGIndex(6);
  partition.State = 109;
  Form().InstallPartitionSlots(&partition);
  TRSDevice* d = Register(Address(1, 0, 5), 4, 7);
  ASSERT_NE(d, nullptr);
  clients_.Items.clear();
  Form().PartitionEvent(&partition, 12, 46000.5, 77, 241, 6, nullptr, nullptr, d->Loops()[0]);
  // The value 0x0100000006 has 6 in its low word, and that is the number the record must carry.
  // The 1 above it must not appear.
  Form().ObjectStateChanged(&partition, 12, 109, 0x0100000006);
  kes::access::TAccessPoint door;
  door.SetID(61);
  door.SetIndex(4);
  door.State = 256;
  Form().AccessPointStateChanged(&door);
  Form().AccessPointStateChanged(&partition);  // not an access point: nothing

  auto items = std::make_shared<kes::script::TCoreItemArray>();
  kes::model::TCoreKesObj scenario(70);
  // The scenario's own MasterID starts at 0, which matters for the last record check below.
  scenario.SetID(90);
  items->push_back(&scenario);
  Model().SetScriptsView(std::make_unique<kes::model::TRSScriptCollection>(items));
  kes::script::TEvRunningScript run;
  run.ScriptID = 90;
  run.Kind = 31;
  // Position 2 and kind 31 (0x1F) form the key of the record: the position is the upper half and
  // the kind the lower, 0x000000020000001F.
  run.ScriptPosition = 2;
  run.Word10 = 41;
  Form().ScriptRunEvent(&partition, run);
  run.ScriptID = 91;  // no such scenario: nothing
  Form().ScriptRunEvent(&partition, run);

  const auto r = Records();
  // Six calls were made. The partition passed as an access point and the unknown scenario 91 add
  // nothing, which leaves four records in the order of the calls.
  ASSERT_EQ(r.size(), 4u);
  // The partition's event: its ID and key, the element's address.
  EXPECT_EQ(Word(r[0], 32), kRecNewEvent);
  EXPECT_EQ(Word(r[0], 16), 12);
  EXPECT_EQ(Word64(r[0], 8), 0x0000000500000003u);
  EXPECT_EQ(Word64(r[0], 0), d->Loops()[0]->RSAddress);
  EXPECT_EQ(Word(r[0], 36), 241);
  EXPECT_EQ(Word(r[0], 40), 77);
  EXPECT_EQ(Word(r[0], 56), 2);  // the source's type code
  // Its state: the low word of the value, address 0.
  EXPECT_EQ(Word(r[1], 32), kRecPartitionState);
  EXPECT_EQ(Word64(r[1], 0), 0u);
  EXPECT_EQ(Word(r[1], 36), 6);
  EXPECT_EQ(Word(r[1], 40), 109);
  // The access point: its global index and state.
  EXPECT_EQ(Word(r[2], 32), kRecAccessPointState);
  EXPECT_EQ(Word(r[2], 16), 61);
  EXPECT_EQ(Word(r[2], 36), 4);
  EXPECT_EQ(Word(r[2], 40), 256);
  // The scenario's start: its ID, the key of words 2 and 3, the MasterID of
  // word 10 while it is sent, event 360.
  EXPECT_EQ(Word(r[3], 32), kRecNewEvent);
  EXPECT_EQ(Word(r[3], 16), 90);
  EXPECT_EQ(Word64(r[3], 8), 0x000000020000001Fu);
  EXPECT_EQ(Word(r[3], 20), 41);
  EXPECT_EQ(Word(r[3], 36), 360);
  // The run's 41 is put into the object just for the record. Afterwards the object must hold its
  // old value again.
  EXPECT_EQ(scenario.MasterID, 0);

  // Monitor lines of the partition event (its number and state) and the
  // scenario; "OnEvent" for both.
  const auto lines = RSLines();
  // The two events write lines. The partition's and the door's state changes do not, and they
  // queue no notification either.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Рзд.6"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Сост.:109"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Событие №:360"), std::string::npos) << lines[1];
  ASSERT_EQ(Form().Queued.size(), 2u);
  EXPECT_EQ(Form().Queued[0].EventCode, 241);
  EXPECT_EQ(Form().Queued[1].EventCode, 360);
}

TEST_F(EventRoad, TheGatewayHooksAreCalledOnlyWhenSet) {
  TRSDevice* d = Register(Address(1, 0, 5), 4, 7);
  ASSERT_NE(d, nullptr);
  // Not set: each slot goes on without them.
  EXPECT_FALSE(d->OnInitiative(d, nullptr, "frame"));
  Form().ObjectStateToGateway(d);
  std::string heard;
  Form().OnGatewayInitiative = [&](kes::script::TAbstractRSObj* device, const std::string& m,
                                   bool& handled) {
    heard += (device == d ? "device " : "other ") + m;
    // The flag is the hook's way to answer, and it becomes the return value of the device's slot.
    handled = true;
  };
  Form().OnGatewayState = [&](kes::script::TAbstractRSObj* o) {
    heard += o == d->Loops()[0] ? " loop" : " other";
  };
  EXPECT_TRUE(d->OnInitiative(d, nullptr, "frame"));
  // A change of the loop's full-state list is its second state slot.
  d->Loops()[0]->SetState(3);
  // The exact text shows that each hook ran once, in the order of the two actions, and that the
  // state came from the loop and not from the device.
  EXPECT_EQ(heard, "device frame loop");
}

}  // namespace
