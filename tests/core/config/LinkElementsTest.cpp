/*
 * Checks how records of the configuration tables become linked objects of the device model. The
 * tests fill the tables through b_, usually build the devices with MakeDevices, run the form_
 * loaders and then look the results up by address or ID. A record may name another by its position
 * in a table or by its ID, depending on the field, so the order of the Add calls is part of the
 * test data. Reports() gathers the loaders' complaints over a whole test, so the expected lists
 * depend on the order in which the loaders run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/base/PortRsObj.h"
#include "model/base/TranslateEvent.h"
#include "model/devices/DevTypeTable.h"
#include "model/params/StateNames.h"
#include "script/TypeElement.h"
#include "tests/core/ElementLinkFixture.h"

using namespace kes;
using namespace kes::core;
using namespace kes::core::testing;

namespace {

// Port 1; a Q715-2 (type 16, version 1.10: two loops, two outputs, two
// readers) at address 3 directly on the line; a console at 5 and a Q715-4
// (type 4) at 7 behind it.
class LinkElements : public LinkFixture {
 protected:
  // ComPortID and PKUID are positions in their tables, not IDs: ComPortID 0 is the first port
  // added, and PKUID 1 is the second device record, the console with ID 20. A record inserted
  // between these would silently redirect the references, including the DeviceID values 0 and 2
  // that the test below uses for devices 10 and 30.
  void Installation() {
    b_.Add(tb::Port{.ID = 1, .Number = 1});
    b_.Add(
        tb::Device{.ID = 10, .ComPortID = 0, .GLineNo = 3, .DeviceType = 16, .DeviceVersion = 110});
    b_.Add(tb::Device{.ID = 20, .ComPortID = 0, .GLineNo = 5, .DeviceType = 0});
    b_.Add(tb::Device{.ID = 30, .ComPortID = 0, .PKUID = 1, .GLineNo = 7, .DeviceType = 4});
  }
};

// Follows loops, outputs and readers from their records to the objects, with one device directly
// on the line and one behind a console. The field values are mostly distinct, so a value copied
// into the wrong field shows up.
TEST_F(LinkElements, TheInstallationsElementsGetTheirRecords) {
  Installation();
  b_.Add(tb::Loop{.ID = 101,
                  .Address = 1,
                  .DeviceID = 0,
                  .State = 0x1FF,
                  .Config = 1,
                  .GType = 33,
                  .Name = S("Шлейф 1"),
                  .GIndex = 11,
                  .TimeOutControl = 40,
                  .IndexForContactId = 5});
  b_.Add(tb::Loop{.ID = 102, .Address = 2, .DeviceID = 0, .Name = "L2", .GIndex = 12});
  // The zone number comes from the low byte of Address: 0x301 ends in 0x01, so this loop is
  // expected as zone 1 of the device at 7. DeviceID 2 is the third device record, ID 30.
  b_.Add(tb::Loop{.ID = 103, .Address = 0x301, .DeviceID = 2, .Name = "L behind", .GIndex = 13});
  b_.Add(tb::Output{.ID = 201,
                    .DeviceID = 0,
                    .GType = 9,
                    .Address = 1,
                    .Config = 2,
                    .Command = 7,
                    .TimeOutControl = 5,
                    .TimeOutConfig = 6,
                    .Name = "Out",
                    .GIndex = 21,
                    .IndexForContactId = 8});
  b_.Add(
      tb::Reader{.ID = 301, .DeviceID = 0, .Address = 1, .GIndex = 31, .GType = 8, .Name = "R1"});
  b_.Add(tb::Reader{.ID = 302, .DeviceID = 0, .Address = 2, .GIndex = 32, .Name = "R2"});
  b_.Add(tb::Reader{.ID = 303, .DeviceID = 2, .Address = 1, .GIndex = 33, .Name = "R behind"});
  // The devices have to exist first, because the loaders below attach the records to zones of
  // device objects. With the tables alone a well-formed reference would still find no device.
  MakeDevices();
  form_.LoadShleifs();
  form_.LoadOutKeys();
  form_.LoadReaders();
  EXPECT_EQ(Reports(), std::vector<std::string>{});

  auto* loop = Loop(Addr(1, 0, 3, 1));
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->ID(), 101);
  EXPECT_EQ(loop->Name, S("Шлейф 1"));
  EXPECT_EQ(loop->Index(), 11);
  // The key pairs the table number with the record's position in that table, not with its ID.
  // Loops are table 2, readers table 3 and outputs table 4, so loop 102, the second record, gets
  // Key(2, 1).
  EXPECT_EQ(loop->ConfigKey, Key(2, 0));
  // The record's State 0x1FF is wider than a byte; its low eight bits, 0xFF, are what the loop
  // keeps.
  EXPECT_EQ(loop->StateField, 0xFF);
  EXPECT_TRUE(loop->ADCStatistics);
  EXPECT_EQ(loop->ElementType, 33);
  EXPECT_EQ(loop->TimeOutControl, 40);
  EXPECT_EQ(loop->IndexForContactId, 5);
  EXPECT_EQ(form_.SlotsOf(loop), 1);
  EXPECT_TRUE(loop->OnEvent && loop->OnStateChange && loop->OnFullStateChange);
  ASSERT_NE(Loop(Addr(1, 0, 3, 2)), nullptr);
  EXPECT_EQ(Loop(Addr(1, 0, 3, 2))->ConfigKey, Key(2, 1));
  // Behind its console the device's address carries the console's line
  // address as the panel byte.
  ASSERT_NE(Loop(Addr(1, 5, 7, 1)), nullptr);
  EXPECT_EQ(Loop(Addr(1, 5, 7, 1))->ID(), 103);

  auto* output = Output(Addr(1, 0, 3, 1));
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->ID(), 201);
  EXPECT_EQ(output->ConfigKey, Key(4, 0));
  EXPECT_TRUE(output->CoreControlled);
  EXPECT_EQ(output->Program, 7);
  EXPECT_EQ(output->TimeOutControl, 5);
  EXPECT_EQ(output->TimeOutConfig, 6);
  EXPECT_EQ(output->Index(), 21);
  EXPECT_EQ(output->Name, "Out");
  EXPECT_EQ(output->ElementType, 9);
  EXPECT_EQ(output->IndexForContactId, 8);
  EXPECT_EQ(form_.SlotsOf(output), 1);

  // The key's position runs on across devices: reader 303 is the first reader of its own device
  // but the third record of the table, hence Key(3, 2).
  for (const auto& [address, id, key] : std::vector<std::tuple<std::uint64_t, int, std::int64_t>>{
           {Addr(1, 0, 3, 1), 301, Key(3, 0)},
           {Addr(1, 0, 3, 2), 302, Key(3, 1)},
           {Addr(1, 5, 7, 1), 303, Key(3, 2)}}) {
    SCOPED_TRACE(id);
    auto* reader = Reader(address);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->ID(), id);
    EXPECT_EQ(reader->ConfigKey, key);
    EXPECT_EQ(form_.SlotsOf(reader), 1);
    // Each reader reported its state once it was linked.
    int reported = 0;
    // Adds up booleans, so the sum is the number of state reports that carry both this object and
    // this ID. A sum of 0 means the reader stayed silent, 2 that it was linked or reported twice.
    for (const auto& s : form_.States()) reported += s.Object == reader && s.ID == id;
    EXPECT_EQ(reported, 1);
  }
  EXPECT_EQ(Reader(Addr(1, 0, 3, 1))->Name, "R1");
}

// Edge cases of the element steps, each from a small installation of its own.
TEST_F(LinkElements, EdgeCases) {
  const std::vector<TLinkCase> cases = {
      {"a loop record on a type-9 device turns its output zone into a loop zone; the array grows",
       [&] {
         b_.Add(tb::Port{.ID = 1, .Number = 2});
         b_.Add(tb::Device{.ID = 10, .GLineNo = 4, .DeviceType = 9});
         MakeDevices();
         auto* device = Device(10);
         ASSERT_NE(device, nullptr);
         // Zone 200 starts as an output, and attaching the device's outputs makes it findable by
         // address. The assertion on Output below confirms this start, without which the later
         // check that the output is gone would prove nothing.
         ASSERT_TRUE(device->AddZone(model::otOutput, 0, Addr(2, 0, 4, 200)));
         M().AttachDeviceOutKeys(device);
         ASSERT_NE(Output(Addr(2, 0, 4, 200)), nullptr);
         const std::size_t loopsBefore = M().Shleifs->size();
         b_.Add(tb::Loop{.ID = 55, .Address = 200, .Name = "was an output"});
         form_.LoadShleifs();
         // The output has to leave the lookup when the loop takes its zone, or one address would
         // name two elements.
         EXPECT_EQ(Output(Addr(2, 0, 4, 200)), nullptr);
         ASSERT_NE(Loop(Addr(2, 0, 4, 200)), nullptr);
         EXPECT_EQ(Loop(Addr(2, 0, 4, 200))->ID(), 55);
         EXPECT_EQ(M().Shleifs->size(), loopsBefore + 1);
         // A loop record the device has no zone for adds one; the array
         // grows again, by that loop alone.
         b_.Add(tb::Loop{.ID = 56, .Address = 201, .Name = "new zone"});
         // This second run goes over both loop records. Zone 200 is a loop zone by now, so record
         // 55 finds it again and adds nothing; record 56 adds one. That makes loopsBefore + 2 in
         // total, not + 3.
         form_.LoadShleifs();
         ASSERT_NE(Loop(Addr(2, 0, 4, 201)), nullptr);
         EXPECT_EQ(Loop(Addr(2, 0, 4, 201))->ID(), 56);
         EXPECT_EQ(Loop(Addr(2, 0, 4, 200))->ID(), 55);
         EXPECT_EQ(M().Shleifs->size(), loopsBefore + 2);
         EXPECT_EQ(form_.CountUnattachedLoops(), 0);
         EXPECT_EQ(Reports(), std::vector<std::string>{});
       }},
      {"a reader the device lacks gets a reader zone",
       [&] {
         b_.Add(tb::Port{.ID = 1, .Number = 1});
         b_.Add(tb::Device{.ID = 10, .GLineNo = 3, .DeviceType = 16, .DeviceVersion = 110});
         b_.Add(tb::Reader{.ID = 309, .DeviceID = 0, .Address = 9, .Name = "added"});
         b_.Add(tb::Reader{.ID = 310, .DeviceID = 0, .Address = 9});
         MakeDevices();
         // Taken after MakeDevices, so the device's own readers are already counted. Two records
         // name address 9, yet the growth must be 1, because the second finds the zone that the
         // first added.
         const std::size_t before = M().Readers->size();
         form_.LoadReaders();
         ASSERT_NE(Reader(Addr(1, 0, 3, 9)), nullptr);
         // The second record names the same address: it takes the reader over.
         EXPECT_EQ(Reader(Addr(1, 0, 3, 9))->ID(), 310);
         EXPECT_EQ(M().Readers->size(), before + 1);
         EXPECT_EQ(Reports(), std::vector<std::string>{});
       }},
      {"a reader of a device that does not exist is reported with its address",
       [&] {
         b_.Add(tb::Port{.ID = 1, .Number = 1});
         b_.Add(tb::Device{.ID = 10, .GLineNo = 3, .DeviceType = 16, .DeviceVersion = 110});
         b_.Add(tb::Reader{.ID = 309, .DeviceID = 0, .Address = 9});
         form_.LoadReaders();
         EXPECT_EQ(Reports(),
                   std::vector<std::string>{S("Адрес считывателя не корректен!!{MyRDR} 1.0.3.9)")});
       }},
      {"Status 17 links every partition of the group, not the group",
       [&] {
         b_.Add(tb::Port{.ID = 1, .Number = 1});
         b_.Add(tb::Device{.ID = 10, .GLineNo = 3, .DeviceType = 16, .DeviceVersion = 110});
         b_.Add(tb::Output{.ID = 201, .DeviceID = 0, .Address = 1});
         b_.Add(tb::Partition{.ID = 1, .Name = "P1"});
         b_.Add(tb::Partition{.ID = 2, .Name = "P2"});
         b_.Add(tb::Partition{.ID = 3, .Name = "P3"});
         b_.Add(tb::GroupLink{.ObjID = 0});
         b_.Add(tb::GroupLink{.ObjID = 2});
         // FirstLink and LastLink are positions in the group link table, both ends included. Links
         // 0 and 1 hold the partition positions 0 and 2, so group 7 consists of the partitions
         // with IDs 1 and 3, and partition 2 stays outside.
         b_.Add(tb::Group{.ID = 7, .FirstLink = 0, .LastLink = 1});
         // Here KeyID and ObjectID are IDs, unlike the positions in the group links above.
         b_.Add(tb::OutputLink{.KeyID = 201, .ObjectID = 7, .Status = 17});
         b_.Add(tb::OutputLink{.KeyID = 201, .ObjectID = 2, .Status = 5});  // links nothing
         MakeDevices();
         form_.LoadOutKeys();
         form_.LoadRazdels();
         form_.LoadGpRazdels();
         // Runs last, since it joins outputs to partitions and groups that the three loaders
         // before it bring in.
         form_.LoadOutputLinks();
         auto* output = Output(Addr(1, 0, 3, 1));
         ASSERT_NE(output, nullptr);
         // Two links come from the group. The record with Status 5 would make it three if it
         // linked partition 2.
         ASSERT_EQ(output->LinkedObjectCount(), 2);
         EXPECT_GE(output->IndexOfLinkedObject(1), 0);
         EXPECT_GE(output->IndexOfLinkedObject(3), 0);
         // A negative index means the object is not linked, so the group itself must not appear
         // beside its partitions.
         EXPECT_LT(output->IndexOfLinkedObject(7), 0);
         EXPECT_EQ(Reports(), std::vector<std::string>{});
       }},
      {"EventGroupID 7 with five groups is reported and still gets its device information",
       [&] {
         b_.Add(tb::EventDescription{.Event = 1, .Contents = "e"});
         // Makes groups 101 to 105 at positions 0 to 4. EventGroupID is such a position: 7 lies
         // past the end and is reported, while 4 is the last valid one and leads to group 105.
         for (int g = 1; g <= 5; ++g) b_.Add(tb::EventGroup{.ID = 100 + g, .Name = "G"});
         b_.Add(tb::ElementType{.ID = 40,
                                .DeviceType = 16,
                                .DeviceVersion = 110,
                                .ElementType = 4,
                                .Name = "Q715-2",
                                .CountShl = 2,
                                .CountKey = 3,
                                .CountReader = 4,
                                .EventGroupID = 7});
         b_.Add(
             tb::ElementType{.ID = 41, .ElementType = 3, .Name = "with group", .EventGroupID = 4});
         form_.LoadEvents();
         form_.LoadEventGroups();
         form_.LoadElementTypes();
         // The [0] in the text is the position of the faulty element type record, not its ID 40.
         EXPECT_EQ(Reports(),
                   std::vector<std::string>{S("Не верная ссылка на элемент{MyDTypesElement}[0]")});
         script::TCoreCollection* shared = nullptr;
         form_.GetSharedObject(0, shared);
         // The shared object comes back as a pointer to the base collection. The cast gives null
         // if index 0 holds another kind of collection, and the assertion then stops the case
         // before the pointer is used.
         auto* types = dynamic_cast<script::TTypeElementCollection*>(shared);
         ASSERT_NE(types, nullptr);
         script::TTypeElement* first = types->FindOrAdd(40);
         EXPECT_EQ(first->Name(), "Q715-2");
         EXPECT_EQ(first->EventGroup(), nullptr);
         EXPECT_EQ(first->DeviceInfo(), (script::TTypeElement::TDeviceInfo{16, 110, 2, 3, 4}));
         ASSERT_NE(types->FindOrAdd(41)->EventGroup(), nullptr);
         EXPECT_EQ(types->FindOrAdd(41)->EventGroup()->ID(), 105);
       }},
      {"an empty table 3 still makes the reader view",
       [&] {
         b_.Add(tb::Port{.ID = 1, .Number = 1});
         b_.Add(tb::Device{.ID = 10, .GLineNo = 3, .DeviceType = 16, .DeviceVersion = 110});
         MakeDevices();
         M().ClearReaders();
         // Makes sure the view is really gone, as otherwise the last check would pass on a view
         // left over from MakeDevices.
         ASSERT_EQ(M().ReadersView(), nullptr);
         form_.LoadReaders();
         EXPECT_NE(M().ReadersView(), nullptr);
       }},
  };
  RunCases(cases);
}

// References that cannot make an address (a console outside the device
// table, a port number or line address that is no byte): each is reported
// once and skips its record, while the other records link.
TEST_F(LinkElements, LeftOpenReferencesAreReportedAndSkipped) {
  struct TCase {
    std::string Name;
    // Goes into the device table at position 1, where the first loop, output and reader records
    // refer to it.
    tb::Device Device;
    // Added as a second port, at position 1, unless its ID is 1; in that case the standard port
    // serves and this value is unused.
    tb::Port Port;
    std::vector<std::string> Reports;  // loops, outputs, readers
  };
  // The number cases are chosen around byte limits. Cut to a byte, port 257 would become 1 and
  // line address 259 would become 3, which is the good device's own address, so a loader that
  // truncated would reach a wrong but existing place instead of reporting. The device table has
  // three records, so console position 9 is outside it, while position 2 is inside and names the
  // broken console.
  const std::vector<TCase> cases = {
      {"a console position past table 9",
       {.ID = 11, .PKUID = 9, .GLineNo = 4, .DeviceType = 16, .DeviceVersion = 110},
       {.ID = 1, .Number = 1},
       {S("Неверная ссылка на ПКУ{MyReaders[i].DeviceID}"),
        S("Неверная ссылка на ПКУ{MyReaders[i].DeviceID}"),
        S("Неверная ссылка на ПКУ{MyReaders[i].DeviceID}")}},
      {"a console position below 0 other than -1",
       {.ID = 11, .PKUID = -5, .GLineNo = 4, .DeviceType = 16, .DeviceVersion = 110},
       {.ID = 1, .Number = 1},
       {S("Неверная ссылка на ПКУ{MyReaders[i].DeviceID}"),
        S("Неверная ссылка на ПКУ{MyReaders[i].DeviceID}"),
        S("Неверная ссылка на ПКУ{MyReaders[i].DeviceID}")}},
      {"a port number above 255",
       {.ID = 11, .ComPortID = 1, .GLineNo = 4, .DeviceType = 16, .DeviceVersion = 110},
       {.ID = 2, .Number = 257},
       {S("Неверная ссылка на COM в массиве приборов"),
        S("Неверная ссылка на COM в массиве приборов"),
        S("Неверная ссылка на COM в массиве приборов{MyComPorts}")}},
      {"a line address above 255",
       {.ID = 11, .GLineNo = 259, .DeviceType = 16, .DeviceVersion = 110},
       {.ID = 1, .Number = 1},
       {S("Неверная ссылка на прибор у ШС{MyShleifs}"),
        S("Неверная ссылка на прибор у реле{MyKeys}"),
        S("Неверная ссылка на прибор у считывателя{MyReaders}")}},
      {"a console whose line address is negative",
       {.ID = 11, .PKUID = 2, .GLineNo = 4, .DeviceType = 16, .DeviceVersion = 110},
       {.ID = 1, .Number = 1},
       {S("Неверная ссылка на прибор у ШС{MyShleifs}"),
        S("Неверная ссылка на прибор у реле{MyKeys}"),
        S("Неверная ссылка на прибор у считывателя{MyReaders}")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Record 0: a good device at 3 of port 1; record 1: the case's device.
    b_.Add(tb::Port{.ID = 1, .Number = 1});
    if (c.Port.ID != 1) b_.Add(c.Port);
    b_.Add(tb::Device{.ID = 10, .GLineNo = 3, .DeviceType = 16, .DeviceVersion = 110});
    b_.Add(c.Device);
    // Present in each round at position 2, though just the last case refers to it. Its line
    // address -1 must cause no report by itself, as the expected lists hold three entries, one per
    // loader.
    b_.Add(tb::Device{.ID = 12, .GLineNo = -1, .DeviceType = 0});  // a broken console
    // The record with the bad reference stands before the good one in all three tables. Finding
    // 102, 202 and 302 afterwards shows that a loader skips the bad record and goes on instead of
    // stopping there.
    b_.Add(tb::Loop{.ID = 101, .Address = 1, .DeviceID = 1});
    b_.Add(tb::Loop{.ID = 102, .Address = 1, .DeviceID = 0});
    b_.Add(tb::Output{.ID = 201, .DeviceID = 1, .Address = 1});
    b_.Add(tb::Output{.ID = 202, .DeviceID = 0, .Address = 1});
    b_.Add(tb::Reader{.ID = 301, .DeviceID = 1, .Address = 1});
    b_.Add(tb::Reader{.ID = 302, .DeviceID = 0, .Address = 1});
    MakeDevices();
    form_.LoadShleifs();
    form_.LoadOutKeys();
    form_.LoadReaders();
    EXPECT_EQ(Reports(), c.Reports);
    ASSERT_NE(Loop(Addr(1, 0, 3, 1)), nullptr);
    EXPECT_EQ(Loop(Addr(1, 0, 3, 1))->ID(), 102);
    EXPECT_EQ(Output(Addr(1, 0, 3, 1))->ID(), 202);
    EXPECT_EQ(Reader(Addr(1, 0, 3, 1))->ID(), 302);
    // The next round counts positions from 0 again, so records left in the tables would shift what
    // DeviceID, ComPortID and PKUID point at. GoogleTest calls TearDown once more after the test
    // body, so the fixture's TearDown has to bear being run repeatedly.
    TearDown();
    Tables().Clear();
  }
}

// The address checks run in order: the device position first, then the
// port position, with the step's own texts.
TEST_F(LinkElements, AddressChecksInTheirOrder) {
  b_.Add(tb::Port{.ID = 1, .Number = 1});
  // One port exists, at position 0, so ComPortID 4 points past the table. The fault shows only for
  // records whose device position is valid.
  b_.Add(tb::Device{.ID = 10, .ComPortID = 4, .GLineNo = 3, .DeviceType = 16});
  // With one device in the table, -1 is below the range and 5 above it, and both stop at the
  // device check. Position 0 passes that check and fails at the port. Each loader therefore
  // reports device, device, port, which gives nine reports over the three loaders.
  for (const int device : {-1, 5, 0}) {
    b_.Add(tb::Loop{.ID = 1, .DeviceID = device});
    b_.Add(tb::Output{.ID = 1, .DeviceID = device});
    b_.Add(tb::Reader{.ID = 1, .DeviceID = device});
  }
  form_.LoadShleifs();
  form_.LoadOutKeys();
  form_.LoadReaders();
  const std::string loop = S("Неверная ссылка на прибор у ШС{MyShleifs}");
  const std::string output = S("Неверная ссылка на прибор у реле{MyKeys}");
  const std::string reader = S("Неверная ссылка на прибор у считывателя{MyReaders}");
  const std::string com = S("Неверная ссылка на COM в массиве приборов");
  EXPECT_EQ(Reports(), (std::vector<std::string>{loop, loop, com, output, output, com, reader,
                                                 reader, com + S("{MyComPorts}")}));
}

// Runs the broadcast loader once before and once after the event groups exist, then checks the
// port link and the release of the event collections. The reports of both runs end up in one list.
TEST_F(LinkElements, EventsGroupsBroadcastAndPorts) {
  b_.Add(tb::Port{.ID = 1, .Number = 1});
  b_.Add(tb::Device{.ID = 10, .GLineNo = 3, .DeviceType = 16, .DeviceVersion = 110});
  b_.Add(tb::Loop{.ID = 101, .Address = 1});
  b_.Add(tb::Partition{.ID = 5});
  b_.Add(tb::EventDescription{.Event = 500, .Contents = S("Своё событие")});
  // EventID is a position in the event description table, so 0 means event 500. Group 70 below
  // takes links 0 to 0, both ends included, and so has one member.
  b_.Add(tb::EventGroupMember{.EventID = 0});
  b_.Add(tb::EventGroup{.ID = 70, .Name = "G", .FirstLink = 0, .LastLink = 0});
  b_.Add(tb::BroadcastLine{.DeviceID = 10, .EventGroupID = 70});
  b_.Add(tb::BroadcastLine{.DeviceID = 99, .EventGroupID = 70});
  b_.Add(tb::BroadcastLine{.DeviceID = 10, .EventGroupID = 71});
  b_.Add(tb::BroadcastElement{.DevID = 10, .GType = 3, .UnitId = 101});
  b_.Add(tb::BroadcastElement{.DevID = 10, .GType = 2, .UnitId = 5});
  // No object with ID 9 exists for this GType, so the element is reported, while the two elements
  // before it still take effect.
  b_.Add(tb::BroadcastElement{.DevID = 10, .GType = 17, .UnitId = 9});
  // Names the same loop for a device that no broadcast line mentions, so it must not raise that
  // loop's count.
  b_.Add(tb::BroadcastElement{.DevID = 11, .GType = 3, .UnitId = 101});
  MakeDevices();
  form_.LoadShleifs();
  form_.LoadRazdels();
  // Broadcast lines before the event groups exist.
  form_.LoadBroadcast();
  form_.LoadEvents();
  form_.LoadEventGroups();
  ASSERT_NE(form_.EventDescriptions(), nullptr);
  ASSERT_NE(form_.EventDescriptions()->FindEvent(500), nullptr);
  EXPECT_EQ(form_.EventDescriptions()->FindEvent(500)->Name(), S("Своё событие"));
  // The built-in descriptions of the protocol stay beside the table's.
  EXPECT_NE(form_.EventDescriptions()->FindEvent(1), nullptr);
  ASSERT_NE(form_.EventGroups()->FindGroup(70), nullptr);
  EXPECT_EQ(form_.EventGroups()->FindGroup(70)->Members().size(), 1u);
  form_.LoadBroadcast();
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{S("Коллекция гр. разделов не создана{MyGpEvents}i =0"),
                                      S("Неизвестный прибор{MyLnsBroadcast}i =1"),
                                      S("Коллекция гр. разделов не создана{MyGpEvents}i =2"),
                                      S("Неверная ссылка на массив групп разделов{MyDevElms}i =0"),
                                      S("Неизвестный прибор{MyLnsBroadcast}i =1"),
                                      S("Не верная ссылка на гр. событий{MyGpEvents}i =2")}));
  EXPECT_EQ(Loop(Addr(1, 0, 3, 1))->TranslateTable()->Count(), 1);
  EXPECT_EQ(Partition(5)->TranslateTable()->Count(), 1);

  // Code 10: the device joins the port object of its port byte.
  auto* port = new model::TPortRsObj(1);
  M().Ports->push_back(port);
  form_.AttachDevicesToPorts();
  EXPECT_EQ(Device(10)->Port, port);

  // Both accessors give null from here on, so pointers taken from the collections earlier in the
  // test must not be used after this call.
  form_.FreeEventCollections();
  EXPECT_EQ(form_.EventGroups(), nullptr);
  EXPECT_EQ(form_.EventDescriptions(), nullptr);
}

// The loader overwrites the three counts in an existing type row and creates a row where there is
// none. CountKey of the record arrives in the row's CountOutKey.
TEST_F(LinkElements, DeviceTypeCountsReplaceTheTypesCounts) {
  // A type the table has (its other values kept) and one it lacks; codes no
  // built-in row uses, as the table outlives the test.
  model::TDevType known;
  known.DevType = 4320;
  known.Name = "known";
  known.CountZone = 6;
  model::TClassTypeDevicesFRomDefault::AddDeviceType(known);
  b_.Add(tb::DeviceTypeCount{.ID = 4320, .CountShl = 7, .CountKey = 8, .CountReader = 9});
  b_.Add(tb::DeviceTypeCount{.ID = 4321, .CountShl = 1, .CountKey = 2, .CountReader = 3});
  form_.LoadDeviceTypeCounts();
  model::TDevType row;
  model::TConvertToSTRClass::GetDeviceTypeRecord(4320, 0, row);
  // The record carries neither a name nor a zone count, so these two values show that the row was
  // updated in place and not replaced by a new one.
  EXPECT_EQ(row.Name, "known");
  EXPECT_EQ(row.CountZone, 6);
  for (const auto& [type, loops, outputs, readers] :
       std::vector<std::tuple<int, int, int, int>>{{4320, 7, 8, 9}, {4321, 1, 2, 3}}) {
    // A fresh row for each type keeps values read for 4320 from standing in for 4321 if the lookup
    // fills nothing.
    model::TDevType row;
    model::TConvertToSTRClass::GetDeviceTypeRecord(type, 0, row);
    EXPECT_EQ(row.DevType, type);
    EXPECT_EQ(row.CountShl, loops);
    EXPECT_EQ(row.CountOutKey, outputs);
    EXPECT_EQ(row.CountReader, readers);
  }
}

}  // namespace
