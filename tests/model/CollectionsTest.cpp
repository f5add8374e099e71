// The collection family: the cursor members, lookups by address, index,
// name, employee and key, find-or-create, which class frees its objects, the
// lists that follow their objects' lifetime, and a shared slot array.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/base/Collections.h"
#include "platform/Checked.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"
#include "tests/model/AccessDoubles.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

using platform::EInvalidCast;
using platform::ERangeError;
using platform::literals::operator""_w;
using script::TCoreItemArray;
using script::TCoreProcArgList;
using script::TCoreProcRetValueList;
using testing::AccessCreators;
using testing::AddressedObject;
using testing::FakeMark;

constexpr uint64_t Address(uint8_t port, uint8_t panel, uint8_t device, uint8_t element) {
  return uint64_t{port} << 24 | uint64_t{panel} << 16 | uint64_t{device} << 8 | element;
}

// One argument of a script call: none, a number, a text or a boolean.
struct Arg {
  enum Kind { None, Number, Text, Flag } kind = None;
  int64_t number = 0;
  std::string text;
  static Arg N(int64_t n) { return {Number, n, {}}; }
  static Arg T(std::string_view t) { return {Text, 0, std::string(t)}; }
  static Arg B() { return {Flag, 0, {}}; }
};

// The answers of one script call.
TCoreProcRetValueList Call(TCoreCollection& list, std::string_view name, const Arg& arg = {}) {
  TCoreProcArgList args;
  if (arg.kind == Arg::Number) args.Add().SetNumber(arg.number);
  if (arg.kind == Arg::Text) args.Add().SetString(arg.text);
  if (arg.kind == Arg::Flag) args.Add().SetBoolean(true);
  TCoreProcRetValueList results;
  list.ExecuteScriptCommand(nullptr, name, args, results, script::TEvRunningScript{});
  return results;
}

class CollectionsFixture : public ::testing::Test {
 protected:
  testing::ModelFixture model;
};

// Records which observed objects died.
class Watcher : public TCoreKesObj {
 public:
  Watcher() : TCoreKesObj(0) {}
  void Watch(TAbstractRSObj* object) { object->AddObserver(this); }
  void ObservedDestroyed(TAbstractRSObj* Object) override {
    Died.push_back(Object->ID());
    TCoreKesObj::ObservedDestroyed(Object);
  }
  bool HasDied(int32_t id) const { return std::find(Died.begin(), Died.end(), id) != Died.end(); }
  std::vector<int32_t> Died;
};

// ---- Cursor members

TEST_F(CollectionsFixture, CursorMembersAnswerPositionsAndStopAtBothEnds) {
  AddressedObject a, b, c;
  TObjectCollection list(std::make_shared<TCoreItemArray>(TCoreItemArray{&a, &b, &c}));
  // Each step: the member, then the number it answers (or, for "ТЕКУЩИЙ",
  // the object; nil for an empty cell).
  struct Step {
    const char* member;
    int64_t position;
    TCoreKesObj* object;
  } steps[] = {
      {"ТЕКУЩИЙ", 0, nullptr},  // fresh: cursor -1
      {"СЛЕДУЮЩИЙ", 0, nullptr},  {"ТЕКУЩИЙ", 0, &a},         {"СЛЕДУЮЩИЙ", 1, nullptr},
      {"СЛЕДУЮЩИЙ", 2, nullptr},  {"СЛЕДУЮЩИЙ", 2, nullptr},  // stays on the last slot
      {"ТЕКУЩИЙ", 0, &c},         {"ПРЕДЫДУЩИЙ", 1, nullptr}, {"ПЕРВЫЙ", 0, nullptr},
      {"ПРЕДЫДУЩИЙ", 0, nullptr},  // not below 0
      {"ПОСЛЕДНИЙ", 2, nullptr},  {"ТЕКУЩИЙ", 0, &c},
  };
  for (const Step& step : steps) {
    const std::string member = platform::Utf8ToAnsi(step.member);
    TCoreProcRetValueList r = Call(list, member);
    ASSERT_EQ(r.Count(), 1) << step.member;
    if (std::string(step.member) == "ТЕКУЩИЙ") {
      EXPECT_EQ(r[0].Tag, step.object ? script::dtObject : script::dtEmpty) << step.member;
      EXPECT_EQ(r[0].Object, step.object) << step.member;
    } else {
      EXPECT_EQ(r[0].Tag, script::dtNumber) << step.member;
      EXPECT_EQ(r[0].Number, step.position) << step.member;
    }
  }

  TObjectCollection empty;
  for (const char* member : {"ПЕРВЫЙ", "ПОСЛЕДНИЙ", "СЛЕДУЮЩИЙ", "ПРЕДЫДУЩИЙ"}) {
    TCoreProcRetValueList r = Call(empty, platform::Utf8ToAnsi(member));
    ASSERT_EQ(r.Count(), 1);
    EXPECT_EQ(r[0].Number, -1) << member;  // the unchanged cursor
  }
  EXPECT_EQ(Call(empty, "ТЕКУЩИЙ"_w)[0].Tag, script::dtEmpty);
  // Names are compared without regard to case.
  EXPECT_EQ(Call(list, "первый"_w)[0].Number, 0);
}

