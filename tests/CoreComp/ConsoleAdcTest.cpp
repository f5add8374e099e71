// The ADC statistics, the zone subscriptions and the card codes of devices
// behind a console, through a real pseudo-terminal with the console
// simulator (a device model behind console 3) and the session thread: reads
// queued through the console, their answers decoded, the console's events
// asking for a zone's value, marking zones and carrying a reader's code.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "CoreComp/AdcZones.h"
#include "CoreComp/CardReading.h"
#include "tests/CoreComp/ConsoleThreadFixture.h"
#include "tools/rs485sim/ConsoleDevices.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace std::chrono_literals;
using rs485sim::TConsoleDevices;

namespace {

constexpr uint8_t kConsole = 3, kDevice = 9;

struct TAdcSeen {
  uint8_t device, command, zone;
  int32_t cls;
  int value;
};

class ConsoleAdcTest : public ConsoleThreadFixture {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    WriteSetting(kLinesKey, "TimeoutConstant", 200);
    sim.AddConsole(kConsole, 3, 120);
    back.AddConsole(kConsole, 3, 120);
    back.AddModelDevice(kConsole, kDevice, 9);
    back.SetZone(kConsole, kDevice, 1, 97, 65);
    back.SetRelay(kConsole, TConsoleDevices::TRelay::Later);
    back.Attach(sim);
    StartLine();
    session->OnStatisticAnswer = [this](const TMasIndexOfZone& z, int32_t) {
      ++statistics;
      for (int32_t i : z) zones.push_back(i);
    };
    session->OnNewADC = [this](const TFrame& f, uint8_t command, uint8_t zone, int32_t cls,
                               const void*, int32_t) {
      adc.push_back({f[0], command, zone, cls, f.Empty() ? -1 : f[4]});
    };
    session->OnNewTypeEventADC = [this](uint8_t d, uint8_t z, int32_t t, int32_t c) {
      types.push_back({d, z, t, c});
    };
    session->OnNewEvent = [this](const TFrame& f) { events.push_back(f); };
    session->OnReadCodeCards = [this](int32_t a, const std::vector<uint8_t>& c, int64_t id) {
      codes.push_back({a, c, id});
    };
    Register(kConsole);
    session->SetWork(true);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return session->GetConsoleDevice(kConsole).State == TTpPKU::kStateReady &&
                 session->OutstandingCommands() == 0;
        },
        10s));
  }
  void Take(const TMessage& m) override { session->DispatchSessionMessage(m); }
  // The relayed frames console 3 got: [device, command, data...].
  std::vector<std::vector<uint8_t>> Relayed() const {
    std::vector<std::vector<uint8_t>> r;
    for (const auto& b : back.Requests(kConsole))
      if (b.size() > 3 && b[0] == proto::kConsoleBodyRelay) r.emplace_back(b.begin() + 2, b.end());
    return r;
  }
  int RelayedCount(const std::vector<uint8_t>& frame) const {
    const auto r = Relayed();
    return static_cast<int>(std::count(r.begin(), r.end(), frame));
  }
  TADCZone Stored(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(session->Lock());
    TADCZone* z = session->Zones().FindZone(key);
    return z ? *z : TADCZone("", 0, 0, 0, 0, 0);
  }
  struct TTypeSeen {
    uint8_t device, zone;
    int32_t type, cls;
  };
  struct TCodesSeen {
    int32_t address;
    std::vector<uint8_t> codes;
    int64_t id;
  };
  TConsoleDevices back;
  TAheadClock ticks;  // installed by a test; outlives the session thread
  int statistics = 0;
  std::vector<int32_t> zones;
  std::vector<TAdcSeen> adc;
  std::vector<TTypeSeen> types;
  std::vector<TFrame> events;
  std::vector<TCodesSeen> codes;
};

TEST_F(ConsoleAdcTest, AZoneBehindAConsoleIsReadThroughItAndTheCycleGoesOnAfterARefusal) {
  session->AddADCZone(ZoneKey(kConsole, kDevice, 1), 4, 1, 6, 0, 0, 1, -1);
  session->SetAdcInterval(20);
  session->SetStatisticsReady(true);
  ASSERT_TRUE(PumpUntil([&] { return !zones.empty(); }, 10s));
  EXPECT_EQ(zones[0], 0);
  EXPECT_EQ(Stored(ZoneKey(kConsole, kDevice, 1)).ADC, 97);
  EXPECT_GE(RelayedCount({kDevice, 27, 1, 0}), 1);
  // A console that takes no requests: each refused read ends, and the cycle
  // goes on once it takes them again.
  sim.SetNotReady(kConsole, true);
  const int before = statistics;
  ASSERT_TRUE(PumpUntil([&] { return statistics >= before + 3; }, 10s));
  back.SetZone(kConsole, kDevice, 1, 55, 65);
  sim.SetNotReady(kConsole, false);
  ASSERT_TRUE(PumpUntil([&] { return Stored(ZoneKey(kConsole, kDevice, 1)).ADC == 55; }, 10s));
}

