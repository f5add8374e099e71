// The core object base: type names, firing events to scripts with their
// event object, renames, binding to element types, the wait on the
// computer's scripts, external control and the request context.
#include <gtest/gtest.h>

#include <memory>

#include "model/base/OwnerRsObj.h"
#include "model/base/ScriptEvent.h"
#include "model/base/TypeNames.h"
#include "platform/Text.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

using namespace kes::model::testing;
using platform::literals::operator""_w;
using script::TEvent;
using script::TEvRunningScript;
using script::TGpEvent;
using script::TTypeElement;
using script::TTypeElementCollection;

// Four names are looked up for each code, and their fallbacks differ. Code 28 is outside the table
// and gives the Russian default as object name, the English unknown_type as class name and tag,
// and an empty section tag. Code 0 has an entry of its own, so its class name stays Russian.
TEST(TypeNames, EveryTableByCodeWithItsDefaults) {
  struct {
    int32_t Code;
    std::string_view Russian, RussianPlural, English, EnglishPlural;
  } const kCases[] = {
      {0, "НЕИЗВЕСТНЫЙ_ТИП"_w, "НЕИЗВЕСТНЫЙ_ТИП"_w, "unknown_type", "unknown_type"},
      {1, "", "", "", ""},  // in the table, no name: empty, not the default
      {2, "РАЗДЕЛ"_w, "РАЗДЕЛЫ"_w, "razdel", "razdels"},
      {5, "КАМЕРА"_w, "КАМЕРЫ"_w, "camera", "camers"},
      {7, "ГРУППАДОСТУПА"_w, "ГРУППЫДОСТУПА"_w, "group_access", "access_groups"},
      {17, "ГРУППА_РАЗДЕЛОВ"_w, "ГРУППЫ_РАЗДЕЛОВ"_w, "group_razdel", "group_razdel"},
      {22, "", "", "", ""},
      {25, "ЯДРО"_w, "RS_ЯДРО"_w, "core", "rs_core"},
      {27, "ПКУ"_w, "ПУЛЬТЫ"_w, "pku", "pkus"},
      {28, "НЕИЗВЕСТНЫЙ_ТИП"_w, "unknown_type", "unknown_type", ""},
      {70, "НЕИЗВЕСТНЫЙ_ТИП"_w, "unknown_type", "unknown_type", ""},
      {-1, "НЕИЗВЕСТНЫЙ_ТИП"_w, "unknown_type", "unknown_type", ""},
  };
  // Declared before the objects under test, here and in the tests below, so that it is destroyed
  // after them and the registry and script host outlive every object.
  ModelFixture fixture;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Code);
    TestOwner object(c.Code);
    EXPECT_EQ(object.GetObjectTypeName(), c.Russian);
    EXPECT_EQ(object.GetCLASSTypeName(), c.RussianPlural);
    EXPECT_EQ(object.GetTypeTag(), c.English);
    EXPECT_EQ(object.GetTypeSectionTag(), c.EnglishPlural);
  }
}

