// A console line end to end through the multi-port manager: port 1 in
// console mode on a pseudo-terminal with the console simulator (consoles 3
// and 5 with devices behind them), port 2 a direct line with the device
// simulator, the real session threads, the test thread as main thread.
#include <chrono>
#include <string>
#include <vector>

#include "CoreComp/ConsoleLink.h"
#include "CoreComp/MRSS.h"
#include "tests/CoreComp/LineFixture.h"
#include "tools/rs485sim/ConsoleDevices.h"
#include "tools/rs485sim/ConsoleSim.h"

using namespace kes::platform;
using namespace kes::lines;
using rs485sim::TConsoleDevices;
using rs485sim::TConsoleFault;
using Bytes = std::vector<uint8_t>;

namespace {

using namespace std::chrono_literals;

// One event of the manager, as the test saw it.
struct TSeen {
  enum TWhat { Found, Lost, Event, Init, Answer } what;
  int port = 0;
  uint8_t sender = 0;
  uint8_t console = 0;  // the console record's address (Sender 2)
  int addr = 0;         // device address (Found, Lost), AddrHook (Init), event device (Event)
  uint8_t code = 0;     // event code (Event)
  TDateTime time = 0;
  uint8_t type = 0;
  uint32_t version = 0;
};

class ConsoleManagerTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    const std::string console = std::string(kLinesKey) + "\\PORT1";
    WriteSetting(console, "TimeoutConstant", 200);
    WriteSetting(console, "SecLostDevice", 1);
    const std::string direct = std::string(kLinesKey) + "\\PORT2";
    WriteSetting(direct, "TimeoutConstant", 60);
    WriteSetting(direct, "CmdTimeoutConstant", 150);
    for (uint8_t c : {3, 5}) {
      consoles.AddConsole(c, 3, 120);
      back.AddConsole(c, 3, 120);
    }
    back.AddDevice(3, 9, {4, 0x0102, 1, true});
    back.AddDevice(3, 12, {16, 104, 2, false});
    back.AddDevice(5, 7, {16, 104, 1, true});
    back.Attach(consoles);
    consoles.Start(dir + "/ttyCOM1");
    WriteText("\\Software\\kescore\\Ports", "COM1", consoles.Path());
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    direct_.SetOptions(o);
    direct_.AddDevice(1, 16, 104);  // a panel whose passages are relayed
    direct_.Start(dir + "/ttyCOM2");
    WriteText("\\Software\\kescore\\Ports", "COM2", direct_.Path());

