// The zone ADC subscriptions of a direct line, through the manager and the
// session thread over a real pseudo-terminal with the device simulator: the
// set-up (1035/16), the reads of the round robin (1035/15), the quiet rule of
// class-1 zones on an injected clock, the reports of lost and false devices,
// the read after a zone's event and the set-up of a queued zone event request.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "CoreComp/ZoneSubscriptions.h"
#include "tests/CoreComp/AdcLineFixture.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace std::chrono_literals;

namespace {

TEST(ZoneClassTest, ClassAndCommandByDeviceAndZoneType) {
  // device type, zone type, class direct, class from a console (-1: fails
  // direct / changes nothing from a console), command
  struct {
    int32_t device;
    int zone;
    int32_t direct, console;
    uint8_t command;
  } cases[] = {{9, 0, 0, 0, 57},    {9, 1, -1, -1, 57}, {9, 3, 1, 1, 57},   {9, 7, 2, 2, 57},
               {9, 8, 0, 0, 57},    {9, 35, 0, 0, 57},  {9, 45, 3, 3, 57},  {9, 65, 3, 4, 57},
               {9, 85, 1, 1, 57},   {9, 139, 2, 2, 57}, {9, 140, 0, 0, 57}, {9, 255, 0, 0, 57},
               {12, 31, 1, 1, 57},  {12, 30, 0, 0, 57}, {4, 65, 2, 2, 27},  {11, 3, 2, 2, 27},
               {15, 65, 2, 65, 27}, {-1, 45, 2, 45, 27}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.device << " " << c.zone);
    const TZoneClass d = ClassifyZone(c.device, c.zone, false);
    const TZoneClass k = ClassifyZone(c.device, c.zone, true);
    EXPECT_EQ(d.Fails, c.direct == -1);
    EXPECT_EQ(k.Keep, c.console == -1);
    if (c.direct != -1) {
      EXPECT_EQ(d.Class, c.direct);
    }
    if (c.console != -1) {
      EXPECT_EQ(k.Class, c.console);
    }
    EXPECT_EQ(d.Command, c.command);
  }
}

TEST(ZoneClassTest, FollowUpClassByEventCode) {
  // code, kind, from a console, class
  struct {
    uint8_t code, kind;
    bool console;
    int32_t cls;
  } cases[] = {{3, 4, false, -1},   {3, 26, true, -7},   {216, 4, true, -1},  {17, 4, false, -5},
               {17, 26, true, -11}, {24, 4, false, -4},  {35, 4, true, -10},  {109, 4, false, -6},
               {109, 4, true, -12}, {117, 4, false, -8}, {119, 26, true, -9}, {187, 4, false, -13},
               {1, 4, false, -99}};
  for (const auto& c : cases)
    EXPECT_EQ(FollowUpClass(c.code, c.kind, c.console), c.cls) << int(c.code) << " " << c.console;
}

// A clock the test moves on; the session thread reads it.
class TMovingClock : public TClock {
 public:
  std::atomic<TDateTime> now{EncodeDate(2026, 12, 21) + EncodeTime(13, 45, 10, 0)};
  TDateTime Now() override { return now.load(); }
  uint64_t TickCount64() override { return TTestClock::GetTickCount64Real(); }
};

struct TAdcReport {
  uint8_t device;  // of the answer, 0 for an empty one
  uint8_t command, zone;
  int32_t cls;
  int value;  // -1 for an empty answer
  std::vector<uint8_t> data;
};

struct TTypeReport {
  uint8_t device, zone;
  int32_t deviceType, cls;
};