TEST_F(ConsoleAdcTest, ASubscriptionBehindAConsoleIsSetUpAndReadThroughIt) {
  const uint16_t key = kConsole * 256 + kDevice;
  ASSERT_TRUE(session->PostDataMessage(key, 1, 0, nullptr));
  session->SetIssueInterval(20);
  ASSERT_TRUE(PumpUntil([&] { return adc.size() >= 2; }, 15s));
  // The device's type, the zone's type, its event, then its values: each a
  // relayed frame answered later by the console.
  ASSERT_EQ(types.size(), 1u);
  EXPECT_EQ(types[0].device, kDevice);
  EXPECT_EQ(types[0].zone, 1);
  EXPECT_EQ(types[0].type, 9);
  EXPECT_EQ(types[0].cls, 4);  // zone type 65 as a console answers it
  EXPECT_EQ(RelayedCount({kDevice, 13, 0, 0}), 1);
  EXPECT_EQ(RelayedCount({kDevice, 57, 1, 1}), 1);
  EXPECT_EQ(RelayedCount({kDevice, 25, 1, 0}), 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0][2], 26);  // the zone's event answer
  EXPECT_EQ(adc[0].command, 57);
  EXPECT_EQ(adc[0].cls, 4);
  EXPECT_EQ(adc[0].value, 97);
  EXPECT_EQ(adc[0].device, kDevice);
  // One read through the console at a time: every read was answered before
  // the next went out.
  EXPECT_LE(RelayedCount({kDevice, 57, 1, 4}), static_cast<int>(adc.size()) + 1);
}

TEST_F(ConsoleAdcTest, OneReadWaitsAtATimeAndAReadThatNeverEndedIsGivenUp) {
  const uint16_t key = kConsole * 256 + kDevice;
  ASSERT_TRUE(session->PostDataMessage(key, 1, 0, nullptr));
  session->SetIssueInterval(20);
  ASSERT_TRUE(PumpUntil([&] { return !adc.empty(); }, 15s));
  // The console takes the next read and its answer never comes: no other
  // read goes out while it waits.
  back.SetRelay(kConsole, TConsoleDevices::TRelay::Lost);
  const std::vector<uint8_t> read{kDevice, 57, 1, 4};
  const int sent = RelayedCount(read);
  ASSERT_TRUE(PumpUntil([&] { return RelayedCount(read) == sent + 1; }, 10s));
  const auto polls = [&] { return sim.Frames().size(); };
  const std::size_t before = polls();
  ASSERT_TRUE(PumpUntil([&] { return polls() >= before + 40; }, 10s));
  EXPECT_EQ(RelayedCount(read), sent + 1);
  // Once its wait is over the read is given up, and the next one goes out.
  SetClock(&ticks);
  back.SetRelay(kConsole, TConsoleDevices::TRelay::Later);
  back.SetZone(kConsole, kDevice, 1, 33, 65);
  ticks.ahead = TRSSession::kConsoleSentWaitMs + 1000;
  ASSERT_TRUE(PumpUntil([&] { return !adc.empty() && adc.back().value == 33; }, 10s));
}

TEST_F(ConsoleAdcTest, AConsoleEventOfASubscribedZoneIsFollowedByARead) {
  const uint16_t key = kConsole * 256 + kDevice;
  ASSERT_TRUE(session->PostDataMessage(key, 1, 0, nullptr));
  session->SetIssueInterval(20);
  ASSERT_TRUE(PumpUntil([&] { return !adc.empty(); }, 15s));
  session->SetIssueInterval(0);
  session->SetAdcFollow(true);
  back.SetZone(kConsole, kDevice, 1, 61, 65);
  adc.clear();
  // Event code 3 of zone 1 (kind 2, the time unset): read with the class
  // -1. A subscription read still on its way answers with the zone's own
  // class, before or after it.
  sim.QueueMessage(kConsole, {2, kDevice, 3, 1, 0, 0, 0, 0, 0, 0});
  const auto followUp = [&] {
    return std::find_if(adc.begin(), adc.end(), [](const TAdcSeen& a) { return a.cls == -1; });
  };
  ASSERT_TRUE(PumpUntil([&] { return followUp() != adc.end(); }, 10s));
  EXPECT_EQ(followUp()->value, 61);
  EXPECT_EQ(followUp()->zone, 1);
  // The zone keeps its own class for the reads that follow.
  const std::size_t after = static_cast<std::size_t>(followUp() - adc.begin()) + 1;
  session->SetIssueInterval(20);
  ASSERT_TRUE(PumpUntil([&] { return adc.size() > after; }, 10s));
  EXPECT_EQ(adc[after].cls, 4);
}

