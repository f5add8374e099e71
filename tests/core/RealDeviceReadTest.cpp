// A device's configuration read against the real program: build/kescore
// gets its configuration over the shell link from the reference client
// (tools/shelllink), COM1 is a pseudo-terminal with the device simulator
// behind it (a type-4 controller 1.04 at address 5 with a memory image and
// an empty key memory), and Python's xmlrpc.client calls the core with a
// call-back server of its own. A restart on the same program folder finds
// the configuration in the device cache. And the sample's Q715-2 read
// through the description file of a program folder `cmake --install` made,
// and its simulated key memory filled by SynchronizeKeys, a key deleted by
// RefreshTablesData leaving it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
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

// read_configuration(cb, id): ReadConfiguration of the device with that ID,
// its steps called back to cb, and its answer once the key list's last step
// came (a guard against a hang, not a measured time).
constexpr const char* kReadConfiguration = R"PY(
def read_configuration(cb, device):
    answer = p.ReadConfiguration({'DeviceID': device, 'IPSERVER': '127.0.0.1',
                                  'PORTSERVER': cb.port, 'ENDPOINT': '/',
                                  'MethodNameForAnswer': 'Answer',
                                  'MethodName': 'ReadConfiguration'})
    end = time.time() + 60
    while time.time() < end:
        calls = cb.calls(len(cb.bodies), 0)
        if calls and calls[-1][1][0].get('ShowKeysProgress') and calls[-1][1][0].get('EverythingIsComplete'):
            break
        time.sleep(0.05)
    return answer
)PY";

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
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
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
    services::testing::TPythonPeer py(PythonProxy(port_) + kReadConfiguration + script);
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
print(read_configuration(cb, 15))
calls = cb.calls(len(cb.bodies), 0)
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

namespace {

// The rows of a ".cnu" cache file ("Line<n>=b  b  ..."), joined.
std::vector<int> CacheImage(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<int> cells;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Line") || line.starts_with("LineCount")) continue;
    std::istringstream row(line.substr(line.find('=') + 1));
    for (int b; row >> b;) cells.push_back(b);
  }
  return cells;
}

// Starts `core` on the sample installation (or another configuration
// folder), the Q715-2 at 3 on COM1 with
// the memory `image` (its key memory, when `keys`, keeping its count in
// cells 46 and 47 as the Q715-2 does), COM2 opening nothing. Gives the
// XML-RPC port once the device was found, 0 when the program did not come up.
std::filesystem::path SampleConfiguration() {
  return std::filesystem::path(KES_SOURCE_DIR) / "tools" / "samples" / "config";
}

int StartSample(TRealCore& core, rs485sim::TSimulator*& line,
                const std::vector<std::uint8_t>& image, bool keys = false,
                const std::filesystem::path& configuration = SampleConfiguration()) {
  core.UseConfiguration(configuration);
  core.MapPort(2, (core.Home() / "no-com2").string());
  line = &core.Line(1);
  line->AddDevice(3, 16, 110);
  line->SetMemory(3, image, 0);
  if (keys) line->SetKeyMemory(3, 4096, 46);
  core.Start();
  const int port = core.PortOf("XML-RPC");
  if (port == 0) return 0;
  return core.WaitFor("1.0.3.0: Id:1\"Найдено новое устройство\"") == std::string::npos ? 0 : port;
}

// The parameter document and the description file the build placed, in
// the core's program folder.
void UseShippedDataFiles(TRealCore& core) {
  for (const char* name : {"maraPrC.xml", "Tunex3.dll"}) {
    std::ifstream in(std::filesystem::path(KES_BINARY_DIR) / name, std::ios::binary);
    core.WriteProgramFile(name, std::string(std::istreambuf_iterator<char>(in), {}));
  }
}

// The keys the device at `address` holds, by their 8 code bytes written
// "01 00 .. ": the rest of each record (status, group, dates).
std::map<std::string, std::vector<std::uint8_t>> KeysByCode(const rs485sim::TSimulator& line,
                                                            std::uint8_t address) {
  std::map<std::string, std::vector<std::uint8_t>> by;
  for (const auto& [number, record] : line.Keys(address)) {
    std::string code;
    char b[4];
    for (std::size_t i = 0; i < 8 && i < record.size(); ++i) {
      std::snprintf(b, sizeof b, "%02X ", record[i]);
      code += b;
    }
    by[code] = std::vector<std::uint8_t>(record.begin() + std::min<std::size_t>(8, record.size()),
                                         record.end());
  }
  return by;
}

}  // namespace

