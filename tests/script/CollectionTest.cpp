// The object registry and the collections: slots, GUID lookups, the cursor,
// removal, shared arrays, ownership and the script members of a collection.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "script/CoreCollection.h"
#include "script/RenameCollectEvent.h"
#include "script/TypeElement.h"
#include "tests/script/ScriptDoubles.h"

using namespace kes::platform;
using namespace kes::script;
using namespace kes::platform::literals;

namespace {

// Exercises the object registry and the collections on small hand-built sets. Core objects
// register themselves when constructed and empty their slot when destroyed, so the tests read
// registry positions and assigned counts to see who is alive. Plain collections only refer to
// their items, created ones delete them, and both keep slots in an array that holders may share.
// Each test starts from the registry supplied by the fixture, and the later ones reach the same
// lookups through script commands and follow the observer links between objects and element types.
class Collections : public ::testing::Test {
 protected:
  RegistryFixture registry;
  TCollectMainObject& Registry() { return *MainObjectRegistry(); }
};

// Slots are handed out in order of construction. Types 0, 1 and 100 get one, while 101 and -1,
// just outside that span, do not.
TEST_F(Collections, RegistrySlots) {
  TCollectMainObject& reg = Registry();
  EXPECT_EQ(reg.Count(), 0);
  EXPECT_EQ(reg.RegistryPosition(), -1);  // the registry is not in itself

  auto a = std::make_unique<TestCoreObject>(1);
  EXPECT_EQ(a->RegistryPosition(), 0);
  // Count is the number of slots, nil ones included, so the first object takes it from 0 to a
  // whole growth step. CountAssigned gives the number of live objects.
  EXPECT_EQ(reg.Count(), TCollectMainObject::kGrowth);
  auto b = std::make_unique<TestCoreObject>(100);
  auto c = std::make_unique<TestCoreObject>(0);
  auto d = std::make_unique<TCoreCollection>();  // collections are core objects of type 0
  EXPECT_EQ(b->RegistryPosition(), 1);
  EXPECT_EQ(c->RegistryPosition(), 2);
  EXPECT_EQ(d->RegistryPosition(), 3);
  EXPECT_EQ(reg.GetItem(2), c.get());

  struct NoSlot {
    int32_t type;
  } noSlots[] = {{101}, {5000}, {-1}, {INT32_MIN}};
  for (const auto& n : noSlots) {
    TestCoreObject outside(n.type);
    EXPECT_EQ(outside.RegistryPosition(), -1) << n.type;
  }

  // A destroyed object leaves a nil slot; the hint runs ahead, so the hole
  // is reused only once the hint fails.
  const std::string guidB = b->GUID();
  // The GUID was copied beforehand because b can no longer be asked for it. The lookup must then
  // miss: a stale index entry would hand back a dangling pointer.
  b.reset();
  EXPECT_EQ(reg.GetItem(1), nullptr);
  EXPECT_EQ(reg.FindByGUID(guidB), nullptr);
  auto e = std::make_unique<TestCoreObject>(1);
  // Slots 0 to 3 have been given out, so the hint stands at 4 and the hole at 1 is passed over.
  EXPECT_EQ(e->RegistryPosition(), 4);
  reg.SetFreeIndexHint(0);  // slot 0 is taken: the first hole is found by a scan
  auto f = std::make_unique<TestCoreObject>(1);
  EXPECT_EQ(f->RegistryPosition(), 1);
  // The hint moves to just after the slot that was filled, here 1 + 1.
  EXPECT_EQ(reg.Hint(), 2);
  EXPECT_EQ(reg.CountAssigned(), 5);  // a, c, d, e, f
}

// Lookup by GUID goes through an index kept beside the slots. The test changes GUIDs and slots in
// several ways and checks that the index still gives the answer a walk over the slots would.
TEST_F(Collections, RegistryFindsByGUIDAsAScanWould) {
  TCollectMainObject& reg = Registry();
  std::vector<std::unique_ptr<TestCoreObject>> objects;
  for (int i = 0; i < 50; ++i) objects.push_back(std::make_unique<TestCoreObject>(1));
  for (const auto& o : objects) {
    EXPECT_EQ(reg.FindByGUID(o->GUID()), o.get());
    EXPECT_EQ(reg.IndexOfGUID(o->GUID()), o->RegistryPosition());
  }
  EXPECT_EQ(reg.FindByGUID(LowerCase(objects[0]->GUID())), nullptr);  // case matters
  EXPECT_EQ(reg.FindByGUID(""), nullptr);

  // A new GUID moves the object in the index.
  const std::string old = objects[3]->GUID();
  objects[3]->NewGUID();
  EXPECT_NE(objects[3]->GUID(), old);
  EXPECT_EQ(reg.FindByGUID(old), nullptr);
  EXPECT_EQ(reg.FindByGUID(objects[3]->GUID()), objects[3].get());

  // Changes made through the collection's own operations keep it right.
  TestCoreObject* moved = objects[7].get();
  // Emptying the slot does not make the object forget its position, so the same RegistryPosition()
  // serves to put it back two lines later.
  reg.SetItem(moved->RegistryPosition(), nullptr);
  EXPECT_EQ(reg.FindByGUID(moved->GUID()), nullptr);
  reg.SetItem(moved->RegistryPosition(), moved);
  EXPECT_EQ(reg.FindByGUID(moved->GUID()), moved);
  objects.clear();
  EXPECT_EQ(reg.CountAssigned(), 0);
}

// An object can outlive the registry it was entered in. Its destructor must not clear the slot
// with the same number in the new registry, which belongs to another object by then.
TEST_F(Collections, RegistryMadeAgainIsNotClearedByOldObjects) {
  auto old = std::make_unique<TestCoreObject>(1);
  FreeMainObjectRegistry();
  CreateMainObjectRegistry();
  auto fresh = std::make_unique<TestCoreObject>(1);
  // Both must hold the same position, 0, or destroying the old object would prove nothing about
  // the new one's slot.
  ASSERT_EQ(fresh->RegistryPosition(), old->RegistryPosition());
  old.reset();
  EXPECT_EQ(Registry().GetItem(0), fresh.get());
  fresh.reset();
  EXPECT_EQ(Registry().GetItem(0), nullptr);
}

// Three objects with IDs 1, 2, 3 in a plain collection.
class ThreeItems : public Collections {
 protected:
  // Grow returns the index of the first new slot, so the items land in slots 0, 1 and 2. IDs run 1
  // to 3 and indices 10 to 12, which keeps slot, ID and index distinguishable in the lookups.
  ThreeItems() {
    for (int i = 0; i < 3; ++i) {
      objects[i].SetID(i + 1);
      objects[i].SetIndex(10 + i);
      list.SetItem(list.Grow(1), &objects[i]);
    }
  }
  // The objects are held by value, which works because a plain collection never deletes its items.
  // They are declared before the list so that the list is destroyed first.
  TestCoreObject objects[3];
  TCoreCollection list;
  TAbstractRSObj* A() { return &objects[0]; }
  TAbstractRSObj* B() { return &objects[1]; }
  TAbstractRSObj* C() { return &objects[2]; }
};

// With no slots every move answers nil and the cursor stays at -1, before the first item.
TEST_F(Collections, CursorOnAnEmptyCollection) {
  TCoreCollection empty;
  EXPECT_EQ(empty.First(), nullptr);
  EXPECT_EQ(empty.Last(), nullptr);
  EXPECT_EQ(empty.Next(), nullptr);
  EXPECT_EQ(empty.Prev(), nullptr);
  EXPECT_EQ(empty.Current(), nullptr);
  EXPECT_EQ(empty.Cursor(), -1);
}

// The steps run on one list, each starting from the cursor the previous one left. The two ends
// differ: Next past the last item answers nil and leaves the cursor at 2, while Prev at the first
// item answers that item again.
TEST_F(ThreeItems, Cursor) {
  enum Op { First, Last, Next, Prev, Current };
  struct Step {
    Op op;
    int want;  // item 0..2, -1 nil
    int cursor;
  } steps[] = {
      {Current, -1, -1}, {Next, 0, 0}, {Next, 1, 1}, {Next, 2, 2}, {Next, -1, 2}, {Current, 2, 2},
      {Prev, 1, 1},      {Prev, 0, 0}, {Prev, 0, 0}, {Last, 2, 2}, {First, 0, 0},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    TAbstractRSObj* got = nullptr;
    switch (s.op) {
      case First:
        got = list.First();
        break;
      case Last:
        got = list.Last();
        break;
      case Next:
        got = list.Next();
        break;
      case Prev:
        got = list.Prev();
        break;
      case Current:
        got = list.Current();
        break;
    }
    EXPECT_EQ(got, s.want < 0 ? nullptr : &objects[s.want]) << "step " << i;
    EXPECT_EQ(list.Cursor(), s.cursor) << "step " << i;
  }
  list.Grow(1);  // growth resets the cursor
  EXPECT_EQ(list.Cursor(), -1);
}

TEST_F(ThreeItems, Lookups) {
  // Grow(2) adds slots 3 and 4 and returns 3. Slot 4 is nil without being stored to, which is why
  // Count gives 5 and CountAssigned 3.
  list.SetItem(list.Grow(2), nullptr);  // nil slots are skipped
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.CountAssigned(), 3);
  EXPECT_EQ(list.FindByID(2), B());
  EXPECT_EQ(list.IndexOfID(3), 2);
  EXPECT_EQ(list.FindByID(9), nullptr);
  EXPECT_EQ(list.IndexOfID(9), -1);
  EXPECT_EQ(list.FindByGUID(C()->GUID()), C());
  EXPECT_EQ(list.IndexOfGUID(B()->GUID()), 1);
  EXPECT_EQ(list.FindByGUID(LowerCase(B()->GUID())), nullptr);
  // FindByIndex compares the index stored in the object, not the slot: 12 finds the object in slot
  // 2, and 0 finds nothing although slot 0 is taken.
  EXPECT_EQ(list.FindByIndex(12), C());
  EXPECT_EQ(list.FindByIndex(0), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(list.GetItem(5), nullptr);
  list.SetItem(5, A());  // outside: nothing
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.FirstFreeIndex(), 3);
}

