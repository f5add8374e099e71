// The access-control steps of the configuration load, through the real
// objects of the access and model folders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/Access.h"
#include "core/config/ConfigRecords.h"
#include "core/window/KesCore.h"
#include "model/devices/RSDevice.h"
#include "tests/access/AccessClock.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/LinkFixture.h"
#include "tests/core/RecordingClientServices.h"
#include "tests/core/TransferBuilder.h"

using namespace kes;
using namespace kes::core;
using namespace kes::access;
using kes::core::testing::TCoreFolder;
using kes::core::testing::TLinkFixture;
namespace tb = kes::core::testing::tb;

namespace {

// Builds the step set from table numbers so the cases can be written as plain lists. A number
// given twice sets the same bit once, and an empty list gives the empty set. Numbers must not be
// negative, since the cast to std::size_t would turn -1 into a huge index.
TfrmKesCore::TTableSet Tables(std::initializer_list<int> numbers) {
  TfrmKesCore::TTableSet set;
  for (int n : numbers) set.set(static_cast<std::size_t>(n));
  return set;
}

// WithDependentSteps gets the received tables and returns them with the steps that must run after
// them. Rights (26) point to time windows (22), and rights, departments (29) and keys (30) point
// to levels (25), so loading 22 or 25 again has to redo those links.
TEST(DependentSteps, StepsThatWouldKeepFreedWindowsOrLevelsRunAgain) {
  struct Case {
    std::initializer_list<int> received;
    std::initializer_list<int> steps;
  };
  // The result is a union. 22 adds 26, 25 adds 26, 29 and 30, and both together still hold 26
  // once. The other listed tables come back unchanged, and an empty input stays empty.
  const Case cases[] = {
      {{}, {}},
      {{22}, {22, 26}},
      {{25}, {25, 26, 29, 30}},
      {{22, 25}, {22, 25, 26, 29, 30}},
      {{26}, {26}},
      {{29, 30}, {29, 30}},
      {{19, 20, 27, 28, 37}, {19, 20, 27, 28, 37}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TfrmKesCore::WithDependentSteps(Tables(c.received)), Tables(c.steps))
        << Tables(c.received);
}

// Devices are gathered between BeginCollectRightsDevices and EndCollectRightsDevices. Calls
// outside that span are dropped, and the comparison goes by device ID, not by pointer.
TEST(RightsDevices, CollectedOncePerIdAndOnlyWhileCollecting) {
  TCoreFolder folder;
  TfrmKesCore form_;
  auto a = std::make_unique<model::TRSDevice>();
  a->SetID(4);
  auto sameID = std::make_unique<model::TRSDevice>();
  sameID->SetID(4);
  auto b = std::make_unique<model::TRSDevice>();
  b->SetID(5);

  form_.CollectRightsDevice(a.get());
  EXPECT_FALSE(form_.CollectingRightsDevices());
  form_.BeginCollectRightsDevices();
  // The IDs arrive as 4, 4, 5, 4. The first object with ID 4 wins, so sameID is left out although
  // it is a different object, and the result is a, b in order of arrival. The null that follows
  // must leave no entry.
  for (auto* d : {a.get(), sameID.get(), b.get(), a.get()}) form_.CollectRightsDevice(d);
  form_.CollectRightsDevice(nullptr);
  EXPECT_EQ(form_.EndCollectRightsDevices(), (std::vector<model::TRSDevice*>{a.get(), b.get()}));
  EXPECT_FALSE(form_.CollectingRightsDevices());
  // Added after the end of one collection and before the next begins, so b must not appear in the
  // new list. The empty result also proves that the previous a and b were dropped.
  form_.CollectRightsDevice(b.get());
  form_.BeginCollectRightsDevices();
  EXPECT_TRUE(form_.EndCollectRightsDevices().empty());
}

// --- Zones and doors ------------------------------------------------------------------

class Doors : public TLinkFixture {
 protected:
  // Doors refer to relays and zones by record position, not by ID. The outputs therefore go in as
  // 40 then 41, so that InKeyID 0 means in_ and OutKeyID 1 means out_. Changing the order of the
  // Add calls changes what every door below binds to. The zones are loaded here because the doors
  // look them up while they load.
  void SetUp() override {
    TLinkFixture::SetUp();
    in_ = AddOutput(40);
    out_ = AddOutput(41);
    b_.Add(tb::Output{.ID = 40});                                                  // position 0
    b_.Add(tb::Output{.ID = 41});                                                  // position 1
    b_.Add(tb::AccessZone{.ID = 70, .GIndex = 1, .Name = std::string("Холл"_w)});  // position 0
    b_.Add(tb::AccessZone{.ID = 71, .GIndex = 2});                                 // position 1
    form_.LoadAccessZones();
  }
  TAccessZone* Zone(int position) {
    return dynamic_cast<TAccessZone*>((*M().AccessZones)[position]);
  }
  TAccessPoint* Door(int position) {
    return dynamic_cast<TAccessPoint*>((*M().AccessPoints)[position]);
  }
  model::TRSOutKey* in_ = nullptr;
  model::TRSOutKey* out_ = nullptr;
};

// All ten doors are loaded in one call, so the test also shows that a bad reference in one record
// does not stop the records after it, and that the reports come in record order.
TEST_F(Doors, EachModeBindsItsRelaysZonesDurationsAndCommandsAndReportsWithItsOwnText) {
  struct Case {
    const char* name;
    tb::AccessPoint door;
    bool in, out;
    int zone1, zone2;  // position in the zone array, -1 none
    // Durations and commands are expected only for two-way doors. The entry-only door with ID 5
    // carries InDuration 5, yet its binding must show 0.
    std::int32_t inDuration, inCommand, outDuration, outCommand;
    std::vector<std::string> reports;
  };
  // For Mode 3 the entry side is bound first. With InKeyID -1 nothing is bound, even though
  // OutKeyID 1 is valid. With OutKeyID -1 the entry relay, zone 1, duration 5 and command 7 stay,
  // and the exit side is empty. A zone position past the two zone records, such as 7, costs just
  // that zone: both relays and zone 1 remain. Modes 0 and 1 bind the entry side, 2 the exit side,
  // 4 neither.
  const Case cases[] = {
      {"both ways",
       {.ID = 1,
        .InKeyID = 0,
        .InDuration = 5,
        .InCommand = 7,
        .OutKeyID = 1,
        .OutDuration = 6,
        .OutCommand = 8,
        .IndexZone1 = 0,
        .IndexZone2 = 1,
        .Mode = 3},
       true,
       true,
       0,
       1,
       5,
       7,
       6,
       8,
       {}},
      {"both ways without an entry relay",
       {.ID = 2, .InKeyID = -1, .OutKeyID = 1, .IndexZone1 = 0, .IndexZone2 = 1, .Mode = 3},
       false,
       false,
       -1,
       -1,
       0,
       0,
       0,
       0,
       {"Не верная ссылка на реле {MyAcessPoint}-1"}},
      {"both ways without an exit relay",
       {.ID = 3,
        .InKeyID = 0,
        .InDuration = 5,
        .InCommand = 7,
        .OutKeyID = -1,
        .IndexZone1 = 0,
        .IndexZone2 = 1,
        .Mode = 3},
       true,
       false,
       0,
       -1,
       5,
       7,
       0,
       0,
       {"Не верная ссылка на реле -1"}},
      {"both ways with zone 2 outside the zone table",
       {.ID = 4, .InKeyID = 0, .OutKeyID = 1, .IndexZone1 = 0, .IndexZone2 = 7, .Mode = 3},
       true,
       true,
       0,
       -1,
       0,
       0,
       0,
       0,
       {"Не верная ссылка на зону доступа в {MyAcessPoint} 7"}},
      {"entry only",
       {.ID = 5, .InKeyID = 0, .InDuration = 5, .IndexZone1 = 1, .Mode = 1},
       true,
       false,
       1,
       -1,
       0,
       0,
       0,
       0,
       {}},
      {"entry only without its relay",
       {.ID = 6, .InKeyID = 2, .IndexZone1 = 1, .Mode = 0},
       false,
       false,
       -1,
       -1,
       0,
       0,
       0,
       0,
       {"Не верная ссылка на реле {MyAcessPoint} 2"}},
      {"entry only with zone 1 outside the zone table",
       {.ID = 7, .InKeyID = 0, .IndexZone1 = 2, .Mode = 1},
       true,
       false,
       -1,
       -1,
       0,
       0,
       0,
       0,
       {"Не верная ссылка на зону доступа в {MyAcessPoint} 2"}},
      {"exit only, zone 2 from the zone array",
       {.ID = 8, .OutKeyID = 1, .IndexZone2 = 1, .Mode = 2},
       false,
       true,
       -1,
       1,
       0,
       0,
       0,
       0,
       {}},
      {"exit only without its relay",
       {.ID = 9, .OutKeyID = -1, .IndexZone2 = 1, .Mode = 2},
       false,
       false,
       -1,
       -1,
       0,
       0,
       0,
       0,
       {"Не верная ссылка на реле {MyAcessPoint}-1"}},
      {"another mode binds nothing",
       {.ID = 10, .InKeyID = 0, .OutKeyID = 1, .Mode = 4},
       false,
       false,
       -1,
       -1,
       0,
       0,
       0,
       0,
       {}},
  };
  for (const Case& c : cases) b_.Add(c.door);
  // Reading the reports also empties them, so this drops whatever the setup reported and the
  // comparison below sees the door load alone.
  Reports();
  form_.LoadAccessPoints();
  std::vector<std::string> expected;
  for (const Case& c : cases) expected.insert(expected.end(), c.reports.begin(), c.reports.end());
  EXPECT_EQ(Reports(), expected);
  // A door whose references fail still takes its place in the array, so door i belongs to case i.
  // This has to stop the test on a mismatch, because the loop below indexes by case.
  ASSERT_EQ(M().AccessPoints->size(), std::size(cases));
  ASSERT_NE(M().AccessPointsView(), nullptr);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TAccessPoint* door = Door(static_cast<int>(i));
    EXPECT_EQ(door->ID(), c.door.ID);
    // The key packs the record position into the upper 32 bits and the table number into the lower
    // ones. The shift binds before the bitwise or, so position 2 gives 2 * 4294967296 + 20 =
    // 8589934612.
    EXPECT_EQ(door->ConfigKey, static_cast<std::int64_t>(i) << 32 | 20);
    TControlKeys& binding = *door->GetControlKeys();
    EXPECT_EQ(binding.InKey(), c.in ? in_ : nullptr);
    EXPECT_EQ(binding.OutKey(), c.out ? out_ : nullptr);
    EXPECT_EQ(binding.Zone1(), c.zone1 < 0 ? nullptr : Zone(c.zone1));
    EXPECT_EQ(binding.Zone2(), c.zone2 < 0 ? nullptr : Zone(c.zone2));
    EXPECT_EQ(binding.InDuration, c.inDuration);
    EXPECT_EQ(binding.InCommand, c.inCommand);
    EXPECT_EQ(binding.OutDuration, c.outDuration);
    EXPECT_EQ(binding.OutCommand, c.outCommand);
  }
  // The door also keeps its zone references as numbers, beside the bound zone pointers. The side
  // its mode does not use reads -1: position 4 is an entry-only door, position 7 an exit-only one.
  EXPECT_EQ(Door(0)->ZoneRef1, 0);
  EXPECT_EQ(Door(4)->ZoneRef2, -1);
  EXPECT_EQ(Door(7)->ZoneRef1, -1);
}

// Zones are matched by their number (GIndex) before their ID. A zone that is loaded again with a
// new ID or at another record position stays the same object, which keeps the people inside it
// counted.
TEST_F(Doors, ZonesAreFoundByNumberFirstSoTheyKeepTheirObjectAndPeopleAcrossLoads) {
  TAccessZone* hall = Zone(0);
  ASSERT_NE(hall, nullptr);
  EXPECT_EQ(hall->Name, std::string("Холл"_w));
  EXPECT_EQ(hall->Number, 1);
  EXPECT_EQ(hall->ConfigKey, 19);
  TKesPersonal person;
  person.SetAccessZone(hall);

  b_.Clear(19);
  // Array order and record order now part. The old array holds number 1 at 0 and number 2 at 1,
  // while the table lists number 2, number 1, number 3. Both objects keep their array places and
  // zone 72 is appended at 2, but each ConfigKey follows the new record: 19 for the zone at record
  // 0, 1 << 32 | 19 for hall at record 1.
  b_.Add(tb::AccessZone{.ID = 170, .GIndex = 2});  // zone 71's number, a new ID
  b_.Add(tb::AccessZone{.ID = 70, .GIndex = 1});
  b_.Add(tb::AccessZone{.ID = 72, .GIndex = 3});
  // Taken before the load, so the comparison below proves that the object itself survived and not
  // merely that an equal one stands at position 1.
  TAccessZone* second = Zone(1);
  form_.LoadAccessZones();
  ASSERT_EQ(M().AccessZones->size(), 3u);
  EXPECT_EQ(Zone(0), hall);
  EXPECT_EQ(Zone(1), second);
  EXPECT_EQ(second->ID(), 170);
  EXPECT_EQ(second->ConfigKey, 19);
  EXPECT_EQ(hall->ConfigKey, std::int64_t{1} << 32 | 19);
  EXPECT_EQ(Zone(2)->ID(), 72);
  EXPECT_EQ(M().AccessZonesView()->Items(), M().AccessZones);
  EXPECT_EQ(hall->GetEmployeeCount(), 1);
  // The person is a local object while the zone belongs to the model, so the person leaves the
  // zone before going out of scope.
  person.SetAccessZone(nullptr);
}

// OnLoadSchedules has to fire once per load of table 22, also when the table is empty, because
// whatever depends on the windows must follow a load that left none.
TEST_F(Doors, TimeWindowsTakeTheirIntervalsByIdAndTheSchedulesFollowEveryLoad) {
  int schedules = 0;
  form_.OnLoadSchedules = [&] { ++schedules; };
  form_.LoadTimeWindows();  // an empty table 22
  EXPECT_EQ(schedules, 1);

  // The Days field carries two values. In 0x80010003 the top two bits are binary 10, expected
  // below as DaysMode 2, and the low bits give Days 3. The bit 0x10000 in between must show up in
  // neither.
  b_.Add(tb::TimeInterval{
      .ID = 60, .Start = 0.25, .Finish = 0.5, .Days = static_cast<std::int32_t>(0x8001'0003u)});
  b_.Add(tb::TimeInterval{.ID = 61, .Start = 0.5, .Finish = 0.75, .Days = 0x7F});
  // FirstInterval and LastInterval are positions in table 24, both included, so 0 to 1 takes the
  // intervals 60 and 61.
  b_.Add(tb::TimeWindow{.ID = 50, .FirstInterval = 0, .LastInterval = 1});
  // Interval 61 at position 1 is taken, and then the run has to end at the first position past the
  // table. With an end of 0x7FFFFFFF, going on would mean a report for each of some two billion
  // positions.
  b_.Add(tb::TimeWindow{.ID = 51, .FirstInterval = 1, .LastInterval = 0x7FFFFFFF});
  b_.Add(tb::TimeWindow{.ID = 50, .FirstInterval = 0, .LastInterval = 0});
  // A negative first position means no intervals. The window is still created, with a count of 0
  // and without a report, even though its last position 5 is outside the table.
  b_.Add(tb::TimeWindow{.ID = 52, .FirstInterval = -1, .LastInterval = 5});
  form_.LoadTimeWindows();
  EXPECT_EQ(schedules, 2);
  // The run of window 51 reaches past table 24: one report for it.
  EXPECT_EQ(Reports(), std::vector<std::string>{"Не верная ссылка на временной интервал{MyTime}"});
  // Four records give three windows, since the third record repeats ID 50. Window 52 therefore
  // sits at array position 2 although its record position is 3.
  ASSERT_EQ(M().TimeWindows->size(), 3u);
  EXPECT_EQ(form_.IndexOfTimeWindow(50), 0);
  EXPECT_EQ(form_.IndexOfTimeWindow(52), 2);
  EXPECT_EQ(form_.IndexOfTimeWindow(53), -1);
  auto* window = dynamic_cast<TTimeWindow*>((*M().TimeWindows)[0]);
  // The window of the same ID was used again: the key of its last record.
  EXPECT_EQ(window->ConfigKey, std::int64_t{2} << 32 | 22);
  // The second record of window 50 covers interval 60 alone. Intervals are matched by ID within
  // the window, so 60 is not added twice, and 61 from the first record stays.
  ASSERT_EQ(window->GetIntervalCount(), 2);
  const TTimeCont* first = window->GetIntervalByIndex(0);
  EXPECT_EQ(first->ID(), 60);
  EXPECT_EQ(first->Start, 0.25);
  EXPECT_EQ(first->Finish, 0.5);
  EXPECT_EQ(first->Days, 3);
  EXPECT_EQ(first->DaysMode, 2);
  EXPECT_EQ(dynamic_cast<TTimeWindow*>((*M().TimeWindows)[1])->GetIntervalCount(), 1);
  EXPECT_EQ(dynamic_cast<TTimeWindow*>((*M().TimeWindows)[2])->GetIntervalCount(), 0);
}

// --- Reader links and rights ------------------------------------------------------------

class Rights : public TLinkFixture {
 protected:
  // Zone numbers 1 and 2 are deliberately different from zone positions 0 and 1. Door 100's
  // reference 1 means zone 70 when read as a number and zone 71 when read as a position, which
  // lets the tests tell the two lookups apart. The levels 200, 201 and 202 stand at positions 0, 1
  // and 2, and rights and keys name them by those positions.
  void SetUp() override {
    TLinkFixture::SetUp();
    p1_ = AddPartition(5, 1);
    p2_ = AddPartition(6, 2);
    g_ = AddGroup(9);
    reader_ = AddReader(30);
    AddOutput(40);
    b_.Add(tb::Output{.ID = 40});
    b_.Add(tb::AccessZone{.ID = 70, .GIndex = 1});
    b_.Add(tb::AccessZone{.ID = 71, .GIndex = 2});
    // Door 100 has zone number 1 on both sides; door 101 zone 2 on entry.
    b_.Add(tb::AccessPoint{
        .ID = 100, .InKeyID = 0, .OutKeyID = 0, .IndexZone1 = 1, .IndexZone2 = 1, .Mode = 3});
    b_.Add(tb::AccessPoint{.ID = 101, .InKeyID = 0, .IndexZone1 = 0, .Mode = 1});
    b_.Add(tb::TimeWindow{
        .ID = 50, .Calendar = std::string(240, '\xFF'), .FirstInterval = 0, .LastInterval = 0});
    b_.Add(tb::TimeInterval{.ID = 60, .Start = 0, .Finish = 1, .Days = kAnyDirection | 0x7F});
    b_.Add(tb::AccessLevel{.ID = 200});
    b_.Add(tb::AccessLevel{.ID = 201});
    b_.Add(tb::AccessLevel{.ID = 202});
  }
  // Sets both top bits of an interval's Days, the place where the value 2 was read as DaysMode in
  // the window test. The constant is used above its declaration, which is allowed because member
  // function bodies see the complete class.
  static constexpr std::int32_t kAnyDirection = static_cast<std::int32_t>(0xC0000000u);
  TGroupAccess* Level(int position) {
    return dynamic_cast<TGroupAccess*>((*M().GroupAccesses)[position]);
  }
  TAccessPoint* Door(int position) {
    return dynamic_cast<TAccessPoint*>((*M().AccessPoints)[position]);
  }
  TRSrazdel* p1_ = nullptr;
  TRSrazdel* p2_ = nullptr;
  TRSGprazdel* g_ = nullptr;
  TReaders* reader_ = nullptr;
};

// Mode selects the kind of object and AccessPointID holds its ID: 2 a partition, 17 a partition
// group, 12 a door. Nine records produce three links and four reports.
TEST_F(Rights, ReaderLinksTakeTheirValuesAndADoorsReaderJoinsItsBinding) {
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 2, .AccessPointID = 5, .ModeAcess = 3});
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 17, .AccessPointID = 9, .ModeAcess = 1});
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 12, .AccessPointID = 100, .ModeAcess = 2});
  // These four records each name something that does not exist: reader 31, partition 8, door 108
  // and group 8. Each is reported with its own text and skipped, in record order.
  b_.Add(tb::ReaderLink{.ReaderID = 31, .Mode = 2, .AccessPointID = 5});
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 2, .AccessPointID = 8});
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 12, .AccessPointID = 108});
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 17, .AccessPointID = 8});
  // An object ID of -1 and the unhandled Mode 5 are passed over silently: neither a link nor a
  // report comes from them.
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 2, .AccessPointID = -1});
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 5, .AccessPointID = 5});
  Link({19, 20, 28});
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{
                "Не верная ссылка на считыватель в массиве доступности{MyRdrAccessPoint}",
                "Ссылка на раздел не верна не корректен!!{MyRdrAccessPoint}",
                "Ссылка на т.доступа не верна!!{MyRdrAccessPoint}",
                "Ссылка на гр. раздела не верна!!{MyRdrAccessPoint}"}));
  ASSERT_EQ(reader_->PartitionLinks.size(), 1u);
  EXPECT_EQ(reader_->PartitionLinks[0].Object, p1_);
  // For a named partition ModeAcess 3 is stored as 255, while the group's 1 and the door's 2 are
  // kept as they are.
  EXPECT_EQ(reader_->PartitionLinks[0].Value, 255);
  ASSERT_EQ(reader_->GroupLinks.size(), 1u);
  EXPECT_EQ(reader_->GroupLinks[0].Value, 1);
  ASSERT_EQ(reader_->DoorLinks.size(), 1u);
  EXPECT_EQ(reader_->DoorLinks[0].Direction, 2);
  // Direction 2 makes the reader an exit reader of the door. The door's binding has to learn this
  // as well as the reader, since both sides hold the relation.
  EXPECT_EQ(Door(0)->GetControlKeys()->ExitReaders, std::vector<TReaders*>{reader_});
  EXPECT_TRUE(Door(0)->GetControlKeys()->EntryReaders.empty());

  // Every object of the kind: 65535 for partitions and groups, 255 for doors.
  b_.Clear(28);
  // With AllObjects set no ID is needed, and the ModeAcess 3 that gave 255 for a named partition
  // now gives 65535. The new links replace the earlier ones: two partitions, one group and two
  // doors are what the fixture holds, with nothing left over.
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 2, .ModeAcess = 3, .AllObjects = 1});
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 17, .AllObjects = 1});
  b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 12, .AllObjects = 1});
  Link({28});
  EXPECT_TRUE(Reports().empty());
  ASSERT_EQ(reader_->PartitionLinks.size(), 2u);
  for (const auto& link : reader_->PartitionLinks) EXPECT_EQ(link.Value, 65535);
  ASSERT_EQ(reader_->GroupLinks.size(), 1u);
  EXPECT_EQ(reader_->GroupLinks[0].Value, 65535);
  ASSERT_EQ(reader_->DoorLinks.size(), 2u);
  for (const auto& link : reader_->DoorLinks) EXPECT_EQ(link.Direction, 255);
}