    manager = std::make_unique<TMRSS>();
    manager->OnMNewDevice = [this](TRebuildRSS*, uint8_t port, uint8_t a, int32_t, int32_t,
                                   uint8_t sender, const void* pku, TDateTime dm) {
      Presence(TSeen::Found, port, a, sender, pku, dm);
    };
    manager->OnMLostDevice = [this](TRebuildRSS*, uint8_t port, uint8_t a, uint8_t sender,
                                    const void* pku, TDateTime dm) {
      Presence(TSeen::Lost, port, a, sender, pku, dm);
    };
    manager->OnMNewEvent = [this](TRebuildRSS*, uint8_t port, TDateTime t, const TFrame& f,
                                  uint8_t sender, const void* pku) {
      TSeen s{TSeen::Event};
      s.port = port;
      s.sender = sender;
      s.time = t;
      if (sender == 2) {
        const auto& e = *static_cast<const TConsoleEvent*>(pku);
        s.console = e.ConsoleAddress;
        s.addr = e.DeviceAddress;
        s.code = e.EventCode;
      } else {
        s.addr = f[0];
        s.code = f[3];
      }
      seen.push_back(s);
    };
    manager->OnMNewInitializationDeviceConnectToPKU = [this](TRebuildRSS*, const TTpPKU& k,
                                                             int32_t hook) {
      TSeen s{TSeen::Init};
      s.console = k.Address;
      s.addr = hook;
      if (const TConsoleDeviceEntry* e = k.Device(hook)) {
        s.type = e->Type;
        s.version = e->Version;
      }
      seen.push_back(s);
    };
    manager->OnMAsynchAnswer = [this](TRebuildRSS*, uint8_t port, uint32_t, int32_t, int32_t,
                                      int64_t, const TMessage& m) {
      TSeen s{TSeen::Answer};
      s.port = port;
      s.addr = static_cast<int>(m.WParam);
      seen.push_back(s);
    };
    TComPortProperty* p1 = manager->FindPortByNumber(1);
    p1->SetLoopInterface(static_cast<int>(TLoopInterface::loopPKU));
    line = p1->Session();
    for (uint8_t c : {3, 5}) {
      TTpPKU k;
      k.Address = c;
      k.InService = 1;
      ASSERT_TRUE(line->AddConsoleDevice(k));
    }
    p1->SetActive(true);
    manager->FindPortByNumber(2)->SetActive(true);
    ASSERT_TRUE(PumpUntil(
        [&] {
          return Count(TSeen::Init, 3, 9) && Count(TSeen::Init, 3, 12) &&
                 Count(TSeen::Init, 5, 7) && HasDirect(1);
        },
        20s));
  }
  void TearDown() override {
    manager.reset();
    consoles.Stop();
    direct_.Stop();
    TempFolderTest::TearDown();
  }
  void Presence(TSeen::TWhat what, int port, int a, uint8_t sender, const void* pku, TDateTime dm) {
    TSeen s{what};
    s.port = port;
    s.sender = sender;
    s.addr = a;
    s.time = dm;
    if (sender == 2) s.console = static_cast<const TTpPKU*>(pku)->Address;
    seen.push_back(s);
  }
  int Count(TSeen::TWhat what, uint8_t console, int addr) const {
    int n = 0;
    for (const auto& s : seen) n += s.what == what && s.console == console && s.addr == addr;
    return n;
  }
  bool HasDirect(int addr) const {
    for (const auto& s : seen)
      if (s.what == TSeen::Found && s.port == 2 && s.addr == addr) return true;
    return false;
  }
  bool Wait(TSeen::TWhat what, uint8_t console, int addr, int times = 1) {
    return PumpUntil([&] { return Count(what, console, addr) >= times; }, 15s);
  }
  // The request bodies of console c, [code, number, data...], of one code.
  std::vector<Bytes> Requests(uint8_t c, uint8_t code) const {
    std::vector<Bytes> out;
    for (const auto& r : back.Requests(c))
      if (r[0] == code) out.push_back(r);
    return out;
  }
  // Relays (0x2B to all devices) through console c, and on the direct line.
  int ConsoleRelays(uint8_t c) const {
    int n = 0;
    for (const auto& r : Requests(c, proto::kConsoleBodyRelay))
      n += r.size() > 3 && r[2] == 0 && r[3] == 0x2B;
    return n;
  }
  int DirectRelays() const { return direct_.CountRequests(0, 0x2B); }
  // A device event behind console c: [2, device, code, data..., time].
  static Bytes DeviceEvent(uint8_t device, uint8_t code, Bytes data, TDateTime t) {
    Bytes b{proto::kConsoleEventDevice, device, code};
    b.insert(b.end(), data.begin(), data.end());
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    for (int v : {h, mi, s, d, mo, y - 2000}) b.push_back(static_cast<uint8_t>(v));
    return b;
  }

  rs485sim::TConsoleSimulator consoles;
  TConsoleDevices back;
  rs485sim::TSimulator direct_;
  std::unique_ptr<TMRSS> manager;
  TRebuildRSS* line = nullptr;
  std::vector<TSeen> seen;
};

TEST_F(ConsoleManagerTest, ConsolesAreFoundIdentifiedAndTheirDevicesReported) {
  for (uint8_t c : {3, 5}) {
    ASSERT_GE(Count(TSeen::Found, c, 0), 1) << int(c);
    for (const auto& s : seen)
      if (s.what == TSeen::Found && s.console == c) {
        EXPECT_EQ(s.port, 1);
        EXPECT_EQ(s.sender, 2);
      }
    // The identity, then clock, key and device lists, in this order.
    std::vector<uint8_t> kinds;
    for (const auto& r : Requests(c, proto::kConsoleBodyRequest)) kinds.push_back(r[2]);
    const std::vector<uint8_t> order{3, 4, 1, 6};
    std::size_t at = 0;
    for (uint8_t k : kinds)
      if (at < order.size() && k == order[at]) ++at;
    EXPECT_EQ(at, order.size()) << int(c);
    // The clock request carries the time one second ahead.
    for (const auto& r : Requests(c, proto::kConsoleBodyRequest)) {
      if (r[2] != proto::kConsoleClockRequest) continue;
      ASSERT_EQ(r.size(), 9u);
      TDateTime t = 0;
      ASSERT_TRUE(TryEncodeDate(2000 + r[8], r[7], r[6], t));
      t += EncodeTime(r[3], r[4], r[5], 0);
      EXPECT_LT(std::abs(t - Now()) * 86400.0, 30.0);
    }
  }
  // Each device with its type and version (two-byte version low byte first).
  struct TWant {
    uint8_t console;
    int device;
    uint8_t type;
    uint32_t version;
  } want[] = {{3, 9, 4, 0x0102}, {3, 12, 16, 104}, {5, 7, 16, 104}};
  for (const TWant& w : want) {
    bool found = false;
    for (const auto& s : seen)
      if (s.what == TSeen::Init && s.console == w.console && s.addr == w.device) {
        found = true;
        EXPECT_EQ(s.type, w.type) << w.device;
        EXPECT_EQ(s.version, w.version) << w.device;
      }
    EXPECT_TRUE(found) << w.device;
  }
}

