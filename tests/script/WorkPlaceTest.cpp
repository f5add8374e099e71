// The workplace model: workplace lists built from a computer's mask, the kind
// table, the lookups and script members of the collections, and this
// program's own workplace running its members through the main window.
#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "tests/script/ScriptDoubles.h"
#include "tests/script/WorkPlaceDoubles.h"

using namespace kes::script;
using namespace kes::platform::literals;
using wptest::FakeMainWindow;

namespace {

using kes::platform::AnsiToUtf8;

// Gives a test its own host window and computer collection, each pointing at the other, so that a
// script member called on a workplace can end up in host_.Calls. The fields' declaration order
// matters: computers_ is built last, from the address of host_, and is destroyed first, while the
// host still exists.
class WorkPlaceTest : public ::testing::Test {
 protected:
  WorkPlaceTest() : host_("A"), computers_(73, std::string("ЯДРО"_w), &host_) {
    // The collection received the host in its constructor; this is the way back, which
    // GetComputers() and the script's "КОМПЬЮТЕРЫ" answer from.
    host_.Computers = &computers_;
  }

  // Calling this again with a known id reconfigures the same object instead of adding one, and its
  // workplace list is then rebuilt from the new mask. Leaving out `client` sets the computer's
  // client to null, even if an earlier call had given it one.
  TKestraComputer* Computer(int32_t id, const std::string& address, int32_t mask,
                            TRpcClient* client = nullptr) {
    TKestraComputer* c = computers_.FindOrAddComputer(id);
    // A computer added by ID starts with number -1. Giving it its id here lets the tests search by
    // index and by ID with the same value.
    c->SetIndex(id);
    c->SetRpcClient(client);
    c->SetName("comp" + std::to_string(id));
    c->SetNetAddress(address);
    c->SetWorkPlaceMask(mask);
    return c;
  }

  // One call; the results.
  TCoreProcRetValueList Call(TAbstractRSObj& o, std::string_view name,
                             std::vector<TASMDataItem> args = {}, TEvRunningScript event = {}) {
    // The results start empty here, so a count of 0 afterwards means that the member answered
    // nothing. Exceptions from the member pass through to the test. Tests of what happens to
    // earlier results call ExecuteScriptCommand directly instead.
    TCoreProcArgList list;
    for (const TASMDataItem& a : args) list.Add(a);
    TCoreProcRetValueList results;
    o.ExecuteScriptCommand(nullptr, name, list, results, event);
    return results;
  }
  // Num and Str fix an argument's type tag, which the lookups distinguish: "ПОЛУЧИТЬПОИД" finds a
  // computer with Num(9), but answers an empty value for Str("9").
  static TASMDataItem Num(int64_t v) {
    TASMDataItem c;
    c.SetNumber(v);
    return c;
  }
  static TASMDataItem Str(std::string_view v) {
    TASMDataItem c;
    c.SetString(std::string(v));
    return c;
  }

