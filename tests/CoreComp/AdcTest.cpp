// The ADC statistics of a line: the zones and their collection as values, and
// the cycle of the session thread over a real pseudo-terminal with the device
// simulator, its answers reaching the manager's statistics event.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "CoreComp/AdcZones.h"
#include "CoreComp/CardReading.h"
#include "CoreComp/MRSS.h"
#include "CoreComp/ZoneSubscriptions.h"
#include "tests/CoreComp/AdcLineFixture.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<TADCZone> Zone(int console, int device, int loop, int32_t typeZone = 6,
                               int32_t gisterezis = 1) {
  return std::make_unique<TADCZone>(ZoneKey(console, device, loop), typeZone, gisterezis, 0, 0, -1);
}

TEST(AdcZoneTest, KeyPartsAndTheChangeThreshold) {
  TADCZone z(ZoneKey(3, 12, 7), 6, 5, 0, 0, -1);
  EXPECT_EQ(z.Key, ".3.12.7.");
  EXPECT_EQ(z.ConsoleAddress, 3);
  EXPECT_EQ(z.GetAddressPart(2), 12);
  EXPECT_EQ(z.GetAddressPart(3), 7);
  EXPECT_EQ(z.GetAddressPart(4), 0);
  // value, BDAdd, ReportedADC afterwards, starting from ReportedADC 100.
  struct {
    int32_t value;
    bool counts;
    int32_t reported;
  } cases[] = {{104, false, 100}, {96, false, 100}, {95, true, 95}, {105, true, 105}};
  for (const auto& c : cases) {
    z.ReportedADC = 100;
    z.UpdateValue(c.value, 1.5);
    EXPECT_EQ(z.BDAdd, c.counts) << c.value;
    EXPECT_EQ(z.ReportedADC, c.reported) << c.value;
    EXPECT_EQ(z.ADC, c.value);
  }
  TADCZone fresh(ZoneKey(0, 1, 1), 6, 5, 0, 0, -1);
  fresh.UpdateValue(3, 1.0);
  EXPECT_TRUE(fresh.BDAdd);  // the first value always counts
}

TEST(AdcZoneTest, AddingAKeyAgainChangesOnlyTheThreshold) {
  TCollectZone c;
  EXPECT_EQ(c.Add(Zone(0, 12, 1, 6, 1)), 1);
  EXPECT_EQ(c.Add(Zone(0, 12, 2)), 2);
  EXPECT_EQ(c.Add(Zone(0, 12, 1, 9, 7)), -1);
  ASSERT_EQ(c.GetCount(), 2);
  EXPECT_EQ(c.GetItem(0)->Gisterezis, 7);
  EXPECT_EQ(c.GetItem(0)->TypeZone, 6);
  ASSERT_NE(c.FindZone(".0.12.2."), nullptr);
  EXPECT_EQ(c.FindZone(".0.12.2.")->Index, 1);
  EXPECT_EQ(c.FindZone(".0.12.3."), nullptr);
}

TEST(AdcZoneTest, NextZoneAsksTheTypeOnceAndSkipsLostDevices) {
  TCollectZone c;
  c.Add(Zone(0, 12, 1));
  c.Add(Zone(0, 12, 2));
  c.Add(Zone(0, 5, 1));
  // The first zone of device 12 has its type asked; its second loop takes
  // what the first has (asked: 0) and device 5 is asked next.
  TADCZone* z = c.NextZone();
  ASSERT_EQ(z, c.GetItem(0));
  z->DeviceType = kZoneTypeAsked;
  z = c.NextZone();
  ASSERT_EQ(z, c.GetItem(2));
  EXPECT_EQ(c.GetItem(1)->DeviceType, kZoneTypeAsked);
  z->DeviceType = 4;
  std::vector<TADCZone*> order;
  for (int i = 0; i < 6; ++i) order.push_back(c.NextZone());
  EXPECT_EQ(order, (std::vector<TADCZone*>{c.GetItem(1), c.GetItem(2), c.GetItem(0), c.GetItem(1),
                                           c.GetItem(2), c.GetItem(0)}));
  c.MarkDeviceLost(0, 12);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c.NextZone(), c.GetItem(2));
  c.MarkDeviceLost(0, 5);
  EXPECT_EQ(c.NextZone(), nullptr);  // every zone lost: none, and it returns
  c.MarkDeviceFound(0, 12);
  z = c.NextZone();
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->GetAddressPart(2), 12);
  EXPECT_EQ(z->DeviceType, kZoneTypeUnknown);  // its type is asked first
  c.Clear();
  EXPECT_EQ(c.NextZone(), nullptr);
}