TEST_F(ConsoleManagerTest, EventsBehindAConsoleAreReportedAndActedOn) {
  // A device event with its own time.
  const TDateTime t = Now() - 30.0 / 86400;
  consoles.QueueMessage(3, DeviceEvent(9, 0x17, {2, 0, 0}, t));
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& s : seen)
          if (s.what == TSeen::Event && s.console == 3 && s.addr == 9 && s.code == 0x17)
            return true;
        return false;
      },
      10s));
  for (const auto& s : seen)
    if (s.what == TSeen::Event && s.code == 0x17) {
      EXPECT_EQ(s.port, 1);
      EXPECT_EQ(s.sender, 2);
      EXPECT_NEAR(s.time, t, 1.0 / 86400);
    }

  // Found (251): reported, then its type and the lists are asked.
  back.AddDevice(3, 20, {4, 300, 1, true});
  consoles.QueueMessage(3, DeviceEvent(20, 251, {0}, Now()));
  ASSERT_TRUE(Wait(TSeen::Found, 3, 20));
  ASSERT_TRUE(Wait(TSeen::Init, 3, 20));
  bool typeAsked = false;
  for (const auto& r : Requests(3, proto::kConsoleBodyRequest))
    typeAsked = typeAsked || (r[2] == proto::kConsoleAskDevice && r.size() > 3 && r[3] == 20);
  EXPECT_TRUE(typeAsked);

  // Lost (250): reported, and its entry cleared (notification 40, lost).
  consoles.QueueMessage(3, DeviceEvent(20, 250, {0}, Now()));
  ASSERT_TRUE(Wait(TSeen::Lost, 3, 20));
  ASSERT_TRUE(Wait(TSeen::Init, 3, 20, 2));

  // The time asked (203): the clock set through the console.
  consoles.QueueMessage(3, DeviceEvent(9, 203, {0}, Now()));
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& r : Requests(3, proto::kConsoleBodyRelay))
          if (r.size() > 3 && r[2] == 9 && r[3] == 0x29) return true;
        return false;
      },
      10s));
}

TEST_F(ConsoleManagerTest, ASilentConsoleIsLostWithItsDevicesAndFoundAgain) {
  const int foundBefore = Count(TSeen::Found, 5, 0);
  consoles.Fault(5, TConsoleFault::Silent);
  ASSERT_TRUE(Wait(TSeen::Lost, 5, 0));
  ASSERT_TRUE(Wait(TSeen::Lost, 5, 7));
  // The synthesized loss of its device, its key gone.
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& s : seen)
          if (s.what == TSeen::Event && s.console == 5 && s.addr == 7 && s.code == 250) return true;
        return false;
      },
      5s));
  EXPECT_EQ(line->GetConsoleDevice(5).SessionKey, 0);
  EXPECT_EQ(line->GetConsoleDevice(5).State, TTpPKU::kStateLost);
  // Console 3 keeps reporting.
  consoles.QueueMessage(3, DeviceEvent(9, 0x18, {1, 0, 0}, Now()));
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& s : seen)
          if (s.what == TSeen::Event && s.console == 3 && s.code == 0x18) return true;
        return false;
      },
      10s));
  // Back: found and identified again.
  back.ClearRequests(5);
  consoles.Fault(5, TConsoleFault::None);
  ASSERT_TRUE(Wait(TSeen::Found, 5, 0, foundBefore + 1));
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const auto& r : Requests(5, proto::kConsoleBodyRequest))
          if (r[2] == proto::kConsoleAskLists) return true;
        return false;
      },
      10s));
}