  RegistryFixture registry_;
  FakeMainWindow host_;
  TCollWorkPlace computers_;
};

// "name port" of every workplace, in list order, with its number.
std::string Listing(TKestraComputer& c) {
  std::string out;
  TCollWorkPlace& list = c.WorkPlaces();
  for (int i = 0; i < list.Count(); ++i) {
    // Needs a list whose slots all hold workplaces, as one filled from a mask does; the cast
    // result is used without a null check.
    auto* w = dynamic_cast<TKestraWorkPlace*>(list.GetItem(i));
    // The name is converted to UTF-8 so that the expected listings can be plain literals. A
    // workplace without a name or port shows as "2: 0;".
    out += std::to_string(w->Number()) + ":" + AnsiToUtf8(w->Name()) + " " +
           std::to_string(w->Port()) + ";";
  }
  return out;
}

TEST_F(WorkPlaceTest, MasksGiveTheWorkplacesInTheirOrder) {
  const struct {
    // The listing is not simply the mask's bits in order. 0x0180 and 0x0002 lack bit 0x0001 and
    // still begin with "ОБОЛОЧКА", while 0 gives no workplace at all. Setting 0x0001 beside 0x0180
    // also swaps "ЯДРО" and "МОНИТОР", so a workplace's number depends on the whole mask.
    int32_t mask;
    const char* listing;
  } cases[] = {
      {0x0181, "1:ОБОЛОЧКА 8082;2:МОНИТОР 8083;3:ЯДРО 8080;"},
      {0x0180, "1:ОБОЛОЧКА 8082;2:ЯДРО 8080;3:МОНИТОР 8083;"},
      {0x0002, "1:ОБОЛОЧКА 8082;2:АБД 8081;"},
      {0x0000, ""},
      {0x0200, "1:ОБОЛОЧКА 8082;2: 0;"},
      {0x1829,
       "1:ОБОЛОЧКА 8082;2:УРВ 8094;3:CЕРВЕР МЕНЕДЖЕР 0;4:ВИДЕОКЛИЕНТ 0;5:РЕЗЕРВНЫЙ СЕРВЕР 0;"},
  };
  for (const auto& c : cases) {
    // The same id in every row makes each mask after the first a refill, so workplaces left over
    // from the previous row would show up in the listing.
    TKestraComputer* computer = Computer(1, "127.0.0.1", c.mask);
    EXPECT_EQ(Listing(*computer), c.listing) << std::hex << c.mask;
    EXPECT_EQ(computer->WorkPlaceMask(), c.mask);
  }
  // The unnamed workplace is never local, even on this machine.
  TKestraComputer* computer = Computer(1, "127.0.0.1", 0x0200);
  // Item 0 is the "ОБОЛОЧКА" that precedes the others, so the workplace of bit 0x0200 is item 1.
  auto* unnamed = dynamic_cast<TKestraWorkPlace*>(computer->WorkPlaces().GetItem(1));
  auto r = Call(*unnamed, "Локальное"_w);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Tag, dtBoolean);
  EXPECT_FALSE(r[0].Flag);
}

TEST_F(WorkPlaceTest, KindsAreTestedInTableOrderAndNamesCompareExactly) {
  TKestraComputer* computer = Computer(1, "10.0.0.1", 0x0001);
  TKestraWorkPlace w(computer);
  // Two bits at once, 0x0001 and 0x0002. Name and port both come from 0x0002, so that entry is
  // tested before the one for 0x0001. KindName below needs an exact kind instead and gives an
  // empty name for 0x0003.
  w.SetKind(0x0003);
  EXPECT_EQ(w.Name(), "АБД"_w);
  EXPECT_EQ(w.Port(), 8081);
  EXPECT_EQ(TCollWorkPlace::KindName(0x0003), "");
  EXPECT_EQ(TCollWorkPlace::KindName(0x0200), "");
  EXPECT_EQ(TCollWorkPlace::KindName(0), "");
  EXPECT_EQ(TCollWorkPlace::KindName(0x0080), "ЯДРО"_w);
  // The manager's name begins with the Latin C: the Cyrillic spelling finds nothing.
  Computer(2, "10.0.0.2", 0x0021);
  EXPECT_EQ(TCollWorkPlace::KindName(0x0020)[0], 'C');
  // The lookup takes the name from the table itself, so it matches whatever letters the table
  // uses.
  EXPECT_NE(computers_.FindByNameAndAddress(TCollWorkPlace::KindName(0x0020), "10.0.0.2"), nullptr);
  EXPECT_EQ(computers_.FindByNameAndAddress("СЕРВЕР МЕНЕДЖЕР"_w, "10.0.0.2"), nullptr);
  EXPECT_EQ(computers_.FindByNameAndAddress("ядро"_w, "10.0.0.2"), nullptr);
  EXPECT_EQ(LocalKindName(), "ЯДРО"_w);
}