class SubscriptionLineTest : public AdcLineTest {
 protected:
  void SetUp() override {
    AdcLineTest::SetUp();
    manager->OnMNewADC = [this](TRebuildRSS*, uint8_t, const TFrame& f, uint8_t command,
                                uint8_t zone, int32_t cls, const void* data, int32_t n) {
      const auto* d = static_cast<const uint8_t*>(data);
      adc.push_back({f[0], command, zone, cls, f.Empty() ? -1 : f[4],
                     d ? std::vector<uint8_t>(d, d + n) : std::vector<uint8_t>{}});
    };
    manager->OnMNewTypeEventADC = [this](TRebuildRSS*, uint8_t, uint8_t d, uint8_t z, int32_t t,
                                         int32_t c) {
      types.push_back({d, z, t, c});
    };
    manager->OnMLostDevice = [this](TRebuildRSS*, uint8_t, uint8_t a, uint8_t, const void*,
                                    TDateTime) { lost.push_back(a); };
    manager->OnMFalseDevice = [this](TRebuildRSS*, uint8_t, uint8_t a) { falseOnes.push_back(a); };
  }
  void TearDown() override {
    AdcLineTest::TearDown();
    SetClock(nullptr);
  }
  // Once every device is found the search of the empty addresses (each a
  // whole read time) only slows the passes down.
  void FoundAll(std::size_t n) {
    ASSERT_TRUE(PumpUntil([&] { return found.size() >= n; }, 30s));
    session->SetSearch(false);
  }
  void Subscribe(uint16_t key, uint8_t zone, std::vector<uint8_t> payload = {}) {
    ASSERT_TRUE(session->PostDataMessage(key, zone, static_cast<uint32_t>(payload.size()),
                                         payload.empty() ? nullptr : payload.data()));
  }
  std::size_t Subscriptions() {
    std::lock_guard<std::recursive_mutex> lock(session->Lock());
    return session->Subscriptions().Count();
  }
  std::vector<TAdcReport> ReportsOf(uint8_t zone) const {
    std::vector<TAdcReport> r;
    for (const auto& a : adc)
      if (a.zone == zone) r.push_back(a);
    return r;
  }
  TMovingClock clock;  // outlives the manager's threads
  std::vector<TAdcReport> adc;
  std::vector<TTypeReport> types;
  std::vector<uint8_t> falseOnes;
};

TEST_F(SubscriptionLineTest, ATableMessageSubscribesAndTheRoundRobinReportsTypeThenValues) {
  Start();
  FoundAll(1);
  sim.ClearRequests();
  Subscribe(12, 1, {7, 8});
  session->SetIssueInterval(50);
  ASSERT_TRUE(PumpUntil([&] { return ReportsOf(1).size() >= 2; }, 20s));
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].device, 12);
  EXPECT_EQ(types[0].zone, 1);
  EXPECT_EQ(types[0].deviceType, 4);
  EXPECT_EQ(types[0].cls, 2);
  const auto r = ReportsOf(1);
  EXPECT_EQ(r[0].device, 12);
  EXPECT_EQ(r[0].command, 27);
  EXPECT_EQ(r[0].cls, 2);
  EXPECT_EQ(r[0].value, 40);
  EXPECT_EQ(r[0].data, (std::vector<uint8_t>{7, 8}));
  // On the wire: the device's type, the zone's event, then its value reads.
  std::vector<int> order;
  for (const auto& q : sim.Requests())
    if (q.address == 12 && (q.plain[3] == 13 || q.plain[3] == 25 || q.plain[3] == 27))
      order.push_back(q.plain[3]);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 4), (std::vector<int>{13, 25, 27, 27}));
  // The set-up is made once; every read of a class-2 zone is reported.
  EXPECT_EQ(sim.CountRequests(12, 13), 1);
  EXPECT_EQ(sim.CountRequests(12, 25), 1);
  EXPECT_EQ(types.size(), 1u);
}