TEST(AdcZoneTest, ConsoleAnswerToFrame) {
  // [console, ., ., ., L, body...]
  const std::vector<uint8_t> answer{3, 0, 0, 0, 6, 12, 1, 9, 28, 0, 97, 0x55, 0x66};
  EXPECT_EQ(TRSSession::ConsoleAnswerToFrame(answer), (TFrame{9, 5, 28, 0, 97, 0xFF}));
  const std::vector<uint8_t> shortBody{3, 0, 0, 0, 3, 12, 1, 9};
  EXPECT_TRUE(TRSSession::ConsoleAnswerToFrame(shortBody).Empty());
  // A body that claims more than came: the missing bytes read as 0.
  const std::vector<uint8_t> cut{3, 0, 0, 0, 6, 12, 1, 9, 28};
  EXPECT_EQ(TRSSession::ConsoleAnswerToFrame(cut), (TFrame{9, 5, 28, 0, 0, 0xFF}));
}

TEST_F(AdcLineTest, TheCycleAsksTheTypeThenReadsEachLoop) {
  // Once the device is found (which asks its zones' type again, and its
  // own type), the zones come.
  Start();
  sim.ClearRequests();
  session->AddADCZone(ZoneKey(0, 12, 1), -1, -1, 6, 10, 20, 1, -1);
  session->AddADCZone(ZoneKey(0, 12, 2), -1, -1, 7, 11, 20, 1, -1);
  session->SetAdcInterval(50);
  session->SetStatisticsReady(true);
  ASSERT_TRUE(PumpUntil(
      [&] {
        int ones = 0, twos = 0;
        for (int32_t i : reported) (i == 0 ? ones : twos) += 1;
        return ones >= 2 && twos >= 2;
      },
      20s));
  const auto r = ZoneRequests();
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[0], std::make_pair(0x0D, 0));  // the type first, once
  // Then each loop (the one that took its type from the first comes first).
  EXPECT_EQ(r[1].first + r[2].first, 2 * 0x1B);
  EXPECT_EQ(r[1].second + r[2].second, 3);
  for (std::size_t i = 1; i < r.size(); ++i) EXPECT_EQ(r[i].first, 0x1B) << i;
  const TADCZone one = Stored(ZoneKey(0, 12, 1));
  const TADCZone two = Stored(ZoneKey(0, 12, 2));
  EXPECT_EQ(one.DeviceType, 4);
  EXPECT_EQ(one.DeviceVersion, 3);
  EXPECT_EQ(one.ADC, 40);
  EXPECT_EQ(two.ADC, -6);  // signed for element type 7
  EXPECT_TRUE(session->StatisticsReady() || statistics > 0);
}

TEST_F(AdcLineTest, ValuesOfASignedZone) {
  // value read, value stored: signed above 128 for element type 7 only.
  struct {
    uint8_t read;
    int32_t typeZone;
    int32_t stored;
  } cases[] = {{250, 7, -6}, {128, 7, 128}, {129, 7, -127}, {250, 6, 250}};
  for (const auto& c : cases) {
    sim.SetZone(12, 1, c.read);
    {
      std::lock_guard<std::recursive_mutex> lock(session->Lock());
      session->ClearADCZones();
      // The type is known: the cycle reads the value at once.
      session->AddADCZone(ZoneKey(0, 12, 1), 4, 3, c.typeZone, 0, 0, 1, -1);
    }
    session->SetStatisticsReady(true);
    if (found.empty()) Start();
    reported.clear();
    ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); }, 10s));
    EXPECT_EQ(Stored(ZoneKey(0, 12, 1)).ADC, c.stored) << int(c.read) << " " << c.typeZone;
  }
}