TEST_F(WorkPlaceTest, LookupMembersAnswerOneValueOrNothing) {
  TKestraComputer* first = Computer(7, "10.0.0.7", 0x0181);
  // Lookups by address stop at `first`; the twin can still be had by number 8 or by position 1.
  TKestraComputer* twin = Computer(8, "10.0.0.7", 0x0181);  // the same address: never reached
  TKestraComputer* other = Computer(9, "10.0.0.9", 0x0080);
  TCollWorkPlace& places = first->WorkPlaces();
  TAbstractRSObj* core = places.FindByKind(0x0080);
  ASSERT_NE(core, nullptr);

  // kNone means that no result was added, kEmpty that one result tagged dtEmpty was. A failed
  // search usually gives kEmpty, while a missing or empty ID, or a text position for "ЭЛЕМЕНТ",
  // gives kNone.
  enum TAnswer { kNone, kEmpty, kObject, kNumber };
  // `object` counts for kObject rows and `number` for kNumber rows; elsewhere they are fillers.
  // Kind 128 is 0x0080, "ЯДРО", which mask 0x0181 puts third, hence index 3. Searches by kind
  // alone or by port succeed on a computer's workplaces but come back empty on the computer
  // collection. "ЭЛЕМЕНТ" counts from 0, so Num(1) is the twin.
  const struct {
    TAbstractRSObj* on;
    std::string_view member;
    std::vector<TASMDataItem> args;
    TAnswer answer;
    TAbstractRSObj* object;
    int64_t number;
  } cases[] = {
      {&places, "ПОЛУЧИТЬПОТИПУСЕТЕВОГОМЕСТА"_w, {Str("ЯДРО"_w)}, kObject, core, 0},
      {&computers_, "ПОЛУЧИТЬПОТИПУСЕТЕВОГОМЕСТА"_w, {Str("ЯДРО"_w)}, kEmpty, nullptr, 0},
      {&places, "получитьпотипусетевогоместа"_w, {Num(128)}, kObject, core, 0},
      {&computers_,
       "ПОЛУЧИТЬПОТИПУИСЕТЕВОМУАДРЕСУ"_w,
       {Num(128), Str("10.0.0.7")},
       kObject,
       core,
       0},
      {&computers_, "ПОЛУЧИТЬПОТИПУИСЕТЕВОМУАДРЕСУ"_w, {Num(128), Num(5)}, kEmpty, nullptr, 0},
      {&computers_, "ПОЛУЧИТЬПОТИПУИСЕТЕВОМУАДРЕСУ"_w, {Num(128)}, kEmpty, nullptr, 0},
      {&computers_,
       "ПОЛУЧИТЬПОТИПУИСЕТЕВОМУАДРЕСУ"_w,
       {Str("ЯДРО"_w), Str("10.0.0.7")},
       kObject,
       core,
       0},
      {&computers_, "ПОЛУЧИТЬПОТИПУИИНДЕКСУ"_w, {Num(128), Num(7)}, kObject, core, 0},
      {&computers_,
       "ПОЛУЧИТЬПОТИПУИИНДЕКСУ"_w,
       {Num(128), Num(8)},
       kObject,
       twin->WorkPlaces().FindByKind(0x0080),
       0},
      {&computers_, "ПОЛУЧИТЬПОСЕТЕВОМУАДРЕСУ"_w, {Str("10.0.0.7")}, kObject, first, 0},
      {&computers_, "ПОЛУЧИТЬПОСЕТЕВОМУАДРЕСУ"_w, {Num(1)}, kEmpty, nullptr, 0},
      {&places, "ПОЛУЧИТЬПОСЕТЕВОМУПОРТУ"_w, {Num(8083)}, kObject, places.FindByKind(0x0100), 0},
      {&computers_, "ПОЛУЧИТЬПОСЕТЕВОМУПОРТУ"_w, {Num(8083)}, kEmpty, nullptr, 0},
      {&computers_, "ПОЛУЧИТЬПОИД"_w, {Num(9)}, kObject, other, 0},
      {&computers_, "ПОЛУЧИТЬПОИД"_w, {Str("9")}, kEmpty, nullptr, 0},
      {&computers_, "ПОЛУЧИТЬПОИД"_w, {}, kNone, nullptr, 0},
      {&computers_, "ПОЛУЧИТЬПОИД"_w, {TASMDataItem()}, kNone, nullptr, 0},
      {&computers_, "ПОЛУЧИТЬПОИНДЕКСУ"_w, {Num(8)}, kObject, twin, 0},
      {&computers_, "ЭЛЕМЕНТ"_w, {Str("1")}, kNone, nullptr, 0},
      {&computers_, "ЭЛЕМЕНТ"_w, {Num(1)}, kObject, twin, 0},
      {&computers_, "ЭЛЕМЕНТ"_w, {Num(5)}, kEmpty, nullptr, 0},
      {&computers_, "ИД"_w, {}, kNone, nullptr, 0},
      {other, "ИД"_w, {}, kNumber, nullptr, 9},
      {other, "ИНДЕКС"_w, {}, kNumber, nullptr, 9},
      {core, "ИНДЕКС"_w, {}, kNumber, nullptr, 3},
      {core, "ТипРабочегоМеста"_w, {}, kNumber, nullptr, 128},
      {core, "СетевойПорт"_w, {}, kNumber, nullptr, 8080},
      {core, "КОМПЬЮТЕР"_w, {}, kObject, first, 0},
      {first, "РабочиеМеста"_w, {}, kObject, &places, 0},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++) + " " + AnsiToUtf8(c.member));
    auto r = Call(*c.on, c.member, c.args);
    // Has to come before the checks below, which read r[0].
    if (c.answer == kNone) {
      EXPECT_EQ(r.Count(), 0);
      continue;
    }
    ASSERT_EQ(r.Count(), 1);
    if (c.answer == kEmpty) {
      EXPECT_EQ(r[0].Tag, dtEmpty);
    }
    if (c.answer == kObject) {
      EXPECT_EQ(r[0].Tag, dtObject);
      EXPECT_EQ(r[0].Object, c.object);
    }
    if (c.answer == kNumber) {
      EXPECT_EQ(r[0].Tag, dtNumber);
      EXPECT_EQ(r[0].Number, c.number);
    }
  }
  // "ЭЛЕМЕНТ" empties what the results held before.
  TCoreProcArgList args;
  args.Add(Num(0));
  TCoreProcRetValueList results;
  results.Add().SetString("old");
  computers_.ExecuteScriptCommand(nullptr, "ЭЛЕМЕНТ"_w, args, results, {});
  // One result, not two: "old" is gone. Other members append, as the "ИД" call in the next test
  // shows.
  ASSERT_EQ(results.Count(), 1);
  EXPECT_EQ(results[0].Object, first);
  // A number outside 32 bits fails the call; nothing is answered.
  for (std::string_view member : {"ПОЛУЧИТЬПОИД"_w, "ПОЛУЧИТЬПОТИПУИИНДЕКСУ"_w, "ЭЛЕМЕНТ"_w}) {
    TCoreProcArgList big;
    // 2^32 has 32 zero low bits, so cutting it to 32 bits would give 0, a valid position for
    // "ЭЛЕМЕНТ". The range error keeps such a number from finding the wrong item.
    big.Add(Num(int64_t{1} << 32));
    // The second argument is there for "ПОЛУЧИТЬПОТИПУИИНДЕКСУ", which takes a kind and an index.
    big.Add(Num(int64_t{1} << 32));
    TCoreProcRetValueList none;
    EXPECT_THROW(computers_.ExecuteScriptCommand(nullptr, member, big, none, {}),
                 kes::platform::ERangeError);
    EXPECT_EQ(none.Count(), 0);
  }
}