// The program folder as `cmake --install` gives it, with the sample
// installation: ReadConfiguration of the sample's Q715-2 (ID 1, 1.0.3.0)
// takes its length, reserved cells and blocks from the shipped description
// file, reads the simulated device's memory in blocks, and writes its
// ".cnu" cache with every cell the device holds (the reserved ones as 0);
// GetDeviceConfigurationStatus then answers true for it.
TEST(RealInstalledDeviceRead, TheSampleDeviceReadsThroughTheShippedDescriptionFile) {
  TRealCore core;
  const std::string command = "cmake --install '" + std::string(KES_BINARY_DIR) + "' --prefix '" +
                              core.Home().string() + "' > '" +
                              (core.Home() / "install.log").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  core.SetProgram((core.Home() / "kescore").string());
  // 8192 cells: the loops' parameters (cells 32 to 63) and the last cells
  // not reserved each with a value of its own, so a cell read from the
  // wrong address shows; but cells 46 and 47, the device's key count (low,
  // high byte: none). The rest is 0, as a device fresh from its maker holds
  // it (its time windows and access groups empty).
  std::vector<std::uint8_t> image(8192);
  for (std::size_t a = 32; a < 64; ++a) image[a] = static_cast<std::uint8_t>(a * 7 + 3);
  for (std::size_t a = 8100; a < 8176; ++a) image[a] = static_cast<std::uint8_t>(a * 5 + 1);
  image[46] = image[47] = 0;
  rs485sim::TSimulator* line = nullptr;
  const int port = StartSample(core, line, image);
  ASSERT_NE(port, 0) << core.Output();

  services::testing::TPythonPeer py(PythonProxy(port) + kReadConfiguration + R"PY(
cb = Callbacks()
print(p.GetDeviceConfigurationStatus()['DeviceList'][0]['DeviceConfigurationStatus'])
print(read_configuration(cb, 1))
calls = cb.calls(len(cb.bodies), 0)
steps = [s for m, (s,) in calls]
done = [s for s in steps if s.get('EverythingIsComplete')]
print(len(done), done[0].get('Progress'), done[-1].get('ShowKeysProgress'))
entry = [e for e in p.GetDeviceConfigurationStatus()['DeviceList'] if e['ID'] == 1][0]
print(entry['DeviceAddress'], entry['DeviceConfigurationStatus'], entry['DeviceKeyListStatus'])
)PY");
  const auto out = py.Rest();
  ASSERT_EQ(out.size(), 4u) << ::testing::PrintToString(out) << core.Output();
  EXPECT_EQ(out[0], "False");
  EXPECT_EQ(out[1], "()");
  EXPECT_EQ(out[2], "2 100 True");
  EXPECT_EQ(out[3], "3 True True");
  // The description's blocks of 32 cells over the 8160 cells not reserved.
  EXPECT_GE(line->CountRequests(3, 67), 8160 / 32);
  const auto cache = core.Home() / "DevConf" / "Device_1_addr_1.0.3.0.cnu";
  ASSERT_TRUE(std::filesystem::exists(cache)) << core.Output();
  const std::vector<int> cells = CacheImage(cache);
  ASSERT_EQ(cells.size(), image.size());
  for (std::size_t a = 0; a < cells.size(); ++a) {
    const bool reserved = a < 16 || a >= 8176;
    ASSERT_EQ(cells[a], reserved ? 0 : image[a]) << "cell " << a;
  }
  EXPECT_EQ(core.Stop(), 0) << core.Output();
}

