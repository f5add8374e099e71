// Event descriptions, event groups, element types and renames: the built-in
// descriptions from the protocol text tables, the loaders fed binary
// configuration tables built here byte by byte, the observed links between
// descriptions and the rename lookup of a core object.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CoreComp/ProtocolTexts.h"
#include "platform/Text.h"
#include "script/EventRecords.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"
#include "tests/script/ScriptDoubles.h"

using namespace kes::script;
using namespace kes::platform::literals;

namespace {

// --- records as the operator shell sends them -------------------------------

struct Record {
  std::string bytes;
  Record& Int(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((u >> (8 * i)) & 0xFF);
    return *this;
  }
  // A character array of the field's length, zero-filled after the text.
  Record& Chars(std::string_view text, size_t length) {
    std::string field(text.substr(0, length));
    field.resize(length, '\0');
    bytes += field;
    return *this;
  }
};

struct EventFields {
  int32_t category = 0, formatView = 0, sound = 0, alarm = 0;
};

std::string EventRecord(int32_t code, std::string_view name, int32_t real = 0, EventFields f = {}) {
  return Record{}
      .Int(code)
      .Chars(name, 101)
      .Int(real)
      .Int(f.category)
      .Int(f.formatView)
      .Int(f.sound)
      .Int(f.alarm)
      .bytes;
}

std::string GroupRecord(int32_t id, std::string_view name, int32_t first, int32_t last,
                        std::string_view text = "") {
  return Record{}.Int(id).Chars(name, 30).Chars(text, 50).Int(first).Int(last).bytes;
}

std::string LinkRecord(int32_t group, int32_t event) {
  return Record{}.Int(group).Int(event).bytes;
}

std::vector<TBuiltinEventName> BuiltinNames() {
  std::vector<TBuiltinEventName> names;
  for (int code = 0; code <= kes::lines::kLastEventCode; ++code) {
    const auto& entry = kes::lines::ProtEvent(code);
    names.push_back({code, entry.Name, entry.Text});
  }
  return names;
}

std::vector<int32_t> MemberIDs(const TGpEvent& group) {
  std::vector<int32_t> ids;
  for (const TEvent* member : group.Members()) ids.push_back(member->ID());
  std::sort(ids.begin(), ids.end());
  return ids;
}

class Descriptions : public ::testing::Test {
 protected:
  RegistryFixture registry;
};

// --- record readers -----------------------------------------------------------

TEST(EventRecords, ReadLittleEndianFieldsAndStopAtTheirLength) {
  const auto e = TEventRecord::Read(
      EventRecord(0x01020304, "abc", -7, {INT32_MIN, INT32_MAX, -1, 0x7F00FF01}));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Event, 0x01020304);
  EXPECT_EQ(e->Contents, "abc");
  EXPECT_EQ(e->RealEvent, -7);
  EXPECT_EQ(e->Category, INT32_MIN);
  EXPECT_EQ(e->FormatView, INT32_MAX);
  EXPECT_EQ(e->SoundNumber, -1);
  EXPECT_EQ(e->AlarmLevel, 0x7F00FF01);

  // A name without its zero byte ends at the field; the integer after it
  // (here 0x41414141 would show as "AAAA") is not read into the name.
  std::string full = EventRecord(5, std::string(101, 'N'), 0x41414141);
  const auto f = TEventRecord::Read(full);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Contents, std::string(101, 'N'));
  EXPECT_EQ(f->RealEvent, 0x41414141);

  const auto g =
      TEventGroupRecord::Read(GroupRecord(9, std::string(30, 'G'), -1, 3, std::string(50, 'T')));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Name, std::string(30, 'G'));
  EXPECT_EQ(g->Text, std::string(50, 'T'));
  EXPECT_EQ(g->FirstLink, -1);
  EXPECT_EQ(g->LastLink, 3);

  const auto l = TGroupEventLink::Read(LinkRecord(2, -3));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->GroupPosition, 2);
  EXPECT_EQ(l->EventPosition, -3);

  // Longer records carry more than the layout: the layout is read.
  EXPECT_TRUE(TGroupEventLink::Read(LinkRecord(1, 1) + "xx"));
}