TEST_F(WorkPlaceTest, CountsCursorAndCommonMembers) {
  Computer(1, "10.0.0.1", 0x0001);
  Computer(2, "10.0.0.2", 0x0001);
  // Makes the two counts differ: "КОЛИЧЕСТВО" includes the empty slot and gives 3,
  // "КОЛИЧЕСТВОЭЛЕМЕНТОВ" leaves it out and gives 2.
  computers_.Grow(1);  // a nil slot
  // The order of the rows matters, since the last four move one shared cursor: to 2, back to 1, to
  // 0, then on to 1. "ТЕКУЩИЙ" after the loop relies on it standing at 1.
  const struct {
    std::string_view member;
    int64_t number;
  } counts[] = {{"КОЛИЧЕСТВО"_w, 3}, {"КОЛИЧЕСТВОЭЛЕМЕНТОВ"_w, 2},
                {"ПОСЛЕДНИЙ"_w, 2},  {"ПРЕДЫДУЩИЙ"_w, 1},
                {"ПЕРВЫЙ"_w, 0},     {"СЛЕДУЮЩИЙ"_w, 1}};
  for (const auto& c : counts) {
    auto r = Call(computers_, c.member);
    ASSERT_EQ(r.Count(), 1) << AnsiToUtf8(c.member);
    EXPECT_EQ(r[0].Number, c.number) << AnsiToUtf8(c.member);
  }
  EXPECT_EQ(Call(computers_, "ТЕКУЩИЙ"_w)[0].Object, computers_.GetItem(1));

  TKestraComputer& c = *computers_.FindOrAddComputer(2);
  EXPECT_EQ(Call(c, "НАЗВАНИЕ"_w)[0].Text, "comp2");
  EXPECT_EQ(Call(c, "GUID")[0].Text, c.GUID());
  EXPECT_EQ(Call(c, "СетевойАдрес"_w)[0].Text, "10.0.0.2");
  // The tag starts out empty, and its type name follows the value stored: "ПУСТО" becomes "ЧИСЛО"
  // once 5 is put in.
  EXPECT_EQ(Call(c, "ТипТега"_w)[0].Text, "ПУСТО"_w);
  EXPECT_EQ(Call(c, "ПоместитьВТег"_w, {Num(5)}).Count(), 0);
  EXPECT_EQ(Call(c, "Тег"_w)[0].Number, 5);
  EXPECT_EQ(Call(c, "ТипТега"_w)[0].Text, "ЧИСЛО"_w);
  EXPECT_EQ(Call(c, "ПоместитьВТег"_w).Count(), 0);  // without argument: not answered
  EXPECT_EQ(Call(c, "Тег"_w)[0].Number, 5);
  // The results are appended to, not cleared first.
  TCoreProcArgList none;
  TCoreProcRetValueList results;
  results.Add().SetString("kept");
  c.ExecuteScriptCommand(nullptr, "ИД"_w, none, results, {});
  ASSERT_EQ(results.Count(), 2);
  EXPECT_EQ(results[1].Number, 2);
  // A computer added by ID keeps its number -1 until its owner sets it.
  EXPECT_EQ(computers_.FindOrAddComputer(40)->Number(), -1);
  // Adding computer 40 has neither moved nor replaced computer 2, so the reference taken above
  // still holds.
  EXPECT_EQ(computers_.FindOrAddComputer(2), &c);
}