TEST_F(CollectionsFixture, CountsAndItemMembers) {
  FakeMark a, b, c;
  a.SetID(1), b.SetID(2), c.SetID(3);
  TMarkObjectCollection keys;
  for (TMark* key : {&a, &b, &c}) keys.AddMark(key);
  keys.RemoveMark(&b);  // the slot in the middle is emptied
  EXPECT_EQ(Call(keys, "КОЛИЧЕСТВО"_w)[0].Number, 3);
  EXPECT_EQ(Call(keys, "КОЛИЧЕСТВОЭЛЕМЕНТОВ"_w)[0].Number, 2);

  struct {
    Arg arg;
    int answers;
    TCoreKesObj* object;
  } items[] = {
      {Arg::N(0), 1, &a},        {Arg::N(2), 1, &c},
      {Arg::N(1), 1, nullptr},  // empty slot
      {Arg::N(3), 1, nullptr},   {Arg::N(-1), 1, nullptr},
      {Arg{}, 0, nullptr},        // no argument: no answer
      {Arg::T("1"), 0, nullptr},  // wrong kind: no answer
  };
  for (const auto& item : items) {
    TCoreProcRetValueList r = Call(keys, "ЭЛЕМЕНТ"_w, item.arg);
    ASSERT_EQ(r.Count(), item.answers) << item.arg.number;
    if (item.answers) {
      EXPECT_EQ(r[0].Object, item.object) << item.arg.number;
    }
  }
  EXPECT_THROW(Call(keys, "ЭЛЕМЕНТ"_w, Arg::N(int64_t{1} << 32)), ERangeError);
  EXPECT_THROW(Call(keys, "ПОЛУЧИТЬПОИД"_w, Arg::N(int64_t{INT32_MIN} - 1)), ERangeError);
  // The members of every object still answer.
  EXPECT_EQ(Call(keys, "ИД"_w).Count(), 1);
  EXPECT_EQ(Call(keys, "НЕТТАКОГО"_w).Count(), 0);
}

TEST_F(CollectionsFixture, ForeignItemsRaiseInTypedOperations) {
  testing::TestOwner foreign(4);  // no named object
  AddressedObject named;
  TObjectCollection list(std::make_shared<TCoreItemArray>(TCoreItemArray{&foreign, &named}));
  EXPECT_THROW(list.First(), EInvalidCast);
  EXPECT_EQ(list.Cursor(), 0);
  EXPECT_EQ(list.Next(), &named);
  EXPECT_THROW(Call(list, "ЭЛЕМЕНТ"_w, Arg::N(0)), EInvalidCast);

  TKesPersonalClassObjCollect employees(std::make_shared<TCoreItemArray>(TCoreItemArray{&named}));
  EXPECT_THROW(employees.FindByPersonnelNumber("1"), EInvalidCast);
  TKesMarkObjectCollection keys(std::make_shared<TCoreItemArray>(TCoreItemArray{&named}));
  EXPECT_THROW(keys.FindByCodeText("AA"), EInvalidCast);
  EXPECT_THROW(keys.FindByCode({1}), EInvalidCast);
}

// ---- Lookups of RS objects

class RSLookups : public CollectionsFixture {
 protected:
  RSLookups() {
    const uint64_t addresses[] = {Address(1, 2, 3, 5), Address(1, 2, 3, 0), Address(4, 0, 9, 0)};
    for (int i = 0; i < 3; ++i) {
      objects[i].SetID(10 + i);
      objects[i].SetIndex(100 + i);
      objects[i].SetAddress(addresses[i]);
    }
    objects[0].SetName(std::string("Прибор один"_w));
    objects[1].SetName(std::string("ПРИБОР ДВА"_w));
    list.SetItems(std::make_shared<TCoreItemArray>(
        TCoreItemArray{nullptr, &objects[0], &objects[1], &objects[2]}));
  }
  AddressedObject objects[3];
  TRSObjectCollection list;
};