TEST_F(SubscriptionLineTest, TheSetUpClassifiesTheZonesOfEachDeviceType) {
  // address, device type, zone type, class, read command; class -1: the set-up fails
  // and the subscription goes.
  struct {
    uint8_t address;
    uint16_t type;
    uint8_t zoneType;
    int32_t cls;
    uint8_t command;
  } cases[] = {{20, 9, 65, 3, 57}, {22, 12, 31, 1, 57}, {24, 2, 65, 2, 27}, {25, 9, 1, -1, 0}};
  for (const auto& c : cases) {
    sim.AddDevice(c.address, c.type, 1);
    sim.SetZone(c.address, 3, 90, c.zoneType);
  }
  Start();
  FoundAll(1 + std::size(cases));
  for (const auto& c : cases) Subscribe(c.address, 3);
  session->SetIssueInterval(20);
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& c : cases) {
          if (c.cls < 0) continue;
          bool read = false;
          for (const auto& a : adc) read |= a.device == c.address;
          if (!read) return false;
        }
        return Subscriptions() == std::size(cases) - 1;
      },
      30s));
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.address));
    auto t = std::find_if(types.begin(), types.end(),
                          [&](const TTypeReport& r) { return r.device == c.address; });
    if (c.cls < 0) {
      EXPECT_EQ(t, types.end());
      continue;
    }
    ASSERT_NE(t, types.end());
    EXPECT_EQ(t->deviceType, c.type);
    EXPECT_EQ(t->cls, c.cls);
    for (const auto& a : adc)
      if (a.device == c.address) {
        EXPECT_EQ(a.command, c.command);
        EXPECT_EQ(a.value, 90);
      }
  }
  // The failed one was asked for its zone type, and then never again.
  EXPECT_EQ(sim.CountRequests(25, 57), 1);
}

TEST_F(SubscriptionLineTest, AQuietClassOneZoneIsReportedAgainOnlyAfterTwentyMinutes) {
  SetClock(&clock);
  sim.AddDevice(22, 12, 1);
  sim.SetZone(22, 1, 100, 31);  // class 1
  sim.AddDevice(23, 9, 1);
  sim.SetZone(23, 1, 100, 45);  // class 3
  Start();
  FoundAll(3);
  Subscribe(22, 1);
  Subscribe(23, 1);
  session->SetIssueInterval(20);
  auto of = [&](uint8_t d) {
    return std::count_if(adc.begin(), adc.end(),
                         [&](const TAdcReport& a) { return a.device == d; });
  };
  ASSERT_TRUE(PumpUntil([&] { return of(22) == 1 && of(23) >= 1; }, 20s));
  // minutes after the last report, value read, reported
  struct {
    double minutes;
    uint8_t value;
    bool reported;
  } steps[] = {{10, 101, false}, {21, 101, true}, {1, 103, true}, {2, 104, false}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.minutes);
    const TDateTime last = clock.now.load();
    sim.SetZone(22, 1, s.value, 31);
    clock.now = last + s.minutes / (24 * 60);
    const auto before = of(22);
    const auto threes = of(23);
    const int reads = sim.CountRequests(22, 57);
    // A whole read of the new value.
    ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(22, 57) >= reads + 2; }, 10s));
    Pump(50ms);
    EXPECT_EQ(of(22), before + (s.reported ? 1 : 0));
    // A class-3 zone reports every read.
    EXPECT_GE(of(23), threes + 1);
    if (!s.reported) clock.now = last;
  }
}