TEST_F(WorkPlaceTest, TheOwnCoreRunsThroughTheHostWithTheEventContext) {
  TKestraComputer* computer = Computer(1, "127.0.0.1", 0x0181);
  TCollWorkPlace& places = computer->WorkPlaces();
  auto* core = places.FindByKind(0x0080);
  auto* monitor = places.FindByKind(0x0100);
  // Both workplaces are on this machine, but just the core is this program's own kind (see
  // LocalKindName), so its members run in the host window.
  EXPECT_TRUE(core->IsOwn());
  EXPECT_FALSE(monitor->IsOwn());
  EXPECT_EQ(computers_.GetLocalWorkPlace(), core);
  // The monitor and the shell of this machine, found under 127.0.0.1 when the
  // host name's address names no computer.
  EXPECT_EQ(Call(computers_, "монитор"_w)[0].Object, monitor);
  EXPECT_EQ(Call(computers_, "ОБОЛОЧКА"_w)[0].Object, places.FindByKind(0x0001));
  EXPECT_EQ(Call(places, "МОНИТОР"_w)[0].Tag, dtEmpty);  // only the computer collection finds

  TEvRunningScript event;
  event.EventNumber = 77;
  event.RemoteHost = "10.1.1.1";
  auto r = Call(*core, "ЭХО"_w, {Num(3)}, event);
  ASSERT_EQ(r.Count(), 1);
  EXPECT_EQ(r[0].Number, 3);
  ASSERT_EQ(host_.Calls.size(), 1u);
  // The fake window notes the context at the moment of the call, so this shows that the event was
  // set before the function ran.
  EXPECT_TRUE(host_.Calls[0].ContextSet);
  EXPECT_EQ(host_.Calls[0].Context.EventNumber, 77);
  EXPECT_EQ(host_.Calls[0].Context.RemoteHost, "10.1.1.1");
  // Cleared afterwards, and also when the function raises.
  host_.OnFunction = [](std::string_view, TCoreProcArgList&, TCoreProcRetValueList&,
                        const TEvRunningScript&) { throw kes::platform::Exception("x"); };
  // The fake answers "КТО" and "ЭХО" itself; any other name reaches OnFunction, which throws here.
  EXPECT_THROW(Call(*core, "СБОЙ"_w, {}, event), kes::platform::Exception);
  // The failed call was recorded too, because the fake notes a call before running it. Clearing
  // lets the counts below start from zero.
  host_.Calls.clear();
  Call(*core, "КТО"_w);
  ASSERT_EQ(host_.Calls.size(), 1u);
  // 0 and not 77: nothing of the failed call's event is left for the next one.
  EXPECT_EQ(host_.Calls[0].Context.EventNumber, 0);

  // Connected without any network call (the computer has no client at all).
  auto connected = Call(*core, "ЕстьСоединение"_w);
  ASSERT_EQ(connected.Count(), 1);
  EXPECT_TRUE(connected[0].Flag);
  // The monitor of this machine is local but not this program: without a
  // client its check fails and its members are not sent.
  EXPECT_TRUE(Call(*monitor, "Локальное"_w)[0].Flag);
  EXPECT_FALSE(Call(*monitor, "ЕстьСоединение"_w)[0].Flag);
  EXPECT_EQ(Call(*monitor, "КТО"_w).Count(), 0);
  // Still just the core's "КТО": neither the connection checks nor the monitor's "КТО" reached the
  // host window.
  EXPECT_EQ(host_.Calls.size(), 1u);
}