TEST_F(RSLookups, ByAddressIndexAndName) {
  EXPECT_EQ(list.FindByAddress(Address(1, 2, 3, 0)), &objects[1]);
  EXPECT_EQ(list.FindByAddress(static_cast<uint32_t>(Address(4, 0, 9, 0)), 0), &objects[2]);
  EXPECT_EQ(list.FindByAddress(static_cast<uint32_t>(Address(4, 0, 9, 0)), 1), nullptr);
  EXPECT_EQ(list.FindByIndex(101), &objects[1]);
  EXPECT_EQ(list.FindByIndex(7), nullptr);
  EXPECT_EQ(list.FindByName("прибор два"_w), &objects[1]);
  EXPECT_EQ(list.FindByName("ПРИБОР ОДИН"_w), &objects[0]);
  EXPECT_EQ(list.FindByName("прибор"_w), nullptr);
}

TEST_F(RSLookups, ScriptLookupsByNumberAndDottedText) {
  struct {
    const char* member;
    Arg arg;
    int answers;
    TCoreKesObj* object;
  } cases[] = {
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::T("1.2.3"), 0, nullptr},  // three numbers: nothing
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::T("1.2.3.0"), 1, &objects[1]},
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::T("1.2.3.0."), 1, &objects[1]},
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::T("1.2.3.5.77"), 1, &objects[0]},  // the first four count
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::T("1.2.3.9"), 1, nullptr},
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::T("1.x.3.0"), 0, nullptr},  // malformed
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::N(12), 1, &objects[2]},     // a number: by ID
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::N(100), 1, nullptr},
      {"ПОЛУЧИТЬПОИД", Arg::N(11), 1, &objects[1]},
      {"ПОЛУЧИТЬПОИД", Arg::T("4.0.9.0"), 1, &objects[2]},
      {"ПОЛУЧИТЬПОИНДЕКСУ", Arg::N(102), 1, &objects[2]},
      {"ПОЛУЧИТЬПОИНДЕКСУ", Arg::T("1.2.3.5"), 1, &objects[0]},
      {"ПОЛУЧИТЬПОИНДЕКСУ", Arg{}, 0, nullptr},
      {"ПОЛУЧИТЬПОАДРЕСУ", Arg::B(), 0, nullptr},
  };
  for (const auto& c : cases) {
    const std::string where =
        std::string(c.member) + " " + c.arg.text + std::to_string(c.arg.number);
    TCoreProcRetValueList r = Call(list, platform::Utf8ToAnsi(c.member), c.arg);
    ASSERT_EQ(r.Count(), c.answers) << where;
    if (c.answers) {
      EXPECT_EQ(r[0].Object, c.object) << where;
    }
  }
  EXPECT_THROW(Call(list, "ПОЛУЧИТЬПОАДРЕСУ"_w, Arg::N(int64_t{INT32_MAX} + 1)), ERangeError);
}

TEST_F(RSLookups, AddressLookupRefusesObjectsWithoutAnAddress) {
  TCoreKesObj plain(2);  // a named object that is neither port nor RS object
  testing::TestOwner foreign(4);
  for (TAbstractRSObj* stranger :
       {static_cast<TAbstractRSObj*>(&plain), static_cast<TAbstractRSObj*>(&foreign)}) {
    list.SetItem(0, stranger);  // met before any match
    EXPECT_THROW(list.FindByAddress(Address(4, 0, 9, 0)), EInvalidCast);
    EXPECT_THROW(Call(list, "ПОЛУЧИТЬПОАДРЕСУ"_w, Arg::T("1.2.3.0")), EInvalidCast);
  }
  list.SetItem(0, nullptr);
  list.Grow(1);
  list.SetItem(4, &plain);  // after the match: never met
  EXPECT_EQ(list.FindByAddress(Address(1, 2, 3, 5)), &objects[0]);
}

// ---- Find-or-create