// Removal does not keep the order. Taking A out of [A, B, C] gives [C, B], so slot numbers
// remembered across a Remove may name another item.
TEST_F(ThreeItems, RemoveMovesTheLastIntoTheHole) {
  list.Next();
  list.Next();
  list.Remove(A());
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetItem(0), C());
  EXPECT_EQ(list.GetItem(1), B());
  // The two Next calls had put the cursor at 1.
  EXPECT_EQ(list.Cursor(), 0);
  list.Remove(A());  // absent
  list.Remove(nullptr);
  EXPECT_EQ(list.Count(), 2);
  // B sits in the last slot, so nothing has to move and C stays in slot 0.
  list.Remove(B());  // the last one
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetItem(0), C());
}

TEST_F(Collections, GrowClearAndSharedArrays) {
  TCoreCollection list;
  // Zero or negative growth adds nothing and answers -1, so the result must be checked before it
  // is used as a slot.
  EXPECT_EQ(list.Grow(0), -1);
  EXPECT_EQ(list.Grow(-5), -1);
  EXPECT_EQ(list.Grow(3), 0);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Grow(2), 3);
  EXPECT_EQ(list.CountAssigned(), 0);

  TestCoreObject x;
  auto shared = std::make_shared<TCoreItemArray>(TCoreItemArray{nullptr, &x});
  TCoreCollection other;
  // Taking over an array replaces the five slots with its two and resets the cursor. The
  // collection holds the array itself, not a copy.
  list.SetItems(shared);
  other.SetItems(shared);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Cursor(), -1);
  other.SetItem(0, &x);  // seen through both
  EXPECT_EQ(list.GetItem(0), &x);
  list.SetItems(nullptr);  // keeps the array
  EXPECT_EQ(list.Items(), shared);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Cursor(), -1);
}