// Mode 11 is a right on zones, which the load turns into rights on the doors touching them. Mode
// 12 names doors directly, 2 partitions and 17 groups. HasObject 0 means every object of that
// kind. ConfirmID is read as a level position and stored as that level's ID, so 1 becomes 201 and
// 2 becomes 202.
TEST_F(Rights, ZoneAndDoorRightsTakeTheirConfigAndConfirmationsTheLevelsIDs) {
  // Rights of level 200 (position 0); window 50 at TimeZone 0.
  b_.Add(tb::AccessRight{.ID = 1,
                         .GroupID = 0,
                         .Mode = 11,
                         .HasObject = 0,
                         .TimeZone = 0,
                         .ConfirmID = 1,
                         .ConfirmID2 = 2});
  b_.Add(tb::AccessRight{
      .ID = 2, .GroupID = 1, .Mode = 11, .HasObject = 1, .TimeZone = 0, .RightObjectID = 71});
  b_.Add(tb::AccessRight{.ID = 3, .GroupID = 2, .Mode = 12, .HasObject = 0, .TimeZone = 0});
  b_.Add(tb::AccessRight{.ID = 4,
                         .GroupID = 2,
                         .Mode = 2,
                         .HasObject = 1,
                         .Config = 3,
                         .TimeZone = 0,
                         .RightObjectID = 6});
  b_.Add(tb::AccessRight{
      .ID = 5, .GroupID = 2, .Mode = 17, .HasObject = 0, .Config = 1, .TimeZone = 0});
  // Linking has to leave the records of table 26 as they were received, because a later load reads
  // them again. If the ID 201 were written back over position 1, the next load would take 201 as a
  // position.
  const TConfigTables before = T();
  Link({19, 20, 22, 25, 26});
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(T().Table(26), before.Table(26));

  auto* window = dynamic_cast<TTimeWindow*>((*M().TimeWindows)[0]);
  // The lambda returns the list by value. The copies in zones, one and doors thus outlast the
  // second load, which builds the lists anew, and can be compared with its result.
  const auto rightsOf = [&](int level) { return Level(level)->AccessPointRights(); };
  // All zones: door 100's references both hold zone number 1 -> Config 3.
  auto zones = rightsOf(0);
  // Door 101 gets no right here: its entry reference is 0, and no zone has the number 0.
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].Door, Door(0));
  EXPECT_EQ(zones[0].Direction, 3);
  EXPECT_EQ(zones[0].TimeWindow, window);
  EXPECT_EQ(zones[0].ConfirmID, 201);
  EXPECT_EQ(zones[0].ConfirmID2, 202);
  // Zone 71 (array position 1): door 100's references, taken as positions, hold it.
  auto one = rightsOf(1);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Door, Door(0));
  // A named zone yields direction 1 although both sides of door 100 refer to it, unlike the 3 that
  // the right on all zones gives. Door 101's reference 0 is a different position, so that door is
  // left out.
  EXPECT_EQ(one[0].Direction, 1);
  EXPECT_EQ(one[0].ConfirmID, -1);
  // Every door with its mode; the partition named and every group.
  auto doors = rightsOf(2);
  ASSERT_EQ(doors.size(), 2u);
  EXPECT_EQ(doors[0].Direction, 3);
  EXPECT_EQ(doors[1].Direction, 1);
  ASSERT_EQ(Level(2)->PartitionRights.size(), 1u);
  EXPECT_EQ(Level(2)->PartitionRights[0].Object, p2_);
  // The right's Config reaches the partition unchanged. The 255 that a reader link makes from 3
  // does not apply here.
  EXPECT_EQ(Level(2)->PartitionRights[0].Value, 3);
  ASSERT_EQ(Level(2)->GroupRights.size(), 1u);
  EXPECT_EQ(Level(2)->GroupRights[0].Object, g_);

  // Linking the rights again, alone, gives the same rights.
  form_.LoadGroupAccesses();
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(T().Table(26), before.Table(26));
  // Equal sizes show that a repeated load replaces the rights and does not append to them.
  for (int level : {0, 1, 2}) {
    const auto again = rightsOf(level);
    const auto first = level == 0 ? zones : level == 1 ? one : doors;
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].Door, first[i].Door);
      EXPECT_EQ(again[i].Direction, first[i].Direction);
      EXPECT_EQ(again[i].ConfirmID, first[i].ConfirmID);
      EXPECT_EQ(again[i].TimeWindow, first[i].TimeWindow);
    }
  }
}