TEST(EventRecords, ShortRecordsReadAsNothing) {
  struct Case {
    const char* name;
    size_t size;
    bool (*read)(std::string_view);
  } cases[] = {
      {"event", 125, [](std::string_view b) { return TEventRecord::Read(b).has_value(); }},
      {"group", 92, [](std::string_view b) { return TEventGroupRecord::Read(b).has_value(); }},
      {"link", 8, [](std::string_view b) { return TGroupEventLink::Read(b).has_value(); }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.read(std::string(c.size, '\x01'))) << c.name;
    for (size_t size : {size_t{0}, size_t{1}, c.size - 1})
      EXPECT_FALSE(c.read(std::string(size, '\x01'))) << c.name << " of " << size;
  }
}

// --- built-in descriptions ----------------------------------------------------

TEST_F(Descriptions, BuiltInFromTheProtocolTexts) {
  const auto names = BuiltinNames();
  TEventCollection events(names);
  EXPECT_EQ(events.Count(), 192);
  EXPECT_EQ(events.FindEvent(4), nullptr);
  ASSERT_NE(events.FindEvent(306), nullptr);
  EXPECT_EQ(events.FindEvent(306)->Name(), "Удаленный запуск сценария"_w);
  EXPECT_EQ(events.FindEvent(281)->Name(), "Снят\""_w);
  for (int i = 1; i < events.Count(); ++i)
    EXPECT_LT(events.EventAt(i - 1)->ID(), events.EventAt(i)->ID()) << "position " << i;
  EXPECT_EQ(events.EventAt(events.Count() - 1)->ID(), 360);

  TCoreProcArgList args;
  TCoreProcRetValueList results;
  events.FindEvent(1)->ExecuteScriptCommand(nullptr, "название"_w, args, results, {});
  ASSERT_EQ(results.Count(), 1);
  EXPECT_EQ(results[0].Tag, dtString);
  EXPECT_EQ(results[0].Text, "Восстановление сети"_w);

  // The order of the handed table does not matter; unnamed entries give none.
  const std::vector<TBuiltinEventName> shuffled = {
      {30, "c", ""}, {10, "a", "second"}, {20, "", ""}, {15, "b", ""}};
  TEventCollection few(shuffled);
  ASSERT_EQ(few.Count(), 3);
  EXPECT_EQ(few.EventAt(0)->ID(), 10);
  EXPECT_EQ(few.EventAt(0)->Text(), "second");
  EXPECT_EQ(few.EventAt(1)->ID(), 15);
  EXPECT_EQ(few.EventAt(2)->ID(), 30);
}

// --- table 12 -------------------------------------------------------------------

TEST_F(Descriptions, EventTableMakesAndLinksDescriptions) {
  TEventCollection events;
  events.LoadFromArray({
      EventRecord(500, "first", 501, {1, 2, 3, 4}),  // 501 is not described yet
      EventRecord(502, "to none", -4),
      std::string(124, '\0'),  // short: skipped whole
      EventRecord(501, "named later", 0),
      EventRecord(600, "itself", 600),
      EventRecord(601, "one", 602),
      EventRecord(602, "two", 601),
  });
  EXPECT_EQ(events.Count(), 6);
  TEvent* first = events.FindEvent(500);
  TEvent* real = events.FindEvent(501);
  ASSERT_TRUE(first && real);
  EXPECT_EQ(first->RealEvent(), real);
  EXPECT_EQ(real->Name(), "named later");
  EXPECT_EQ(real->RealEvent(), nullptr);
  EXPECT_EQ(first->Category(), 1);
  EXPECT_EQ(first->FormatView(), 2);
  EXPECT_EQ(first->SoundNumber(), 3);
  EXPECT_EQ(first->AlarmLevel(), 4);
  EXPECT_EQ(events.FindEvent(502)->RealEvent(), nullptr);
  EXPECT_EQ(events.FindEvent(0), nullptr);  // the short record made nothing
  EXPECT_EQ(events.FindEvent(600)->RealEvent(), events.FindEvent(600));
  EXPECT_EQ(events.FindEvent(601)->RealEvent(), events.FindEvent(602));
  EXPECT_EQ(events.FindEvent(602)->RealEvent(), events.FindEvent(601));

  // A reload moves the link and leaves the old event's observers.
  events.LoadFromArray({EventRecord(500, "first", 502)});
  EXPECT_EQ(first->RealEvent(), events.FindEvent(502));
  EXPECT_EQ(real->IndexOfObserver(first), -1);
  EXPECT_GE(events.FindEvent(502)->IndexOfObserver(first), 0);
  // Freeing the collection frees the self-linked and mutually linked events
  // cleanly (checked under the sanitizers).
}

