// A device's configuration read against the real program: build/kescore
// gets its configuration over the shell link from the reference client
// (tools/shelllink), COM1 is a pseudo-terminal with the device simulator
// behind it (a type-4 controller 1.04 at address 5 with a memory image and
// an empty key memory), and Python's xmlrpc.client calls the core with a
// call-back server of its own. A restart on the same program folder finds
// the configuration in the device cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/params/EncryptedFile.h"
#include "platform/Text.h"
#include "tests/core/RealClient.h"
#include "tests/core/RealCore.h"
#include "tests/core/ShellTool.h"
#include "tests/core/TransferBuilder.h"
#include "tests/services/PythonPeer.h"

using namespace kes;
using namespace kes::core::testing;

namespace {

// The device description of a type-4 controller 1.04: 64 cells, read in
// blocks of 16.
std::string Description() {
  return platform::Utf8ToAnsi(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Описание><Параметры/><Приборы>"
      "<Прибор_4><Версия_104 ДлинаКонфигурации=\"63\" КоличествоБлочныхБайт=\"16\"/>"
      "</Прибор_4></Приборы></Описание>");
}

class RealDeviceRead : public ::testing::Test {
 protected:
  void SetUp() override {
    line_ = &core_.Line(1);
    line_->AddDevice(5, 4, 104);
    // A blank image but for one cell: its values must make a configuration
    // the controller's key capacity takes.
    std::vector<std::uint8_t> image(64);
    image[3] = 4;
    line_->SetMemory(5, image, 0);
    core_.WriteProgramFile(
        "Tunex3.dll", model::MakeEncryptedFileText(Description(), model::kDescriptionPassphrase));
    core_.AddRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT1]\r\n"
        "\"TimeoutConstant\"=dword:0000003c\r\n"
        "\"CmdTimeoutConstant\"=dword:00000096\r\n");
    core_.Start();
    const std::string started = "XML-RPC on port ";
    const std::size_t at = core_.WaitFor(started);
    ASSERT_NE(at, std::string::npos) << core_.Output();
    port_ = std::stoi(core_.Output().substr(at));
  }
  // The configuration over the shell link: port 1, device 15 at its
  // address 5.
  void Transfer() {
    TShellTool shell((core_.Home() / "kescore-shell.sock").string());
    ASSERT_EQ(shell.Line("hello 1"), "client 1");
    const std::string port = tb::Port{.ID = 1, .Number = 1}.Bytes();
    const std::string device = tb::Device{.ID = 15,
                                          .ComPortID = 0,
                                          .GLineNo = 5,
                                          .DeviceType = 4,
                                          .Name = "Q4",
                                          .DeviceVersion = 104}
                                   .Bytes();
    for (const auto& [code, bytes] : std::vector<std::pair<int, std::string>>{
             {25700, TransferHeader({{11, 0}, {9, 0}})}, {25711, port}, {25709, device}}) {
      const auto reply = shell.Run("copydata " + std::to_string(code) + " " + HexOf(bytes));
      ASSERT_FALSE(reply.empty());
      EXPECT_EQ(reply.back(), "reply 0 -") << code;
    }
    EXPECT_EQ(shell.Run("end").back(), "reply 0 -");
  }
  std::vector<std::string> Python(const std::string& script) {
    services::testing::TPythonPeer py(PythonProxy(port_) + script);
    return py.Rest();
  }

  TRealCore core_;
  rs485sim::TSimulator* line_ = nullptr;
  int port_ = 0;
};

