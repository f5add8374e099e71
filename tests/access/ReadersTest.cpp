// Readers: their links and what dies out of them, the granted rights with
// the cursor, the zones of a pass, and the commands and state requests on a
// recording line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/access/AccessHome.h"

namespace kes::access {
namespace {

using testing::Address;
using testing::RecordingLine;
using V = std::vector<uint8_t>;

// Exercises a reader both as a keeper of references and as a sender of commands. Some tests set
// links and granted rights, let the named objects die, step the cursors and look up pass zones.
// Others attach the reader to a controller of a chosen type and version, set the states or plugin
// answer that decide whether a command goes out, and compare the recorded frames byte by byte.
// Cases sharing one line clear its frames first, since the recording otherwise accumulates.
class ReadersTest : public ::testing::Test, protected testing::AccessHome {};

// A reader whose controller's locally produced events are recorded beside
// the frames the line got so far.
class RecordingReader : public TReaders {
 public:
  // The line is borrowed and must outlive the reader, because ProcessLocalEvent reads its frame
  // count.
  RecordingReader(model::TRSDevice* controller, RecordingLine* line)
      : TReaders(controller), line_(line) {}
  struct Local {
    V Frame;
    size_t SentBefore;
  };
  std::vector<Local> Locals;

 protected:
  void ProcessLocalEvent(const model::TFrame& frame) override {
    // The frame count is taken before the base class handles the event, so SentBefore tells how
    // many frames preceded it; 0 means the event came ahead of the command.
    Locals.push_back({model::testing::ToBytes(frame), line_->SentFrames.size()});
    TReaders::ProcessLocalEvent(frame);
  }

