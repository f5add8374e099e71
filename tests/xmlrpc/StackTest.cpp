/*
 * Checks how the pending-request table gives out ids, grows, moves entries on removal and copies
 * parameters, then how a member is read as a typed tag value and how answer names are mapped. Each
 * stack test builds its own table and follows one running sequence of calls. The expected ids and
 * slot numbers depend on all earlier pushes and removals in that test, so a call added in the
 * middle shifts the values after it.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Text.h"
#include "xmlrpc/RpcStack.h"

using namespace kes::platform;
using namespace kes::rpc;

using xrtest::Describe;

namespace {

// Builds a request of two parameters: a struct filled by the callback, then the integer 9. The
// struct goes through SetAsStruct, which turns one with a faultCode member into a fault, so the
// callback must not add that name.
TRpcParamList Params(const std::function<void(TRpcStruct&)>& fill) {
  TRpcParamList list;
  auto s = std::make_shared<TRpcStruct>();
  fill(*s);
  list.push_back(std::make_unique<TRpcResult>());
  list.back()->SetAsStruct(s);
  list.push_back(std::make_unique<TRpcResult>());
  list.back()->SetAsInteger(9);
  return list;
}

TEST(RpcStack, IdsGrowthAndRemoval) {
  TRPCStack stack(2);
  TRpcParamList p = Params([](TRpcStruct& s) {
    s.AddItemString("MethodNameForAnswer", "OnDone");
    s.AddItemString("ipserver", "10.0.0.5");
  });
  // With a step of 2 the first push makes slots 0 and 1 and takes slot 0. Id 2 then fills slot 1,
  // and id 3 finds no free slot, so the table grows to 4 and slot 3 stays free.
  EXPECT_EQ(stack.Push(&p, -1, "ReadConfiguration"), 1);
  EXPECT_EQ(stack.Count(), 2);  // grown by the step
  EXPECT_EQ(stack.GetLastId(), 0) << "the last slot is free";
  EXPECT_EQ(stack.Push(nullptr, 0, ""), 2);
  EXPECT_EQ(stack.GetLastId(), 2);
  EXPECT_EQ(stack.Push(&p, 5, "X"), 3);
  EXPECT_EQ(stack.Count(), 4);

  // The item is held by value, so it can still be checked after p is changed below.
  TRpcStackItem first = stack.GetItem(stack.IndexOf(1));
  EXPECT_EQ(first.MethodName, "ReadConfiguration");
  EXPECT_EQ(first.AnswerMethod, "OnDone");
  EXPECT_EQ(first.Addresses, std::vector<std::string>{"10.0.0.5"});
  EXPECT_EQ(first.Tag, -1);
  ASSERT_TRUE(first.Params);
  ASSERT_EQ(first.Params->Results.size(), 2u);
  EXPECT_EQ(Describe(*first.Params->Results[0]),
            "{MethodNameForAnswer=s:\"OnDone\",ipserver=s:\"10.0.0.5\"}");
  // Deep copies: the request's own values may change.
  p[0]->GetAsStruct()->AddItemInteger("later", 1);
  EXPECT_EQ(first.Params->Results[0]->GetAsStruct()->GetCount(), 2);
  EXPECT_FALSE(stack.GetItem(stack.IndexOf(2)).Params) << "pushed without parameters";

  stack.SetCommandCount(stack.IndexOf(3), 10);
  stack.IncCompletedCount(3);
  // Id 99 is not in the table, and counting for it is silently ignored.
  stack.IncCompletedCount(99);
  // Removing the first entry moves the last slot (free) into its place.
  stack.Remove(1);
  // Removing an unknown id changes nothing, so Count drops only from 4 to 3. The slots now hold
  // free, 2 and 3, which is why looking up id 0, the mark of a free slot, gives index 0.
  stack.Remove(12345);
  EXPECT_EQ(stack.Count(), 3);
  EXPECT_EQ(stack.IndexOf(1), -1);
  EXPECT_EQ(stack.IndexOf(0), 0);
  // Entry 3 did not move, but its index is looked up again because any removal may move an entry;
  // only the id is stable.
  int at = stack.IndexOf(3);
  EXPECT_EQ(stack.GetCommandCount(at), 10);
  EXPECT_EQ(stack.GetCompletedCount(at), 1);
  // Outside the table the getters answer -1, while the setter raises an error.
  EXPECT_EQ(stack.GetCommandCount(7), -1);
  EXPECT_EQ(stack.GetCompletedCount(-1), -1);
  EXPECT_THROW(stack.SetCommandCount(7, 1), EListError);
  // Removing a middle entry moves the last one, parameters intact.
  stack.Push(&p, 0, "Y");  // into the free slot 0
  // The slots hold ids 4, 2 and 3 here, so entry 3 moves from slot 2 to slot 1.
  stack.Remove(2);
  TRpcStackItem moved = stack.GetItem(stack.IndexOf(3));
  ASSERT_TRUE(moved.Params);
  EXPECT_EQ(moved.MethodName, "X");
  EXPECT_EQ(Describe(*moved.Params->Results[1]), "i:9");
  // Deleting an index past the end, or from a table without slots, is ignored.
  stack.Delete(100);
  TRPCStack empty;
  empty.Delete(0);
  EXPECT_EQ(empty.GetLastId(), 0);
}

TEST(RpcStack, IdsWrapAfterTheirLimits) {
  TRPCStack stack;
  // The seed is the last id given out, so the next push gets seed + 1. After 2147483647, the
  // largest signed 32-bit value, Push restarts at 1 and not at 0, because 0 marks a free slot.
  stack.SeedIdCounter(2147483646);
  EXPECT_EQ(stack.Push(nullptr, 0, ""), 2147483647);
  EXPECT_EQ(stack.Push(nullptr, 0, ""), 1);
  // The struct entries' rule goes on to 2^48 - 1 and past it once.
  stack.SeedIdCounter(2147483647);
  EXPECT_EQ(stack.PushStructs(nullptr), 2147483648);
  // The limit is tested before adding one: 2^48 - 1 still goes up to 2^48, and only the push after
  // that returns to 1.
  stack.SeedIdCounter(281474976710655);
  EXPECT_EQ(stack.PushStructs(nullptr), 281474976710656);
  EXPECT_EQ(stack.PushStructs(nullptr), 1);
  // A counter the struct rule left high restarts the request ids at 1.
  stack.SeedIdCounter(5000000000);
  EXPECT_EQ(stack.Push(nullptr, 0, ""), 1);
}

TEST(RpcStack, AStructWithoutAnswerMembersGivesEmptyNames) {
  TRPCStack stack;
  TRpcParamList p = Params([](TRpcStruct& s) { s.AddItemInteger("MethodNameForAnswer", 5); });
  // The struct has no ipserver member, which gives a list of one empty address and not an empty
  // list. The 300-character method name is cut to 200.
  stack.Push(&p, 0, std::string(300, 'm'));
  TRpcStackItem item = stack.GetItem(0);
  EXPECT_EQ(item.AnswerMethod, "5") << "a member of another type gives its text";
  EXPECT_EQ(item.Addresses, std::vector<std::string>{""});
  EXPECT_EQ(item.MethodName.size(), 200u);
  // A parameter without value cannot be copied: the table stays as it was.
  TRpcParamList bad;
  bad.push_back(std::make_unique<TRpcResult>());
  // The copy of the parameters fails, and id 2, which this push would have received, is not in the
  // table.
  EXPECT_THROW(stack.Push(&bad, 0, "Z"), EXmlRpcError);
  EXPECT_EQ(stack.IndexOf(2), -1);
}

// One row of the ReadTagValue table. The kind is what the caller asks for; the type in the result
// follows the stored member when there is one.
struct TagCase {
  const char* name;
  const char* tag;
  int kind;
  int32_t def;
  bool optional;
  const char* result;  // type:value, or the error message
};

// The case numbers follow the order of the alternatives in TTagValue, so a change there must be
// repeated here. Dates print with the six decimals of std::to_string, as in 45000.500000.
std::string Show(const TTagValue& v) {
  switch (v.index()) {
    case 0:
      return "empty";
    case 1:
      return "int:" + std::to_string(std::get<int32_t>(v));
    case 2:
      return "str:" + std::get<std::string>(v);
    case 3:
      return std::string("bool:") + (std::get<bool>(v) ? "1" : "0");
    default:
      return "date:" + std::to_string(std::get<TDateTime>(v));
  }
}

class ReadTag : public ::testing::TestWithParam<TagCase> {};

// The value or the error text ends up in the same string, so one column of the table covers both
// outcomes. An exception of another type is not caught and fails the test.
TEST_P(ReadTag, ReadsMembersInTheirOwnType) {
  TRpcStruct s;
  s.AddItemInteger("Count", 7);
  s.AddItemString("Name", "a&b");
  s.AddItemBoolean("On", true);
  s.AddItemDateTime("When", 45000.5);
  s.AddItemDouble("Rate", 1.5);
  const TagCase& c = GetParam();
  std::string got;
  try {
    got = Show(ReadTagValue(c.tag, s, c.kind, c.def, c.optional));
  } catch (const ERPCTagValueError& e) {
    got = e.what();
    EXPECT_EQ(e.TagName(), c.tag);
  }
  EXPECT_EQ(got, c.result);
}

// A double member has no result type of its own, so the start value for the kind comes back: def
// for an integer, false for a boolean, empty for kind 4. For a missing optional tag a nonzero def
// comes back as an integer whatever the kind, while text with def 0 gives an empty string.
const TagCase kTags[] = {
    {"IntegerWhereTextExpected", "count", kTagString, 0, false, "int:7"},
    {"Text", "NAME", kTagInteger, 0, false, "str:a&b"},
    {"Boolean", "on", kTagInteger, 0, false, "bool:1"},
    {"DateTime", "When", kTagString, 0, false, "date:45000.500000"},
    {"DoubleGivesTheStartValue", "Rate", kTagInteger, 3, false, "int:3"},
    {"DoubleForBooleanKind", "Rate", kTagBoolean, 0, false, "bool:0"},
    {"DoubleForOtherKind", "Rate", 4, 0, false, "empty"},
    {"MissingRequired", "Nope", kTagInteger, 0, false, "Error in Tag [Nope]: Tag was not found"},
    {"MissingOptionalText", "Nope", kTagString, 0, true, "str:"},
    {"MissingOptionalTextWithDefault", "Nope", kTagString, 4, true, "int:4"},
    {"MissingOptionalBoolean", "Nope", kTagBoolean, 1, true, "int:1"},
    {"MissingOptionalDate", "Nope", 4, 2, true, "int:2"},
};

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadTag, ::testing::ValuesIn(kTags),
                         [](const auto& info) { return std::string(info.param.name); });

// The alias is found only in its exact case; a name without an alias comes back unchanged.
TEST(AnswerNames, AliasesAndExactCase) {
  EXPECT_EQ(GetAnswerMethodName("SynchronizeKeys"), "SynchronizeOneKey");
  EXPECT_EQ(GetAnswerMethodName("synchronizekeys"), "synchronizekeys");
  EXPECT_EQ(GetAnswerMethodName("DeleteDuplicates"), "DeleteDuplicates");
  EXPECT_EQ(GetAnswerMethodName("ReadConfiguration"), "ReadConfiguration");
  EXPECT_EQ(GetAnswerMethodName("Other"), "Other");
}

}  // namespace