// Which subscriptions a fired event runs, by its words 4 and 5.
TEST(OwnerFireEvent, QualifiersSelectTheSubscriptions) {
  // Five subscriptions on one object tell the matching rules apart: two without qualifiers, two
  // for kind 6 with different numbers, and one for another event number.
  ModelFixture fixture;
  TestOwner object(otDevice);
  object.AddSubscription(Subscription(20, 0, 0, 1, "plain"));
  object.AddSubscription(Subscription(20, 6, 12, 2, "key 12"));
  object.AddSubscription(Subscription(20, 6, 13, 3, "key 13"));
  object.AddSubscription(Subscription(21, 0, 0, 4, "other event"));
  object.AddSubscription(Subscription(20, 0, 0, 5, "plain again"));
  // Qualified and plain subscriptions do not back each other up. Firing 6/12 runs just "key 12"
  // and neither plain one, and 6/14 runs nothing at all. Plain subscriptions run in the order in
  // which they were added.
  struct {
    int32_t Kind, ID;
    std::vector<std::string> Runs;
    std::string Current;
  } const kCases[] = {
      {0, 0, {"plain", "plain again"}, "plain again"},
      {0, 12, {"plain", "plain again"}, "plain again"},  // word 4 = 0: only word 5 = 0
      {6, 12, {"key 12"}, "key 12"},
      {6, 14, {}, ""},
      {7, 12, {}, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.Kind) + "/" + std::to_string(c.ID));
    fixture.host.Runs.clear();
    TEvRunningScript fired;
    fired.EventNumber = 20;
    fired.RelatedType = c.Kind;
    fired.RelatedID = c.ID;
    // The result tells whether at least one subscription ran, so it must be false for 6/14 and
    // 7/12.
    const bool taken = object.FireEvent(fired, nullptr, true);
    std::vector<std::string> names;
    for (const auto& run : fixture.host.Runs) names.push_back(run.Info.Name);
    EXPECT_EQ(names, c.Runs);
    EXPECT_EQ(taken, !c.Runs.empty());
    // The current subscription is the last one that ran. The object is shared by the cases, so
    // 6/14, coming right after 6/12, also shows that "key 12" is not left over when nothing
    // matches.
    const TEvRunningScript* current = object.GetCurrentSubscription();
    EXPECT_EQ(current ? current->Script.Name : "", c.Current);
  }
}

// The event object of a fired event is a copy shared by its runs: freed when
// the last run lets go of it, and at once when nothing matched. It observes
// what it names, so its death shows in the named object's observers.
TEST(OwnerFireEvent, EventObjectIsSharedByItsRunsAndFreedWhenUntaken) {
  // Counts the device's observers to follow the lifetime of the event object without reaching into
  // it: each living event object that names the device adds one.
  ModelFixture fixture;
  TestOwner object(otLoop);
  TestOwner device(otDevice);
  object.AddSubscription(Subscription(5, 0, 0, 1, "a"));
  object.AddSubscription(Subscription(5, 0, 0, 2, "b"));
  TScriptEvent data;
  data.Set(TScriptEvent::sDevice, &device);
  ASSERT_EQ(device.Observers().size(), 1u);

  // Event 6 has no subscription. The count staying at 1 afterwards means that no copy outlives the
  // call.
  TEvRunningScript fired;
  fired.EventNumber = 6;  // nobody takes it
  EXPECT_FALSE(object.FireEvent(fired, &data, true));
  EXPECT_EQ(device.Observers().size(), 1u);  // only `data` still names it

  fired.EventNumber = 5;
  EXPECT_TRUE(object.FireEvent(fired, &data, true));
  ASSERT_EQ(fixture.host.Runs.size(), 2u);
  auto* context = dynamic_cast<TScriptEvent*>(fixture.host.Runs[0].Event.Context.get());
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context, &data);
  EXPECT_EQ(fixture.host.Runs[1].Event.Context.get(), context);
  EXPECT_EQ(context->Get(TScriptEvent::sDevice), &device);
  // Two runs but one more observer: 1 for data and 1 for the copy both runs hold. Separate copies
  // for each run would make it 3.
  EXPECT_EQ(device.Observers().size(), 2u);
  // Dropping one of the two runs must leave the copy alive for the other, so the count stays at 2.
  fixture.host.Runs.pop_back();
  EXPECT_EQ(device.Observers().size(), 2u);
  // Releases the last holder and with it the copy. From here on the raw context pointer dangles
  // and must not be read.
  fixture.host.Runs.clear();
  EXPECT_EQ(device.Observers().size(), 1u);
}