// Each case is loaded alone, so its reports and its effect on level 200 cannot be mixed up with
// those of another record.
TEST_F(Rights, EveryBadReferenceOfARightIsReportedAndSkipsOnlyItsRecordOrConfirmation) {
  struct Case {
    tb::AccessRight right;
    std::vector<std::string> reports;
    bool added;
  };
  const std::string level = "Индекс группы доступа не корректен{MyGrAccess}";
  // There are three levels and one window, so GroupID 3 and TimeZone 1 are the first positions out
  // of range and are reported. A value of -1 in GroupID, TimeZone or AccessID skips the record
  // without a report. Confirmations are milder: 3 and -4 are each reported, but the right is still
  // added with both confirmations at -1.
  const Case cases[] = {
      {{.ID = 1, .GroupID = 3, .Mode = 12, .HasObject = 1, .TimeZone = 0, .RightObjectID = 100},
       {level},
       false},
      {{.ID = 2, .GroupID = -1, .Mode = 12, .HasObject = 1, .TimeZone = 0, .RightObjectID = 100},
       {},
       false},
      {{.ID = 3, .GroupID = 0, .Mode = 12, .HasObject = 1, .TimeZone = 1, .RightObjectID = 100},
       {"Ссылка на временное окно не верна{MyTime}"},
       false},
      {{.ID = 4,
        .GroupID = 0,
        .Mode = 12,
        .HasObject = 1,
        .TimeZone = 0,
        .ConfirmID = 3,
        .ConfirmID2 = -4,
        .RightObjectID = 100},
       {level, level},
       true},
      {{.ID = 5, .GroupID = 0, .Mode = 12, .HasObject = 1, .TimeZone = 0, .RightObjectID = 108},
       {"Индекс не корректен{MyGrAccess}"},
       false},
      {{.ID = 6, .GroupID = 0, .Mode = 2, .HasObject = 1, .TimeZone = 0, .RightObjectID = 8},
       {"Индекс раздела не корректен{MyGrAccess}"},
       false},
      {{.ID = 7, .GroupID = 0, .Mode = 17, .HasObject = 1, .TimeZone = 0, .RightObjectID = 8},
       {"Индекс на гр. доступа не корректен{MyGrAccess}"},
       false},
      {{.ID = 8,
        .GroupID = 0,
        .Mode = 12,
        .AccessID = -1,
        .HasObject = 1,
        .TimeZone = 0,
        .RightObjectID = 100},
       {},
       false},
      {{.ID = 9, .GroupID = 0, .Mode = 12, .HasObject = 1, .TimeZone = -1, .RightObjectID = 100},
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.right.ID);
    b_.Clear(26);
    b_.Add(c.right);
    Link({19, 20, 22, 25, 26});
    EXPECT_EQ(Reports(), c.reports);
    const auto& rights = Level(0)->AccessPointRights();
    EXPECT_EQ(rights.size(), c.added ? 1u : 0u);
    // EXPECT_EQ does not end the test, so the list is checked again before its first element is
    // read.
    if (c.added && !rights.empty()) {
      EXPECT_EQ(rights[0].ConfirmID, -1);
      EXPECT_EQ(rights[0].ConfirmID2, -1);
    }
  }
}

