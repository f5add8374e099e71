// The object base: events matched to subscriptions, the runs they start,
// observers, dotted addresses, the members every object answers and the tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"
#include "platform/Text.h"
#include "script/AbstractRSObj.h"
#include "tests/script/ScriptDoubles.h"

using namespace kes::platform;
using namespace kes::script;
using namespace kes::platform::literals;

namespace {

// Builds a subscription whose inner Script.ScriptID is 900 + script. It differs from the outer
// ScriptID on purpose, so a test can tell which of the two a run was started with.
TEvRunningScript Subscription(int32_t key, int32_t event, int32_t type, int32_t id,
                              int32_t script) {
  TEvRunningScript s;
  s.Key = key;
  s.EventNumber = event;
  s.RelatedType = type;
  s.RelatedID = id;
  s.ScriptID = script;
  s.Script.Name = "script" + std::to_string(script);
  s.Script.Text = "text" + std::to_string(script);
  s.Script.ScriptID = 900 + script;
  return s;
}

// Builds an event to fire. It names no script: that comes from the subscription it matches.
TEvRunningScript Event(int32_t event, int32_t type, int32_t id) {
  TEvRunningScript e;
  e.EventNumber = event;
  e.RelatedType = type;
  e.RelatedID = id;
  e.Word10 = 77;  // carried unchanged into the run
  return e;
}

class ObjectBase : public ::testing::Test {
 protected:
  // The host is set before the test body makes its objects, because an object made while there is
  // none does not start scripts later.
  ObjectBase() { SetGlobalScriptHost(&host); }
  RegistryFixture registry;
  FakeScriptHost host;
};

// The script ids of the recorded runs in starting order, so a comparison checks the order as well
// as the set.
std::vector<int32_t> StartedScripts(const FakeScriptHost& host) {
  std::vector<int32_t> ids;
  for (const auto& run : host.Runs) ids.push_back(run.Info.ScriptID);
  return ids;
}

TEST_F(ObjectBase, FireEventMatchesByNumberAndRelatedObject) {
  // Subscriptions: event 10 without related object (script 1), event 10 for
  // loop 7 (2), event 10 for loop 8 (3), event 10 for device 7 (4), event 11
  // without related object (5), a second event 10 without one (6).
  struct Case {
    TEvRunningScript event;
    std::vector<int32_t> scripts;
    int currentKey;  // -1: none
  } cases[] = {
      {Event(10, 0, 0), {1, 6}, 106},
      {Event(10, 0, 7), {1, 6}, 106},  // related type 0: only ID-0
                                       // subscriptions
      {Event(10, 3, 7), {2}, 102},
      {Event(10, 3, 9), {}, -1},
      {Event(10, 4, 7), {4}, 104},
      {Event(11, 0, 0), {5}, 105},
      {Event(12, 0, 0), {}, -1},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that a current subscription left by an earlier event cannot
    // pass for this one's.
    TestCoreObject object;
    object.AddSubscription(Subscription(101, 10, 0, 0, 1));
    object.AddSubscription(Subscription(102, 10, 3, 7, 2));
    object.AddSubscription(Subscription(103, 10, 3, 8, 3));
    object.AddSubscription(Subscription(104, 10, 4, 7, 4));
    object.AddSubscription(Subscription(105, 11, 0, 0, 5));
    object.AddSubscription(Subscription(106, 10, 0, 0, 6));
    // The host is shared by all cases, so its record is emptied before each.
    host.Runs.clear();
    const bool fired = object.FireEvent(c.event, nullptr, false);
    SCOPED_TRACE(testing::Message() << "event " << c.event.EventNumber << " type "
                                    << c.event.RelatedType << " id " << c.event.RelatedID);
    // The answer tells whether a subscription matched.
    EXPECT_EQ(fired, !c.scripts.empty());
    EXPECT_EQ(StartedScripts(host), c.scripts);
    const TEvRunningScript* current = object.GetCurrentSubscription();
    if (c.currentKey < 0) {
      EXPECT_EQ(current, nullptr);
    } else {
      ASSERT_NE(current, nullptr);
      EXPECT_EQ(current->Key, c.currentKey);
    }
  }
}

// The run is put together from two sources: script and ids come from the subscription, Word10 and
// the context from the fired event.
TEST_F(ObjectBase, StartedRunCarriesTheSubscriptionsScriptAndTheEvent) {
  TestCoreObject object;
  object.AddSubscription(Subscription(1, 10, 3, 7, 2));
  auto context = std::make_shared<TestCoreObject>(0);
  std::vector<int32_t> onEventSeen;
  object.OnEvent = [&](TAbstractRSObj* sender, const TEvRunningScript& e) {
    EXPECT_EQ(sender, &object);
    onEventSeen.push_back(e.ScriptID);
  };
  ASSERT_TRUE(object.FireEvent(Event(10, 3, 7), context, true));
  ASSERT_EQ(host.Runs.size(), 1u);
  const auto& run = host.Runs[0];
  EXPECT_EQ(run.Info.Name, "script2");
  EXPECT_EQ(run.Info.Text, "text2");
  EXPECT_EQ(run.Info.ScriptID, 2);  // the subscription's word 1, not word 8
  EXPECT_EQ(run.Event.ScriptID, 2);
  // The inner script record travels along unchanged: 900 + 2.
  EXPECT_EQ(run.Event.Script.ScriptID, 902);
  EXPECT_EQ(run.Event.Word10, 77);
  EXPECT_EQ(run.Event.Context, context);
  EXPECT_EQ(onEventSeen, std::vector<int32_t>{2});

  // Without CallOnEvent the notification is skipped, the script still runs.
  ASSERT_TRUE(object.FireEvent(Event(10, 3, 7), nullptr, false));
  EXPECT_EQ(onEventSeen.size(), 1u);
  EXPECT_EQ(host.Runs.size(), 2u);
}

TEST_F(ObjectBase, ObjectsMadeBeforeTheHostNeverStartScripts) {
  SetGlobalScriptHost(nullptr);
  TestCoreObject early;
  SetGlobalScriptHost(&host);
  early.AddSubscription(Subscription(1, 10, 0, 0, 1));
  // True although nothing ran: the answer depends on the match, not on a start. Setting the host
  // afterwards does not reach an object that already exists.
  EXPECT_TRUE(early.FireEvent(Event(10, 0, 0), nullptr, false));
  EXPECT_TRUE(host.Runs.empty());
}

TEST_F(ObjectBase, AFailingStartKeepsTheOthersGoingAndSharesTheContextSafely) {
  TestCoreObject object;
  object.AddSubscription(Subscription(1, 10, 0, 0, 1));
  object.AddSubscription(Subscription(2, 10, 0, 0, 2));
  object.AddSubscription(Subscription(3, 10, 0, 0, 3));
  // The host takes the job of script 2 and then fails: the job it kept
  // holds the context, so the caller dropping its reference frees nothing
  // twice, and releasing the last job frees it once.
  std::vector<TEvRunningScript> kept;
  host.OnRun = [&](const RScriptInfo& info, const TEvRunningScript& e) {
    if (info.ScriptID == 2) {
      // The copy of the event holds its own reference to the context, which outlives the
      // exception.
      kept.push_back(e);
      throw std::runtime_error("start failed");
    }
  };
  // A weak pointer sees whether the context lives without keeping it alive itself.
  std::weak_ptr<TAbstractRSObj> watch;
  {
    auto context = std::make_shared<TestCoreObject>(0);
    watch = context;
    // The exception from the second start does not leave FireEvent, which still answers true and
    // goes on to the third.
    EXPECT_TRUE(object.FireEvent(Event(10, 0, 0), context, false));
  }
  // The run that threw is not in the host's record, so its reference is the one in kept.
  EXPECT_EQ(StartedScripts(host), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(object.GetCurrentSubscription()->Key, 3);
  EXPECT_FALSE(watch.expired());
  // Drops the references of runs 1 and 3. The context must survive on the one in kept until that
  // is cleared too.
  host.Runs.clear();
  EXPECT_FALSE(watch.expired());
  kept.clear();
  EXPECT_TRUE(watch.expired());

  // No subscription took it: the caller's reference is the only one.
  {
    auto context = std::make_shared<TestCoreObject>(0);
    watch = context;
    EXPECT_FALSE(object.FireEvent(Event(99, 0, 0), context, false));
  }
  EXPECT_TRUE(watch.expired());
}

TEST_F(ObjectBase, SubscriptionsAreReplacedByKey) {
  TestCoreObject object;
  object.AddSubscription(Subscription(5, 10, 0, 0, 1));
  object.AddSubscription(Subscription(6, 11, 0, 0, 2));
  // Takes over position 0 with all its values, so event 10 no longer finds a match and event 12
  // does.
  object.AddSubscription(Subscription(5, 12, 0, 0, 3));  // same key: in place
  ASSERT_EQ(object.Subscriptions().size(), 2u);
  EXPECT_EQ(object.Subscriptions()[0].EventNumber, 12);
  EXPECT_EQ(object.Subscriptions()[1].EventNumber, 11);
  EXPECT_EQ(object.IndexOfSubscription(6), 1);
  EXPECT_EQ(object.IndexOfSubscription(7), -1);
  EXPECT_FALSE(object.FireEvent(Event(10, 0, 0), nullptr, false));
  EXPECT_TRUE(object.FireEvent(Event(12, 0, 0), nullptr, false));
  object.ClearSubscriptions();
  EXPECT_TRUE(object.Subscriptions().empty());
  // The last FireEvent had made key 5 current. Clearing the list must reset that too, or the
  // object would answer with a subscription it no longer has.
  EXPECT_EQ(object.GetCurrentSubscription(), nullptr);
}

TEST_F(ObjectBase, ObserversAreToldLastToFirst) {
  std::vector<std::string> log;
  // These are declared outside the subject's block and so outlive it: they must be alive when its
  // destruction notifies them.
  TestCoreObject first(1, &log), middle(1, &log), last(1, &log);
  first.Name = "first";
  middle.Name = "middle";
  last.Name = "last";
  // The middle one removes itself while it is told; each is told once.
  middle.OnObservedDestroyed = [&](TAbstractRSObj* dying) { dying->RemoveObserver(&middle); };
  {
    TestCoreObject subject;
    subject.SetID(42);
    EXPECT_EQ(subject.AddObserver(&first), 0);
    EXPECT_EQ(subject.AddObserver(&middle), 1);
    // A null observer is accepted and takes position 2, which is why the next one gets 3. It adds
    // no line to the log.
    subject.AddObserver(nullptr);
    EXPECT_EQ(subject.AddObserver(&last), 3);
    // Adding an observer twice gives its old position and no second entry, so it is told once.
    EXPECT_EQ(subject.AddObserver(&middle), 1);  // already there
    subject.RemoveObserver(nullptr);             // nil is ignored
    EXPECT_EQ(subject.IndexOfObserver(nullptr), 2);
  }
  EXPECT_EQ(log,
            (std::vector<std::string>{"last told of 42", "middle told of 42", "first told of 42"}));
}

// From {a, b, c} the removal of a moves c into position 0 and leaves {c, b}. The order of adding
// is therefore not kept after a removal.
TEST_F(ObjectBase, RemoveObserverFillsHolesWithTheLast) {
  TestCoreObject a, b, c, subject;  // the subject dies first
  subject.AddObserver(&a);
  subject.AddObserver(&b);
  subject.AddObserver(&c);
  subject.RemoveObserver(&a);
  EXPECT_EQ(subject.Observers(), (std::vector<TAbstractRSObj*>{&c, &b}));
  EXPECT_EQ(subject.IndexOfObserver(&a), -1);
}

// A long observer list (an access zone observed by every employee in it)
// must give the same positions, order and notifications as a short one,
// through adds, removals, re-adds and observers leaving while they are told.
TEST_F(ObjectBase, LongObserverListKeepsPositionsOrderAndNotifications) {
  constexpr int kObservers = 200;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<TestCoreObject>> watchers;
  for (int i = 0; i < kObservers; ++i) {
    watchers.push_back(std::make_unique<TestCoreObject>(1, &log));
    watchers.back()->Name = std::to_string(i);
  }
  // Every third one removes itself while it is told.
  for (int i = 0; i < kObservers; i += 3) {
    // The plain pointer is good for as long as the callback can run, since watchers is declared
    // outside the subject's block.
    TestCoreObject* w = watchers[i].get();
    w->OnObservedDestroyed = [w](TAbstractRSObj* dying) { dying->RemoveObserver(w); };
  }
  std::vector<TAbstractRSObj*> expected;  // the list as a plain search would keep it
  // The model's removal: the last entry goes into the hole and the list shrinks by one. An
  // observer that is not in it changes nothing, as in the step that removes 77 again.
  auto remove = [&](TAbstractRSObj* o) {
    for (size_t i = 0; i < expected.size(); ++i)
      if (expected[i] == o) {
        expected[i] = expected.back();
        expected.pop_back();
        return;
      }
  };
  {
    TestCoreObject subject;
    subject.SetID(7);
    for (int i = 0; i < kObservers; ++i) {
      EXPECT_EQ(subject.AddObserver(watchers[i].get()), i);
      expected.push_back(watchers[i].get());
    }
    EXPECT_EQ(subject.AddObserver(watchers[5].get()), 5);  // already there
    struct Step {
      const char* what;
      int observer;
    } steps[] = {
        {"remove the first", 0},       {"remove the last", kObservers - 1},
        {"remove a middle one", 77},   {"remove it again", 77},
        {"re-add a removed one", 0},   {"re-add the last removed", kObservers - 1},
        {"remove the re-added", 0},    {"remove one moved into a hole", kObservers - 2},
        {"re-add the middle one", 77},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      TAbstractRSObj* o = watchers[step.observer].get();
      // The text of a step chooses the action: a new step that adds must begin with "re-add", and
      // others are taken as removals.
      const bool readd = std::string_view(step.what).starts_with("re-add");
      if (readd) {
        const int at = subject.AddObserver(o);
        if (std::find(expected.begin(), expected.end(), o) == expected.end()) expected.push_back(o);
        // AddObserver must answer the place where the model finds the observer, whether it was new
        // or already there.
        EXPECT_EQ(at, std::find(expected.begin(), expected.end(), o) - expected.begin());
      } else {
        subject.RemoveObserver(o);
        remove(o);
      }
      ASSERT_EQ(subject.Observers(), expected);
      // All 200 are looked up after each step, the removed ones too, which must give -1. A stale
      // position left by a move would show here at once.
      for (int i = 0; i < kObservers; ++i) {
        const auto at = std::find(expected.begin(), expected.end(), watchers[i].get());
        EXPECT_EQ(subject.IndexOfObserver(watchers[i].get()),
                  at == expected.end() ? -1 : at - expected.begin());
      }
    }
  }
  // Told once each, last to first.
  std::vector<std::string> told;
  // The subject died at the end of the block above, so the log is complete. Observers removed by
  // the steps must not appear in it.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it)
    told.push_back(static_cast<TestCoreObject*>(*it)->Name + " told of 7");
  EXPECT_EQ(log, told);
}

TEST(DottedAddress, Parses) {
  // The area holds the number of parts, then one byte for each. Empty parts are skipped, so "1..2"
  // gives 2, 1, 2. A part is read as a signed 32-bit number and cut to its low byte: 256 becomes 0
  // and -1 becomes 255. One bad part, such as a letter, a blank or 2147483648, which is out of
  // range, clears the whole area.
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;  // empty: all zero
  } cases[] = {
      {"1.2.3.4", {4, 1, 2, 3, 4}},
      {"1..2", {2, 1, 2}},
      {"1.2.", {2, 1, 2}},
      {"1.2.x", {}},
      {"", {}},
      {"...", {}},
      {"256.-1.+3", {3, 0, 255, 3}},
      {"2147483647.-2147483648", {2, 255, 0}},
      {"2147483648", {}},
      {"1. 2", {}},
  };
  // 31 parts fill the area; 32 are malformed, never written past its end.
  std::string parts31, parts32;
  // The braces make one element with the value 31, the count byte, and not 31 elements. With the
  // loop's bytes the vector has 32.
  std::vector<uint8_t> bytes31{31};
  for (int i = 1; i <= 31; ++i) {
    parts31 += std::to_string(i) + ".";
    bytes31.push_back(static_cast<uint8_t>(i));
  }
  // parts31 already ends with a dot, so this adds a thirty-second part.
  parts32 = parts31 + "32";
  // Only the first 255 characters count.
  std::string longText = std::string(253, '.') + "7.8";
  for (const auto& c : cases) {
    TAbstractRSObj::TDottedAddress area;
    // Filled with a pattern first, so bytes that the parser fails to write show up. The wanted
    // area is zero behind the parts, and the parser has to clear that rest.
    area.fill(0xEE);
    TAbstractRSObj::ParseDottedAddress(c.text, area);
    TAbstractRSObj::TDottedAddress want{};
    for (size_t i = 0; i < c.bytes.size(); ++i) want[i] = c.bytes[i];
    EXPECT_EQ(area, want) << c.text;
  }
  TAbstractRSObj::TDottedAddress area;
  TAbstractRSObj::ParseDottedAddress(parts31, area);
  EXPECT_TRUE(std::equal(bytes31.begin(), bytes31.end(), area.begin()));
  TAbstractRSObj::ParseDottedAddress(parts32, area);
  EXPECT_EQ(area, TAbstractRSObj::TDottedAddress{});
  TAbstractRSObj::ParseDottedAddress(longText, area);
  EXPECT_EQ(area[0], 1);
  EXPECT_EQ(area[1], 7);
}

// Calls member `name` and answers the results.
TCoreProcRetValueList Call(TObjectWithScriptSupport& object, std::string_view name,
                           std::vector<TASMDataItem> args = {}) {
  TCoreProcArgList list;
  for (const auto& a : args) list.Add(a);
  TCoreProcRetValueList results;
  results.Add().SetNumber(-1);  // every call starts by clearing the results
  // The arguments go over as a list and the results come back through the reference. The event is
  // an empty one.
  object.ExecuteScriptCommand(nullptr, name, list, results, TEvRunningScript{});
  return results;
}

TASMDataItem Number(int64_t v) {
  TASMDataItem c;
  c.SetNumber(v);
  return c;
}
TASMDataItem String(std::string_view v) {
  TASMDataItem c;
  c.SetString(std::string(v));
  return c;
}

TEST_F(ObjectBase, ObjectMembers) {
  TestCoreObject object;
  object.SetID(17);
  EXPECT_TRUE(IsGuidString(object.GUID()));

  auto r = Call(object, "ид"_w);  // case does not matter
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Tag, dtNumber);
  EXPECT_EQ(r[0].Number, 17);

