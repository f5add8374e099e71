// The pending-request table's bound and the lifetime of its entries.
#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "xmlrpc/RpcStack.h"

using namespace kes::rpc;
using namespace kes::platform;

namespace {

// Both readings come from ms, so one step moves the date and the tick count together; 86400000 ms
// make one day of the date value.
class TStepClock : public TClock {
 public:
  TDateTime Now() override { return 46000 + static_cast<double>(ms) / 86400000.0; }
  uint64_t TickCount64() override { return ms; }
  uint64_t ms = 1000;
};

// The clock is set for the whole process, so TearDown must clear it before clock_ is destroyed.
// Each test's stack is a local of the test body and is gone by then.
class StackBound : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(&clock_); }
  void TearDown() override { SetClock(nullptr); }
  TStepClock clock_;
};

TRpcParamList Request(const char* method) {
  TRpcParamList params;
  auto p = std::make_unique<TRpcResult>();
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("MethodNameForAnswer", method);
  p->SetAsPlainStruct(s);
  params.push_back(std::move(p));
  return params;
}

}  // namespace

TEST_F(StackBound, AFullTableRefusesAndTakesAgainOnceAnEntryIsGone) {
  // The growth step of 100 is far above the bound of 2, so the refusal below comes from the number
  // of pending entries and not from the number of slots.
  TRPCStack stack(100, 2);
  TRpcParamList params = Request("A");
  const int64_t a = stack.Push(&params, -1, "A", "127.0.0.1");
  // An entry pushed by PushStructs counts toward the same bound as one from Push, so one of each
  // fills the table.
  stack.PushStructs(nullptr);
  EXPECT_EQ(stack.PendingCount(), 2);
  EXPECT_THROW(stack.Push(&params, -1, "A"), ERPCStackFull);
  EXPECT_THROW(stack.PushStructs(nullptr), ERPCStackFull);
  // EXPECT_THROW above already proves the throw; this second attempt is caught by hand to compare
  // the message.
  try {
    stack.Push(&params, -1, "A");
  } catch (const ERPCStackFull& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Запрос не может быть выполнен"_w));
  }
  EXPECT_EQ(stack.PendingCount(), 2);
  EXPECT_EQ(stack.GetItem(stack.IndexOf(a)).PeerIp, "127.0.0.1");
  stack.Remove(a);
  EXPECT_EQ(stack.PendingCount(), 1);
  EXPECT_NO_THROW(stack.Push(&params, -1, "A"));
  EXPECT_EQ(TRPCStack().MaxEntries(), TRPCStack::kMaxPendingRequests);
}

TEST_F(StackBound, AnEntryWithoutAnswersForItsLifetimeIsDropped) {
  TRPCStack stack;
  TRpcParamList params = Request("A");
  const int64_t quiet = stack.Push(&params, -1, "Quiet");
  const int64_t counted = stack.Push(&params, -1, "Counted");
  const int64_t answered = stack.Push(&params, -1, "Answered");
  const int64_t completed = stack.Push(&params, -1, "Completed");
  // The four entries start at tick 1000. One millisecond before the limit three of them are
  // refreshed, each by a different call; SetCommandCount takes an index, the other two take an id.
  clock_.ms += TRPCStack::kPendingLifetimeMs - 1;
  stack.SetCommandCount(stack.IndexOf(counted), 3);
  stack.Touch(answered);
  stack.IncCompletedCount(completed);
  EXPECT_TRUE(stack.RemoveExpired().empty()) << "a millisecond short of the lifetime";
  // Quiet is now exactly kPendingLifetimeMs old and goes, so the limit is inclusive. The others
  // are 1 ms old and stay.
  clock_.ms += 1;
  auto removed = stack.RemoveExpired();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].Id, quiet);
  EXPECT_EQ(removed[0].MethodName, "Quiet");
  EXPECT_EQ(stack.IndexOf(quiet), -1);
  EXPECT_EQ(stack.PendingCount(), 3);
  clock_.ms += TRPCStack::kPendingLifetimeMs;
  EXPECT_EQ(stack.RemoveExpired().size(), 3u);
  EXPECT_EQ(stack.PendingCount(), 0);
}