// --- People and keys ------------------------------------------------------------------

class Keys : public TLinkFixture {
 protected:
  // Employees name their department by ID (Section 80), and the department names its level by ID
  // (201). Keys, in contrast, use positions for owner and level. PersonIndex 0 leaves the index to
  // be derived from the record position.
  void SetUp() override {
    TLinkFixture::SetUp();
    b_.Add(tb::AccessZone{.ID = 70, .GIndex = 0});
    b_.Add(tb::AccessLevel{.ID = 200});
    b_.Add(tb::AccessLevel{.ID = 201});
    b_.Add(tb::AccessLevel{.ID = 202});
    b_.Add(tb::Department{.ID = 80, .Number = 3, .GroupID = 201});
    for (std::int32_t i = 0; i < 5; ++i)
      b_.Add(tb::Employee{.ID = 500 + i, .Section = 80, .PersonIndex = 0});
  }
  TMark* Key(int position) { return dynamic_cast<TMark*>((*M().Marks)[position]); }
  TKesPersonal* Employee(int position) {
    return dynamic_cast<TKesPersonal*>((*M().Personals)[position]);
  }
};

TEST_F(Keys, EmployeesTakeTheirIndexDepartmentAndNewOnesEnterZoneZero) {
  b_.Add(tb::Employee{.ID = 505, .PersonIndex = 17});
  Link({19, 25, 29, 27});
  EXPECT_TRUE(Reports().empty());
  ASSERT_EQ(M().Personals->size(), 6u);
  // A PersonIndex of 0 is replaced by the position plus one, so position 4 gives 5. The sixth
  // employee brings 17 and keeps it.
  EXPECT_EQ(Employee(4)->Index(), 5);
  EXPECT_EQ(Employee(4)->ConfigKey, std::int64_t{4} << 32 | 27);
  EXPECT_EQ(Employee(5)->Index(), 17);
  EXPECT_EQ(Employee(0)->AccessZone(), (*M().AccessZones)[0]);
  ASSERT_NE(Employee(0)->Department(), nullptr);
  EXPECT_EQ(Employee(0)->Department()->ID(), 80);
  EXPECT_EQ(Employee(5)->Department(), nullptr);
  auto* department = Employee(0)->Department();
  ASSERT_NE(department->WorkSchedule(), nullptr);
  EXPECT_EQ(department->WorkSchedule()->ID(), 201);
  EXPECT_EQ(department->Index(), 3);

  // Found again by ID: the same objects; one that left its zone stays out.
  TKesPersonal* first = Employee(0);
  // Zone zero is the starting place for new employees only. A repeated load must not move someone
  // who has since left back inside, as the zone is live state and not configuration.
  first->SetAccessZone(nullptr);
  Link({27});
  EXPECT_EQ(M().Personals->size(), 6u);
  EXPECT_EQ(Employee(0), first);
  EXPECT_EQ(first->AccessZone(), nullptr);
}