// Two holders see each other's stores until one of them resizes the array;
// from then on each has its own, and the other holder's slots stay as they were.
TEST_F(Collections, ASharedArrayIsSeenUntilItIsResized) {
  // Each case starts from [x, nil, y], and the store through the other holder makes it [x, z, y].
  // Grow(2) then leaves 5 slots, Remove(&x) leaves [y, z], and Clear leaves none.
  TestCoreObject x, y, z;
  struct Resize {
    const char* name;
    std::function<void(TCoreCollection&)> run;
    size_t mineAfter;
  } cases[] = {
      {"Grow", [](TCoreCollection& c) { c.Grow(2); }, 5},
      {"Remove", [&](TCoreCollection& c) { c.Remove(&x); }, 2},
      {"Clear", [](TCoreCollection& c) { c.Clear(); }, 0},
  };
  for (const auto& resize : cases) {
    auto shared = std::make_shared<TCoreItemArray>(TCoreItemArray{&x, nullptr, &y});
    TCoreCollection mine, other;
    mine.SetItems(shared);
    other.SetItems(shared);
    other.SetItem(1, &z);
    EXPECT_EQ(mine.GetItem(1), &z) << resize.name;
    resize.run(mine);
    EXPECT_NE(mine.Items(), other.Items()) << resize.name;
    EXPECT_EQ(mine.Items()->size(), resize.mineAfter) << resize.name;
    EXPECT_EQ(mine.Count(), static_cast<int>(resize.mineAfter)) << resize.name;
    EXPECT_EQ(*other.Items(), (TCoreItemArray{&x, &z, &y})) << resize.name;
    other.SetItem(1, nullptr);  // no longer seen by the detached holder
    // Slot 1 still exists after Grow and after Remove, and holds z in both cases. After Clear
    // there is no such slot to look at.
    if (resize.mineAfter > 1) {
      EXPECT_EQ(mine.GetItem(1), &z) << resize.name;
    }
  }
  // An array held once is resized in place.
  TCoreCollection alone;
  alone.Grow(1);
  // A raw pointer is kept on purpose: a second shared_ptr would make the array shared, and the
  // next Grow would then detach from it.
  const TCoreItemArray* before = alone.Items().get();
  alone.Grow(1);
  EXPECT_EQ(alone.Items().get(), before);
}

