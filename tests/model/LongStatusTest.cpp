// The full-state list over state tables read from a small document.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/base/ElementItems.h"
#include "model/base/LongStatus.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/AsmDataItem.h"
#include "script/EvRunningScript.h"
#include "tests/model/DocumentHome.h"
#include "tests/model/ModelDoubles.h"

namespace kes::model {
namespace {

using platform::literals::operator""_w;

// Writes a small document of state tables and checks how a full-state list adds, replaces, orders,
// exports and answers scripts against them. The fixture loads the tables in its constructor, so
// they are in place before a test builds its first list. A list's kind decides which table a state
// number is looked up in and which rules apply. Of a state's attributes, priority picks the main
// state, while pultpriority is the class used for replacing and sorting.
std::string States(std::string_view tag, std::string_view body) {
  return "<" + std::string(tag) + ">" + std::string(body) + "</" + std::string(tag) + ">";
}

class LongStatusFixture : public ::testing::Test, protected testing::DocumentHome {
 protected:
  // The forty device states outnumber the 32 records of an export block, and their priority of -1
  // with no class lets them pile up without a main state.
  LongStatusFixture() {
    std::string devices;
    for (int code = 1; code <= 40; ++code)
      devices += "<state number=\"" + std::to_string(code) + "\" name=\"d\" priority=\"-1\"/>";
    // The same number may differ by table: 17 has class 1 for loops and no class for partitions.
    // States 3 and 44 of the loops have no class either, and 44 also has an empty name, which
    // makes it count as unknown.
    WriteBytes("<params>" +
               States("status_shleifs",
                      "<state number=\"24\" name=\"armed\" priority=\"10\" pultpriority=\"2\"/>"
                      "<state number=\"25\" name=\"disarmed\" priority=\"20\" pultpriority=\"2\"/>"
                      "<state number=\"17\" name=\"fault\" priority=\"10\" pultpriority=\"1\"/>"
                      "<state number=\"3\" name=\"alarm\" priority=\"10\"/>"
                      "<state number=\"45\" name=\"far\" pultpriority=\"1000000\"/>"
                      "<state number=\"44\" name=\"\"/>") +
               States("status_razdels",
                      "<state number=\"37\" name=\"alarm\" priority=\"5\" pultpriority=\"2\"/>"
                      "<state number=\"255\" name=\"again\" priority=\"1\" pultpriority=\"1\"/>"
                      "<state number=\"109\" name=\"disarmed\" priority=\"5\" pultpriority=\"2\"/>"
                      "<state number=\"17\" name=\"fault\" priority=\"5\"/>") +
               States("status_devices", devices) +
               States("status_doors", "<state number=\"30\" name=\"open\"/>") + "</params>");
    TCreateObjectXmlClass::CreateObjects();
  }
  // Gives the state numbers in list order, so comparisons check the order as well as the content.
  std::vector<int32_t> Codes(const TLongStatusObject& list) {
    std::vector<int32_t> codes;
    for (const auto& r : list.Records()) codes.push_back(r.status.number);
    return codes;
  }
  testing::ModelFixture model;
};

TEST_F(LongStatusFixture, AddStateByKind) {
  // The steps of a case run on one list, and After is its whole expected content, not just the
  // change.
  struct Step {
    int32_t State;
    bool Result;
    std::vector<int32_t> After;
  };
  // Kind 3 is a loop: 25 pushes out 24 because both have class 2. Kind 2 is a partition: 37 and
  // 109 share class 2 as well, yet both stay.
  const struct {
    const char* Name;
    int32_t Kind;
    std::vector<Step> Steps;
  } kCases[] = {
      {"same class replaced", 3, {{24, true, {24}}, {25, true, {25}}}},
      {"unclassed removed by a classed one", 3, {{3, true, {3}}, {17, true, {17}}}},
      {"unclassed kept beside unclassed", 3, {{3, true, {3}}, {3, true, {3}}}},
      {"unknown and nameless states refused", 3, {{99, false, {}}, {44, false, {}}}},
      {"partitions keep every state", 2, {{37, true, {37}}, {109, true, {37, 109}}}},
      {"a repeated 37 adds 255 and answers false", 2, {{37, true, {37}}, {37, false, {37, 255}}}},
      {"an employee never holds a state", 20, {{24, false, {}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    testing::TestOwner owner(c.Kind);
    owner.SetID(77);
    TLongStatusObject list(&owner, c.Kind);
    for (const auto& step : c.Steps) {
      EXPECT_EQ(list.AddState(4, 5, 123.0, step.State), step.Result) << step.State;
      EXPECT_EQ(Codes(list), step.After);
    }
    // The added 255 record does not carry the arguments of AddState (kind 4, id 5, time 123). It
    // names the list's owner instead, kind 2 and id 77, with time 0.
    if (c.Kind == 2 && list.Count() == 2 && list.Records()[1].status.number == 255) {
      const TLongStatusObj mark = list.GetRecord(1);
      EXPECT_EQ(mark.time, 0);
      EXPECT_EQ(mark.kind, 2);
      EXPECT_EQ(mark.id, 77);
    }
  }
}

TEST_F(LongStatusFixture, MainStateSortAssignAndRecords) {
  TLongStatusObject partition(nullptr, 2), other(nullptr, 2);
  EXPECT_EQ(partition.GetMainState(), -1);
  // Equality needs content: two empty lists do not count as having the same states.
  EXPECT_FALSE(partition.SameStates(&other));  // two empty lists
  partition.AddState(2, 1, 0, 37);
  partition.AddState(2, 1, 0, 109);  // priority 5 as well: the first wins
  EXPECT_EQ(partition.GetMainState(), 37);
  EXPECT_TRUE(other.Assign(&partition));
  EXPECT_TRUE(partition.SameStates(&other));
  EXPECT_FALSE(other.Assign(nullptr));
  EXPECT_TRUE(other.Assign(&other));  // itself: kept
  EXPECT_EQ(other.Count(), 2);
  other.Delete(0);  // the last moves into the position
  other.Delete(5);
  EXPECT_EQ(Codes(other), std::vector<int32_t>{109});
  // Positions outside the list read as a zero-filled record, so callers get no error to catch.
  EXPECT_EQ(other.GetRecord(-1).status.number, 0);
  EXPECT_EQ(other.GetRecord(1).status.pultpriority, 0);

  // A loop list assigned from a partition list looks states up again in its own table.
  TLongStatusObject loop(nullptr, 3);
  // Neither 37 nor 109 is in the loop table, so nothing is taken over and the answer is false.
  EXPECT_FALSE(loop.Assign(&partition));
  EXPECT_EQ(loop.Count(), 0);

  // Devices: 40 unclassed states of priority -1; no main state; 32 exported.
  TLongStatusObject device(nullptr, 4);
  // Time, id and state get different values (code 32 has time 32 and id 132), so a mixed-up field
  // would show in the export.
  for (int code = 1; code <= 40; ++code) ASSERT_TRUE(device.AddState(4, code + 100, code, code));
  EXPECT_EQ(device.GetMainState(), -1);
  // Byte 0 tells whether there are records: it reads 1 here, not 40 or 32. Items of 24 bytes
  // follow: time at 0, kind at 8, state at 12, id at 16, then 4 unused bytes. Item 31 starts at
  // byte 745 and its id ends at 764, so the marked byte 768 lies in its tail.
  TLongStatusObject::TExportBlock block{};
  block[1 + 32 * 24 - 1] = 0xEE;  // the unused tail of item 31 is not written
  device.ExportStates(block);
  EXPECT_EQ(block[0], 1);
  // The first and last items prove both ends of the limit; item 31 must hold code 32, the last one
  // that fits.
  for (int i : {0, 31}) {
    double time;
    int32_t kind, state, id;
    // Copied byte by byte because the one-byte header puts every field at an odd offset, where a
    // direct typed read would be misaligned.
    std::memcpy(&time, &block[1 + 24 * i], 8);
    std::memcpy(&kind, &block[9 + 24 * i], 4);
    std::memcpy(&state, &block[13 + 24 * i], 4);
    std::memcpy(&id, &block[17 + 24 * i], 4);
    EXPECT_EQ(time, i + 1);
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(state, i + 1);
    EXPECT_EQ(id, i + 101);
  }
  EXPECT_EQ(block[1 + 32 * 24 - 1], 0xEE);
  TLongStatusObject::TExportBlock untouched{};
  TLongStatusObject(nullptr, 4).ExportStates(untouched);
  EXPECT_EQ(untouched[0], 0);

  // An RS address given as the time comes back exactly as a date-and-time.
  const uint64_t address = 0xFF0C0500u;
  TLongStatusObject door(nullptr, 12);
  // The address fits in 32 bits and a double holds integers up to 53 bits exactly, so the trip
  // through the time field loses nothing.
  door.AddState(4, 9, static_cast<TDateTime>(address), 30);
  door.ExportStates(block);
  double exported;
  std::memcpy(&exported, &block[1], 8);
  EXPECT_EQ(static_cast<uint64_t>(exported), address);
}

TEST_F(LongStatusFixture, SortByClassLeavesUnclassedAndFarClassesBehind) {
  TLongStatusObject loop(nullptr, 3);
  loop.AddState(3, 1, 0, 45);  // class 1000000: never chosen
  loop.AddState(3, 1, 0, 24);  // class 2
  loop.AddState(3, 1, 0, 17);  // class 1
  EXPECT_EQ(Codes(loop), (std::vector<int32_t>{45, 24, 17}));
  loop.SortByClass();
  EXPECT_EQ(Codes(loop), (std::vector<int32_t>{17, 24, 45}));
  // A partition's list: equal classes keep their order, unclassed records
  // go behind them.
  TLongStatusObject equals(nullptr, 2);
  // In the partition table 255 has class 1, 37 and 109 have class 2, and 17 has none. Sorting
  // therefore gives 255, 37, 109, 17, with 37 still ahead of 109 as added.
  for (int32_t code : {37, 17, 109, 255}) equals.AddState(2, 1, 0, code);
  ASSERT_EQ(Codes(equals), (std::vector<int32_t>{37, 17, 109, 255}));
  equals.SortByClass();
  EXPECT_EQ(Codes(equals), (std::vector<int32_t>{255, 37, 109, 17}));
  EXPECT_TRUE(TLongStatusObject::IsKnownState(24, 3));
  EXPECT_FALSE(TLongStatusObject::IsKnownState(44, 3));
  // State 30 is in the door table and AddState accepts it for a door list, but this query answers
  // false for that kind.
  EXPECT_FALSE(TLongStatusObject::IsKnownState(30, 12));  // doors are not asked
  EXPECT_TRUE(TLongStatusObject::IsKnownState(37, 2));
}

TEST_F(LongStatusFixture, ScriptMembers) {
  TLongStatusObject list(nullptr, 2);
  list.AddState(9, 3, 0, 109);
  // Gives the first result as a number, or -999 when the command gave none; that value keeps "no
  // result" apart from the -1 of a failed search. A null argument means an empty argument list.
  const auto call = [&](std::string_view name, const script::TASMDataItem* arg) {
    script::TCoreProcArgList args;
    if (arg) args.Add(*arg);
    script::TCoreProcRetValueList results;
    list.ExecuteScriptCommand(nullptr, name, args, results, script::TEvRunningScript{});
    return results.Count() ? results[0].Number : -999;
  };
  script::TASMDataItem zero, seven, text, huge;
  zero.SetNumber(0);
  seven.SetNumber(7);
  text.SetString("0");
  huge.SetNumber(int64_t{1} << 40);
  EXPECT_EQ(call("количество"_w, nullptr), 1);
  EXPECT_EQ(call("ЗНАЧЕНИЕСОСТОЯНИЯ"_w, &zero), 109);
  EXPECT_EQ(call("ЗНАЧЕНИЕСОСТОЯНИЯ"_w, &seven), 0);  // outside: a zero-filled record
  // The string "0" is not converted to a position, so it gets no result, just like a missing
  // argument.
  EXPECT_EQ(call("ЗНАЧЕНИЕСОСТОЯНИЯ"_w, &text), -999);
  EXPECT_EQ(call("ЗНАЧЕНИЕСОСТОЯНИЯ"_w, nullptr), -999);
  // Searches by state number, not position: the list holds only 109, so 7 is not found.
  EXPECT_EQ(call("ПолучитьПоСостоянию"_w, &seven), -1);
  // Gives the kind passed to AddState, 9, not the list's own kind 2.
  EXPECT_EQ(call("ТИПЭЛЕМЕНТА"_w, &zero), 9);
  EXPECT_EQ(call("ИД"_w, nullptr), -999);  // the base members are not offered
  // The low 32 bits of 2 to the power 40 are all zero, so silent truncation would return record 0;
  // the call must throw instead.
  EXPECT_THROW(call("ЗНАЧЕНИЕСОСТОЯНИЯ"_w, &huge), platform::ERangeError);
}

}  // namespace
}  // namespace kes::model