TEST_F(CollectionsFixture, FindOrCreateByKindAndID) {
  AccessCreators creators;
  TAddingObjCollection list;
  TCoreKesObj* k1 = list.FindOrCreate(6, -1);
  TCoreKesObj* k2 = list.FindOrCreate(6, -1);  // -1 is never found
  ASSERT_NE(k1, nullptr);
  ASSERT_NE(k2, nullptr);
  EXPECT_NE(k1, k2);
  EXPECT_EQ(k1->ID(), -1);
  EXPECT_NE(dynamic_cast<TMark*>(k1), nullptr);
  TCoreKesObj* zone = list.FindOrCreate(11, 17);
  EXPECT_EQ(zone->ObjectType(), 11);
  EXPECT_EQ(list.FindOrCreate(20, 17), zone);  // found by ID whatever the kind
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.FindOrCreate(5, 7), nullptr);  // a kind that is never made
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.FindOrCreate(12, 9)->ObjectType(), 12);
  EXPECT_EQ(list.FindOrCreate(20, 10)->ObjectType(), 20);
  EXPECT_EQ(creators.Made, 5);

  // Deleting the second key with ID -1 frees that key, not the first; the
  // collection frees the rest when it dies (ASan would see a double free).
  list.DeleteObject(k2);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.IndexOfGUID(k1->GUID()), 0);
  list.DeleteObject(nullptr);
  AddressedObject stranger;
  stranger.SetID(17);  // an ID that is listed, but not this object
  list.DeleteObject(&stranger);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.FindByID(17), zone);
  EXPECT_EQ(list.FindByID(7), nullptr);
}

TEST_F(CollectionsFixture, FindOrCreateWithoutCreatorsMakesNothing) {
  TAddingObjCollection list;
  for (int32_t kind : {6, 11, 12, 20}) EXPECT_EQ(list.FindOrCreate(kind, 1), nullptr) << kind;
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.CountAssigned(), 0);
  // A creator for a kind the list never makes is not installed.
  SetAccessCreator(5, [] { return std::make_unique<TCoreKesObj>(5); });
  EXPECT_EQ(CreateAccessObject(5), nullptr);
}

// An owning list over the model's array: the object it deletes, or one that
// dies in an observing list, leaves the other holder's slot empty, not
// pointing at freed memory.
TEST_F(CollectionsFixture, AFreedObjectLeavesNoPointerInTheOtherHolder) {
  auto* a = new TKesPersonal;
  auto* b = new TKesPersonal;
  a->SetID(1), b->SetID(2);
  auto model = std::make_shared<TCoreItemArray>(TCoreItemArray{a, b});
  {
    TKesPersonalOwnerObjCollect employees(model);
    employees.DeleteObject(a);
    EXPECT_EQ(*employees.Items(), (TCoreItemArray{b}));
    EXPECT_EQ(*model, (TCoreItemArray{nullptr, b}));
    model->back() = nullptr;  // the model's array lets go of b: the list frees it
  }
  auto* c = new AddressedObject;
  AddressedObject d;
  auto shared = std::make_shared<TCoreItemArray>(TCoreItemArray{c, &d});
  TCollectOwnerRSObject owners(shared);
  c->AddObserver(&owners);
  delete c;
  EXPECT_EQ(*owners.Items(), (TCoreItemArray{&d}));
  EXPECT_EQ(*shared, (TCoreItemArray{nullptr, &d}));
}

// ---- Employees and keys

TEST_F(CollectionsFixture, EmployeeLookups) {
  AccessCreators creators;
  TKesPersonalOwnerObjCollect employees;
  auto* zero = static_cast<TKesPersonal*>(employees.FindOrCreate(20, 1));
  auto* five = static_cast<TKesPersonal*>(employees.FindOrCreate(20, 2));
  zero->PersonnelNumber = "Таб-1"_w;
  zero->UserNumber = 0;
  five->PersonnelNumber = "таб-1"_w;
  five->UserNumber = 5;
  EXPECT_EQ(employees.FindByPersonnelNumber("таб-1"_w), five);  // case matters
  EXPECT_EQ(employees.FindByPersonnelNumber("ТАБ-1"_w), nullptr);
  EXPECT_EQ(employees.FindByNumber(5), five);
  EXPECT_EQ(employees.FindByNumber(0), nullptr);  // even though one has 0
  EXPECT_EQ(employees.FindByNumber(-3), nullptr);
  EXPECT_EQ(Call(employees, "ПОЛУЧИТЬПОТАБНОМЕРУ"_w, Arg::T("Таб-1"_w))[0].Object, zero);
  EXPECT_EQ(Call(employees, "ПОЛУЧИТЬПОТАБНОМЕРУ"_w, Arg::T("x"))[0].Tag, script::dtEmpty);
  EXPECT_EQ(Call(employees, "ПОЛУЧИТЬПОТАБНОМЕРУ"_w, Arg::N(1)).Count(), 0);
  EXPECT_EQ(Call(employees, "ПОЛУЧИТЬПОИД"_w, Arg::N(2))[0].Object, five);

  TKesPersonalClassObjCollect view(employees.GetItems());
  EXPECT_EQ(view.FindByPersonnelNumber("Таб-1"_w), zero);
  EXPECT_EQ(Call(view, "ПОЛУЧИТЬПОТАБНОМЕРУ"_w, Arg::T("таб-1"_w))[0].Object, five);
}