TEST_F(AdcLineTest, AnEventOfAZoneReadsItsValueAtOnce) {
  // Device 12 known, the cycle off: only the event asks for a value.
  session->AddADCZone(ZoneKey(0, 12, 2), 4, 3, 6, 0, 0, 1, -1);
  session->SetStatisticsReady(false);
  Start();
  sim.ClearRequests();
  sim.QueueEvent(12, 4, {3, 2});  // kind 4, event code 3, zone 2
  ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); }, 10s));
  EXPECT_EQ(reported[0], 0);
  EXPECT_EQ(Stored(ZoneKey(0, 12, 2)).ADC, 250);
  // The value reads (a type query of the line's own may come between).
  std::vector<std::pair<int, int>> r;
  for (const auto& q : ZoneRequests())
    if (q.first == 0x1B) r.push_back(q);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], std::make_pair(0x1B, 2));
  // An event of a zone outside the cache reads nothing. Once the device has
  // its confirmation, the event's notice is queued to this thread; a message
  // posted after it comes after it, so the event has been handled by then.
  // (The line may meanwhile ask the device's type again, and the value read
  // hands the cycle its turn: only a read of zone 9 is a fault.)
  sim.QueueEvent(12, 4, {3, 9});
  ASSERT_TRUE(PumpUntil([&] { return sim.PendingEvents(12) == 0; }, 10s));
  bool handled = false;
  const HWND marker = AllocateHWnd([&](TMessage&) { handled = true; });
  ASSERT_TRUE(PostMessage(marker, kMsgSessionNotify));
  ASSERT_TRUE(PumpUntil([&] { return handled; }, 10s));
  DestroyWindow(marker);
  const auto after = ZoneRequests();
  EXPECT_EQ(std::count(after.begin(), after.end(), std::make_pair(0x1B, 9)), 0);
}

TEST_F(AdcLineTest, ALostDevicesZonesWaitAndAreTypedAgainWhenFound) {
  session->AddADCZone(ZoneKey(0, 12, 1), 4, 3, 6, 0, 0, 1, -1);
  session->SetAdcInterval(20);
  session->SetStatisticsReady(true);
  Start();
  ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); }, 10s));
  // The line's notifications of a lost and a found device, as the window
  // hands them to the session.
  auto notify = [&](WPARAM code) {
    uint8_t a = 12;
    TMessage m;
    m.Msg = kMsgSessionNotify;
    m.WParam = code;
    m.LParam = reinterpret_cast<LPARAM>(&a);
    session->DispatchSessionMessage(m);
  };
  notify(kNotifyLost);
  EXPECT_EQ(Stored(ZoneKey(0, 12, 1)).DeviceType, kZoneDeviceLost);
  sim.ClearRequests();
  Pump(300ms);
  EXPECT_TRUE(ZoneRequests().empty());  // skipped while lost
  notify(kNotifyFound);
  ASSERT_TRUE(PumpUntil([&] { return ZoneRequests().size() >= 2; }, 10s));
  EXPECT_EQ(ZoneRequests()[0], std::make_pair(0x0D, 0));
  EXPECT_EQ(ZoneRequests()[1], std::make_pair(0x1B, 1));
}