TEST_F(Descriptions, BothLinksToOneEventKeepItObserved) {
  TEventCollection events;
  TEvent* a = events.EventAt(events.AddByID(1));
  TEvent* b = events.EventAt(events.AddByID(2));
  a->SetRealEvent(b);
  a->SetSecondEvent(b);
  a->SetRealEvent(nullptr);  // the second link still names b
  EXPECT_GE(b->IndexOfObserver(a), 0);
  events.Remove(b);
  delete b;
  EXPECT_EQ(a->SecondEvent(), nullptr);
}

// --- tables 17 and 18 -----------------------------------------------------------

TEST_F(Descriptions, GroupsGetTheirMembersThroughTheLinks) {
  TEventCollection events(
      std::vector<TBuiltinEventName>{{1, "e1", ""}, {2, "e2", ""}, {3, "e3", ""}, {4, "e4", ""}});
  const TRecordTable eventTable = {EventRecord(1, "e1"),           EventRecord(2, "e2"),
                                   EventRecord(3, "e3"),           EventRecord(4, "e4"),
                                   EventRecord(77, "undescribed"), std::string(10, '\0')};
  const TRecordTable groupTable = {
      GroupRecord(100, "all three", 0, 2, "text"),
      GroupRecord(200, "none", -1, 2),
      GroupRecord(300, "ragged", 3, 1000),  // last link far past the table
      std::string(91, '\0'),                // short: skipped whole
      GroupRecord(400, "huge first", 2000000000, 2000000001),
      GroupRecord(500, "backwards", 2, 0),
  };
  const TRecordTable linkTable = {
      LinkRecord(0, 0),         LinkRecord(0, 1),
      LinkRecord(0, 2),         LinkRecord(2, 3),  // group 300: event 4
      LinkRecord(1, 0),                            // names another group's position: skipped
      LinkRecord(2, -1),                           // no event
      LinkRecord(2, 6),                            // event position past table 12
      LinkRecord(2, 4),                            // an undescribed code
      LinkRecord(2, 5),                            // a short event record
      std::string(7, '\0'),                        // a short link
      LinkRecord(2, INT32_MIN),                    // negative event position
      LinkRecord(2, 1),                            // group 300: event 2
  };
  TGpEventCollection groups(&events);
  groups.LoadFromTables(groupTable, eventTable, linkTable);

  ASSERT_EQ(groups.Count(), 5);
  TGpEvent* all = groups.FindGroup(100);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->Name(), "all three");
  EXPECT_EQ(all->Text(), "text");
  EXPECT_EQ(MemberIDs(*all), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(groups.FindGroup(200)->Members().empty());
  EXPECT_EQ(MemberIDs(*groups.FindGroup(300)), (std::vector<int32_t>{2, 4}));
  EXPECT_TRUE(groups.FindGroup(400)->Members().empty());
  EXPECT_TRUE(groups.FindGroup(500)->Members().empty());
  EXPECT_EQ(groups.FindGroup(0), nullptr);
  for (const TEvent* member : all->Members()) EXPECT_GE(member->IndexOfObserver(all), 0);

  // An empty group or event table changes nothing.
  TGpEventCollection untouched(&events);
  untouched.LoadFromTables({}, eventTable, linkTable);
  untouched.LoadFromTables(groupTable, {}, linkTable);
  EXPECT_EQ(untouched.Count(), 0);
  // Without an event collection the groups come, without members.
  TGpEventCollection alone;
  alone.LoadFromTables(groupTable, eventTable, linkTable);
  EXPECT_EQ(alone.Count(), 5);
  EXPECT_TRUE(alone.FindGroup(100)->Members().empty());
}