  r = Call(object, "ТипТега"_w);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Text, "ПУСТО"_w);

  // Storing a value answers nothing: the count of 0 also shows that the -1 put in by Call was
  // cleared.
  EXPECT_EQ(Call(object, "ПоместитьВТег"_w, {Number(5)}).Count(), 0);
  r = Call(object, "типтега"_w);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Text, "ЧИСЛО"_w);
  r = Call(object, "ТЕГ"_w);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Tag, dtNumber);
  EXPECT_EQ(r[0].Number, 5);

  // Without an argument the tag stays; a text replaces type and value.
  Call(object, "ПоместитьВТег"_w);
  // Checked on the object itself, since the call without an argument must leave the earlier 5 in
  // place.
  EXPECT_EQ(object.Tag().Number, 5);
  Call(object, "ПоместитьВТег"_w, {String("abc")});
  EXPECT_EQ(Call(object, "ТипТега"_w)[0].Text, "СТРОКА"_w);
  EXPECT_EQ(Call(object, "Тег"_w)[0].Text, "abc");

  struct TypeName {
    uint8_t tag;
    std::string_view name;  // empty: no answer
  } names[] = {{dtBoolean, "ЛОГИЧЕСКОЕ"_w},
               {dtObject, "ОБЪЕКТ"_w},
               {dtReal, "СПЛАВАЮЩЕЙЗАПЯТОЙ"_w},
               {dtPending, ""}};
  for (const auto& n : names) {
    TASMDataItem cell;
    // Just the type byte is set here: the member names the type of the cell, whatever its value.
    // SetTag is used directly because the scripts' own command is already covered above.
    cell.Tag = n.tag;
    object.SetTag(cell);
    r = Call(object, "ТипТега"_w);
    if (n.name.empty()) {
      EXPECT_EQ(r.Count(), 0);
    } else {
      ASSERT_EQ(r.Count(), 1);
      EXPECT_EQ(r[0].Text, n.name);
    }
  }
  // An unknown member is no error for the caller: it leaves the results empty.
  EXPECT_EQ(Call(object, "НетТакого"_w).Count(), 0);
}