TEST_F(CollectionsFixture, KeyLookups) {
  FakeMark a, b, hidden, noID;
  a.SetID(1), b.SetID(2), hidden.SetID(3);
  a.Code = {1, 2, 3};
  b.Code = {1, 2, 3, 4};
  hidden.Code = {9};
  hidden.Status = TMark::kHiddenFromDeviceLookup;
  noID.Code = {8};
  a.CodeText2 = "0302";
  b.CodeText2 = "04030201";
  TKesMarkObjectCollection keys(
      std::make_shared<TCoreItemArray>(TCoreItemArray{&noID, nullptr, &hidden, &a, &b}));
  struct {
    std::vector<uint8_t> code;
    TMark* found;
    int index;
  } codes[] = {
      {{1, 2, 3}, &a, 3}, {{1, 2, 3, 4}, &b, 4}, {{9}, nullptr, 2},  // hidden from FindByCode
      {{8}, nullptr, 0},                                             // a key without an ID
      {{}, nullptr, -1},  // an empty code is the same as no code
      {{7}, nullptr, -1},
  };
  for (const auto& c : codes) {
    EXPECT_EQ(keys.FindByCode(c.code), c.found) << c.index;
    EXPECT_EQ(keys.IndexOfCode(c.code), c.index) << c.index;
  }
  EXPECT_EQ(keys.FindByCodeText("04030201"), &b);
  EXPECT_EQ(keys.FindByCodeText("0403020"), nullptr);
  EXPECT_EQ(Call(keys, "ПОЛУЧИТЬПОКОДУ"_w, Arg::T("0302"))[0].Object, &a);
  EXPECT_EQ(Call(keys, "ПОЛУЧИТЬПОКОДУ"_w, Arg::T("0303"))[0].Tag, script::dtEmpty);
  EXPECT_EQ(Call(keys, "ПОЛУЧИТЬПОКОДУ"_w).Count(), 0);
  EXPECT_FALSE(TMark::SameCode({}, {}));

  TMarkObjectCollection own;
  own.AddMark(&b);
  EXPECT_EQ(own.FindByCodeText("04030201"), &b);
  EXPECT_EQ(Call(own, "ПОЛУЧИТЬПОКОДУ"_w, Arg::T("04030201"))[0].Object, &b);
}

// ---- Ownership

template <class T>
std::unique_ptr<TObjectCollection> Make() {
  return std::make_unique<T>();
}

