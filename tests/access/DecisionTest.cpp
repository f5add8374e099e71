// The access decision, one table: each row sets the key (validity,
// configuration word, level, owner with zone and pass-time record), the
// reader's state and links, the level's rights with their windows, the
// request, and expects the result, both granted lists and the rights flags.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/access/AccessHome.h"

namespace kes::access {
namespace {

// Turns each row into a level with rights, a reader with links and a key with its owner, then
// compares what the decision returns with literal expectations. Doors, zones, partition, group and
// windows are shared by the rows, while level, reader, owner and key are built anew, so no right
// or link carries over. The objects of a row are detached from the shared ones before the next
// begins. A separate test covers the search in the granted lists.
class DecisionTest : public ::testing::Test, protected testing::AccessHome {};

enum Window { kAllows, kRefuses };
// The values index the zones array of the test, so kNoZone has to be ruled out before they are
// used.
enum Zone { kNoZone = -1, kZone1 = 0, kZone2 = 1 };

// Rows fill this by position: {0, 1, kAllows, 0, 0, 1, 5} means flags 1 and confirm 5. The level's
// own record takes the confirm value before the flags, so the two orders must not be mixed.
struct DoorRight {
  int door;  // 0 or 1
  int32_t direction;
  Window window = kAllows;
  int32_t antipassback = 0;
  double pardon = 0;  // days
  int32_t flags = 0;
  int32_t confirm = 0;
};
struct PartitionRight {
  bool group;
  int32_t value;
  Window window = kAllows;
};
// The defaults describe a valid, unblocked key with a level, so a row names just what differs.
// Designated initializers must follow the order of declaration, which fixes where a new field can
// go.
struct Row {
  const char* name = "";
  // Bit 0x8000 blocks the key; the three bits from bit 17 hold the door privilege, so 4 << 17 is
  // privilege 4.
  int32_t config = 0;
  // Validity is measured against today's midnight, not the current time: start 0 passes, start 10
  // * hour lies after midnight and gives 0x10, and finish -minute lies before it and gives 0x10
  // too.
  double start = -1, finish = 1;  // days from today's midnight
  bool level = true;
  std::vector<DoorRight> doorRights = {};
  std::vector<PartitionRight> partitionRights = {};
  // At state 25 with privilege 0, a level holding a door right answers 1 even if the reader has no
  // link to that door. Without door rights the partitions are still asked.
  int32_t readerState = 30;
  std::vector<std::pair<int, int32_t>> doorLinks = {};  // door, direction
  bool partitionLink = false, groupLink = false;
  Zone ownerZone = kNoZone;
  Zone recordZone = kNoZone;
  // Compared with the right's pardon: against one hour, a record two hours old lets the door
  // through and one ten minutes old does not, though both report 4.
  double recordAge = 0;  // days
  // Doors are considered for requests 0 and 4, so -1 at a reader with door links only gives 2. A
  // partition right counts if the request is 0, if they share a bit, or if its value has bit 1 or
  // 2: value 4 fails request 2, value 1 passes request 64.
  int32_t request = 0;
  // Not the opposite of a grant: passback rules 2 and 3 can report 4 and still put the door in the
  // list, so the result and the list sizes are expected separately.
  int32_t result = 0;
  size_t doors = 0, partitions = 0;
  // The union over the level's door rights, not just the granted one: flags 1 and 2 give 3
  // although a single door is granted.
  int32_t flags = 0;
  int32_t firstConfirm = 0;
};

TEST_F(DecisionTest, OneRowPerCase) {
  const TDateTime today = platform::DateOf(clock.now);
  const double hour = 1.0 / 24, minute = hour / 60;
  // A partition grant resets the result to 0, wiping an earlier 8 from a door or another
  // partition, and a later refusal does not bring it back. In the rule 1 and 3 rows, direction 1
  // leads into zone 2 and the owner is expected to be there already, so zone 1 reports 4.
  const Row rows[] = {
      {.name = "valid until yesterday 23:59",
       .finish = -minute,
       .doorRights = {{0, 1}},
       .doorLinks = {{0, 1}},
       .result = 0x10},
      {.name = "valid from today 00:00",
       .start = 0,
       .doorRights = {{0, 1}},
       .doorLinks = {{0, 1}},
       .doors = 1},
      {.name = "valid from today 10:00",
       .start = 10 * hour,
       .doorRights = {{0, 1}},
       .doorLinks = {{0, 1}},
       .result = 0x10},
      {.name = "blocked, before the links", .config = 0x8000, .result = 1},
      {.name = "no level", .level = false, .doorLinks = {{0, 1}}, .result = 2},
      {.name = "no links", .doorRights = {{0, 1}}, .result = 2},
      {.name = "blocked reader, door privilege 4",
       .config = 4 << 17,
       .doorRights = {{0, 1}},
       .readerState = 25,
       .doorLinks = {{0, 1}},
       .doors = 1},
      {.name = "blocked reader, privilege 0, door rights",
       .doorRights = {{1, 1}},
       .readerState = 25,
       .doorLinks = {{0, 1}},
       .result = 1},
      {.name = "blocked reader, privilege 0, a partition right",
       .partitionRights = {{false, 1}},
       .readerState = 25,
       .doorLinks = {{0, 1}},
       .partitionLink = true,
       .partitions = 1},
      {.name = "two rights for one door and direction",
       .doorRights = {{0, 1, kAllows, 0, 0, 1, 5}, {0, 1, kAllows, 0, 0, 2, 6}},
       .doorLinks = {{0, 1}},
       .doors = 1,
       .flags = 3,
       .firstConfirm = 5},
      {.name = "a one-way right at the other side",
       .doorRights = {{0, 2}},
       .doorLinks = {{0, 1}},
       .result = 2},
      {.name = "outside the door's window",
       .doorRights = {{0, 1, kRefuses}},
       .doorLinks = {{0, 1}},
       .result = 8},
      {.name = "rule 2, record older than the pardon",
       .doorRights = {{0, 1, kAllows, 2, 1.0 / 24}},
       .doorLinks = {{0, 1}},
       .ownerZone = kZone1,
       .recordZone = kZone2,
       .recordAge = 2 * hour,
       .result = 4,
       .doors = 1},
      {.name = "rule 2, record within the pardon",
       .doorRights = {{0, 1, kAllows, 2, 1.0 / 24}},
       .doorLinks = {{0, 1}},
       .ownerZone = kZone1,
       .recordZone = kZone2,
       .recordAge = 10 * minute,
       .result = 4},
      {.name = "rule 1, mode 3, owner in the pass zone",
       .doorRights = {{0, 1, kAllows, 1}},
       .doorLinks = {{0, 1}},
       .ownerZone = kZone2,
       .doors = 1},
      {.name = "rule 1, mode 3, owner in another zone",
       .doorRights = {{0, 1, kAllows, 1}},
       .doorLinks = {{0, 1}},
       .ownerZone = kZone1,
       .result = 4},
      {.name = "rule 3 reports and grants",
       .doorRights = {{0, 1, kAllows, 3}},
       .doorLinks = {{0, 1}},
       .ownerZone = kZone1,
       .result = 4,
       .doors = 1},
      {.name = "value 4, request 2",
       .partitionRights = {{false, 4}},
       .partitionLink = true,
       .request = 2,
       .result = 2},
      {.name = "value 4, request 0",
       .partitionRights = {{false, 4}},
       .partitionLink = true,
       .partitions = 1},
      {.name = "value 1, any request",
       .partitionRights = {{false, 1}},
       .partitionLink = true,
       .request = 64,
       .partitions = 1},
      {.name = "refused, then allowed",
       .partitionRights = {{false, 1, kRefuses}, {false, 2}},
       .partitionLink = true,
       .partitions = 1},
      {.name = "allowed, then refused",
       .partitionRights = {{false, 1}, {false, 2, kRefuses}},
       .partitionLink = true,
       .partitions = 1},
      {.name = "only refused",
       .partitionRights = {{false, 1, kRefuses}},
       .partitionLink = true,
       .result = 8},
      {.name = "a granted partition clears the door bits",
       .doorRights = {{0, 1, kRefuses}},
       .partitionRights = {{false, 1}},
       .doorLinks = {{0, 1}},
       .partitionLink = true,
       .partitions = 1},
      {.name = "groups before partitions",
       .partitionRights = {{false, 1}, {true, 1}},
       .partitionLink = true,
       .groupLink = true,
       .partitions = 2},
      // No grant without a right: the Part would answer 0 with nothing
      // granted in these.
      {.name = "doors no right names, no partition links",
       .doorRights = {{1, 1}},
       .doorLinks = {{0, 1}},
       .result = 2},
      {.name = "request -1 at a reader with door links only",
       .doorRights = {{0, 1}},
       .doorLinks = {{0, 1}},
       .request = -1,
       .result = 2},
      {.name = "blocked reader, no rights at all",
       .readerState = 25,
       .doorLinks = {{0, 1}},
       .result = 2},
  };

  TTimeWindow allows, refuses;
  TTimeCont* always = allows.GetInterval(1);
  // A time of day stays below 1.0, so this finish is never reached. The other window gets no
  // interval and therefore refuses.
  always->SetFinish(1.0);
  always->SetDays(0xFFFF);
  always->SetDaysMode(static_cast<int32_t>(0xC0000000u));
  auto zone1 = testing::Zone(1), zone2 = testing::Zone(2);
  TAccessPoint doors[2];
  for (TAccessPoint& door : doors) {
    door.SetMode(3);
    door.GetControlKeys()->SetZone1(zone1.get());
    door.GetControlKeys()->SetZone2(zone2.get());
  }
  doors[0].SetID(100);
  doors[1].SetID(101);
  TRSrazdel partition;
  TRSGprazdel group;
  partition.SetID(7);
  group.SetID(8);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TGroupAccess level;
    level.SetID(3);
    for (const DoorRight& r : row.doorRights) {
      // Two rights for one door and direction both stay: adding the second
      // would replace the first, so they go in directly.
      level.AppendAccessPointRight({0, &doors[r.door], r.direction,
                                    r.window == kAllows ? &allows : &refuses, r.antipassback,
                                    r.pardon, r.confirm, 0, r.flags});
    }
    // Unlike door rights, two rights for one partition with different values both survive this
    // call; the row that is allowed, then refused depends on it.
    for (const PartitionRight& r : row.partitionRights) {
      TAccessRightSource s;
      s.Config = r.value;
      level.AddPartitionRight(r.group ? static_cast<model::TCoreKesObj*>(&group) : &partition, s,
                              r.window == kAllows ? &allows : &refuses, 12);
    }
    TReaders reader;
    reader.State = row.readerState;
    for (const auto& [door, direction] : row.doorLinks) reader.SetLink(&doors[door], direction);
    if (row.partitionLink) reader.SetLink(&partition, 1);
    if (row.groupLink) reader.SetLink(&group, 1);

    TKesPersonal owner;
    TMark key;
    key.SetConfig(row.config);
    key.SetValidFrom(today + row.start);
    key.SetValidTo(today + row.finish);
    if (row.level) key.SetAccessLevel(&level);
    key.SetOwner(&owner);
    TAccessZone* zones[] = {zone1.get(), zone2.get()};
    if (row.ownerZone != kNoZone) owner.SetAccessZone(zones[row.ownerZone]);
    if (row.recordZone != kNoZone) {
      // The record is filed by zone with no door given, and the collection is created first if the
      // owner has none.
      if (!owner.DeniedPasses) owner.DeniedPasses = std::make_unique<TCollectInfoAccessDenied>();
      owner.DeniedPasses->FindOrAdd(nullptr, zones[row.recordZone])
          ->SetTime(clock.now - row.recordAge);
    }

    TArrAutAccessPoint granted;
    TArrAuthoritiesObj grantedPartitions;
    // Starting from -1 shows that the flags are written on early refusals too, where 0 is
    // expected.
    int32_t flags = -1;
    // These checks do not stop the test on failure, so the detaching at the end of the row still
    // runs.
    EXPECT_EQ(key.CheckAccess(&reader, row.request, granted, grantedPartitions, flags), row.result);
    EXPECT_EQ(granted.size(), row.doors);
    EXPECT_EQ(grantedPartitions.size(), row.partitions);
    EXPECT_EQ(flags, row.flags);
    // Rows that grant a door must grant door 0 in direction 1 first; a row granting another pair
    // would fail here.
    if (!granted.empty()) {
      EXPECT_EQ(granted[0].Door, &doors[0]);
      EXPECT_EQ(granted[0].Direction, 1);
      EXPECT_EQ(granted[0].ConfirmID, row.firstConfirm);
    }
    // The row lists the partition right before the group right, yet the group must come first: the
    // order follows the kind, not the level's list. The size test keeps the indexing valid if a
    // grant is lacking.
    if (row.groupLink && grantedPartitions.size() == 2) {
      EXPECT_EQ(grantedPartitions[0].Object, &group);
      EXPECT_EQ(grantedPartitions[1].Object, &partition);
    }
    // The zones, doors and partition outlive the row, so the links to them are undone while both
    // ends still exist.
    owner.SetAccessZone(nullptr);
    key.SetOwner(nullptr);
    reader.ClearLinks();
  }
  for (TAccessPoint& door : doors) door.GetControlKeys()->Clear();
}

// The search returns a position in the list, or -1 if none matches. The record's own ID is 0 while
// the door's is 4, and 4 is what finds it. The second number must be equal, not share bits:
// direction 3 misses records 1 and 2.
TEST_F(DecisionTest, GrantedRecordsAreFoundByTheirPair) {
  TAccessPoint door;
  door.SetID(4);
  TRSrazdel partition;
  partition.SetID(9);
  const TArrAutAccessPoint doors{{0, &door, 1}, {0, &door, 2}};
  const TArrAuthoritiesObj partitions{{&partition, 1}, {&partition, 2}};
  EXPECT_EQ(FindGrantedAccessPointRight(4, 2, doors), 1);
  EXPECT_EQ(FindGrantedAccessPointRight(4, 3, doors), -1);
  EXPECT_EQ(FindGrantedAccessPointRight(5, 1, doors), -1);
  EXPECT_EQ(FindGrantedPartitionRight(9, 2, partitions), 1);
  EXPECT_EQ(FindGrantedPartitionRight(9, 4, partitions), -1);
}

}  // namespace
}  // namespace kes::access