// SynchronizeKeys {RecaclData: True} on the sample, once the Q715-2's
// configuration and (empty) key list were read: the keys are compared with
// the controller, the time windows and levels it lacks are written into its
// configuration, and each key the sample stores in controllers (the
// employee's two) is written into the simulated key memory: its code,
// status, the group of its level and its dates. The client hears "Ключ
// записан" for each.
TEST(RealKeySync, SynchronizeKeysWritesTheSamplesKeysAndTheDevicesKeyListIsReadBack) {
  TRealCore core;
  UseShippedDataFiles(core);
  // A controller fresh from its maker: memory empty, no keys.
  rs485sim::TSimulator* line = nullptr;
  const int port = StartSample(core, line, std::vector<std::uint8_t>(8192), true);
  ASSERT_NE(port, 0) << core.Output();
  services::testing::TPythonPeer py(PythonProxy(port) + kReadConfiguration + R"PY(
cb = Callbacks()
print(read_configuration(cb, 1))
n = len(cb.bodies)
print(p.SynchronizeKeys({'RecaclData': True, 'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port,
                         'ENDPOINT': '/', 'MethodNameForAnswer': 'Answer',
                         'MethodName': 'SynchronizeKeys'}))
def written():
    out = []
    for m, (s,) in cb.calls(len(cb.bodies), 0)[n:]:
        c = s.get('Comment')
        c = bytes(c.data).decode('cp1251') if hasattr(c, 'data') else (c or '')
        if c.startswith('Ключ записан'):
            out.append(c.split(' ID=')[1].split(' ')[0])
    return sorted(out)
end = time.time() + 60
while len(written()) < 2 and time.time() < end:
    time.sleep(0.05)
print(written())
sys.stdout.flush()
sys.stdin.readline()
# The device's key list read back from its memory.
n = len(cb.bodies)
print(p.ReadDeviceKeyList({'ComPort': 1, 'PKUAddress': 0, 'DeviceAddress': 3,
                           'AggregateAddress': 0, 'IPSERVER': '127.0.0.1',
                           'PORTSERVER': cb.port, 'ENDPOINT': '/',
                           'MethodNameForAnswer': 'Answer', 'MethodName': 'ReadDeviceKeyList'}))
def answers():
    return [s for m, (s,) in cb.calls(len(cb.bodies), 0)[n:]]
# The progress answers count the keys the device's list holds; they are
# separate calls, which may come after the end's.
def counts():
    return [int(s['KeysCount']) for s in answers() if 'KeysCount' in s]
end = time.time() + 60
while not (any(s.get('EverythingIsComplete') for s in answers()) and 3 in counts()) and \
        time.time() < end:
    time.sleep(0.05)
print(max(counts(), default=None))
print([s.get('Result') for s in answers() if s.get('EverythingIsComplete')])
)PY");
  std::vector<std::string> out;
  for (int i = 0; i < 3; ++i) out.push_back(py.Line());
  EXPECT_EQ(out[0], "()");
  EXPECT_EQ(out[1], "True");
  EXPECT_EQ(out[2], "['91', '92']") << core.Output();
  // Each record: the 8 code bytes, the status, the level's group in the
  // controller, the start and finish dates (day, month, year).
  auto held = KeysByCode(*line, 3);
  EXPECT_EQ(held.size(), 2u);
  for (const char* code : {"01 00 00 0A 1B 2C 3D 4E ", "01 00 00 F0 E1 D2 C3 B4 "}) {
    ASSERT_EQ(held.count(code), 1u) << code << ::testing::PrintToString(held);
    // Valid from 01.01.2026 to 31.12.2030.
    ASSERT_GE(held[code].size(), 6u) << code;
    EXPECT_EQ(std::vector<std::uint8_t>(held[code].end() - 6, held[code].end()),
              (std::vector<std::uint8_t>{0x01, 0x01, 0x1A, 0x1F, 0x0C, 0x1E}))
        << code;
  }
  EXPECT_EQ(line->Memory(3)[46], 2);

  // A third key stored at the device itself: reading the device's key list
  // finds it there.
  std::vector<std::uint8_t> third = line->Keys(3).begin()->second;
  ASSERT_GE(third.size(), 8u);
  third[7] = 0x77;
  ASSERT_TRUE(line->PutKey(3, 3, third));
  py.Send("go");
  const auto rest = py.Rest();
  ASSERT_EQ(rest.size(), 3u) << ::testing::PrintToString(rest) << core.Output();
  EXPECT_EQ(rest[0], "()");
  EXPECT_EQ(rest[1], "3");
  EXPECT_EQ(rest[2], "[True]");
  EXPECT_EQ(core.Stop(), 0) << core.Output();
}

