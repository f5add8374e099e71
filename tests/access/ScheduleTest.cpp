// Schedules on a set clock: one external-control event per interval start,
// the collection that owns them, and a window that dies before its
// schedule.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "access/Shedule.h"
#include "access/TimeWindow.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "script/ScriptInterfaces.h"
#include "tests/access/AccessClock.h"
#include "tests/model/ModelDoubles.h"

namespace kes::access {
namespace {

using model::testing::RecordingHost;
using testing::ManualClock;

// The recording host is installed as the global script host, so a schedule's start can be read
// back from host.Runs; the tests move time by setting clock.
class ScheduleTest : public ::testing::Test {
 protected:
  ScheduleTest() {
    script::CreateMainObjectRegistry();
    script::SetGlobalScriptHost(&host);
  }
  ~ScheduleTest() override {
    // Cleared before the member host is destroyed, so the global pointer does not outlive it.
    script::SetGlobalScriptHost(nullptr);
    script::FreeMainObjectRegistry();
  }

  // A window whose one interval starts at 09:00 every day.
  static std::unique_ptr<TTimeWindow> NineOClock() {
    auto window = std::make_unique<TTimeWindow>();
    TTimeCont* interval = window->GetInterval(1);
    interval->SetStart(platform::EncodeTime(9, 0, 0, 0));
    interval->SetFinish(platform::EncodeTime(10, 0, 0, 0));
    // Bits 0 to 6 stand for Monday to Sunday: 2027-06-16 is a Wednesday, day type 3, so bit 2 lets
    // it through.
    interval->SetDays(0x7F);
    return window;
  }

  ManualClock clock;
  RecordingHost host;
};

TEST_F(ScheduleTest, AnIntervalStartFiresOnceInItsMinute) {
  clock.Set(2027, 6, 16, 8, 59, 50);
  auto window = NineOClock();
  TShedule schedule;
  schedule.SetID(12);
  schedule.SetText(std::string("ВКЛЮЧИТЬ"_w));
  schedule.SetTimeWindow(window.get());
  std::vector<int32_t> told;
  schedule.OnEvent = [&](script::TAbstractRSObj*, const script::TEvRunningScript& e) {
    told.push_back(e.EventNumber);
  };
  struct Tick {
    int h, m, s;
    bool fires;
  } const ticks[] = {
      {8, 59, 50, false}, {9, 0, 10, true}, {9, 0, 50, false}, {9, 1, 10, false}, {9, 2, 0, false}};
  // Check fires at 09:00:10, the first look inside the starting minute; 09:00:50 belongs to the
  // same start and stays silent, and from 09:01 the start is past.
  for (const Tick& t : ticks) {
    clock.Set(2027, 6, 16, t.h, t.m, t.s);
    EXPECT_EQ(schedule.Check(), t.fires) << t.h << ":" << t.m << ":" << t.s;
  }
  ASSERT_EQ(host.Runs.size(), 1u);
  EXPECT_EQ(host.Runs[0].Event.EventNumber, 306);
  EXPECT_EQ(host.Runs[0].Event.ScriptID, 12);
  EXPECT_EQ(host.Runs[0].Info.Name, "Внешнее управление"_w);
  EXPECT_EQ(host.Runs[0].Info.Text, "ВКЛЮЧИТЬ"_w);
  EXPECT_EQ(told, std::vector<int32_t>{306});
  // The next day's start fires again.
  clock.Set(2027, 6, 17, 9, 0, 0);
  // Having fired on the 16th must not hold back the same minute on the 17th.
  EXPECT_TRUE(schedule.Check());
}

TEST_F(ScheduleTest, WithoutAWindowNothingFiresAndADyingWindowIsForgotten) {
  // This moment lies in the starting minute, so a false answer comes from the missing window and
  // not from the time.
  clock.Set(2027, 6, 16, 9, 0, 5);
  TShedule schedule;
  EXPECT_FALSE(schedule.Check());
  auto window = NineOClock();
  schedule.SetTimeWindow(window.get());
  // The schedule does not own the window; it has to drop its pointer here, or the next Check would
  // read freed memory.
  window.reset();
  EXPECT_EQ(schedule.TimeWindow(), nullptr);
  EXPECT_FALSE(schedule.Check());
  EXPECT_TRUE(host.Runs.empty());
  // A window replaced by another is no longer followed.
  auto first = NineOClock();
  auto second = NineOClock();
  schedule.SetTimeWindow(first.get());
  schedule.SetTimeWindow(second.get());
  EXPECT_EQ(first->IndexOfObserver(&schedule), -1);
  EXPECT_GE(second->IndexOfObserver(&schedule), 0);
}

TEST_F(ScheduleTest, TheCollectionGrowsOnAMissingIDAndOwnsItsSchedules) {
  TShedulesCollection schedules;
  // A missing ID adds 100 schedules at once and the first of them gets the ID; with a growth of 0,
  // the search for 8 answers null.
  TShedule* seven = schedules.FindOrCreate(7, 100);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(schedules.Count(), 100);
  EXPECT_EQ(schedules.GetItem(0), seven);
  EXPECT_EQ(seven->ID(), 7);
  EXPECT_EQ(schedules.CountAssigned(), 100);
  EXPECT_EQ(schedules.FindOrCreate(7, 100), seven);
  EXPECT_EQ(schedules.Count(), 100);
  EXPECT_EQ(schedules.FindOrCreate(8, 0), nullptr);

  auto window = NineOClock();
  seven->SetTimeWindow(window.get());
  seven->SetText("a");
  // Replace frees the old schedule and puts a blank one with ID 0 in its slot: seven is dangling
  // from here on, and a second Replace(7) finds nothing.
  TShedule* fresh = schedules.Replace(7);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(schedules.GetItem(0), fresh);
  EXPECT_EQ(fresh->ID(), 0);
  EXPECT_TRUE(fresh->Text.empty());
  EXPECT_EQ(window->IndexOfObserver(fresh), -1);
  EXPECT_TRUE(window->Observers().empty());  // the freed schedule let go
  EXPECT_EQ(schedules.Replace(7), nullptr);
  schedules.Clear();
  EXPECT_EQ(schedules.Count(), 0);
}

}  // namespace
}  // namespace kes::access