// Without a computer the call returns false and runs nothing. With one, the event is matched
// against the computer's subscriptions, and the callback names the computer as sender.
TEST(OwnerFireEvent, OnTheComputerOnlyWithOne) {
  ModelFixture fixture;
  TestOwner object(otLoop);
  EXPECT_FALSE(object.FireEventOnComputer(TEvRunningScript{}, nullptr, true));
  std::vector<std::string> told;
  object.OnEvent = [&](script::TAbstractRSObj* sender, const TEvRunningScript&) {
    told.push_back(sender == &object ? "object" : "other");
  };
  {
    TestOwner computer(0);
    computer.AddSubscription(Subscription(0, 0, 0, 1, "on computer"));
    // Done after OnEvent is set, because this is the call that hands the object's callback to the
    // computer.
    object.SetComputer(&computer);
    // The computer took over the object's OnEvent.
    ASSERT_TRUE(computer.OnEvent);
    // A default event matches the subscription made above with number 0 and both qualifiers 0.
    EXPECT_TRUE(object.FireEventOnComputer(TEvRunningScript{}, nullptr, true));
    ASSERT_EQ(fixture.host.Runs.size(), 1u);
    EXPECT_EQ(fixture.host.Runs[0].Info.Name, "on computer");
    EXPECT_EQ(told, std::vector<std::string>{"other"});  // sender: the computer
  }
  // The computer died: forgotten, not dangling.
  EXPECT_EQ(object.Computer(), nullptr);
  EXPECT_FALSE(object.FireEventOnComputer(TEvRunningScript{}, nullptr, true));
}

// The wait after an event fired on the computer: pauses counted, bounded,
// and the scripts' calls served after each.
TEST(OwnerFireEventAndWait, PausesAreBoundedWhateverTheClock) {
  // Elapsed time and the number of pauses each end the wait. With a limit of 5000 and 100 ms per
  // pause, 51 pauses pass 5100 ms and exceed it. With a frozen clock the time never advances, so
  // the pause count has to stop at the same 51. A jump of 100000 ms ends it after one.
  struct {
    const char* Name;
    uint32_t Limit;
    bool Taken;
    uint64_t ClockStep;  // ms the clock moves per pause; 0: frozen
    int Pauses;
  } const kCases[] = {
      {"not taken: no wait", 5000, false, 100, 0},
      {"limit 0: one pause", 0, true, 100, 1},
      {"limit 5000, clock moving", 5000, true, 100, 51},
      {"limit 5000, clock frozen", 5000, true, 0, 51},
      {"limit 250, clock jumping", 250, true, 100000, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    ModelFixture fixture;
    uint64_t now = 1000;
    int pauses = 0, served = 0;
    // The hooks replace the clock, the pause and the serving of script calls, in that order, so
    // the test takes no real time. The clock moves just inside the pause hook, which makes every
    // count exact.
    SetWaitHooks({[&] { return now; },
                  [&](uint32_t ms) {
                    EXPECT_EQ(ms, TOwnerRsObj::kWaitPauseMs);
                    ++pauses;
                    now += c.ClockStep;
                  },
                  [&] { ++served; }});
    TestOwner core(0);
    TestOwner computer(0);
    if (c.Taken) computer.AddSubscription(Subscription(4003, 0, 0, 1, "closing"));
    core.SetComputer(&computer);
    std::vector<int32_t> calledBack;
    // Events sent in the computer's name are filtered out, so the list holds just what the core
    // reported about itself.
    core.OnEvent = [&](script::TAbstractRSObj* sender, const TEvRunningScript& e) {
      if (sender == &core) calledBack.push_back(e.EventNumber);
    };
    core.FireEventAndWait(4003, c.Limit);
    EXPECT_EQ(pauses, c.Pauses);
    // Equal counts mean that script calls are served once per pause, including in the case with
    // limit 0, and not at all when nobody took the event.
    EXPECT_EQ(served, c.Pauses);
    // The core's own OnEvent is told once more with the computer's current
    // subscription.
    EXPECT_EQ(calledBack, c.Taken ? std::vector<int32_t>{4003} : std::vector<int32_t>{});
  }
}

// No subscription is added, yet a script runs: its text comes straight from the argument. The
// schedule's own value 77 arrives as ScriptID, and the object's callback is told of the event
// once.
TEST(OwnerExternalControl, Event306WithTheScheduleValueAndScriptText) {
  ModelFixture fixture;
  TestOwner schedule(0);
  schedule.ScheduleValue = 77;
  std::vector<TEvRunningScript> told;
  schedule.OnEvent = [&](script::TAbstractRSObj*, const TEvRunningScript& e) { told.push_back(e); };
  schedule.RaiseExternalControl("ВЫХОД;"_w.data());
  ASSERT_EQ(fixture.host.Runs.size(), 1u);
  const auto& run = fixture.host.Runs[0];
  EXPECT_EQ(run.Info.Name, "Внешнее управление"_w);
  EXPECT_EQ(run.Info.Text, "ВЫХОД;"_w);
  EXPECT_EQ(run.Event.EventNumber, 306);
  EXPECT_EQ(run.Event.ScriptID, 77);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].EventNumber, 306);
}