TEST_F(ConsoleAdcTest, ConsoleEventsAskTheZonesValueAndMarkTheDevicesZones) {
  session->AddADCZone(ZoneKey(kConsole, kDevice, 1), 4, 1, 6, 0, 0, 1, -1);
  // An event of the zone (kind 2: device, code, zone, the time unset).
  sim.QueueMessage(kConsole, {2, kDevice, 3, 1, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(PumpUntil([&] { return !zones.empty(); }, 10s));
  EXPECT_EQ(Stored(ZoneKey(kConsole, kDevice, 1)).ADC, 97);
  // The device lost behind the console (250), found again (251).
  // code, the zone's device type afterwards
  struct {
    uint8_t code;
    int32_t type;
  } cases[] = {{250, kZoneDeviceLost}, {251, kZoneTypeUnknown}};
  for (const auto& c : cases) {
    sim.QueueMessage(kConsole, {2, kDevice, c.code, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(
        PumpUntil([&] { return Stored(ZoneKey(kConsole, kDevice, 1)).DeviceType == c.type; }, 10s))
        << int(c.code);
  }
}

TEST_F(ConsoleAdcTest, AConsoleEventCarriesTheCodeOfAWaitingReader) {
  // record kind, reader in the event, code bytes in it, reported
  struct {
    uint8_t kind, reader;
    std::size_t bytes;
    bool reported;
  } cases[] = {{6, 1, 8, false}, {6, 2, 8, true}, {2, 2, 9, false}, {2, 2, 8, true}};
  const int32_t reader = ReaderAddress(1, kConsole, kDevice, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " " << int(c.reader) << " " << c.bytes);
    codes.clear();
    session->CancelCardReader(reader);
    ASSERT_EQ(session->AddCardReader(reader, 16, 4242), 0);
    std::vector<uint8_t> code;
    for (std::size_t i = 0; i < c.bytes; ++i) code.push_back(static_cast<uint8_t>(11 + i));
    std::vector<uint8_t> body;
    if (c.kind == 6) {
      // [6, number, device, event code, reader, 0, 0, the code]
      body = {6, 1, kDevice, 28, c.reader, 0, 0};
      body.insert(body.end(), code.begin(), code.end());
    } else {
      // [2, device, event code, reader, 0, the code, 0, 0, the time unset]
      body = {2, kDevice, 28, c.reader, 0};
      body.insert(body.end(), code.begin(), code.end());
      body.insert(body.end(), {0, 0, 0, 0, 0, 0, 0, 0});
    }
    const int confirmations = RelayedCount({kDevice, 0x2B, 5, 2});
    sim.QueueMessage(kConsole, body);
    if (!c.reported) {
      ASSERT_TRUE(PumpUntil([&] { return sim.PendingMessages(kConsole) == 0; }, 10s));
      Pump(200ms);
      EXPECT_TRUE(codes.empty());
      EXPECT_EQ(session->CardReaderCount(), 1);  // the entry stays
      continue;
    }
    ASSERT_TRUE(PumpUntil([&] { return !codes.empty(); }, 10s));
    EXPECT_EQ(codes[0].address, reader | (1 << 24));
    EXPECT_EQ(codes[0].codes, std::vector<uint8_t>(code.rbegin(), code.rend()));
    EXPECT_EQ(codes[0].id, 4242);
    EXPECT_EQ(session->CardReaderCount(), 0);
    // The confirmation of a kind-6 record in console form, relayed through
    // the console.
    if (c.kind == 6) {
      EXPECT_TRUE(PumpUntil(
          [&] {
            return RelayedCount({kDevice, 0x2B, 5, 2}) == confirmations + 1;
          },
          10s));
    }
  }
}

}  // namespace