// Deaths are counted through the watcher, which observes each item and writes one log entry when
// it is destroyed. The log is declared before the watcher because the watcher keeps a pointer to
// it.
TEST_F(Collections, OnlyCreatedCollectionsFreeTheirItems) {
  std::vector<std::string> log;
  TestCoreObject watcher(1, &log);
  watcher.Name = "watcher";
  auto* item = new TestCoreObject(1);
  item->SetID(1);
  item->AddObserver(&watcher);
  {
    TCoreCollection plain;
    plain.SetItem(plain.Grow(1), item);
  }
  EXPECT_TRUE(log.empty());  // still alive
  EXPECT_EQ(item->ID(), 1);
  delete item;
  EXPECT_EQ(log.size(), 1u);
  log.clear();
  // The watcher is registered too and is part of this count, so the checks below compare against
  // it instead of zero.
  const int before = Registry().CountAssigned();
  {
    TCreatedCoreCollection owner;
    for (int i = 1; i <= 3; ++i) {
      auto* item = new TestCoreObject(1);
      item->SetID(i);
      item->AddObserver(&watcher);
      owner.SetItem(owner.Grow(1), item);
    }
    owner.Grow(1);  // a nil slot is skipped
    // The four are the three items and the owner itself, since a collection also takes a registry
    // slot.
    EXPECT_EQ(Registry().CountAssigned(), before + 4);
  }
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(Registry().CountAssigned(), before);
}

// Each item calls back into its owner while the owner is deleting it, so the array may change
// under the owner's clean-up. That clean-up must neither skip an item nor delete one twice.
TEST_F(Collections, AnOwnedItemThatRemovesItselfWhileDying) {
  struct SelfRemoving : TestCoreObject {
    // Must be set before the item is destroyed, because the destructor uses it without a null
    // check.
    TCoreCollection* parent = nullptr;
    ~SelfRemoving() override { parent->Remove(this); }
  };
  // Made on the heap so that it can be deleted before the count is taken; the owner's own slot
  // must be empty by then as well.
  auto* owner = new TCreatedCoreCollection();
  for (int i = 0; i < 3; ++i) {
    auto* item = new SelfRemoving();
    item->parent = owner;
    owner->SetItem(owner->Grow(1), item);
  }
  delete owner;  // each is freed once
  EXPECT_EQ(Registry().CountAssigned(), 0);
}

TASMDataItem Number(int64_t v) {
  TASMDataItem c;
  c.SetNumber(v);
  return c;
}

// Runs a script command by name and hands back its answers. An empty list means the command gave
// no answer, which differs from one answer holding an empty cell.
TCoreProcRetValueList Call(TObjectWithScriptSupport& object, std::string_view name,
                           std::vector<TASMDataItem> args = {}) {
  TCoreProcArgList list;
  for (const auto& a : args) list.Add(a);
  TCoreProcRetValueList results;
  object.ExecuteScriptCommand(nullptr, name, list, results, TEvRunningScript{});
  return results;
}