TEST_F(RealDeviceRead, AConfigurationReadAnswersItsStepsAndFillsTheCache) {
  Transfer();
  ASSERT_NE(core_.WaitFor("Загрузка завершена:"), std::string::npos) << core_.Output();
  // The configured device is polled before it is read.
  ASSERT_TRUE(
      line_->WaitFor([&] { return line_->CountRequests(5, 1) >= 3; }, std::chrono::seconds(30)))
      << core_.Output();

  const auto out = Python(R"PY(
cb = Callbacks()
print(fault(p.ReadConfiguration, {'DeviceID': 99}))
print(fault(p.GetDeviceConfiguration, {'ComPort': 1, 'DeviceAddress': 5}) ==
      '1 Конфигурация прибора не считана')
print(p.ExecuteMethod({'MethodName': 'FormClose'}) == ('False', 'Метод не найден'))
print(p.ReadConfiguration({'DeviceID': 15, 'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port,
                           'ENDPOINT': '/', 'MethodNameForAnswer': 'Answer',
                           'MethodName': 'ReadConfiguration'}))
end = time.time() + 60
while time.time() < end:
    calls = cb.calls(len(cb.bodies), 0)
    if calls and calls[-1][1][0].get('ShowKeysProgress') and calls[-1][1][0].get('EverythingIsComplete'):
        break
    time.sleep(0.05)
steps = [s for m, (s,) in calls]
print(all(m == 'Answer' and s['MethodName'] == 'ReadConfiguration' for m, (s,) in calls))
print(sum(1 for s in steps if 'Comment' in s and s.get('ShowConfigurationProgress')) >= 1)
done = [i for i, s in enumerate(steps) if s.get('EverythingIsComplete')]
print(len(done), steps[done[0]].get('Progress'), 'ShowKeysProgress' in steps[done[0]],
      steps[done[-1]].get('ShowKeysProgress'))
print(p.GetDeviceConfigurationStatus()['DeviceList'][0]['DeviceConfigurationStatus'])
)PY");
  ASSERT_EQ(out.size(), 8u) << ::testing::PrintToString(out) << core_.Output();
  EXPECT_EQ(out[0], "123 Device is unknown for HwServer");
  EXPECT_EQ(out[1], "True");
  EXPECT_EQ(out[2], "True");
  EXPECT_EQ(out[3], "()");
  EXPECT_EQ(out[4], "True");
  EXPECT_EQ(out[5], "True");
  // The configuration's final answer, then the key list's.
  EXPECT_EQ(out[6], "2 100 False True");
  EXPECT_EQ(out[7], "True");
  // Every cell of the image came off the line in blocks.
  EXPECT_GE(line_->CountRequests(5, 67), 4);
  EXPECT_TRUE(std::filesystem::exists(core_.Home() / "DevConf" / "Device_15_addr_1.0.5.0.cnu"));
  EXPECT_TRUE(
      std::filesystem::exists(core_.Home() / "DevConf" / "DeviceKeyList_15_addr_1.0.5.0.ki"));
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();

  // A restart: the same configuration comes again, and its load takes the
  // device's configuration and key list from the cache, not from the line.
  const int blockReads = line_->CountRequests(5, 67);
  const std::size_t before = core_.Output().size();
  core_.Start();
  const std::size_t started = core_.WaitFor("XML-RPC on port ", before);
  ASSERT_NE(started, std::string::npos) << core_.Output();
  port_ = std::stoi(core_.Output().substr(started));
  Transfer();
  ASSERT_NE(core_.WaitFor("Загрузка завершена:", before), std::string::npos) << core_.Output();
  const auto again = Python(R"PY(
end = time.time() + 30
while True:
    entry = p.GetDeviceConfigurationStatus()['DeviceList'][0]
    if entry['DeviceConfigurationStatus'] or time.time() > end:
        break
    time.sleep(0.05)
print(entry['ID'], entry['DeviceConfigurationStatus'], entry['DeviceKeyListStatus'],
      entry['KeysCount'])
)PY");
  ASSERT_EQ(again.size(), 1u) << ::testing::PrintToString(again) << core_.Output();
  EXPECT_EQ(again[0], "15 True True 0");
  EXPECT_EQ(line_->CountRequests(5, 67), blockReads) << "read from the line again";
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
}

}  // namespace