 private:
  RecordingLine* line_;
};

TEST_F(ReadersTest, LinksOfEachKindAndObjectsThatDie) {
  TReaders reader;
  auto partition = std::make_unique<TRSrazdel>();
  auto group = std::make_unique<TRSGprazdel>();
  auto door = std::make_unique<TAccessPoint>();
  TAccessZone zone;
  EXPECT_EQ(reader.SetLink(partition.get(), 3), 0);
  EXPECT_EQ(reader.SetLink(group.get(), 1), 0);
  EXPECT_EQ(reader.SetLink(door.get(), 2), 0);
  // Linking the same object again returns its existing index 0 and replaces the value 3 with 7
  // instead of adding a second link.
  EXPECT_EQ(reader.SetLink(partition.get(), 7), 0);  // updated
  EXPECT_EQ(reader.SetLink(nullptr, 1), -1);
  // An access zone is an object but not a kind a reader can be linked to, so it is refused with -1
  // just as null is.
  EXPECT_EQ(reader.SetLink(&zone, 1), -1);
  EXPECT_EQ(reader.GetPartitionLink(0).Value, 7);
  EXPECT_EQ(reader.GetAccessPointLink(0).Direction, 2);
  // An index past the end yields a record with a null Object rather than a failure.
  EXPECT_EQ(reader.GetGroupLink(5).Object, nullptr);
  EXPECT_EQ(reader.FindGroupLink(group.get()), 0);
  EXPECT_EQ(reader.FindAccessPointLink(door.get()), 0);
  EXPECT_EQ(reader.Doors().size(), 1u);

  // Granted rights name them too: dying objects leave links and grants.
  TArrAuthoritiesObj granted{{partition.get(), 1}, {group.get(), 2}};
  // The same objects are now held twice, by link and by grant, and each death below must clear
  // both places.
  reader.SetPartitionRights(granted);
  reader.SetAccessPointRights({{0, door.get(), 1}});
  door.reset();
  EXPECT_EQ(reader.GetAccessPointLinkCount(), 0);
  EXPECT_TRUE(reader.Doors().empty());
  EXPECT_TRUE(reader.GrantedDoorRights().empty());
  partition.reset();
  EXPECT_EQ(reader.GetPartitionLinkCount(), 0);
  // Only the dead partition's grant goes; the group's grant stays and moves up to index 0.
  ASSERT_EQ(reader.GrantedPartitionRights().size(), 1u);
  EXPECT_EQ(reader.GrantedPartitionRights()[0].Object, group.get());

  // Removing a link keeps the observation the grant still needs.
  reader.RemoveLink(group.get());
  EXPECT_EQ(reader.FindGroupLink(group.get()), -1);
  group.reset();
  EXPECT_TRUE(reader.GrantedPartitionRights().empty());
}

// The window of a granted right whose door or partition died is let go
// too: a reader that dies before the window leaves nothing behind in its
// observer list.
TEST_F(ReadersTest, AGrantThatGoesLetsGoOfItsWindow) {
  auto window = std::make_unique<TTimeWindow>();
  auto kept = std::make_unique<TTimeWindow>();
  auto door = std::make_unique<TAccessPoint>();
  auto partition = std::make_unique<TRSrazdel>();
  TRSGprazdel group;
  auto reader = std::make_unique<TReaders>();
  // The first window is named by two grants, the door's and the partition's, while the kept one is
  // named by the group's alone. The reader may therefore leave the first window's observer list
  // only after the second of its grants is gone.
  reader->SetAccessPointRights({{0, door.get(), 1, window.get()}});
  reader->SetPartitionRights(
      TArrAuthoritiesObj{{partition.get(), 1, window.get()}, {&group, 1, kept.get()}});
  door.reset();
  EXPECT_GE(window->IndexOfObserver(reader.get()), 0);  // the partition's grant has it
  partition.reset();
  EXPECT_LT(window->IndexOfObserver(reader.get()), 0);
  EXPECT_GE(kept->IndexOfObserver(reader.get()), 0);
  // The reader dies while the group's grant still holds the kept window, so its destructor has to
  // leave that observer list as well.
  reader.reset();
  EXPECT_LT(kept->IndexOfObserver(reader.get()), 0);
}

TEST_F(ReadersTest, ClearingLinksByKind) {
  TReaders reader;
  TRSrazdel p1, p2;
  TRSGprazdel g;
  TAccessPoint d;
  reader.SetLink(&p1, 1);
  reader.SetLink(&p2, 1);
  reader.SetLink(&g, 1);
  reader.SetLink(&d, 0);
  // Kind 2 covers both partition links and nothing else: the group, although also a link with a
  // value, stays until ClearLinks.
  reader.ClearLinksOfKind(2);
  EXPECT_EQ(reader.GetPartitionLinkCount(), 0);
  EXPECT_EQ(reader.GetGroupLinkCount(), 1);
  reader.ClearLinks();
  EXPECT_EQ(reader.GetGroupLinkCount() + reader.GetAccessPointLinkCount(), 0);
  EXPECT_TRUE(reader.Doors().empty());
}

TEST_F(ReadersTest, GrantedPartitionRightsAreOrderedAndStepped) {
  TReaders reader;
  TRSrazdel five, two;
  TRSGprazdel alsoFive;
  five.Number = 5;
  two.Number = 2;
  alsoFive.Number = 5;
  // Ordered by number this becomes values 2, 1, 3, 9: number 2 comes first, the two records
  // numbered 5 keep their given order, and the record without an object goes last.
  TArrAuthoritiesObj list{{&five, 1}, {nullptr, 9}, {&two, 2}, {&alsoFive, 3}};
  reader.SetPartitionRights(list);
  // Every record kept, ties in their order, the caller's list ordered too.
  const std::vector<int32_t> values{2, 1, 3, 9};
  // The caller's list is checked beside the stored one, because SetPartitionRights sorts its
  // argument in place.
  for (const TArrAuthoritiesObj* l :
       {static_cast<const TArrAuthoritiesObj*>(&list), &reader.GrantedPartitionRights()}) {
    std::vector<int32_t> got;
    for (const TAuthoritiesObj& r : *l) got.push_back(r.Value);
    EXPECT_EQ(got, values);
  }
  EXPECT_EQ(reader.PartitionCursor, 0);

  // Two records have number 5; selecting it stops at the first, index 1.
  EXPECT_TRUE(reader.SelectPartitionRight(5));
  EXPECT_EQ(reader.PartitionCursor, 1);
  // 0x10002 cut to 16 bits is 2, so the cursor returns to index 0.
  EXPECT_TRUE(reader.SelectPartitionRight(0x10002));  // 16 bits compared
  EXPECT_EQ(reader.PartitionCursor, 0);
  // A number that is not found returns false and leaves the cursor where it was.
  EXPECT_FALSE(reader.SelectPartitionRight(7));
  EXPECT_EQ(reader.PartitionCursor, 0);

  // Step 1 moves forward, 2 moves back, and both wrap around; 0 and the unknown 9 stay. From index
  // 0 (value 2), step 2 wraps to index 3 (value 9) and step 1 returns to value 2. The record with
  // the null object is stepped on like the others.
  struct Step {
    int32_t step;
    int32_t value;
  } const steps[] = {{2, 9}, {1, 2}, {1, 1}, {0, 1}, {9, 1}, {1, 3}, {1, 9}, {1, 2}};
  for (const Step& s : steps) {
    const TAuthoritiesObj* r = reader.StepPartitionRight(s.step);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Value, s.value) << "step " << s.step;
  }
  // With no door rights granted there is nothing to step to, and the result is null, so callers
  // must check it.
  EXPECT_EQ(reader.StepAccessPointRight(1), nullptr);