// Names match in either letter case. A search that finds nothing answers one empty cell, as for ID
// 9, whereas a missing or non-numeric argument gives no answer at all, even when the text reads
// "2".
TEST_F(ThreeItems, ScriptMembers) {
  list.Grow(2);  // five slots, two of them nil
  TASMDataItem text;
  text.SetString("2");
  struct Case {
    std::string_view name;
    std::vector<TASMDataItem> args;
    int answers;
    uint8_t tag;
    TAbstractRSObj* object;
    int64_t number;
  } cases[] = {
      {"КОЛИЧЕСТВОЭЛЕМЕНТОВ"_w, {}, 1, dtNumber, nullptr, 3},
      {"количествоэлементов"_w, {}, 1, dtNumber, nullptr, 3},
      {"ПОЛУЧИТЬПОИД"_w, {Number(2)}, 1, dtObject, B(), 0},
      {"получитьпоид"_w, {Number(9)}, 1, dtEmpty, nullptr, 0},
      {"ПОЛУЧИТЬПОИД"_w, {text}, 0, 0, nullptr, 0},
      {"ПОЛУЧИТЬПОИД"_w, {}, 0, 0, nullptr, 0},
      {"ПОЛУЧИТЬПОИНДЕКСУ"_w, {Number(11)}, 1, dtObject, B(), 0},
      {"ПОЛУЧИТЬПОИНДЕКСУ"_w, {Number(3)}, 1, dtEmpty, nullptr, 0},
      {"ПОЛУЧИТЬПОИНДЕКСУ"_w, {text}, 0, 0, nullptr, 0},
      {"ИД"_w, {}, 1, dtNumber, nullptr, 0},  // the members of every object
      {"ПОЛУЧИТЬПОАДРЕСУ"_w, {text}, 0, 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    auto r = Call(list, c.name, c.args);
    SCOPED_TRACE(AnsiToUtf8(c.name));
    ASSERT_EQ(r.Count(), c.answers);
    if (!c.answers) continue;
    EXPECT_EQ(r[0].Tag, c.tag);
    if (c.tag == dtObject) {
      EXPECT_EQ(r[0].Object, c.object);
    }
    if (c.tag == dtNumber) {
      EXPECT_EQ(r[0].Number, c.number);
    }
  }
  // The argument is 64-bit but IDs and indices are 32-bit. Cut down to 32 bits, 1 << 32 would
  // become 0 and be searched for as an ordinary ID, so values outside the range must throw. The
  // next line tries the value one below the 32-bit minimum.
  EXPECT_THROW(Call(list, "ПОЛУЧИТЬПОИД"_w, {Number(int64_t{1} << 32)}), ERangeError);
  EXPECT_THROW(Call(list, "ПОЛУЧИТЬПОИНДЕКСУ"_w, {Number(-(int64_t{1} << 31) - 1)}), ERangeError);
}

// Objects of types 14 and 72 both bind to element 2, the first element of type 14; element 3 has
// the same type but comes later. Type 3 stays unbound here although element 1 carries that type.
TEST_F(Collections, BaseBindingOfElementTypes) {
  TTypeElementCollection types;
  struct Element {
    int32_t id, type;
  } elements[] = {{1, 3}, {2, 14}, {3, 14}};
  for (const auto& e : elements) {
    auto* element = new TTypeElement();
    element->SetID(e.id);
    element->SetElementType(e.type);
    types.SetItem(types.Grow(1), element);
  }
  struct Case {
    int32_t objectType;
    int32_t bound;  // element ID, 0 none
  } cases[] = {{14, 2}, {72, 2}, {3, 0}, {0, 0}};
  for (const auto& c : cases) {
    TestCoreObject object(c.objectType);
    object.BindTypeElement();
    // Binding before the element types are set is harmless and leaves the object unbound, so it
    // can be repeated once they are there.
    EXPECT_EQ(object.BoundElement(), nullptr);  // no element types set
    object.SetElementTypes(&types);
    object.BindTypeElement();
    ASSERT_EQ(object.BoundElement() != nullptr, c.bound != 0) << c.objectType;
    if (c.bound) {
      EXPECT_EQ(object.BoundElement()->ID(), c.bound);
      // Binding makes the object an observer of the element. Position 0 also shows that the object
      // of the previous round has already left the list.
      EXPECT_EQ(object.BoundElement()->IndexOfObserver(&object), 0);
    }
  }
  // Every object unbound itself when it died.
  for (int i = 0; i < types.Count(); ++i)
    EXPECT_TRUE(static_cast<TAbstractRSObj*>(types.GetItem(i))->Observers().empty());

  // An element that dies first is dropped by the objects bound to it.
  TestCoreObject object(14);
  object.SetElementTypes(&types);
  object.BindTypeElement();
  // The object is still alive here and bound to element 2, so it has to drop its pointer when the
  // collection lets the element go.
  types.Clear();
  EXPECT_EQ(object.BoundElement(), nullptr);
}

// A rename list belongs to its object and is not an object of its own to the registry: it has no
// GUID and no slot. It also has no rename list itself, which ends the nesting after one level.
TEST_F(Collections, RenameListsAreBare) {
  TestCoreObject object(1);
  ASSERT_NE(object.RenameList(), nullptr);
  EXPECT_EQ(object.RenameList()->GUID(), "");
  EXPECT_EQ(object.RenameList()->RegistryPosition(), -1);
  EXPECT_EQ(object.RenameList()->RenameList(), nullptr);
  EXPECT_EQ(object.RenameList()->Cursor(), -1);
  // Only the object is counted; a registered rename list would make it 2.
  EXPECT_EQ(Registry().CountAssigned(), 1);
}

}  // namespace