TEST_F(CollectionsFixture, WhichClassFreesItsObjects) {
  enum Item { Plain, Key, Employee };
  struct Row {
    const char* name;
    std::unique_ptr<TObjectCollection> (*make)();
    Item item;
    // How the row's list takes an object: observing lists through their
    // own add, the others into a new slot.
    std::function<void(TObjectCollection&, TCoreKesObj*)> add;
    bool freesOnClear, freesOnDestroy;
  };
  auto slot = [](TObjectCollection& l, TCoreKesObj* o) { l.SetItem(l.Grow(1), o); };
  const Row rows[] = {
      {"TObjectCollection", Make<TObjectCollection>, Plain, slot, false, false},
      {"TRSObjectCollection", Make<TRSObjectCollection>, Plain, slot, false, false},
      {"TRSScriptCollection", Make<TRSScriptCollection>, Plain, slot, false, false},
      {"TKesObjectCollection", Make<TKesObjectCollection>, Employee, slot, false, false},
      {"TKesPersonalClassObjCollect", Make<TKesPersonalClassObjCollect>, Employee, slot, false,
       false},
      {"TAddingObjCollection", Make<TAddingObjCollection>, Plain, slot, true, true},
      {"TKesPersonalOwnerObjCollect", Make<TKesPersonalOwnerObjCollect>, Employee, slot, true,
       true},
      {"TKesMarkObjectCollection", Make<TKesMarkObjectCollection>, Key, slot, true, false},
      {"TCollectOwnerRSObject", Make<TCollectOwnerRSObject>, Plain,
       [](TObjectCollection& l, TCoreKesObj* o) {
         static_cast<TCollectOwnerRSObject&>(l).AddObject(o);
       },
       false, false},
      {"TMarkObjectCollection", Make<TMarkObjectCollection>, Key,
       [](TObjectCollection& l, TCoreKesObj* o) {
         static_cast<TMarkObjectCollection&>(l).AddMark(static_cast<TMark*>(o));
       },
       false, false},
      {"TKesPersonalObjectCollection", Make<TKesPersonalObjectCollection>, Employee,
       [](TObjectCollection& l, TCoreKesObj* o) {
         static_cast<TKesPersonalObjectCollection&>(l).AddPerson(static_cast<TKesPersonal*>(o));
       },
       false, false},
  };
  for (const Row& row : rows) {
    for (bool byClear : {true, false}) {
      Watcher watcher;
      std::vector<TCoreKesObj*> objects;
      auto list = row.make();
      for (int32_t id : {1, 2}) {
        TCoreKesObj* o = row.item == Key        ? static_cast<TCoreKesObj*>(new FakeMark)
                         : row.item == Employee ? static_cast<TCoreKesObj*>(new TKesPersonal)
                                                : new AddressedObject;
        o->SetID(id);
        watcher.Watch(o);
        row.add(*list, o);
        objects.push_back(o);
      }
      const bool frees = byClear ? row.freesOnClear : row.freesOnDestroy;
      if (byClear) {
        list->Clear();
        EXPECT_EQ(list->CountAssigned(), 0) << row.name;
      } else {
        list.reset();
      }
      EXPECT_EQ(watcher.HasDied(1), frees) << row.name << (byClear ? " Clear" : " destroy");
      EXPECT_EQ(watcher.HasDied(2), frees) << row.name << (byClear ? " Clear" : " destroy");
      // What the list left alive is freed here (the leak checker sees the
      // rest), while a list that was only cleared is still alive.
      if (!frees)
        for (TCoreKesObj* o : objects) delete o;
      list.reset();
    }
  }
}

TEST_F(CollectionsFixture, KeyCollectionClearKeepsTheSlots) {
  TKesMarkObjectCollection keys;
  keys.Grow(3);
  keys.SetItem(0, new FakeMark);
  keys.SetItem(2, new FakeMark);
  keys.Clear();
  EXPECT_EQ(keys.Count(), 3);
  EXPECT_EQ(keys.CountAssigned(), 0);
}

TEST_F(CollectionsFixture, OnDestroyIsToldTheCollection) {
  TObjectCollection* told = nullptr;
  int countThen = -1;
  auto* list = new TRSObjectCollection(std::make_shared<TCoreItemArray>(3));
  TObjectCollection* expected = list;
  list->OnDestroy = [&](TObjectCollection* c) {
    told = c;
    countThen = c->Count();
  };
  delete list;
  EXPECT_EQ(told, expected);
  EXPECT_EQ(countThen, 0);
}

// ---- Lists that follow their objects

TEST_F(CollectionsFixture, OwnerListAddsOnceRemovesToAnEmptySlotAndLosesTheDead) {
  TCollectOwnerRSObject list;
  std::vector<std::string> log;
  list.OnAdd = [&](TCoreKesObj* o) { log.push_back("add " + std::to_string(o->ID())); };
  list.OnRemove = [&](TCoreKesObj* o) { log.push_back("remove " + std::to_string(o->ID())); };
  AddressedObject a, b;
  auto* c = new AddressedObject;
  a.SetID(1), b.SetID(2), c->SetID(3);
  EXPECT_EQ(list.AddObject(nullptr), -1);
  EXPECT_EQ(list.AddObject(&a, 100), 0);
  EXPECT_EQ(list.Count(), 100);
  EXPECT_EQ(list.AddObject(&b), 1);
  EXPECT_EQ(list.AddObject(c), 2);
  EXPECT_EQ(list.AddObject(&a), 0);  // listed: no second OnAdd
  EXPECT_EQ(log, (std::vector<std::string>{"add 1", "add 2", "add 3"}));

  list.RemoveObject(&a);
  EXPECT_EQ(list.GetItem(0), nullptr);  // emptied, not compacted
  EXPECT_EQ(list.Count(), 100);
  EXPECT_EQ(a.IndexOfObserver(&list), -1);
  EXPECT_EQ(log.back(), "remove 1");
  list.RemoveObject(&a);  // absent: nothing
  EXPECT_EQ(log.size(), 4u);

  // A destroyed object leaves with its slot: the last slot moves in.
  list.SetItems(std::make_shared<TCoreItemArray>(TCoreItemArray{&b, c, nullptr, c, &a}));
  delete c;
  EXPECT_EQ(*list.Items(), (TCoreItemArray{&b, &a, nullptr}));
  EXPECT_EQ(log.size(), 4u);  // no callback

  // Clear: OnRemove for each, registrations dropped.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"add 1", "add 2", "add 3", "remove 1", "remove 2",
                                           "remove 1"}));
  EXPECT_EQ(b.IndexOfObserver(&list), -1);
}