// Element types in the configuration's collection and the objects they bind.
class BindFixture : public ::testing::Test {
 protected:
  // Makes the collection available as the core object's answer, which is the way BindTypeElement
  // finds it.
  BindFixture() { fixture.mainForm.Types = &types; }
  // The returned pointer belongs to the collection and becomes invalid when the collection is
  // cleared.
  TTypeElement* Add(int32_t id, int32_t kind, int32_t code, int32_t version) {
    TTypeElement* element = types.FindOrAdd(id);
    element->SetElementType(kind);
    element->SetDeviceInfo({code, version, 0, 0, 0});
    return element;
  }
  ModelFixture fixture;
  TTypeElementCollection types;
};

// The four types are picked so that each kind needs a different test: devices by type and version,
// loops by element type, partitions by kind alone. Version 0 in a type accepts device version 150,
// while version 15 refuses 14.
TEST_F(BindFixture, EachKindBindsByItsOwnTest) {
  TTypeElement* anyVersion = Add(1, otDevice, 4, 0);
  TTypeElement* version15 = Add(2, otDevice, 16, 15);
  TTypeElement* loop7 = Add(3, otLoop, 7, 0);
  // The code 99 matches nothing the partition object reports, as all its getters give -1. It binds
  // nevertheless, which shows that the code is not compared for this kind.
  TTypeElement* partition = Add(4, otPartition, 99, 0);
  struct {
    const char* Name;
    int32_t Kind, Element, Device, Version;
    bool RsAddressed;
    TTypeElement* Bound;
  } const kCases[] = {
      {"device, version 0 in the type: any version", otDevice, -1, 4, 150, false, anyVersion},
      {"device, version 15 only", otDevice, -1, 16, 15, false, version15},
      {"device, another version", otDevice, -1, 16, 14, false, nullptr},
      {"device without a type", otDevice, -1, -1, 0, false, nullptr},
      {"an RS-addressed device: by its type all the same", otDevice, -1, 4, 150, true, anyVersion},
      {"loop by element type", otLoop, 7, -1, -1, true, loop7},
      {"loop of another type", otLoop, 8, -1, -1, true, nullptr},
      {"loop without an element type", otLoop, -1, -1, -1, true, nullptr},
      {"port: none of its own", otPort, -1, -1, -1, false, nullptr},
      {"partition: the first of its kind", otPartition, -1, -1, -1, false, partition},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TestOwner object(c.Kind);
    object.Element = c.Element;
    object.Device = c.Device;
    object.Version = c.Version;
    object.RsAddressed = c.RsAddressed;
    object.BindTypeElement();
    EXPECT_EQ(object.BoundElement(), c.Bound);
  }
}

// A matching type exists from the start, so the first null comes from the missing core object and
// not from an empty collection. The same call binds as soon as the core object is back.
TEST_F(BindFixture, WithoutTheCoreObjectOrWhenTheTypeDiesNothingIsBound) {
  TestOwner object(otPartition);
  SetMainFormObject(nullptr);
  Add(1, otPartition, 0, 0);
  object.BindTypeElement();
  EXPECT_EQ(object.BoundElement(), nullptr);
  SetMainFormObject(&fixture.mainForm);
  object.BindTypeElement();
  ASSERT_NE(object.BoundElement(), nullptr);
  // The object must drop its pointer when the element type dies; otherwise BoundElement would
  // return freed memory.
  types.Clear();  // frees the element types
  EXPECT_EQ(object.BoundElement(), nullptr);
}

