// Shell commands through the command processor onto a real line: port 3 a
// direct line on a pseudo-terminal with the device simulator (a type-4
// device at address 3); what the device receives is read from the
// simulator's request log, and the line's answers come back as the raw
// requests' core event records.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "tests/CoreComp/LineFixture.h"
#include "tests/core/EventRoadFixture.h"
#include "tools/rs485sim/Rs485Sim.h"

using namespace kes::core;
using namespace kes::core::testing;
using namespace std::chrono_literals;

namespace {

std::string Dword(const char* name, int value) {
  char text[64];
  std::snprintf(text, sizeof text, "\"%s\"=dword:%08x\r\n", name, value);
  return text;
}

class ShellCommandsOnALine : public EventRoad {
 protected:
  void SetUp() override {
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    sim_.SetOptions(o);
    sim_.AddDevice(3, 4, 7);
    sim_.Start((folder_.Dir() / "ttyCOM3").string());
    EventRoad::SetUp();
  }
  void TearDown() override {
    EventRoad::TearDown();
    sim_.Stop();
  }
  std::string Registry() const override {
    return EventRoad::Registry() +
           "\r\n[HKEY_LOCAL_MACHINE\\Software\\kescore\\Ports]\r\n"
           "\"COM3\"=\"" +
           sim_.Path() +
           "\"\r\n"
           "\r\n[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT3]\r\n" +
           Dword("TimeoutConstant", 60) + Dword("CmdTimeoutConstant", 150);
  }
  TShellCommandRecord Run(TShellCommandRecord r, bool& ok) {
    const auto bytes = r.Write();
    TShellAnswer reply{};
    ok = Form().ExecuteShellCommand(1, bytes, reply);
    return TShellCommandRecord::Read(reply);
  }
  std::vector<std::vector<std::uint8_t>> SentTo(std::uint8_t address, std::uint8_t command) const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& r : sim_.Requests())
      if (r.address == address && r.plain.Length() > 3 && r.plain[3] == command)
        out.emplace_back(r.plain.Data(), r.plain.Data() + r.plain.Length());
    return out;
  }

  rs485sim::TSimulator sim_;
};

TEST_F(ShellCommandsOnALine, DeviceSearchOfOneAddressReachesTheDeviceAndItsAnswerComesBack) {
  TShellCommandRecord r;
  r.Code = 1;
  r.Address = Address(3, 0, 3);
  bool ok = false;
  const TShellCommandRecord answer = Run(r, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(answer.Code, kShellAnswerAccepted);
  EXPECT_TRUE(Form().mRSS()->FindPortByNumber(3)->Active());
  ASSERT_TRUE(PumpUntil([&] { return !SentTo(3, 13).empty(); }, 20s));
  EXPECT_EQ(SentTo(3, 13)[0], (std::vector<std::uint8_t>{3, 6, 0, 13, 0, 1}));
  // The device's type and version come back as the type-1 record of its
  // address, and the pending record goes.
  ASSERT_TRUE(PumpUntil([&] { return Form().RawRequests().Count() == 0; }, 20s));
  const auto records = RecordsOfType(kRecTypeVersion);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(Word64(records.back(), 0), Address(3, 0, 3));
  EXPECT_EQ(Word(records.back(), 36), 4);
  EXPECT_EQ(Word(records.back(), 40), 7);
}

TEST_F(ShellCommandsOnALine, RawFramesAreAnsweredWithOneHandleEach) {
  Form().mRSS()->FindPortByNumber(3)->SetActive(true);
  TShellCommandRecord r;
  r.Code = 256;
  r.Address = Address(3, 0, 0);
  r.Count = 3;
  const std::string frame("\x03\x06\x00\x01\x00\x01", 6);
  for (int i = 0; i < 3; ++i) r.Params[i] = TShellParameter::Text(frame);
  bool ok = false;
  const TShellCommandRecord answer = Run(r, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(answer.Code, kShellAnswerRawCommands);
  ASSERT_EQ(answer.Count, 3);
  std::vector<std::int32_t> handles;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answer.Params[i].Kind, TShellParameter::kInteger);
    handles.push_back(answer.Params[i].AsInteger());
  }
  EXPECT_NE(handles[0], handles[1]);
  EXPECT_NE(handles[1], handles[2]);
  EXPECT_EQ(Form().RawRequests().Count(), 3);
  // Each answer of the line is handed back as a raw-frame record, and its
  // pending record goes.
  ASSERT_TRUE(PumpUntil([&] { return RecordsOfType(kRecRawFrame).size() >= 3; }, 20s));
  EXPECT_EQ(Form().RawRequests().Count(), 0);
}

}  // namespace