TEST(SubscriptionTableTest, OperationsAndLookups) {
  TDeviceA t;
  t.AddSubscription(0x0305, 1, {9});
  t.AddSubscription(0x0305, 2, {});
  t.AddSubscription(7, 4, {1, 2});
  ASSERT_EQ(t.DeviceCount(), 2);
  EXPECT_EQ(t[0].DeviceType, -1);
  EXPECT_EQ(t.FindSubscriptionDevice(0x0305), 0);
  EXPECT_EQ(t.FindSubscriptionDevice(0x0105), -1);
  EXPECT_EQ(t.FindSubscriptionDevice(0x0107, true), 1);  // a direct line: the low byte
  EXPECT_EQ(t.FindSubscriptionByKey(0x030502), std::make_pair(0, 1));
  EXPECT_EQ(t.FindSubscriptionByKey(0x030503), std::make_pair(-1, -1));
  ASSERT_NE(t.FindSubscriptionByAddress(0x030501), nullptr);
  EXPECT_EQ(t.FindSubscriptionByAddress(0x030501)->Data, std::vector<uint8_t>{9});
  // Added again: afresh, the payload kept when none is given.
  t[0].Subscriptions[0].TypeEvent = 3;
  t[0].Subscriptions[0].LastValue = 50;
  t.AddSubscription(0x0305, 1, {});
  EXPECT_EQ(t[0].Subscriptions[0].TypeEvent, 0);
  EXPECT_EQ(t[0].Subscriptions[0].LastValue, -1);
  EXPECT_EQ(t[0].Subscriptions[0].Data, std::vector<uint8_t>{9});
  t.RemoveSubscription(0x0305, 1);
  EXPECT_EQ(t.FindSubscription(0, 1), -1);
  EXPECT_EQ(t.FindSubscription(0, 2), 0);
  EXPECT_TRUE(t.RemoveDeviceSubscriptions(0x0305));
  EXPECT_FALSE(t.RemoveDeviceSubscriptions(0x0305));
  EXPECT_EQ(t.Count(), 1u);
  t.ClearSubscriptions();
  EXPECT_EQ(t.DeviceCount(), 0);
  EXPECT_FALSE(t.NextForIssue());
}

TEST(SubscriptionTableTest, TheRoundRobinTakesEachZoneAndPausesBetweenDevices) {
  TDeviceA t;
  t.AddSubscription(5, 1, {});
  t.AddSubscription(5, 2, {});
  t.AddSubscription(6, 3, {});
  // (device, zone) per tick; a tick at the end of a device's list issues nothing.
  std::vector<std::pair<int, int>> seen;
  for (int i = 0; i < 10; ++i) {
    const auto n = t.NextForIssue();
    seen.emplace_back(n ? t[n->first].DeviceKey : 0,
                      n ? t[n->first].Subscriptions[n->second].Zone : 0);
  }
  EXPECT_EQ(seen,
            (std::vector<std::pair<int, int>>{
                {5, 1}, {5, 2}, {0, 0}, {6, 3}, {0, 0}, {5, 1}, {5, 2}, {0, 0}, {6, 3}, {0, 0}}));
}

TEST(CardReaderListTest, AddLookUpAndRemove) {
  TDeviceListForReading l;
  const int32_t r2 = ReaderAddress(1, 0, 5, 2), r3 = ReaderAddress(1, 0, 5, 3);
  EXPECT_EQ(l.Add(r2, 16, 7), 0);
  EXPECT_EQ(l.Add(r2, 16, 8), -1);  // the same reader again
  EXPECT_EQ(l.Add(r3, 16, 9), 1);
  EXPECT_EQ(l.IndexOf(r3, false), 1);
  EXPECT_EQ(l.IndexOf(ReaderAddress(1, 0, 5, 0), true), 0);   // the first of the device
  EXPECT_EQ(l.IndexOf(ReaderAddress(2, 0, 5, 0), true), -1);  // another port
  l.Remove(r2);
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l[0].RPCCommandID, 9);
  l.SetCount(3);
  EXPECT_EQ(l[2].Address, 0);
}

// A request as the device read it, without the salt of its cipher.
TFrame Unsalted(TFrame f) {
  f.Set(2, 0);
  return f;
}

// Card codes of device 5 over the line: the read request, the device's event
// with the code, its confirmation and the report through the manager.
class CardLineTest : public AdcLineTest {
 protected:
  void SetUp() override {
    AdcLineTest::SetUp();
    manager->OnReadCodeCards = [this](int32_t a, const std::vector<uint8_t>& c, int64_t id) {
      reports.push_back({a, c, id});
    };
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    oldDir = cwd;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    if (!oldDir.empty()) (void)::chdir(oldDir.c_str());
    AdcLineTest::TearDown();
  }
  int Confirmations(uint8_t reader) const {
    int n = 0;
    for (const auto& q : sim.Requests())
      n += q.address == 5 && Unsalted(q.plain) == TFrame{5, 6, 0, 0x2B, 5, reader};
    return n;
  }
  struct TReport {
    int32_t address;
    std::vector<uint8_t> codes;
    int64_t id;
  };
  std::vector<TReport> reports;
  std::string oldDir;
};