// GType decides how Code is read: 3 takes the bytes as they are, 2 turns digits into values, 1
// leaves the key's code untouched. Owner 4 and GroupId 2 are positions, which lead to employee 504
// and level 202.
TEST_F(Keys, CodesLevelsOwnersAndTheStoredFormType) {
  const std::string touch = "\x01\x02\x03\x04\x05\x06\x07\x08";
  // The literal for CodeAdd is split before the A because a hex escape takes every hex digit that
  // follows, so \x03A would be read as one character. The length 3 is passed explicitly for the
  // three bytes FE 03 41.
  b_.Add(tb::Key{.ID = 1,
                 .Owner = 4,
                 .GType = 3,
                 .Config = 0x8000,
                 .GroupId = 2,
                 .Start = 10,
                 .Finish = 20,
                 .Code = touch,
                 .CodeAdd = std::string("\xFE\x03"
                                        "A",
                                        3)});
  b_.Add(tb::Key{.ID = 2, .GType = 2, .GroupId = 0, .Code = "1234"});
  b_.Add(tb::Key{.ID = 3, .GType = 1, .GroupId = 0, .Code = "XYZW"});
  // Level position 3 is past the three levels, and in the next record owner position 9 is past the
  // five employees. One reference of each record is valid, yet neither is bound: a single failure
  // leaves level and owner null and ConfigKey at -1.
  b_.Add(tb::Key{.ID = 4, .Owner = 1, .GType = 3, .GroupId = 3, .Code = "\x11\x12"});
  b_.Add(tb::Key{.ID = 5, .Owner = 9, .GType = 3, .GroupId = 1, .Code = "\x21\x22"});
  Link({19, 25, 29, 27, 30});
  EXPECT_EQ(Reports(),
            (std::vector<std::string>{"Ссылка на несуществующий раздел{MyCorePrls}",
                                      "Ссылка на не существующего сотрудника{MyPList}"}));
  ASSERT_EQ(M().Marks->size(), 5u);
  TMark* k1 = Key(0);
  EXPECT_EQ(k1->ID(), 1);
  EXPECT_EQ(k1->Index(), 1);
  EXPECT_EQ(k1->RawCode, access::TMarkCode(touch.begin(), touch.end()));
  EXPECT_EQ(k1->AdditionalCode, (access::TMarkCode{' ', 'A'}));
  EXPECT_EQ(k1->Config, 0x8000);
  EXPECT_EQ(k1->CodeType, 3);
  EXPECT_EQ(k1->Start, 10);
  EXPECT_EQ(k1->Finish, 20);
  EXPECT_EQ(k1->AccessLevel()->ID(), 202);
  EXPECT_EQ(k1->Owner()->ID(), 504);
  EXPECT_EQ(k1->ConfigKey, 30);
  EXPECT_EQ(k1->Status, 0);
  // A PIN compares by its digits.
  EXPECT_EQ(Key(1)->RawCode, (access::TMarkCode{1, 2, 3, 4}));
  // The text keeps the typed characters, while RawCode holds the values 1 to 4 and not the
  // character codes.
  EXPECT_EQ(Key(1)->CodeText, "1234");
  // The stored-form type has no code of its own.
  EXPECT_TRUE(Key(2)->RawCode.empty());
  EXPECT_EQ(Key(2)->CodeType, 1);
  // A level or owner that fails: ID and code kept, nothing else.
  for (int position : {3, 4}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(Key(position)->ID(), position + 1);
    EXPECT_FALSE(Key(position)->RawCode.empty());
    EXPECT_EQ(Key(position)->AccessLevel(), nullptr);
    EXPECT_EQ(Key(position)->Owner(), nullptr);
    EXPECT_EQ(Key(position)->ConfigKey, -1);
  }

  // The stored-form type keeps the code it had.
  Key(2)->SetKeyType(3);
  // Gives the key a code and then returns it to type 1, so the next load meets a stored-form key
  // that already has one. The record's XYZW must not replace 9, 9.
  Key(2)->SetCode({9, 9});
  Key(2)->SetKeyType(1);
  Link({30});
  EXPECT_EQ(Key(2)->RawCode, (access::TMarkCode{9, 9}));
  EXPECT_EQ(Key(2)->ID(), 3);
}