TEST_F(CollectionsFixture, EmployeeListCallsOnAddAgainAndCompactsOnRemove) {
  TKesPersonalObjectCollection inside;
  std::vector<std::string> log;
  inside.OnAdd = [&](TKesPersonal* e) { log.push_back("add " + std::to_string(e->ID())); };
  inside.OnRemove = [&](TKesPersonal* e) { log.push_back("remove " + std::to_string(e->ID())); };
  TKesPersonal a, b, c;
  a.SetID(1), b.SetID(2), c.SetID(3);
  EXPECT_EQ(inside.AddPerson(nullptr), nullptr);
  for (TKesPersonal* e : {&a, &b, &c}) EXPECT_EQ(inside.AddPerson(e), e);
  TKesPersonal twin;  // another employee with a listed ID
  twin.SetID(2);
  EXPECT_EQ(inside.AddPerson(&twin), &b);
  EXPECT_EQ(inside.AddPerson(&a), &a);
  EXPECT_EQ(log, (std::vector<std::string>{"add 1", "add 2", "add 3", "add 2", "add 1"}));
  EXPECT_EQ(inside.Count(), 3);

  inside.RemovePerson(&a);  // the later slots move down
  EXPECT_EQ(*inside.Items(), (TCoreItemArray{&b, &c}));
  EXPECT_EQ(log.back(), "remove 1");
  EXPECT_EQ(a.IndexOfObserver(&inside), -1);
  {
    TKesPersonal d;
    d.SetID(4);
    inside.AddPerson(&d);
  }  // destroyed: its slot is emptied
  EXPECT_EQ(*inside.Items(), (TCoreItemArray{&b, &c, nullptr}));
  EXPECT_EQ(inside.CountAssigned(), 2);
  inside.Clear();
  EXPECT_EQ(log.back(), "remove 3");
  EXPECT_EQ(b.IndexOfObserver(&inside), -1);
}

// An access zone's list of many employees keeps, beside its slots, where
// each ID is and whether a slot is empty; every answer must still be the
// one a search of the slots gives, whatever happened to the list.
TEST_F(CollectionsFixture, LongEmployeeListAnswersAsItsSlots) {
  constexpr int kEmployees = 300;
  TKesPersonalObjectCollection inside;
  std::vector<std::unique_ptr<TKesPersonal>> people;
  auto person = [&](int32_t id) {
    people.push_back(std::make_unique<TKesPersonal>());
    people.back()->SetID(id);
    return people.back().get();
  };
  for (int i = 0; i < kEmployees; ++i) {
    TKesPersonal* e = person(i);
    ASSERT_EQ(inside.AddPerson(e), e);
  }
  TKesPersonal* const tenth = people[10].get();
  TKesPersonal* const last = people[kEmployees - 1].get();

  // The list a plain search of the slots gives after each step.
  auto slotOf = [&](const TKesPersonal* e) {
    const TCoreItemArray& items = *inside.Items();
    return std::find(items.begin(), items.end(), e) - items.begin();
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<void()> check;
  } steps[] = {
      {"a twin of a listed ID is answered the listed one",
       [&] { EXPECT_EQ(inside.AddPerson(person(10)), tenth); },
       [&] { EXPECT_EQ(inside.Count(), kEmployees); }},
      {"a removed employee leaves and the later slots move down",
       [&] { inside.RemovePerson(tenth); },
       [&] {
         EXPECT_EQ(inside.Count(), kEmployees - 1);
         EXPECT_EQ(inside.Item(10), people[11].get());
         EXPECT_EQ(inside.FindByID(10), nullptr);
       }},
      {"re-added, it goes to the end", [&] { EXPECT_EQ(inside.AddPerson(tenth), tenth); },
       [&] { EXPECT_EQ(slotOf(tenth), kEmployees - 1); }},
      {"an ID changed while listed is found by the new ID only",
       [&] {
         last->SetID(5000);
         TKesPersonal* newcomer = person(kEmployees - 1);
         EXPECT_EQ(inside.AddPerson(newcomer), newcomer);
         EXPECT_EQ(inside.AddPerson(person(5000)), last);
       },
       [&] { EXPECT_EQ(inside.Count(), kEmployees + 1); }},
      {"a destroyed employee empties its slot, which the next one takes",
       [&] {
         const auto dying = slotOf(people[20].get());
         people[20].reset();
         EXPECT_EQ(inside.Item(static_cast<int>(dying)), nullptr);
         TKesPersonal* next = person(6000);
         EXPECT_EQ(inside.AddPerson(next), next);
         EXPECT_EQ(slotOf(next), dying);
         // The dead one's ID is free again.
         TKesPersonal* again = person(20);
         EXPECT_EQ(inside.AddPerson(again), again);
         EXPECT_EQ(slotOf(again), inside.Count() - 1);
       },
       [&] { EXPECT_EQ(inside.CountAssigned(), inside.Count()); }},
      {"after a clear every employee is new again",
       [&] {
         inside.Clear();
         EXPECT_EQ(inside.AddPerson(people[30].get()), people[30].get());
         EXPECT_EQ(inside.AddPerson(person(30)), people[30].get());
       },
       [&] { EXPECT_EQ(*inside.Items(), (TCoreItemArray{people[30].get()})); }},
  };
  for (Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    step.check();
    // Every live employee is listed at most once and observed by the list
    // exactly when listed.
    for (const auto& e : people) {
      if (!e) continue;
      const TCoreItemArray& items = *inside.Items();
      const auto listed = std::count(items.begin(), items.end(), e.get());
      EXPECT_LE(listed, 1);
      EXPECT_EQ(e->IndexOfObserver(&inside) >= 0, listed == 1) << e->ID();
    }
  }
}

