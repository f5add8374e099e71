// The event road on real lines: port 3 a direct line on a pseudo-terminal
// with the device simulator (a type-4 device at address 5), port 1 a console
// line with the console simulator (console 3, a type-4 device at 9 behind
// it); the window's own manager, its session threads, and an EVENTS client
// of the shell link (the reference client) reading the records.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CoreComp/ConsoleRecords.h"
#include "CoreComp/MRSS.h"
#include "CoreComp/Protocol.h"
#include "platform/DateTime.h"
#include "tests/CoreComp/LineFixture.h"
#include "tests/core/EventRoadFixture.h"
#include "tests/core/ShellTool.h"
#include "tools/rs485sim/ConsoleDevices.h"
#include "tools/rs485sim/ConsoleSim.h"
#include "tools/rs485sim/Rs485Sim.h"

using namespace kes::core;
using namespace kes::core::testing;
using namespace std::chrono_literals;

namespace {

// A record's bytes from the reference client's "frame 0x0102 HEX" line.
std::string FrameRecord(const std::string& line) {
  const std::string prefix = "frame 0x0102 ";
  if (line.rfind(prefix, 0) != 0) return {};
  std::string out;
  for (std::size_t i = prefix.size(); i + 1 < line.size(); i += 2)
    out += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
  return out;
}

std::string Dword(const char* name, int value) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%s\"=dword:%08x\r\n", name, value);
  return text;
}

class EventRoadLines : public EventRoad {
 protected:
  void SetUp() override {
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    direct_.SetOptions(o);
    direct_.AddDevice(5, 4, 7);
    direct_.Start((folder_.Dir() / "ttyCOM3").string());
    consoles_.AddConsole(3, 3, 120);
    back_.AddConsole(3, 3, 120);
    back_.AddDevice(3, 9, {4, 0x0102, 1, true});
    back_.Attach(consoles_);
    consoles_.Start((folder_.Dir() / "ttyCOM1").string());
    EventRoad::SetUp();
    // The records go to the shell link's clients, as in the running core.
    Form().SenderEvent()->SetClients(Form().Automation());
  }
  void TearDown() override {
    EventRoad::TearDown();
    consoles_.Stop();
    direct_.Stop();
  }
  std::string Registry() const override {
    return EventRoad::Registry() +
           "\r\n[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]\r\n"
           "\"COM1\"=\"" +
           consoles_.Path() +
           "\"\r\n"
           "\"COM3\"=\"" +
           direct_.Path() +
           "\"\r\n"
           "\r\n[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT1]\r\n" +
           Dword("TimeoutConstant", 200) + Dword("SecLostDevice", 1) +
           "\r\n[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT3]\r\n" +
           Dword("TimeoutConstant", 60) + Dword("CmdTimeoutConstant", 150);
  }
  // Switches the console line on with console 3 in service.
  void OpenConsoleLine() {
    kes::lines::TComPortProperty* p = Form().mRSS()->FindPortByNumber(1);
    p->SetLoopInterface(static_cast<int>(kes::lines::TLoopInterface::loopPKU));
    kes::lines::TTpPKU k;
    k.Address = 3;
    k.InService = 1;
    ASSERT_TRUE(p->Session()->AddConsoleDevice(k));
    p->SetActive(true);
  }
  bool WaitFor(const std::function<bool()>& done) { return PumpUntil(done, 20s); }

  rs485sim::TSimulator direct_;
  rs485sim::TConsoleSimulator consoles_;
  rs485sim::TConsoleDevices back_;
};

TEST_F(EventRoadLines, ADeviceOfTheLineIsRegisteredAndItsEventsReachTheEventsClient) {
  TShellTool events(Form().ShellLink()->Path());
  ASSERT_EQ(events.Line("hello 2"), "client 1");
  ASSERT_TRUE(WaitFor([&] { return Form().Automation()->ClientCount() == 1; }));

  Form().mRSS()->FindPortByNumber(3)->SetActive(true);
  ASSERT_TRUE(WaitFor([&] { return Device(Address(3, 0, 5)) != nullptr; }));
  TRSDevice* d = Device(Address(3, 0, 5));
  EXPECT_EQ(typeid(*d), typeid(TRSDevice));
  EXPECT_EQ(d->ID(), -1);
  EXPECT_EQ(d->DevType, 4);
  EXPECT_EQ(d->Version, 7);
  EXPECT_EQ(d->Index(), 0);
  EXPECT_EQ(d->Name, "");
  EXPECT_EQ(DeviceCount(), 1u);

  // A device event of address 5: its record, with the device's ID -1, at
  // the client, and its monitor line.
  const std::size_t lines = RSLines().size();
  direct_.QueueEvent(5, 4, {40, 0});
  std::string record;
  for (int guard = 0; guard < 20 && record.empty(); ++guard) {
    const auto frames = events.Run("frames 1");
    ASSERT_EQ(frames.size(), 1u);
    const std::string r = FrameRecord(frames[0]);
    ASSERT_EQ(r.size(), kEventRecordSize);
    if (Word(r, 32) == kRecNewEvent && Word(r, 36) == 40) record = r;
  }
  ASSERT_FALSE(record.empty());
  EXPECT_EQ(Word(record, 16), -1);
  EXPECT_EQ(Word64(record, 0), Address(3, 0, 5));
  bool shown = false;
  for (std::size_t i = lines; i < RSLines().size(); ++i)
    shown = shown || RSLines()[i].find("3.0.5.0 Событие №:40") != std::string::npos;
  EXPECT_TRUE(shown);
  EXPECT_EQ(DeviceCount(), 1u);
}

TEST_F(EventRoadLines, AConsoleAndTheDeviceBehindItAreRegisteredAndItsOwnEventsAreItsOwn) {
  OpenConsoleLine();
  ASSERT_TRUE(WaitFor([&] { return Device(Address(1, 3, 9)) != nullptr; }));
  TRSDevice* behind = Device(Address(1, 3, 9));
  EXPECT_EQ(behind->DevType, 4);
  ASSERT_TRUE(WaitFor([&] { return Device(Address(1, 3, 0)) != nullptr; }));

  // An event the console reports of itself (device byte 128).
  const std::size_t before = DeviceCount();
  const kes::platform::TDateTime t = kes::platform::Now();
  int y, mo, dd, h, mi, s, ms;
  kes::platform::DecodeDateTime(t, y, mo, dd, h, mi, s, ms);
  std::vector<std::uint8_t> body{kes::lines::proto::kConsoleEventDevice, 128, 40, 0};
  for (int v : {h, mi, s, dd, mo, y - 2000}) body.push_back(static_cast<std::uint8_t>(v));
  // The manager's handler is the window's: the record reaches it as the
  // line decoded it.
  int relayed = 0;
  Form().mRSS()->OnMNewEvent = [&, road = Form().mRSS()->OnMNewEvent](
                                   kes::lines::TRebuildRSS* rs, std::uint8_t port,
                                   kes::platform::TDateTime time, const kes::lines::TFrame& f,
                                   std::uint8_t sender, const void* record) {
    const auto* e = static_cast<const kes::lines::TConsoleEvent*>(record);
    relayed += sender == 2 && e != nullptr && e->DeviceAddress == 128 && e->EventCode == 40;
    road(rs, port, time, f, sender, record);
  };
  consoles_.QueueMessage(3, body);
  ASSERT_TRUE(WaitFor([&] { return relayed > 0; }));
  EXPECT_EQ(DeviceCount(), before);
  EXPECT_EQ(Device(Address(1, 3, 128)), nullptr);
}

}  // namespace