TEST_F(ObjectBase, ATaggedObjectThatDiesLeavesAnEmptyTag) {
  TestCoreObject holder;
  auto other = std::make_unique<TestCoreObject>();
  TASMDataItem cell;
  // The cell points to the object without owning it, so the holder has to learn of its death to
  // avoid a dangling pointer.
  cell.SetObject(other.get());
  Call(holder, "ПоместитьВТег"_w, {cell});
  auto r = Call(holder, "Тег"_w);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Object, other.get());
  other.reset();
  // The holder did nothing itself: the death of the other object turned its tag into an empty one,
  // type and pointer both.
  EXPECT_EQ(Call(holder, "ТипТега"_w)[0].Text, "ПУСТО"_w);
  EXPECT_EQ(Call(holder, "Тег"_w)[0].Object, nullptr);

  // A holder that dies first, or takes another value, is forgotten.
  auto third = std::make_unique<TestCoreObject>();
  cell.SetObject(third.get());
  {
    // Dies while the third object still lives. It must be off that object's list by then, or the
    // reset below would notify a holder that no longer exists.
    TestCoreObject brief;
    Call(brief, "ПоместитьВТег"_w, {cell});
  }
  Call(holder, "ПоместитьВТег"_w, {cell});
  // The number replaces the object, and with it the tie to the third one: its death must not empty
  // a tag that now holds 1.
  Call(holder, "ПоместитьВТег"_w, {Number(1)});
  third.reset();  // nobody is told any more
  EXPECT_EQ(Call(holder, "Тег"_w)[0].Number, 1);
}

}  // namespace