TEST_F(SubscriptionLineTest, LostAndFalseDevicesReportTheirSubscriptionsAndAreNotRead) {
  sim.AddDevice(20, 4, 1);
  sim.SetZone(20, 1, 10);
  sim.AddDevice(21, 4, 1);
  sim.SetZone(21, 2, 11);
  Start();
  FoundAll(3);
  Subscribe(20, 1, {5});
  Subscribe(21, 2);
  session->SetIssueInterval(20);
  ASSERT_TRUE(PumpUntil([&] { return !ReportsOf(1).empty() && !ReportsOf(2).empty(); }, 20s));
  // address, how it misbehaves, its class
  struct {
    uint8_t address, zone;
    rs485sim::TMisbehaviour how;
    int32_t cls;
  } cases[] = {{20, 1, rs485sim::TMisbehaviour::Silent, -2},
               {21, 2, rs485sim::TMisbehaviour::FalseAnswer, -3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.address));
    sim.Misbehave(c.address, c.how);
    ASSERT_TRUE(PumpUntil(
        [&] {
          for (const auto& a : adc)
            if (a.zone == c.zone && a.cls == c.cls) return true;
          return false;
        },
        30s));
    const auto r =
        std::find_if(adc.begin(), adc.end(), [&](const TAdcReport& a) { return a.cls == c.cls; });
    EXPECT_EQ(r->value, -1);  // an empty answer
    EXPECT_EQ(r->command, 27);
    if (c.address == 20) {
      EXPECT_EQ(r->data, std::vector<uint8_t>{5});
    }
    auto& seenAs = c.cls == -2 ? lost : falseOnes;
    EXPECT_NE(std::find(seenAs.begin(), seenAs.end(), c.address), seenAs.end());
  }
  // Neither is read any more while the round robin goes on (device 12's
  // zones are read meanwhile).
  Subscribe(12, 1);
  ASSERT_TRUE(
      PumpUntil([&] { return !ReportsOf(1).empty() && sim.CountRequests(12, 27) > 0; }, 20s));
  sim.ClearRequests();
  ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(12, 27) >= 3; }, 20s));
  EXPECT_EQ(sim.CountRequests(20, 27), 0);
  EXPECT_EQ(sim.CountRequests(21, 27), 0);
}

TEST_F(SubscriptionLineTest, TheFollowUpReadsAZoneAfterItsEvents) {
  Start();
  FoundAll(1);
  Subscribe(12, 2, {9});
  // Zone 2 set up by the round robin, which then stops.
  session->SetIssueInterval(20);
  ASSERT_TRUE(PumpUntil([&] { return !adc.empty(); }, 10s));
  session->SetIssueInterval(0);
  session->SetAdcFollow(true);
  // Events of zone 1 (no subscription) and zone 2 (subscribed): only the
  // follow-up reads.
  // event code, zone, class of the read (0: no read)
  struct {
    uint8_t code, zone;
    int32_t cls;
  } cases[] = {{3, 1, -1}, {117, 1, 0}, {17, 1, -5}, {3, 2, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.code) << " " << int(c.zone));
    adc.clear();
    sim.ClearRequests();
    sim.QueueEvent(12, 4, {c.code, c.zone});
    ASSERT_TRUE(PumpUntil([&] { return sim.PendingEvents(12) == 0; }, 10s));
    if (c.cls == 0) {
      // The poll after the confirmation shows the event has been handled.
      ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(12, 1) >= 2; }, 10s));
      EXPECT_EQ(sim.CountRequests(12, 27), 0);
      EXPECT_TRUE(adc.empty());
      continue;
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
          return std::any_of(adc.begin(), adc.end(),
                             [&](const TAdcReport& a) { return a.cls == c.cls; });
        },
        10s));
    const auto r =
        std::find_if(adc.begin(), adc.end(), [&](const TAdcReport& a) { return a.cls == c.cls; });
    EXPECT_EQ(r->zone, c.zone);
    EXPECT_EQ(r->value, c.zone == 1 ? 40 : 250);
    EXPECT_EQ(r->data, c.zone == 2 ? std::vector<uint8_t>{9} : std::vector<uint8_t>{});
  }
}

TEST_F(SubscriptionLineTest, AQueuedZoneEventRequestSetsItsSubscriptionUp) {
  Start();
  FoundAll(1);
  Subscribe(12, 2);
  Pump(100ms);  // the table message is carried out by the next pass
  ASSERT_EQ(Subscriptions(), 1u);
  EXPECT_TRUE(types.empty());  // the round robin is off
  ASSERT_TRUE(session->AddCommand(TFrame{12, 6, 0, 25, 2, 0}));
  ASSERT_TRUE(PumpUntil([&] { return !types.empty(); }, 10s));
  EXPECT_EQ(types[0].device, 12);
  EXPECT_EQ(types[0].zone, 2);
  EXPECT_EQ(types[0].cls, 2);
  EXPECT_GE(sim.CountRequests(12, 13), 1);
}

}  // namespace
