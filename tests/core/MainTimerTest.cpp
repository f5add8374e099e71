// The main timer's ticks, called one by one (the window's own timer is
// stopped so that no tick comes between).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/KesCore.h"
#include "core/MainTimer.h"
#include "model/devices/RSDevice.h"
#include "platform/Messages.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellCoreFixture.h"

using namespace kes::core;
using namespace kes::core::testing;
using kes::model::TRSDevice;

namespace {

// Drives the window by hand: Tick stands in for the timer, now_ for the battery clock. What the
// ticks cause is read back from clients_, fired_ and the RPC stack.
class MainTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<TfrmKesCore>();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    form_->Create();
    // Must follow Create, since the timer is stopped through the window's handle.
    kes::platform::KillTimer(form_->Handle(), TfrmKesCore::kCoreTimer);
    form_->SenderEvent()->SetClients(&clients_);
    form_->OnFireCoreEvent = [this](std::int32_t code) { fired_.push_back(code); };
    form_->SetBatteryClock([this] { return now_; });
  }
  // Members are destroyed in reverse order, so without this reset clients_ and fired_ would go
  // while the window still refers to them.
  void TearDown() override { form_.reset(); }
  void Tick() {
    form_->TimerCoreTimer();
    // Lets messages posted by the tick be handled before the test looks at the results.
    kes::platform::ProcessMessages(0);
  }
  std::vector<std::int32_t> EventCodes() const {
    std::vector<std::int32_t> out;
    for (const auto& item : clients_.Items) {
      if (item.Data.size() != kEventRecordSize) continue;
      std::int32_t type = 0, code = 0;
      // The record is raw bytes, with the type in bytes 32 to 35 and the code in 36 to 39. Copying
      // them out avoids reading an integer through a pointer that may not be aligned.
      std::memcpy(&type, item.Data.data() + 32, 4);
      std::memcpy(&code, item.Data.data() + 36, 4);
      if (type == kRecNewEvent) out.push_back(code);
    }
    return out;
  }

  // The pending requests of battery answers, their ids.
  std::vector<std::int64_t> BatteryRequests() const {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < form_->RpcStack()->Count(); ++i) {
      const auto item = form_->RpcStack()->GetItem(i);
      if (item.Id != 0 && item.Tag == -1 && item.AnswerMethod == "AnswerCapacityBattery")
        ids.push_back(item.Id);
    }
    return ids;
  }

  TCoreFolder folder_;
  std::unique_ptr<TfrmKesCore> form_;
  TRecordingClients clients_;
  std::vector<std::int32_t> fired_;
  std::chrono::steady_clock::time_point now_{};
};

TEST(Listevent, HoldsAtMostItsBoundAndDeletesOnlyWhatItHas) {
  TListevent list;
  for (std::size_t i = 0; i < TListevent::kMaxRecords; ++i) ASSERT_NE(list.Add(), nullptr);
  EXPECT_EQ(list.Add(), nullptr);
  EXPECT_EQ(list.Count(), TListevent::kMaxRecords);
  // The index is one past the last record. Delete gives 0 here and also for the valid index 0
  // below, so only Count and the next Add tell a refusal from a deletion.
  EXPECT_EQ(list.Delete(TListevent::kMaxRecords), 0);
  EXPECT_EQ(list.Count(), TListevent::kMaxRecords);
  EXPECT_EQ(list.Delete(0), 0);
  EXPECT_NE(list.Add(), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  const TListeventRecord* r = list.Add();
  EXPECT_EQ(r->EventCode, 0);
  EXPECT_EQ(r->EventTime, 0);
}

TEST_F(MainTimer, QueuedEventsWaitForALoadAndGoOldestFirst) {
  for (int code : {901, 902, 903}) form_->QueuedEvents().Add()->EventCode = code;
  // No configuration is loaded yet, so the tick leaves all three events queued and sends none.
  Tick();
  EXPECT_EQ(form_->QueuedEvents().Count(), 3u);
  EXPECT_TRUE(EventCodes().empty());

  form_->Transfer().SetConfigurationLoaded(true);
  Tick();
  EXPECT_EQ(form_->QueuedEvents().Count(), 0u);
  EXPECT_EQ(EventCodes(), (std::vector<std::int32_t>{901, 902, 903}));
  // Each also reaches the scenarios through the core object.
  EXPECT_EQ(fired_, (std::vector<std::int32_t>{901, 902, 903}));
}

TEST_F(MainTimer, ACountdownOfThreeLoadsOnTheThirdTick) {
  form_->Transfer().SetLoadCountdown(3);
  Tick();
  Tick();
  EXPECT_TRUE(fired_.empty());
  Tick();
  ASSERT_FALSE(fired_.empty());
  // Only the first code is checked, as the load may fire others after it. The countdown then rests
  // at 0, which starts no further load on the fourth tick.
  EXPECT_EQ(fired_.front(), 4001);
  EXPECT_EQ(form_->Transfer().LoadCountdown(), 0);
  fired_.clear();
  Tick();
  EXPECT_TRUE(fired_.empty());
}

TEST_F(MainTimer, OnlyARunningCapacityTestOfANewEnoughSupplyIsQueriedOnceAtATime) {
  const struct {
    std::int32_t type, version;
    bool test;
    bool queried;
  } cases[] = {{33, 110, true, true},
               {33, 109, true, false},
               {34, 120, true, false},
               {33, 120, false, false}};
  std::int32_t id = 1;
  for (const auto& c : cases) {
    auto* d = new TRSDevice();
    d->SetID(id++);
    d->DevType = c.type;
    d->Version = c.version;
    d->CapacityTest = c.test;
    form_->Model().Devices->push_back(d);
  }
  // now_ stands still through all 60 ticks, so the first query never times out and no second one
  // may join it.
  for (int i = 0; i < 60; ++i) Tick();
  EXPECT_EQ(form_->PendingBatteryQueries(), 1u);
  std::vector<std::int64_t> asked = BatteryRequests();
  ASSERT_EQ(asked.size(), 1u);
  // Kept because the count is 1 both before and after the timeout; only a different id proves that
  // a new request was made.
  const std::int64_t first = asked[0];
  EXPECT_TRUE((*form_->Model().Devices)[0] != nullptr &&
              static_cast<TRSDevice*>((*form_->Model().Devices)[0])->OnCapacityAnswer);

  // Unanswered for 30 s: given up and asked again.
  now_ += TfrmKesCore::kBatteryAnswerWait;
  Tick();
  EXPECT_EQ(form_->PendingBatteryQueries(), 1u);
  asked = BatteryRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0], first);
  form_->Model().FreeDevices();
}

}  // namespace