  TAccessPoint d1, d2;
  d1.Number = 40;
  d2.Number = 41;
  reader.SetAccessPointRights({{0, &d1, 1}, {0, &d2, 2}});
  EXPECT_EQ(reader.DoorCursor, 0);
  // With two rights, stepping back from index 0 wraps to the second door, and stepping forward
  // from there wraps to the first.
  EXPECT_EQ(reader.StepAccessPointRight(2)->Door, &d2);
  EXPECT_EQ(reader.StepAccessPointRight(1)->Door, &d1);
  EXPECT_TRUE(reader.SelectAccessPointRight(41));
  EXPECT_FALSE(reader.SelectAccessPointRight(42));
  EXPECT_EQ(reader.DoorCursor, 1);
}

TEST_F(ReadersTest, TheNextMemberInState17) {
  auto device = Controller(4, 200, Address(1, 0, 5, 0));
  TReaders reader;
  TRSrazdel partition;
  partition.Number = 3;
  // The partition borrows the controller's loops as its zones, which is why the list is emptied at
  // the end of the test.
  for (model::TRSShl* loop : device->Loops()) partition.Zones.push_back(loop);
  ASSERT_GE(partition.Zones.size(), 3u);
  for (model::TRSCoreKesObj* zone : partition.Zones) zone->State = 5;
  // Zones 0 and 2 are in state 17 and zone 1 between them is not, so a correct step has to skip
  // over it.
  partition.Zones[0]->State = 17;
  partition.Zones[2]->State = 17;
  TArrAuthoritiesObj list{{&partition, 1}};
  reader.SetPartitionRights(list);
  model::TCoreKesObj* object = nullptr;
  model::TCoreKesObj* member = nullptr;
  // The position carries over from case to case. Step 0 gives zone 0, step 1 skips to zone 2 and
  // then wraps to 0; step 2 goes back the same way, from 0 round to 2 and then to 0.
  struct Case {
    int32_t step;
    int zone;
  } const cases[] = {{0, 0}, {1, 2}, {1, 0}, {2, 2}, {2, 0}, {0, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(reader.NextZoneOfPartition(3, c.step, object, member)) << c.step;
    EXPECT_EQ(object, &partition);
    EXPECT_EQ(member, partition.Zones[static_cast<size_t>(c.zone)]) << "step " << c.step;
  }
  // Partition 4 is not among the granted rights: the call fails and also resets object to null, so
  // no earlier result is left in it.
  EXPECT_FALSE(reader.NextZoneOfPartition(4, 0, object, member));
  EXPECT_EQ(object, nullptr);
  // Once no zone is in state 17, the search must end with false after a full round instead of
  // circling on.
  for (model::TRSCoreKesObj* zone : partition.Zones) zone->State = 5;
  EXPECT_FALSE(reader.NextZoneOfPartition(3, 1, object, member));
  partition.Zones.clear();
}

TEST_F(ReadersTest, PassZonesAndZoneNumbers) {
  TReaders reader;
  TAccessPoint door, unlinked;
  auto one = testing::Zone(11), two = testing::Zone(22);
  door.GetControlKeys()->SetZone1(one.get());
  door.GetControlKeys()->SetZone2(two.get());
  reader.SetLink(&door, 2);
  // Mode 1 gives zone one for both directions, and mode 2 gives zone two. In mode 3 the direction
  // chooses crosswise: 1 gives zone two and 2 gives zone one. Mode 0 and directions 0 and 3 in
  // mode 3 give no zone and an empty text.
  struct Case {
    int32_t mode, direction;
    TAccessZone* zone;
    std::string text;
  } const cases[] = {
      {1, 1, one.get(), "Out"}, {1, 2, one.get(), "Out"}, {2, 1, two.get(), "Out"},
      {3, 1, two.get(), "In"},  {3, 2, one.get(), "In"},  {0, 1, nullptr, ""},
      {3, 0, nullptr, ""},      {3, 3, nullptr, ""},
  };
  for (const Case& c : cases) {
    door.SetMode(c.mode);
    // The text starts as "x" to show that the call overwrites it even when no zone is found.
    std::string text = "x";
    EXPECT_EQ(reader.GetPassZone(&door, c.direction, text), c.zone) << c.mode << "/" << c.direction;
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  // The reader has no link to this door, so there is no pass zone whatever the direction.
  EXPECT_EQ(reader.GetPassZone(&unlinked, 1, text), nullptr);

  model::TAccessObject* first = nullptr;
  model::TAccessZoneView* entered = nullptr;
  int32_t direction = -1;
  // The entered zone follows the link's own direction: 2 selects the door's zone two.
  EXPECT_TRUE(reader.GetFirstAccessPointLink(first, entered, direction));
  EXPECT_EQ(first, &door);
  EXPECT_EQ(entered, two.get());
  EXPECT_EQ(direction, 2);

  // For a right the direction maps straight to the zone, 1 to zone one (11) and 2 to zone two
  // (22), unlike GetPassZone in mode 3.
  const TAccessPointRight in{0, &door, 1}, out{0, &door, 2}, elsewhere{0, &unlinked, 1};
  EXPECT_EQ(reader.GetRightZoneNumber(&in), 11);
  EXPECT_EQ(reader.GetRightZoneNumber(&out), 22);
  EXPECT_EQ(reader.GetRightZoneNumber(&elsewhere), 0xFFFF);
  EXPECT_EQ(reader.GetRightZoneNumber(nullptr), 0xFFFF);
  // The door must drop a zone that dies; the right itself is unchanged, but its zone number falls
  // back to 0xFFFF, the same answer as for a null right or an unlinked door.
  two.reset();
  EXPECT_EQ(reader.GetRightZoneNumber(&out), 0xFFFF);
}

TEST_F(ReadersTest, DoorCommandsOnTheLine) {
  RecordingLine& line = Line(1);
  auto direct = Controller(4, 200, Address(1, 0, 5, 0));
  auto behind = Controller(4, 200, Address(1, 2, 6, 0));
  TMark key;
  key.Code = {1, 2, 3, 4, 5, 6, 7, 8};
  // A direct frame starts with address, length, a zero byte and 35. Behind a panel the id is 1228
  // and the length and zero bytes are absent, so 5, 15, 0, 35 corresponds to 6, 35. The argument 3
  // is placed just before the key code, giving 7 + 8 = 15 bytes; without a key both are left out
  // and the length is 6.
  struct Case {
    const char* name;
    model::TRSDevice* device;
    int32_t readerState, command;
    TMark* key;
    bool sent;
    int32_t id;
    V bytes;
  } const cases[] = {
      {"open while blocked is a restore",
       direct.get(),
       25,
       7,
       nullptr,
       true,
       1128,
       {5, 6, 0, 35, 2, 1}},
      {"block while open is a restore",
       direct.get(),
       219,
       5,
       nullptr,
       true,
       1128,
       {5, 6, 0, 35, 2, 1}},
      {"open", direct.get(), 30, 7, nullptr, true, 1128, {5, 6, 0, 35, 7, 1}},
      {"grant with a key",
       direct.get(),
       30,
       0,
       &key,
       true,
       1128,
       {5, 15, 0, 35, 0, 1, 3, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"behind a panel",
       behind.get(),
       30,
       0,
       &key,
       true,
       1228,
       {6, 35, 0, 1, 3, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"unknown reader", direct.get(), 250, 0, nullptr, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.SentFrames.clear();
    TReaders* reader = ReaderOf(*c.device);
    ASSERT_NE(reader, nullptr);
    // The state decides the command that goes out: 7 at state 25 and 5 at state 219 are both sent
    // as 2, while 7 at state 30 goes unchanged.
    reader->State = c.readerState;
    EXPECT_EQ(reader->SendDoorCommand(c.command, c.key, 3), c.sent);
    if (c.sent)
      EXPECT_EQ(Commands(line, c.id), std::vector<V>{c.bytes});
    else
      EXPECT_TRUE(line.SentFrames.empty());
  }
  // A controller without connection takes none either.
  line.SentFrames.clear();
  // The reader itself is in a good state here, so the refusal comes from the controller's state
  // 250 alone.
  direct->State = 250;
  ReaderOf(*direct)->State = 30;
  EXPECT_FALSE(ReaderOf(*direct)->SendDoorCommand(7, nullptr, 0));
  EXPECT_TRUE(line.SentFrames.empty());
}

TEST_F(ReadersTest, OldControllersProduceTheReaderEventFirst) {
  RecordingLine& line = Line(1);
  // The controller version and the command together choose the local event. Command 0 produces
  // code 28 at version 105 but none at 150, where commands 2, 5 and 3 produce 30, 25 and 0. At
  // version 200 command 2 produces none.
  struct Case {
    int32_t version, command;
    std::vector<uint8_t> localEvents;
  } const cases[] = {
      {105, 0, {28}}, {150, 0, {}}, {150, 2, {30}}, {150, 5, {25}}, {150, 3, {0}}, {200, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "/" + std::to_string(c.command));
    line.SentFrames.clear();
    auto device = Controller(4, c.version, Address(1, 0, 5, 0));
    RecordingReader reader(device.get(), &line);
    // The element 2 in the address shows up as the last byte of the command and as byte 4 of the
    // local event.
    reader.SetAddress(Address(1, 0, 5, 2));
    ASSERT_TRUE(reader.SendAccessCommand(c.command, -1, 0, nullptr, 0));
    std::vector<uint8_t> events;
    for (const auto& local : reader.Locals) {
      events.push_back(local.Frame[3]);
      EXPECT_EQ(local.SentBefore, 0u);  // before the command
      V expected{5, 6, 4, local.Frame[3], 2};
      // No key was given, so the rest of the 16-byte event frame is zero.
      expected.resize(16, 0);
      EXPECT_EQ(local.Frame, expected);
    }
    EXPECT_EQ(events, c.localEvents);
    const V command{5, 6, 0, 35, static_cast<uint8_t>(c.command), 2};
    EXPECT_EQ(Commands(line, 1128), std::vector<V>{command});
  }
}

TEST_F(ReadersTest, StateRequestsByControllerType) {
  RecordingLine& line = Line(1);
  {
    // Version 1.50 of type 4 cannot answer: command 1 and state 30.
    auto device = Controller(4, 150, Address(1, 0, 5, 0));
    TReaders* reader = ReaderOf(*device);
    int32_t id = 0;
    reader->SendStateRequest(id, false);
    EXPECT_EQ(Commands(line, 1128), (std::vector<V>{{5, 6, 0, 35, 1, 1}}));
    EXPECT_EQ(reader->State, 30);
    EXPECT_FALSE(reader->StateRequestPending);
    // Forced, it is asked.
    line.SentFrames.clear();
    reader->SendStateRequest(id, true);
    EXPECT_EQ(Commands(line, 1128), (std::vector<V>{{5, 6, 0, 71, 1, 0}}));
    EXPECT_GE(id, 0);
  }
  // Both controllers can answer: type 16, and type 4 at version 200, which unlike version 150
  // above is asked without force.
  for (int32_t type : {16, 4}) {
    line.SentFrames.clear();
    auto device = Controller(type, 200, Address(1, 0, 7, 0));
    TReaders* reader = ReaderOf(*device);
    ASSERT_NE(reader, nullptr) << type;
    int32_t id = -5;
    reader->SendStateRequest(id, false);
    EXPECT_EQ(Commands(line, 1128), (std::vector<V>{{7, 6, 0, 71, 1, 0}})) << type;
  }
  {
    // Other types: the request waits with 250 (the controller has no 251).
    auto device = Controller(7, 100, Address(1, 0, 8, 0));
    TReaders* reader = ReaderOf(*device);
    ASSERT_NE(reader, nullptr);
    reader->SetReaderState(30);
    ASSERT_EQ(reader->State, 30);
    int32_t id = 0;
    reader->SendStateRequest(id, false);
    EXPECT_TRUE(reader->StateRequestPending);
    EXPECT_EQ(reader->State, 250);
    // A pending request is not asked again.
    line.SentFrames.clear();
    // Although the state has moved from 250 to 251, the request is still pending, so QueryState
    // leaves id at 0 and sends nothing.
    reader->ApplyState(251, false, platform::Now(), 0);
    reader->QueryState(id, false);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(line.SentFrames.empty());
  }
}

TEST_F(ReadersTest, StatesFromFlagsAndConfirmedCommandsReachTheDoors) {
  auto device = Controller(16, 100, Address(1, 0, 5, 0));
  TReaders* reader = ReaderOf(*device);
  ASSERT_NE(reader, nullptr);
  TAccessPoint door;
  reader->SetLink(&door, 1);
  // Flag 4 wins over flag 2, so 6 gives 219 just as 4 does; 2 alone gives 25. With neither set the
  // state is 30, and the other bit tried, 8, changes nothing.
  struct Flags {
    int32_t flags, state;
  } const flags[] = {{4, 219}, {6, 219}, {2, 25}, {0, 30}, {8, 30}};
  for (const Flags& f : flags) {
    reader->SetStateFromFlags(f.flags);
    EXPECT_EQ(reader->State, f.state) << f.flags;
    EXPECT_EQ(door.State, f.state) << f.flags;
  }
  // The cases run in order on one reader. Commands 4 and 5 lead to 25 and 7 to 219, while 1 and 2
  // bring it back to 30; command 3 is tried at 30 and leaves it there.
  struct Confirmed {
    int32_t command, state;
  } const confirmed[] = {{4, 25}, {1, 30}, {7, 219}, {5, 25}, {2, 30}, {3, 30}};
  for (const Confirmed& c : confirmed) {
    reader->ConfirmAccessCommand(c.command);
    EXPECT_EQ(reader->State, c.state) << c.command;
    EXPECT_EQ(door.State, c.state) << c.command;
  }
  // Old controllers do not confirm.
  auto old = Controller(4, 150, Address(1, 0, 6, 0));
  TReaders* oldReader = ReaderOf(*old);
  oldReader->SetLink(&door, 1);
  oldReader->ConfirmAccessCommand(4);
  // The loop above left the door at 30; had the old controller confirmed command 4, it would now
  // be 25.
  EXPECT_EQ(door.State, 30);
  oldReader->ClearLinks();
  reader->ClearLinks();
}

TEST_F(ReadersTest, ThePluginMayRefuseADoorCommand) {
  RecordingLine& line = Line(1);
  owner.AccessDllLoaded = true;
  auto device = Controller(4, 200, Address(1, 0, 5, 0));
  TReaders* reader = ReaderOf(*device);
  reader->State = 30;
  TAccessPoint door;
  door.Number = 12;
  reader->SetLink(&door, 2);
  TMark key, waiting;
  key.CodeText = "AB";
  // Of the plugin's answer only the low byte counts: 0x100 has low byte 0 and lets the command
  // through as 0 does, while 1 and -1 refuse it.
  struct Case {
    int32_t answer;
    TMark* key;
    bool sent;
  } const cases[] = {
      {1, &key, false}, {-1, nullptr, false}, {0x100, &key, true}, {0, nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    line.SentFrames.clear();
    owner.PluginChecks.clear();
    owner.AccessAnswer = c.answer;
    // Set anew in each round, because a refusal takes the waiting key off the reader.
    reader->SetPendingPassKey(&waiting);
    EXPECT_EQ(reader->SendDoorCommand(0, c.key, 0), c.sent);
    ASSERT_EQ(owner.PluginChecks.size(), 1u);
    EXPECT_EQ(owner.PluginChecks[0].KeyCode, c.key ? "AB" : "");
    // The plugin gets the door's number as text and the direction from the reader's link, so the
    // link has to exist before the command.
    EXPECT_EQ(owner.PluginChecks[0].Door, "12");
    EXPECT_EQ(owner.PluginChecks[0].Direction, 2);
    EXPECT_EQ(Commands(line, 1128).size(), c.sent ? 1u : 0u);
    // A refusal sends notice 3 in place of the command; an accepted command sends no notice here.
    EXPECT_EQ(Notices(line), c.sent ? std::vector<int>{} : std::vector<int>{3});
    EXPECT_EQ(reader->PendingPassKey(), c.sent ? &waiting : nullptr);
  }
  reader->SetPendingPassKey(nullptr);
  reader->ClearLinks();
}

TEST_F(ReadersTest, AnEmployeesFirstKeyBecomesTheLastKey) {
  RecordingLine& line = Line(1);
  auto device = Controller(4, 200, Address(1, 0, 5, 0));
  script::TCoreCollection employees;
  TKesPersonal employee;
  employee.SetID(31);
  employees.Grow(1);
  employees.SetItem(0, &employee);
  device->SetOwnerCollection(model::otEmployee, &employees);
  TMark key;
  key.SetID(4);
  key.SetOwner(&employee);
  TReaders* reader = ReaderOf(*device);
  // The key argument is null but the employee id is 31: the employee is found in the collection
  // set above, and their first key is taken as the last key.
  EXPECT_TRUE(reader->SendAccessCommand(7, 31, 0, nullptr, 9));
  EXPECT_EQ(reader->MasterID, 31);
  EXPECT_EQ(reader->CompID, 9);
  EXPECT_EQ(reader->LastKey(), &key);
  EXPECT_TRUE(reader->KeyFromEmployee);
  // The employee's key gives no code bytes to the command.
  EXPECT_EQ(Commands(line, 1128), (std::vector<V>{{5, 6, 0, 35, 7, 1}}));
  // The collection is a local destroyed before the device, so the device has to let go of it here.
  device->DropOwnerCollection(model::otEmployee);
  key.SetOwner(nullptr);
}

}  // namespace
}  // namespace kes::access

namespace kes::access {
namespace {

TEST_F(ReadersTest, AGeneratedPassGoesToTheControllersAccessHandler) {
  auto device = Controller(4, 200, testing::Address(1, 0, 5, 0));
  TReaders* reader = ReaderOf(*device);
  struct Seen {
    int32_t code;
    TDateTime time;
    model::TAccessDataContrl access;
    V initiativeCode;
    bool skip;
  };
  std::vector<Seen> seen;
  // The handler copies what it needs, including the key code behind the initiative pointer, and
  // the values are compared after the call returns.
  device->OnAccessEvent = [&](int32_t code, uint8_t, TDateTime time, script::TAbstractRSObj* r,
                              script::TAbstractRSObj* d, model::TDataInitiative* initiative,
                              const model::TAccessDataContrl& access, script::TAbstractRSObj**,
                              script::TAbstractRSObj* source, bool, bool skip) {
    EXPECT_EQ(r, reader);
    EXPECT_EQ(d, device.get());
    EXPECT_EQ(source, reader);
    seen.push_back({code, time, access, initiative->KeyCode, skip});
  };
  TAccessPoint door;
  auto one = testing::Zone(1), two = testing::Zone(2);
  door.GetControlKeys()->SetZone1(one.get());
  door.GetControlKeys()->SetZone2(two.get());
  TMark key;
  key.Code = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // cut to the frame's eight
  TKesPersonal employee;
  // Direction 2 of this right makes the event report zone two; the door is not linked to the
  // reader, so the zone comes from the door and the right.
  const TAccessPointRight right{0, &door, 2};
  reader->GeneratePassEvent(&employee, &door, 45000.5, &key, &right);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, 32);
  EXPECT_EQ(seen[0].time, 45000.5);
  EXPECT_EQ(seen[0].access.Key, &key);
  EXPECT_EQ(seen[0].access.Door, &door);
  EXPECT_EQ(seen[0].access.Employee, &employee);
  EXPECT_EQ(seen[0].access.Direction, 2);
  EXPECT_EQ(seen[0].access.Zone, two.get());
  EXPECT_EQ(seen[0].access.KeyCode, (V{1, 2, 3, 4, 5, 6, 7, 8}));
  // The code is handed over in two places, the access data and the initiative, and both have to
  // hold the same eight bytes.
  EXPECT_EQ(seen[0].initiativeCode, seen[0].access.KeyCode);
  EXPECT_TRUE(seen[0].skip);
  door.GetControlKeys()->Clear();
}

}  // namespace
}  // namespace kes::access
