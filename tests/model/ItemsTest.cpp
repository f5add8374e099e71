// Element items, the sequence counters, action parameters, translation
// tables, the script event object and the command-name cache.
#include <gtest/gtest.h>

#include "model/base/ElementItems.h"
#include "model/base/ScriptEvent.h"
#include "model/base/TranslateEvent.h"
#include "model/base/TypeNames.h"
#include "model/params/TypesElements.h"
#include "platform/Text.h"
#include "script/TypeElement.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

using namespace kes::model::testing;
using platform::TVariant;
using platform::literals::operator""_w;
using script::TCoreProcArgList;
using script::TCoreProcRetValueList;
using script::TEvent;
using script::TGpEvent;

// Exercises small model containers directly, with no line or device behind them. Much of it
// concerns misses and lifetimes: positions outside a list, names nobody knows, and objects
// destroyed while a table or event still refers to them, which must then read as null or empty.
// State shared between tests is reset by the tests that use it, as with the sequence counters and
// the command-name cache. The Answers helper turns script results into strings, so a whole result
// list is compared in one expectation.
TEST(ElementItems, NamesAreExactAndFoundOnce) {
  TCollectAddress list;
  EXPECT_EQ(list.FindOrAdd("Addr"), 0);
  EXPECT_EQ(list.FindOrAdd("Addr"), 0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.IndexOfName("addr"), -1);
  EXPECT_EQ(list.FindOrAdd("addr"), 1);
  list.GetItem(1)->SetValue(-5);
  EXPECT_EQ(list.GetItem(1)->Value(), -5);
  // The list holds two entries, so 2 is the first position past the end; both sides of the range
  // give null.
  EXPECT_EQ(list.GetItem(2), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  TElementItem* added = list.Add();
  EXPECT_EQ(added->Name(), "");
  EXPECT_EQ(added->Value(), 0);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(SequenceCounters, RunFromOneAndNeverGiveZero) {
  // The counters outlive a single test, so without this reset the first value would depend on what
  // ran before.
  ResetSequences();
  std::vector<int> seen(256, 0);
  // 255 draws must hit each of 1 to 255 exactly once and leave slot 0 untouched; draw 256 then
  // wraps to 1, not 0.
  for (int i = 0; i < 255; ++i) ++seen[NextSequence8()];
  EXPECT_EQ(seen[0], 0);
  for (int v = 1; v <= 255; ++v) EXPECT_EQ(seen[v], 1) << v;
  EXPECT_EQ(NextSequence8(), 1);
  // Two full cycles of 65535 values, so the next draw is 1 again. ASSERT stops at the first zero
  // instead of reporting many failures.
  for (int i = 0; i < 65535 * 2; ++i) ASSERT_NE(NextSequence16(), 0);
  EXPECT_EQ(NextSequence16(), 1);
  ResetSequences();
}

TEST(ParamsAction, KindsEmptyValuesAndPositionsOutside) {
  TParamsAction params;
  params.AddParam(TVariant());  // empty: not added
  params.AddParam(TVariant::Null());
  params.AddParam(TVariant(int32_t{7}));
  params.AddParam(TVariant(std::string("текст"_w)));
  params.AddParam(TVariant(2.5));
  params.AddParam(TVariant(true));
  params.AddParam(TVariant::Int64(int64_t{1} << 40));
  params.AddParam(TVariant::DateTime(45000.5));
  // Eight values were offered and seven kept: an unassigned variant is dropped, while Null is a
  // value of its own and takes position 0.
  ASSERT_EQ(params.Count(), 7);
  // In the order added: Null 1, 32-bit integer 3, string 0x100, real 5, boolean 11, 64-bit integer
  // 20, date-time 7.
  const uint16_t kKinds[] = {1, 3, 0x100, 5, 11, 20, 7};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(params.GetParam(i).Kind, kKinds[i]) << i;
  EXPECT_EQ(params.GetParam(1).Value.AsInteger(), 7);
  for (int outside : {-1, 7, 100}) {
    const TActionParam p = params.GetParam(outside);
    EXPECT_EQ(p.Kind, 0);
    EXPECT_EQ(p.Value.AsInteger(), 0);
  }
  // Only the kind is compared: 99 matches the stored 7 because both are 32-bit integers, and the
  // string "7" does not.
  EXPECT_TRUE(params.ParamIsOfType(1, TVariant(int32_t{99})));
  EXPECT_FALSE(params.ParamIsOfType(1, TVariant("7")));
  EXPECT_TRUE(params.ParamIsOfType(9, TVariant()));  // outside reads as kind 0
}

TEST(TranslateTable, GroupsAreFoundFromTheStartGivenAndDeadLinksCleared) {
  ModelFixture fixture;
  script::TEventCollection events;
  auto event = [&](int32_t id) { return events.EventAt(events.AddByID(id)); };
  TGpEvent first, second;
  first.AddMember(event(10));
  second.AddMember(event(10));
  second.AddMember(event(11));
  TestOwner owner(otPartition);
  // Held on the heap so it can be destroyed below while the table still refers to it.
  auto target = std::make_unique<TestOwner>(otDevice);
  TCollectTranslateEvent& table = *owner.TranslateTable();
  table.Add(target.get(), event(10));  // a single event: never matched
  table.Add(target.get(), &first);
  table.Add(nullptr, &second);

  // The entries are 0 the single event, 1 first, 2 second. Code 10 is in both groups, so the start
  // decides: from 0 it gives 1, from 2 it gives 2, from 3 nothing. A start of -5 acts like 0, and
  // 99 lies past the end. Entry 2 is found although its target is null.
  struct {
    int32_t Code;
    int Start, Index;
  } const kCases[] = {
      {10, 0, 1}, {10, 2, 2}, {10, 3, -1}, {11, 0, 2}, {12, 0, -1}, {10, -5, 1}, {10, 99, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.Code) + " from " + std::to_string(c.Start));
    // Index and member start with wrong values on purpose, to show that a miss overwrites both,
    // with -1 and null.
    int index = 7;
    TEvent* member = event(1);
    TTranslateEventCont* found = table.Find(c.Code, c.Start, index, member);
    EXPECT_EQ(index, c.Index);
    EXPECT_EQ(found, c.Index >= 0 ? table.EntryAt(c.Index) : nullptr);
    EXPECT_EQ(member ? member->ID() : -1, c.Index >= 0 ? c.Code : -1);
  }
  // The entry stays in its position and keeps its event; only the link to the dead target is
  // cleared.
  target.reset();
  EXPECT_EQ(table.EntryAt(1)->Target(), nullptr);
  EXPECT_EQ(table.EntryAt(1)->Event(), &first);
  events.Clear();  // the single event dies; the groups lose their members
  EXPECT_EQ(table.EntryAt(0)->Event(), nullptr);
  int index = 0;
  TEvent* member = nullptr;
  // The group entries still exist but have no members left, so code 10, found earlier at 1, now
  // matches nothing.
  EXPECT_EQ(table.Find(10, 0, index, member), nullptr);
}

// Runs one script command and renders each result cell as text. An empty vector means the command
// gave no result at all, which differs from {"empty"}, where it answered with an empty cell.
std::vector<std::string> Answers(TScriptEvent& e, std::string_view name) {
  TCoreProcArgList args;
  TCoreProcRetValueList results;
  e.ExecuteScriptCommand(nullptr, name, args, results, {});
  std::vector<std::string> out;
  for (const auto& cell : results) {
    switch (cell->Tag) {
      case script::dtEmpty:
        out.push_back("empty");
        break;
      case script::dtNumber:
        out.push_back(std::to_string(cell->Number));
        break;
      case script::dtReal:
        out.push_back("real " + std::to_string(cell->Real));
        break;
      case script::dtObject:
        // Objects are shown by ID, so expectations need no pointers and also notice a later change
        // of ID.
        out.push_back("object " +
                      std::to_string(dynamic_cast<script::TAbstractRSObj*>(cell->Object)->ID()));
        break;
      default:
        out.push_back("other");
    }
  }
  return out;
}

TEST(ScriptEventObject, MembersOfAFreshAFilledAndAForgottenEvent) {
  ModelFixture fixture;
  using V = std::vector<std::string>;
  // With nothing set, the pass mode reads -1, the time 0 and the object members an empty cell,
  // while an unknown name gives no cell.
  TScriptEvent fresh;
  EXPECT_EQ(Answers(fresh, "режимпрохода"_w), V{"-1"});
  for (auto name : {"Событие"_w, "Прибор"_w, "Элемент"_w, "Объект"_w, "Пароль"_w, "Дверь"_w,
                    "ЗонаДоступа"_w, "СОТРУДНИК"_w})
    EXPECT_EQ(Answers(fresh, name), V{"empty"}) << platform::AnsiToUtf8(name);
  EXPECT_EQ(Answers(fresh, "ВремяиДата"_w), V{"real 0.000000"});
  EXPECT_EQ(Answers(fresh, "НетТакого"_w), V{});

  script::TEventCollection events;
  TEvent* ev = events.EventAt(events.AddByID(28));
  auto key = std::make_unique<TestOwner>(otKey);
  key->SetID(6001);
  TestOwner device(otDevice);
  device.SetID(4);
  TScriptEvent source;
  source.SetEvent(ev);
  source.SetTime(45000.25);
  source.Set(TScriptEvent::sDevice, &device);
  source.Set(TScriptEvent::sElement, &device);  // one object in two members
  source.Set(TScriptEvent::sKey, key.get());
  source.SetPassMode(2);
  TScriptEvent copy;
  copy.AssignEventData(nullptr);  // changes nothing
  EXPECT_EQ(copy.PassMode(), -1);
  // The copy holds links of its own: freeing the key further down must empty the member in both
  // events, not just in the source.
  copy.AssignEventData(&source);
  EXPECT_EQ(Answers(copy, "Событие"_w), V{"object 28"});
  EXPECT_EQ(Answers(copy, "ВремяиДата"_w), V{"real 45000.250000"});
  EXPECT_EQ(Answers(copy, "ПРИБОР"_w), V{"object 4"});
  EXPECT_EQ(Answers(copy, "Элемент"_w), V{"object 4"});
  EXPECT_EQ(Answers(copy, "Пароль"_w), V{"object 6001"});
  EXPECT_EQ(Answers(copy, "РежимПрохода"_w), V{"2"});
  EXPECT_EQ(Answers(copy, "ИД"_w), V{"0"});  // the members of every object first

  key.reset();  // a reload frees the key while the event lives on
  EXPECT_EQ(Answers(copy, "Пароль"_w), V{"empty"});
  EXPECT_EQ(Answers(source, "Пароль"_w), V{"empty"});
  // The device was held by two members. Clearing one must not end the tracking for the other, so
  // the new ID 5 has to show through the remaining one.
  copy.Set(TScriptEvent::sElement, nullptr);  // still named by "Прибор"
  device.SetID(5);
  EXPECT_EQ(Answers(copy, "Прибор"_w), V{"object 5"});
  events.Clear();
  EXPECT_EQ(Answers(copy, "Событие"_w), V{"empty"});
}

TEST(CommandNameCache, FirstListOfAKindIsKept) {
  ModelFixture fixture;
  // Starts without a cache left by earlier tests; the null calls that follow must cope with that
  // state.
  TCollectTypesElements::FreeInstance();
  EXPECT_EQ(TCollectTypesElements::StoreElementList(nullptr), nullptr);
  EXPECT_EQ(TCollectTypesElements::FindForObject(nullptr), nullptr);
  TCollectTypesElements::RestoreElementList(nullptr);
  // All four are TestOwner objects, so only the kind separates them: three loops share one cache
  // entry and the partition has none.
  TestOwner first(otLoop), second(otLoop), sameKindOtherClass(otLoop), partition(otPartition);
  first.TextList = {"ВЗЯТЬ"_w.data(), "СНЯТЬ"_w.data()};
  EXPECT_EQ(TCollectTypesElements::FindForObject(&first), nullptr);
  ASSERT_NE(TCollectTypesElements::StoreElementList(&first), nullptr);
  second.TextList = {"ДРУГОЕ"_w.data()};
  // The refused store leaves second with its own text, so the restore that follows shows the
  // cached list replacing it.
  EXPECT_EQ(TCollectTypesElements::StoreElementList(&second), nullptr);  // first list kept
  TCollectTypesElements::RestoreElementList(&second);
  EXPECT_EQ(second.TextList, first.TextList);
  TCollectTypesElements::RestoreElementList(&sameKindOtherClass);
  EXPECT_EQ(sameKindOtherClass.TextList, first.TextList);
  partition.TextList = {"СВОЁ"_w.data()};
  TCollectTypesElements::RestoreElementList(&partition);  // no entry: unchanged
  EXPECT_EQ(partition.TextList, std::vector<std::string>{"СВОЁ"_w.data()});
  // Null calls, the refused store and the partition's miss have added no entries.
  EXPECT_EQ(TCollectTypesElements::Instance()->Count(), 1);
  EXPECT_EQ(TCollectTypesElements::Instance()->AddKind(otLoop), nullptr);
  // Freeing the model tables drops the cache too, and asking for the instance afterwards gives
  // null instead of creating a new one.
  FreeModelTables();
  EXPECT_EQ(TCollectTypesElements::Instance(), nullptr);
}

}  // namespace
}  // namespace kes::model