TEST_F(ConsoleManagerTest, PassagesAndKeyZonesReachTheConsoles) {
  // A direct passage (code 32, a card code) reaches each console with a
  // passage device, not the direct line itself twice.
  direct_.QueueEvent(1, 4, {32, 1, 0, 0x11, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(PumpUntil([&] { return ConsoleRelays(3) >= 1 && ConsoleRelays(5) >= 1; }, 10s));
  const int directBefore = DirectRelays();

  // A console's passage reaches every active port, its own included.
  consoles.QueueMessage(3, DeviceEvent(12, 32, {1, 0, 0x11, 2, 3, 4, 5, 6, 7, 8}, Now()));
  ASSERT_TRUE(PumpUntil(
      [&] {
        return ConsoleRelays(3) >= 2 && ConsoleRelays(5) >= 2 && DirectRelays() > directBefore;
      },
      10s));

  // Not to a port with NoTranslateWalk.
  Pump(300ms);
  manager->FindPortByNumber(2)->Session()->SetNoTranslateWalk(true);
  const int direct = DirectRelays();
  consoles.QueueMessage(3, DeviceEvent(12, 32, {1, 0, 0x11, 2, 3, 4, 5, 6, 7, 9}, Now()));
  ASSERT_TRUE(PumpUntil([&] { return ConsoleRelays(5) >= 3; }, 10s));
  Pump(500ms);
  EXPECT_EQ(DirectRelays(), direct);

  // The key-zone broadcast reaches the consoles and the direct line.
  const std::string key("\x11\x22\x33\x44\x55\x66\x77\x08", 8);
  manager->BroadcastKeyZone(key, 300, Now(), 5);
  ASSERT_TRUE(PumpUntil(
      [&] { return ConsoleRelays(3) >= 4 && ConsoleRelays(5) >= 4 && DirectRelays() > direct; },
      10s));
}

// A console's code-28 passage qualifies by its source device as the console
// record holds it: from the type-16 panel of version 1.04 behind console 3 it
// reaches every port, its own included; from the type-4 device it reaches none.
TEST_F(ConsoleManagerTest, ACodeTwentyEightPassageQualifiesByTheDeviceBehindTheConsole) {
  Pump(300ms);
  const int before3 = ConsoleRelays(3), before5 = ConsoleRelays(5), direct = DirectRelays();
  consoles.QueueMessage(3, DeviceEvent(9, 28, {1, 0, 0x11, 2, 3, 4, 5, 6, 7, 8}, Now()));
  consoles.QueueMessage(3, DeviceEvent(12, 28, {1, 0, 0x11, 2, 3, 4, 5, 6, 7, 9}, Now()));
  ASSERT_TRUE(PumpUntil(
      [&] {
        return ConsoleRelays(3) > before3 && ConsoleRelays(5) > before5 && DirectRelays() > direct;
      },
      10s));
  Pump(500ms);
  EXPECT_EQ(ConsoleRelays(3), before3 + 1);
  EXPECT_EQ(ConsoleRelays(5), before5 + 1);
  EXPECT_EQ(DirectRelays(), direct + 1);
  // The relay carries the grant's mark (20) and the event's own time.
  const std::vector<Bytes> relays = Requests(5, proto::kConsoleBodyRelay);
  ASSERT_FALSE(relays.empty());
  EXPECT_EQ(relays.back()[4], 20);
}

TEST_F(ConsoleManagerTest, ThePerSecondPassCountsTheConsolePolls) {
  Pump(300ms);
  manager->PerSecondPass();
  // A loaded machine may poll nothing in one half second: a few passes are
  // given for a console's answered poll to be counted.
  TConsoleCounters k{};
  for (int pass = 0; pass < 20; ++pass) {
    Pump(500ms);
    manager->PerSecondPass();
    k = line->GetConsoleCounters(3);
    if (manager->PollsLastSecond() > 0 && k.Words[TConsoleCounters::kAnsweredLastSecond] > 0) break;
  }
  EXPECT_GT(manager->PollsLastSecond(), 0);
  EXPECT_GT(k.Words[TConsoleCounters::kAnsweredLastSecond], 0u);
  EXPECT_LE(k.Words[TConsoleCounters::kPrevSentPolls], k.Words[TConsoleCounters::kPollsSent]);
}

TEST_F(ConsoleManagerTest, TheClockAndTheKeyOfAConsoleAreAskedThroughItsPortSession) {
  back.ClearRequests(3);
  back.ClearRequests(5);
  line->SetDeviceClock(3);
  line->SetCipher(true);
  line->StartSessionCipher(5);
  ASSERT_TRUE(PumpUntil(
      [&] {
        bool clock = false, key = false;
        for (const auto& r : Requests(3, proto::kConsoleBodyRequest))
          clock = clock || r[2] == proto::kConsoleClockRequest;
        for (const auto& r : Requests(5, proto::kConsoleBodyRequest))
          key = key || r[2] == proto::kConsoleKeyRequest;
        return clock && key;
      },
      10s));
  Pump(300ms);
  // Each to its own console only.
  for (const auto& r : Requests(3, proto::kConsoleBodyRequest))
    EXPECT_NE(r[2], proto::kConsoleKeyRequest);
  for (const auto& r : Requests(5, proto::kConsoleBodyRequest))
    EXPECT_NE(r[2], proto::kConsoleClockRequest);
}

}  // namespace