TEST_F(Descriptions, GroupMembersAreUniqueByID) {
  TEventCollection one(std::vector<TBuiltinEventName>{{1, "a", ""}, {2, "b", ""}, {3, "c", ""}});
  TEventCollection other(std::vector<TBuiltinEventName>{{2, "b again", ""}});
  TGpEvent group;
  for (int32_t id : {1, 2, 3}) group.AddMember(one.FindEvent(id));
  group.AddMember(nullptr);
  EXPECT_EQ(group.Members().size(), 3u);

  TEvent* replaced = one.FindEvent(2);
  group.AddMember(other.FindEvent(2));  // same ID: replaces in place
  EXPECT_EQ(group.IndexOfMember(2), 1);
  EXPECT_EQ(group.FindMember(2), other.FindEvent(2));
  EXPECT_EQ(replaced->IndexOfObserver(&group), -1);

  group.RemoveMember(one.FindEvent(1));  // the last member moves into the hole
  EXPECT_EQ(group.Members(), (std::vector<TEvent*>{one.FindEvent(3), other.FindEvent(2)}));
  EXPECT_EQ(one.FindEvent(1)->IndexOfObserver(&group), -1);
  EXPECT_EQ(group.IndexOfMember(1), -1);
  EXPECT_EQ(group.FindMember(1), nullptr);
}

// --- observed destruction ------------------------------------------------------

TEST_F(Descriptions, DyingDescriptionsLeaveNoLinks) {
  auto events = std::make_unique<TEventCollection>(
      std::vector<TBuiltinEventName>{{10, "ten", ""}, {11, "eleven", ""}, {12, "twelve", ""}});
  TGpEventCollection groups(events.get());
  TGpEvent* group = groups.GroupAt(groups.AddByID(1));
  for (int32_t id : {10, 11, 12}) group->AddMember(events->FindEvent(id));
  TTypeElementCollection types;
  TTypeElement* element = types.FindOrAdd(7);
  element->SetEventGroup(group);
  TRenameCollectEvent renames;
  TRenameEvent* rename = renames.AddRename(events->FindEvent(10), events->FindEvent(11));
  ASSERT_NE(rename, nullptr);

  // A member that dies leaves its group.
  TEvent* twelve = events->FindEvent(12);
  events->Remove(twelve);
  delete twelve;
  EXPECT_EQ(MemberIDs(*group), (std::vector<int32_t>{10, 11}));

  // The replaced event dies: the rename loses its source; once the new one
  // goes too, the rename is free and the next AddRename reuses it.
  TEvent* ten = events->FindEvent(10);
  events->Remove(ten);
  delete ten;
  EXPECT_EQ(rename->Source(), nullptr);
  EXPECT_NE(rename->NewEvent(), nullptr);
  EXPECT_EQ(renames.FirstFreeRename(), -1);
  TEvent* eleven = events->FindEvent(11);
  rename->SetNewEvent(nullptr);
  EXPECT_EQ(eleven->IndexOfObserver(rename), -1);
  EXPECT_EQ(renames.FirstFreeRename(), 0);
  EXPECT_EQ(renames.AddRename(eleven, eleven), rename);
  EXPECT_EQ(renames.Count(), 1);
  EXPECT_EQ(renames.AddRename(eleven, eleven), rename);  // the same pair again
  EXPECT_EQ(renames.Count(), 1);

  // Freeing the event collection empties the groups and the renames, and
  // the group collection forgets it.
  events.reset();
  EXPECT_TRUE(group->Members().empty());
  EXPECT_TRUE(rename->IsFree());
  EXPECT_EQ(groups.Events(), nullptr);

  // A group that dies clears the element type's link.
  groups.Clear();
  EXPECT_EQ(groups.Count(), 0);
  EXPECT_EQ(element->EventGroup(), nullptr);
}

TEST_F(Descriptions, RenameListLookups) {
  TEventCollection events(std::vector<TBuiltinEventName>{{1, "a", ""}, {2, "b", ""}, {3, "c", ""}});
  TEvent* a = events.FindEvent(1);
  TEvent* b = events.FindEvent(2);
  TEvent* c = events.FindEvent(3);
  TRenameCollectEvent renames;
  EXPECT_EQ(renames.AddRename(nullptr, b), nullptr);
  EXPECT_EQ(renames.AddRename(a, nullptr), nullptr);
  TRenameEvent* ab = renames.AddRename(a, b);
  TRenameEvent* ac = renames.AddRename(a, c);
  EXPECT_NE(ab, ac);
  EXPECT_EQ(renames.FindRename(a, b), ab);
  EXPECT_EQ(renames.FindRename(a, c), ac);
  EXPECT_EQ(renames.FindRename(b, a), nullptr);
  EXPECT_EQ(renames.FindRename(nullptr, b), nullptr);
  EXPECT_EQ(renames.FindRename(a, nullptr), nullptr);
  EXPECT_EQ(ab->ObjectType(), 0);
  EXPECT_GE(ab->RegistryPosition(), 0);  // renames take registry slots
  renames.Clear();
  EXPECT_EQ(renames.Count(), 0);
  EXPECT_TRUE(a->Observers().empty());
  EXPECT_TRUE(b->Observers().empty());
}