TEST_F(CardLineTest, ACodeIsConfirmedAndReportedForItsReader) {
  // device type, waiting reader, reader in the event, reader confirmed (-1: ignored)
  struct {
    uint16_t type;
    uint8_t waiting, inEvent;
    int confirmed;
  } cases[] = {{16, 2, 2, 2}, {16, 2, 1, -1}, {4, 2, 1, 0}};
  const std::vector<uint8_t> code{11, 12, 13, 14, 15, 16, 17, 18};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << int(c.waiting) << " " << int(c.inEvent));
    // The device changes its type but keeps the key the line agreed with it.
    const uint8_t key = sim.Key(5);
    sim.AddDevice(5, c.type, 104);
    sim.SetKey(5, key);
    std::vector<uint8_t> event{28, c.inEvent, 0};
    for (uint8_t b : code) event.push_back(b);
    sim.SetCardEvent(5, 4, event);
    if (found.empty()) Start();
    ASSERT_TRUE(PumpUntil([&] { return std::count(found.begin(), found.end(), 5) > 0; }, 20s));
    sim.ClearRequests();
    reports.clear();
    const int32_t reader = ReaderAddress(1, 0, 5, c.waiting);
    session->CancelCardReader(reader);
    ASSERT_EQ(session->AddCardReader(reader, c.type, 4242), 0);
    ASSERT_TRUE(session->RequestCardCode(reader));
    ASSERT_TRUE(PumpUntil([&] { return sim.CountRequests(5, 0x2B) > 0; }, 10s));
    bool readSent = false;
    for (const auto& q : sim.Requests())
      readSent |= Unsalted(q.plain) == TFrame{5, 8, 0, 0x2B, 0x16, c.waiting, 0xA0, 0};
    EXPECT_TRUE(readSent);
    if (c.confirmed < 0) {
      ASSERT_TRUE(PumpUntil([&] { return sim.PendingEvents(5) == 0; }, 10s));
      Pump(300ms);
      EXPECT_TRUE(reports.empty());
      EXPECT_EQ(session->CardReaderCount(), 1);  // the entry stays
      EXPECT_EQ(Confirmations(1) + Confirmations(2), 0);
      continue;
    }
    ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }, 10s));
    EXPECT_EQ(reports[0].address, reader);
    EXPECT_EQ(reports[0].codes, std::vector<uint8_t>(code.rbegin(), code.rend()));
    EXPECT_EQ(reports[0].id, 4242);
    EXPECT_EQ(session->CardReaderCount(), 0);
    ASSERT_TRUE(PumpUntil([&] { return Confirmations(c.confirmed) == 1; }, 10s));
  }
}

TEST_F(CardLineTest, TheTraceFileIsWrittenOnlyWhileItsSwitchFileExists) {
  sim.AddDevice(5, 4, 104);
  const std::vector<uint8_t> event{28, 0, 0, 201, 202, 203, 204, 205, 206, 207, 208};
  Start();
  ASSERT_TRUE(PumpUntil([&] { return std::count(found.begin(), found.end(), 5) > 0; }, 20s));
  for (bool on : {false, true}) {
    if (on) std::ofstream(dir + "/debug_rdr_in.txt") << "";
    reports.clear();
    session->AddCardReader(ReaderAddress(1, 0, 5, 0), 4, 1);
    sim.QueueEvent(5, 4, event);
    ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }, 10s));
    const std::string trace = ReadAll(dir + "/debug_rdr_out.txt");
    if (!on) {
      EXPECT_FALSE(std::filesystem::exists(dir + "/debug_rdr_out.txt"));
      continue;
    }
    EXPECT_NE(trace.find("  5 "), std::string::npos) << trace;
    EXPECT_NE(trace.find("4 28 0 0 * * * * * * * * "), std::string::npos) << trace;
    // The code stays masked: after the eight masks only the check byte,
    // which may be any number (one of the code's among them).
    const std::size_t masks = trace.find("* * * * * * * * ");
    ASSERT_NE(masks, std::string::npos) << trace;
    std::istringstream rest(trace.substr(masks + 16));
    std::vector<std::string> after;
    for (std::string t; rest >> t;) after.push_back(t);
    EXPECT_LE(after.size(), 1u) << trace;
  }
}

}  // namespace