TEST_F(CollectionsFixture, KeyListEmptiesTheSlotOfADeadKey) {
  TMarkObjectCollection own;
  FakeMark a;
  a.SetID(1);
  auto* b = new FakeMark;
  b->SetID(2);
  EXPECT_EQ(own.AddMark(nullptr), nullptr);
  EXPECT_EQ(own.AddMark(&a), &a);
  EXPECT_EQ(own.AddMark(b), b);
  EXPECT_EQ(own.AddMark(&a), &a);
  EXPECT_EQ(own.Count(), 2);
  b->SetID(1);  // an ID changed after listing: the dead key itself still leaves
  delete b;
  EXPECT_EQ(*own.Items(), (TCoreItemArray{&a, nullptr}));
  own.RemoveMark(&a);
  EXPECT_EQ(own.CountAssigned(), 0);
  EXPECT_EQ(a.IndexOfObserver(&own), -1);
}

// Lists destroyed before their objects leave no registration behind: the
// objects die later without calling into a freed list (ASan).
TEST_F(CollectionsFixture, DestroyedListsLeaveNoRegistrations) {
  FakeMark key;
  TKesPersonal employee;
  AddressedObject object;
  key.SetID(1), employee.SetID(2), object.SetID(3);
  {
    TMarkObjectCollection keys;
    TKesPersonalObjectCollection employees;
    TCollectOwnerRSObject objects;
    keys.AddMark(&key);
    employees.AddPerson(&employee);
    objects.AddObject(&object);
  }
  EXPECT_TRUE(key.Observers().empty());
  EXPECT_TRUE(employee.Observers().empty());
  EXPECT_TRUE(object.Observers().empty());
}

// ---- A shared slot array

TEST_F(CollectionsFixture, ASharedArrayIsSeenUntilItIsResized) {
  AddressedObject a, b, c;
  a.SetID(1), b.SetID(2), c.SetID(3);
  auto model = std::make_shared<TCoreItemArray>(TCoreItemArray{&a, nullptr});
  TRSObjectCollection scripts(model);
  TCollectOwnerRSObject owners(model);
  EXPECT_EQ(scripts.Count(), 2);
  owners.AddObject(&b);  // into the free slot: seen by every holder
  EXPECT_EQ(scripts.FindByID(2), &b);
  EXPECT_EQ((*model)[1], &b);
  owners.AddObject(&c);  // full: the array grows, and leaves the others
  EXPECT_EQ(owners.Count(), 3);
  EXPECT_EQ(scripts.Count(), 2);
  EXPECT_EQ(model->size(), 2u);
  EXPECT_EQ(scripts.FindByID(3), nullptr);
  (*model)[0] = nullptr;  // no longer seen by the list that left
  EXPECT_EQ(owners.FindByID(1), &a);
  EXPECT_EQ(scripts.FindByID(1), nullptr);
  owners.Clear();
}

}  // namespace
}  // namespace kes::model