TEST_F(Descriptions, ElementTypes) {
  TTypeElementCollection types;
  TTypeElement* loop = types.FindOrAdd(1);
  EXPECT_EQ(types.FindOrAdd(1), loop);
  loop->SetElementType(3);
  loop->SetDeviceInfo({40, 1, 2, 3, 4});
  TTypeElement* device = types.FindOrAdd(2);
  device->SetElementType(4);
  device->SetDeviceInfo({40, 0, 0, 0, 0});
  TTypeElement* second = types.FindOrAdd(3);
  second->SetElementType(3);
  second->SetDeviceInfo({40, 9, 9, 9, 9});
  EXPECT_EQ(types.Count(), 3);
  EXPECT_EQ(types.FindByType(3, 40), loop);  // the first that matches
  EXPECT_EQ(types.FindByType(4, 40), device);
  EXPECT_EQ(types.FindByType(3, 41), nullptr);
  EXPECT_EQ(loop->DeviceInfo()[4], 4);
}

// --- the rename lookup of a core object ----------------------------------------

TEST_F(Descriptions, RenamedEventOfAnObject) {
  TEventCollection events(std::vector<TBuiltinEventName>{
      {10, "ten", ""}, {12, "twelve", ""}, {13, "thirteen", ""}, {12000, "own", ""}});
  TGpEvent group;
  for (int32_t id : {10, 13}) group.AddMember(events.FindEvent(id));
  TTypeElementCollection types;
  TTypeElement* element = types.FindOrAdd(1);
  element->SetElementType(14);
  element->SetEventGroup(&group);

  TestCoreObject object(14);
  TEvent* const sentinel = events.FindEvent(13);
  struct Found {
    int32_t number;
    TEvent* event;
    TEvent* rename;
  };
  auto lookup = [&](int32_t number) {
    Found f{number, sentinel, sentinel};
    object.GetRenamedEvent(f.number, f.event, f.rename);
    return f;
  };

  // Unbound: nothing changes.
  Found f = lookup(10);
  EXPECT_EQ(f.number, 10);
  EXPECT_EQ(f.event, sentinel);
  EXPECT_EQ(f.rename, sentinel);

  object.SetElementTypes(&types);
  object.BindTypeElement();
  ASSERT_EQ(object.BoundElement(), element);
  // Not a member of the group: nothing changes.
  f = lookup(12);
  EXPECT_EQ(f.event, sentinel);
  // A member without a rename: the member, the rename untouched.
  f = lookup(10);
  EXPECT_EQ(f.number, 10);
  EXPECT_EQ(f.event, events.FindEvent(10));
  EXPECT_EQ(f.rename, sentinel);

  // A rename to an own event from 10000 up keeps the number and the event.
  object.RenameList()->AddRename(events.FindEvent(10), events.FindEvent(12000));
  f = lookup(10);
  EXPECT_EQ(f.number, 10);
  EXPECT_EQ(f.event, events.FindEvent(10));
  EXPECT_EQ(f.rename, events.FindEvent(12000));

  // A rename to event 12 changes both.
  object.RenameList()->Clear();
  object.RenameList()->AddRename(events.FindEvent(10), events.FindEvent(12));
  f = lookup(10);
  EXPECT_EQ(f.number, 12);
  EXPECT_EQ(f.event, events.FindEvent(12));
  EXPECT_EQ(f.rename, events.FindEvent(12));

  // A rename whose new event died replaces nothing.
  TEvent* twelve = events.FindEvent(12);
  events.Remove(twelve);
  delete twelve;
  f = lookup(10);
  EXPECT_EQ(f.number, 10);
  EXPECT_EQ(f.event, events.FindEvent(10));
  EXPECT_EQ(f.rename, sentinel);
}

}  // namespace