// Keys are matched by code, so IDs may change between loads while the objects, and whatever points
// to them, stay.
TEST_F(Keys, KeysAreFoundAgainByCodeDuplicatesAreReportedAndUnchangedTablesReportNothing) {
  b_.Add(tb::Key{.ID = 1, .GType = 3, .GroupId = 0, .Code = "\x01\x02\x03"});
  b_.Add(tb::Key{.ID = 2, .GType = 2, .GroupId = 0, .Code = "4321"});
  b_.Add(tb::Key{.ID = 3, .GType = 3, .GroupId = 0, .Code = "\x01\x02\x03"});
  // A code that is merely the beginning of another is a different key. Of the four records the
  // third alone is a duplicate, which leaves three objects and one report.
  b_.Add(tb::Key{.ID = 4, .GType = 3, .GroupId = 0, .Code = "\x01\x02"});
  Link({25, 30});
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"Дублирование паролей в таблице паролей{MyCorePrls}"});
  ASSERT_EQ(M().Marks->size(), 3u);
  TMark* touch = Key(0);
  TMark* pin = Key(1);

  // Unchanged: nothing reported, the same objects.
  Link({30});
  // The duplicate record is still in table 30, so every load reports it once more. The match
  // against existing key objects adds no report of its own.
  EXPECT_EQ(Reports(),
            std::vector<std::string>{"Дублирование паролей в таблице паролей{MyCorePrls}"});
  b_.Clear(30);
  b_.Add(tb::Key{.ID = 1, .GType = 3, .GroupId = 0, .Code = "\x01\x02\x03"});
  b_.Add(tb::Key{.ID = 2, .GType = 2, .GroupId = 0, .Code = "4321"});
  // The first load sees the changed table and the second the same table again. Neither may take
  // the keys already in the array for duplicates.
  Link({30});
  Link({30});
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(Key(0), touch);
  EXPECT_EQ(Key(1), pin);

  // New IDs for the same codes keep the key objects; a key the table no
  // longer holds stays, stale, with ID 0.
  b_.Clear(30);
  // The PIN moves to record position 0 under a new ID, but its object keeps array position 1
  // because the code leads to it.
  b_.Add(tb::Key{.ID = 12, .GType = 2, .GroupId = 0, .Code = "4321"});
  Link({30});
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(pin->ID(), 12);
  EXPECT_EQ(pin->Status, 0);
  EXPECT_EQ(touch->ID(), 0);
  EXPECT_EQ(touch->Status, 1);
  // The array does not shrink: the touch key, the PIN and the key with the shorter code are all
  // still there, though the table holds one record.
  EXPECT_EQ(M().Marks->size(), 3u);
}