// Renames through the bound element type: the computer's first, targets of
// 10000 and up only reported, state codes only between codes up to 255.
TEST_F(BindFixture, EventAndStateRenames) {
  script::TEventCollection events;
  // AddByID returns an index, which EventAt turns into the pointer that groups and rename lists
  // take.
  auto event = [&](int32_t id) { return events.EventAt(events.AddByID(id)); };
  TGpEvent group;
  // Event 5 is left out on purpose of the lookup: an event outside this group gives neither an
  // event nor a target, and its number stays as it was.
  for (int32_t id : {3, 4, 20, 255}) group.AddMember(event(id));
  TTypeElement* element = Add(1, otPartition, 0, 0);
  element->SetEventGroup(&group);
  TestOwner object(otPartition);
  // The event group is reached through the bound element type, so the object has to be bound
  // before the renames are tried.
  object.BindTypeElement();
  object.RenameList()->AddRename(event(20), event(21));
  object.RenameList()->AddRename(event(4), event(10000));
  object.RenameList()->AddRename(event(255), event(3));
  object.RenameList()->AddRename(event(3), event(300));

  // When a rename is applied, the number and the found event both become the target, 21. For 4 the
  // target 10000 is handed back separately, while the number and the found event stay 4.
  struct {
    int32_t In, Out, Event, Target;
  } const kEvents[] = {
      {20, 21, 21, 21},
      {4, 4, 4, 10000},  // reported, not applied
      {5, 5, -1, -1},    // not in the group: nothing found
  };
  for (const auto& c : kEvents) {
    SCOPED_TRACE(c.In);
    int32_t number = c.In;
    TEvent* found = nullptr;
    TEvent* target = nullptr;
    object.ApplyEventRename(number, found, target);
    EXPECT_EQ(number, c.Out);
    EXPECT_EQ(found ? found->ID() : -1, c.Event);
    EXPECT_EQ(target ? target->ID() : -1, c.Target);
  }
  // Of the renames listed above, just 20 to 21 changes a state code. 3 stays because its target
  // 300 is above 255, and 255 stays although the list sends it to 3. 7 has no rename.
  struct {
    int32_t In, Out;
  } const kStates[] = {{255, 255}, {3, 3}, {20, 21}, {7, 7}};
  for (const auto& c : kStates) {
    SCOPED_TRACE(c.In);
    int32_t state = c.In;
    object.RenameStateCode(state);
    EXPECT_EQ(state, c.Out);
  }
}

TEST(OwnerFields, RequestContextCollectionsAndCommandNames) {
  ModelFixture fixture;
  TestOwner object(otDevice);
  EXPECT_EQ(object.Request().Tag, 0u);
  // Each setter takes the low half first. The key halves join to the tag 0x5566778811223344, and
  // the data halves to the address 0x0000000104030201.
  object.SetRequestKey(0x11223344u, 0x55667788u);
  object.SetRequestData(0x04030201u, 0x00000001u);
  object.SetRequestOwner(9);
  EXPECT_EQ(object.Request().Tag, 0x5566778811223344u);
  EXPECT_EQ(object.Request().Address, 0x0000000104030201u);
  EXPECT_EQ(object.Request().Kind, 9);
  object.ClearRequest();
  EXPECT_EQ(object.Request().Tag | object.Request().Address, 0u);
  EXPECT_EQ(object.Request().Kind, 0);

  {
    script::TCoreCollection keys, employees;
    object.SetOwnerCollection(otKey, &keys);
    object.SetOwnerCollection(otEmployee, &employees);
    object.SetOwnerCollection(otReader, &keys);
    // Passing null for the keys does not clear them: the check below still finds the collection
    // set first.
    object.SetOwnerCollection(otKey, nullptr);
    EXPECT_EQ(object.Keys(), &keys);
    EXPECT_EQ(object.Employees(), &employees);
  }
  // Both collections died at the end of the block, and the getters must give null instead of their
  // old addresses.
  EXPECT_EQ(object.Keys(), nullptr);
  EXPECT_EQ(object.Employees(), nullptr);

  object.TextList = {"ВЗЯТЬ"_w.data(), "СНЯТЬ"_w.data()};
  // The name is given in lower case and still matches the upper-case entry at index 1, so the
  // comparison ignores case for Cyrillic letters too. An unknown name gives -1.
  EXPECT_EQ(object.IndexOfCommandName(std::string("снять"_w)), 1);
  EXPECT_EQ(object.IndexOfCommandName("X"), -1);
}

}  // namespace
}  // namespace kes::model