// The guests' level confirms its own passes: two guests come through
// together. With their keys stored in controllers too (Config 128, in a
// copy of the sample), SynchronizeKeys writes that level as a group whose
// confirming group is itself, and all four keys. Then a key deleted by
// RefreshTablesData leaves the controller: its record is written again,
// marked deleted (status bit 7), and the others stay as they were.
TEST(RealKeySync, AGuestLevelConfirmingItselfIsWrittenAndADeletedKeyLeavesTheController) {
  TRealCore core;
  UseShippedDataFiles(core);
  const std::filesystem::path configuration = core.Home() / "guests-config";
  std::filesystem::copy(SampleConfiguration(), configuration);
  {
    std::ifstream in(configuration / "T30.txt", std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    for (const char* id : {"ID=93 ", "ID=94 "}) {
      const std::size_t at = text.find(std::string(id));
      ASSERT_NE(at, std::string::npos) << id;
      const std::size_t config = text.find("Config=0 ", at);
      ASSERT_NE(config, std::string::npos) << id;
      text.replace(config, 9, "Config=128 ");
    }
    std::ofstream(configuration / "T30.txt", std::ios::binary) << text;
  }
  rs485sim::TSimulator* line = nullptr;
  const int port =
      StartSample(core, line, std::vector<std::uint8_t>(8192), true, configuration);
  ASSERT_NE(port, 0) << core.Output();
  services::testing::TPythonPeer py(PythonProxy(port) + kReadConfiguration + R"PY(
cb = Callbacks()
q = {'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/', 'MethodNameForAnswer': 'Answer'}
print(read_configuration(cb, 1))
n = len(cb.bodies)
print(p.SynchronizeKeys(dict(q, RecaclData=True, MethodName='SynchronizeKeys')))
def comments():
    out = []
    for m, (s,) in cb.calls(len(cb.bodies), 0)[n:]:
        c = s.get('Comment')
        out.append(bytes(c.data).decode('cp1251') if hasattr(c, 'data') else (c or ''))
    return out
def written():
    return sorted(c.split(' ID=')[1].split(' ')[0] for c in comments() if c.startswith('Ключ записан'))
end = time.time() + 60
while len(written()) < 4 and time.time() < end:
    time.sleep(0.05)
print(written())
print([c for c in comments() if c.startswith('Ошибка записи') or c.startswith('Не возможно')])
sys.stdout.flush()
sys.stdin.readline()
n = len(cb.bodies)
print(p.RefreshTablesData(dict(q, TableList=[{'TableName': 'Passwords', 'Action': 2,
                                              'DataList': [{'ID': 92, 'Owner': 81, 'GroupId': 72,
                                                            'Start': '01.01.2026 00:00:00',
                                                            'Finish': '31.12.2030 23:59:59'}]}])))
end = time.time() + 60
while not any(b'<name>EverythingIsComplete</name>' in b for p_, b in cb.bodies[n:]) and \
        time.time() < end:
    time.sleep(0.05)
print(any(b'<name>EverythingIsComplete</name>' in b for p_, b in cb.bodies[n:]))
)PY");
  std::vector<std::string> out;
  for (int i = 0; i < 4; ++i) out.push_back(py.Line());
  EXPECT_EQ(out[0], "()");
  EXPECT_EQ(out[1], "True");
  EXPECT_EQ(out[2], "['91', '92', '93', '94']") << core.Output();
  EXPECT_EQ(out[3], "[]");
  // Records by their code: the status, then the group in the controller.
  const auto held = [&] { return KeysByCode(*line, 3); };
  const char* kGuest1 = "01 00 00 0B 2C 3D 4E 5F ";
  const char* kGuest2 = "01 00 00 0C 3D 4E 5F 60 ";
  const char* kSecond = "01 00 00 F0 E1 D2 C3 B4 ";
  auto keys = held();
  ASSERT_EQ(keys.size(), 4u) << ::testing::PrintToString(keys);
  ASSERT_EQ(keys.count(kGuest1), 1u);
  ASSERT_EQ(keys.count(kGuest2), 1u);
  ASSERT_GE(keys[kGuest1].size(), 2u);
  const int group = keys[kGuest1][1];
  EXPECT_EQ(keys[kGuest2][1], group);
  ASSERT_GE(group, 1);
  // The group's entry mode (its cell 1) asks for two persons, and its
  // first entry-confirming group (cell 4) is itself.
  const std::vector<std::uint8_t> memory = line->Memory(3);
  const std::size_t base = 4352 + 16 * static_cast<std::size_t>(group - 1);
  EXPECT_EQ(memory[base + 1], 3);
  EXPECT_EQ(memory[base + 4], group);
  for (const auto& [code, rest] : keys) EXPECT_EQ(rest[0] & 0x80, 0) << code;
  // The device's cache, which a start after a crash reads, holds the group
  // written.
  const std::vector<int> cache =
      CacheImage(core.Home() / "DevConf" / "Device_1_addr_1.0.3.0.cnu");
  ASSERT_EQ(cache.size(), memory.size());
  EXPECT_EQ(cache[base + 1], 3);
  EXPECT_EQ(cache[base + 4], group);

  const auto before = line->Keys(3);
  py.Send("go");
  const auto rest = py.Rest();
  ASSERT_EQ(rest.size(), 2u) << ::testing::PrintToString(rest) << core.Output();
  EXPECT_EQ(rest[0], "()");
  EXPECT_EQ(rest[1], "True");
  // The deleted key's place now holds a record marked deleted without its
  // code; the other places are as they were.
  const auto after = line->Keys(3);
  ASSERT_EQ(after.size(), before.size());
  int deleted = 0;
  for (const auto& [number, record] : before) {
    ASSERT_EQ(after.count(number), 1u) << number;
    const std::vector<std::uint8_t>& now = after.at(number);
    ASSERT_GE(now.size(), 9u);
    if (record[3] != 0xF0) {  // not key 92 (01 00 00 F0 ..)
      EXPECT_EQ(now, record) << number;
      continue;
    }
    ++deleted;
    EXPECT_EQ(now[8] & 0x80, 0x80) << number;
    EXPECT_EQ(std::vector<std::uint8_t>(now.begin(), now.begin() + 8),
              std::vector<std::uint8_t>(8, 0))
        << number;
  }
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(held().count(kSecond), 0u);
  EXPECT_EQ(core.Stop(), 0) << core.Output();
}