// One character that is not a digit makes the whole code invalid, so 12a4 leaves RawCode empty and
// not 1, 2, 4. ID and level are still taken, and the fixed report text shows nothing of the
// entered code.
TEST_F(Keys, APinWithAnotherCharacterIsReportedWithoutItsCodeAndKeepsItsOtherData) {
  b_.Add(tb::Key{.ID = 7, .GType = 2, .GroupId = 0, .Code = "12a4"});
  Link({25, 30});
  const auto reports = Reports();
  EXPECT_EQ(reports, std::vector<std::string>{"Не верный код ключа{MyCorePrls}"});
  ASSERT_EQ(M().Marks->size(), 1u);
  EXPECT_EQ(Key(0)->ID(), 7);
  EXPECT_TRUE(Key(0)->RawCode.empty());
  EXPECT_EQ(Key(0)->AccessLevel()->ID(), 200);
}

// Loading a key attaches handlers that pass calls on to the client services. The recording
// services note the arguments as text, so the test can follow one call from the key to the service
// and its result back.
TEST(KeyHandlers, EveryKeyWritesAndListsItsDevicesThroughTheClientServices) {
  // The services object is declared before the form that holds its address, so it is destroyed
  // after the form.
  struct TKeyServices : kes::core::testing::TRecordingClientServices {
    std::vector<std::string> Keys;
    std::int32_t StoreKeyItemInDevice(model::TRSDevice* device, std::int32_t id, std::int32_t kind,
                                      std::int64_t requestId) override {
      // The device is noted as 1 or 0 for present or null, which avoids comparing an address.
      Keys.push_back("store " + std::to_string(device != nullptr) + " " + std::to_string(id) + " " +
                     std::to_string(kind) + " " + std::to_string(requestId));
      return 3;
    }
    void AddDevicesHoldingKey(model::TMark* key) override {
      Keys.push_back("holding " + std::to_string(key->ID()));
    }
  } services;
  TCoreFolder folder;
  TfrmKesCore form(&services);
  form.MonitorPage().SetEcho(false);
  form.Create();
  kes::core::testing::TTransferBuilder b(form.ConfigTables());
  b.Add(tb::Key{.ID = 8, .GType = 3, .Code = "\x01\x02"});
  form.LoadPasswords();
  auto* key = dynamic_cast<TMark*>((*form.Model().Marks)[0]);
  ASSERT_NE(key, nullptr);
  ASSERT_TRUE(key->OnWriteObject);
  ASSERT_TRUE(key->OnBuildDeviceList);
  // The service's return value 3 has to come back through the handler. Of the arguments, the null
  // device, 200, 7 and 55 reach the service; the last one, 1, is not part of the service call.
  EXPECT_EQ(key->OnWriteObject(nullptr, 200, 7, 55, 1), 3);
  key->OnBuildDeviceList(key);
  EXPECT_EQ(services.Keys, (std::vector<std::string>{"store 0 200 7 55", "holding 8"}));
  form.FreeObjectModel();
}