TEST_F(WorkPlaceTest, ACoreIsLocalUnderTheAddressItsClientCallsFrom) {
  TRpcClient client;
  // Both computers share this client and have the same mask, so their addresses alone decide which
  // core is the program's own.
  client.LocalAddress = "127.0.0.5";
  TKestraComputer* here = Computer(1, "127.0.0.5", 0x0080, &client);
  TKestraComputer* there = Computer(2, "127.0.0.6", 0x0080, &client);
  EXPECT_TRUE(here->WorkPlaces().FindByKind(0x0080)->IsOwn());
  EXPECT_FALSE(there->WorkPlaces().FindByKind(0x0080)->IsOwn());
  EXPECT_EQ(ClientLocalAddress(&client), "127.0.0.5");
  kes::rpc::TRpcServer server;
  // Without a bind address the server reports the machine's local IP; once BindAddress is set,
  // that is reported instead.
  EXPECT_EQ(ServerLocalAddress(&server), kes::rpc::TRpcServer::GetLocalIP());
  server.BindAddress = "127.0.0.6";
  EXPECT_EQ(ServerLocalAddress(&server), "127.0.0.6");
  computers_.SetRpcServer(&server);
  EXPECT_EQ(computers_.GetLocalWorkPlace(), there->WorkPlaces().FindByKind(0x0080));
}

TEST_F(WorkPlaceTest, ARefillFreesTheOldWorkplacesAndKeepsTheComputers) {
  TKestraComputer* computer = Computer(1, "10.0.0.1", 0x0181);
  const int before = MainObjectRegistry()->CountAssigned();
  auto* monitor = computer->WorkPlaces().FindByKind(0x0100);
  // Copied before the refill, which frees the monitor; afterwards the GUID is the way to ask about
  // it without touching the old pointer.
  const std::string guid = monitor->GUID();
  EXPECT_EQ(MainObjectRegistry()->FindByGUID(guid), monitor);
  TKestraComputer* again = Computer(1, "10.0.0.1", 0x0101);
  EXPECT_EQ(again, computer);
  // Bit 0x0100 is in both masks, yet the old GUID finds nothing: a refill builds new workplaces
  // even for kinds that stay.
  EXPECT_EQ(MainObjectRegistry()->FindByGUID(guid), nullptr);
  // One workplace fewer (with its list of remote objects).
  EXPECT_EQ(MainObjectRegistry()->CountAssigned(), before - 2);
}

}  // namespace