// --- Closure: relinking windows or levels leaves nothing dangling ---------------------

class Closure : public Rights {
 protected:
  // Builds one complete path to a granted pass: reader 30 on door 100, level 201 with a right on
  // that door inside window 50, and a key with that level. The clock is set first because the
  // key's Start and Finish are taken as one unit either side of its time.
  void SetUp() override {
    Rights::SetUp();
    clock_.Set(2026, 12, 27, 10);
    b_.Add(tb::ReaderLink{.ReaderID = 30, .Mode = 12, .AccessPointID = 100, .ModeAcess = 1});
    b_.Add(tb::AccessRight{.ID = 1,
                           .GroupID = 1,
                           .Mode = 12,
                           .HasObject = 1,
                           .Config = 1,
                           .TimeZone = 0,
                           .RightObjectID = 100});
    b_.Add(tb::Department{.ID = 80, .GroupID = 201});
    b_.Add(tb::Employee{.ID = 500});
    b_.Add(tb::Key{.ID = 1,
                   .Owner = 0,
                   .GType = 3,
                   .GroupId = 1,
                   .Start = clock_.now - 1,
                   .Finish = clock_.now + 1,
                   .Code = "\x01\x02\x03\x04\x05\x06\x07\x08"});
    Link({19, 20, 22, 28, 25, 26, 29, 27, 30});
    EXPECT_TRUE(Reports().empty());
  }
  // Returns the result code of the key's check at the reader, 0 for a granted pass. The lists and
  // flags that CheckAccess fills are required by the call and dropped here.
  int Decision() {
    model::TArrAutAccessPoint doors;
    model::TArrAuthoritiesObj partitions;
    std::int32_t flags = 0;
    return key()->CheckAccess(reader_, 0, doors, partitions, flags);
  }
  TMark* key() { return dynamic_cast<TMark*>((*M().Marks)[0]); }
  // Every door right of every level names a window of the window array.
  void ExpectLiveWindows() {
    // The window pointer of each right is compared by address and not followed, so a pointer to a
    // window that is gone fails the check without being read.
    for (auto* item : *M().GroupAccesses)
      for (const auto& right : dynamic_cast<TGroupAccess*>(item)->AccessPointRights())
        EXPECT_NE(std::find(M().TimeWindows->begin(), M().TimeWindows->end(), right.TimeWindow),
                  M().TimeWindows->end());
  }
  access::testing::ManualClock clock_;
};

TEST_F(Closure, OnlyTheWindowsOrOnlyTheLevelsAgainStillGrantAsBefore) {
  ASSERT_EQ(Decision(), 0);
  clock_.Set(2026, 12, 27, 10);
  // Records what each window answers at hours 0, 9 and 23. Windows may be different objects after
  // a load, so the comparison has to go by behaviour and not by pointer.
  const auto ruleOf = [&] {
    std::vector<bool> allows;
    for (auto* item : *M().TimeWindows) {
      auto* window = dynamic_cast<TTimeWindow*>(item);
      for (int hour : {0, 9, 23}) {
        TTimeTarget target{reinterpret_cast<model::TCoreKesObj*>((*M().AccessPoints)[0]), 1};
        allows.push_back(window->AllowsPass(target, access::testing::At(2026, 12, 27, hour)));
      }
    }
    return allows;
  };
  const auto before = ruleOf();

  // The records stay the same, so any difference must come from relinking. The steps run are 22
  // and 26 in the first round, then 25, 26, 29 and 30 in the second.
  for (int table : {22, 25}) {
    SCOPED_TRACE(table);
    b_.MarkReceived(table);
    Link(TfrmKesCore::WithDependentSteps(Tables({table})));
    EXPECT_TRUE(Reports().empty());
    ExpectLiveWindows();
    EXPECT_EQ(ruleOf(), before);
    // After the levels are loaded again the key has to point to a level of the new array, which
    // step 30 restores from the stored position 1.
    ASSERT_NE(key()->AccessLevel(), nullptr);
    EXPECT_EQ(key()->AccessLevel()->ID(), 201);
    EXPECT_EQ(Decision(), 0);
  }
  // Without the dependent steps the rights would have lost their windows.
  Link({22});
  // Loading the windows alone removes the rights that used them, so no right points to an old
  // window. The price is that the key is refused until step 26 runs, which is why
  // WithDependentSteps adds it.
  EXPECT_EQ(Level(1)->AccessPointRights().size(), 0u);
  EXPECT_NE(Decision(), 0);
}

}  // namespace
