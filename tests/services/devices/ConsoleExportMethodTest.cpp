// ConvertBaseIntoPKU over real TCP from Python's xmlrpc.client, with a
// call-back server that keeps every raw body, against a main window made in
// the test: the console on a recording line answers the version query.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/Razdel.h"
#include "devconf/DevParams.h"
#include "devconf/PKUConfiguration.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/model/RecordingLines.h"
#include "tests/model/TransferSupport.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"
#include "xmlrpc/RpcLog.h"

namespace kes::services {
namespace {

using testing::TPythonPeer;

// Port 1, console at line address 3 (known at 1.3.0.0), a panel behind it.
constexpr uint64_t kConsoleAt = 0x01030000;
constexpr uint64_t kPanelAt = 0x01030500;
// The 2.01..2.15 consoles' configuration length; the older ones fit.
constexpr int32_t kImageLast = 262143;

// The devices talk to a recording line, so a test sets the answer in line_ and then reads the
// frames sent from Exchanged. Peer() supplies the Python helpers to which a test appends its own
// script, and Run() gathers what the script prints.
class ConsoleExportMethod : public testing::ServicesCore {
 protected:
  void SetUp() override {
    testing::ServicesCore::SetUp();
    access::InstallAccessCreators();
    // The description in plain text.
    devconf::SetDescriptionTextReader({});
    model::testing::WriteDescription((Dir() / "Tunex3.dll").string(),
                                     {{0, 199, kImageLast, 0, ""}, {0, 210, kImageLast, 0, ""}});
    line_ = &lines_.Line(1);
    line_->Mode = 2;
    console_ = Device(10, 0, 210, kConsoleAt);
    console_->OwnAddress = 3;
    panel_ = Device(11, 2, 204, kPanelAt);
    panel_->AddZone(model::otLoop, 1, kPanelAt | 1);
    panel_->AddZone(model::otLoop, 2, kPanelAt | 2);
    for (int32_t id : {1, 2}) {
      auto* p = new access::TRSrazdel();
      p->SetID(id);
      p->Number = 7;  // the second is reported: the number is held
      p->Name = "part" + std::to_string(id);
      p->AddZone(panel_->GetLoop(id - 1));
      form_->Model().Razdels->push_back(p);
    }
    Version(210);
  }
  void TearDown() override {
    // The log switch is static and one test turns it on; left on, it would carry over into the
    // tests that follow.
    rpc::TLogFile::SetEnabled(false);
    testing::ServicesCore::TearDown();
  }
  // Gives the device the recording lines as its session and adds it to the window's model, where
  // the export looks it up by ID.
  model::TRSDevice* Device(int32_t id, int type, int version, uint64_t address) {
    auto* d = new model::TRSDevice();
    d->SetDeviceType(type);
    d->SetVersion(version);
    d->SetAddressTree(address);
    d->SetID(id);
    d->SetSession(&lines_);
    form_->Model().Devices->push_back(d);
    return d;
  }
  // The console's answer to the version query.
  void Version(uint8_t version) {
    // The first byte is the line address, the second equals the frame's length of 8, byte 3
    // repeats command 13 and byte 4 carries the version.
    line_->Answer = lines::TFrame{3, 8, 0, 13, version, 0, 0, 0};
    line_->AnswerOk = true;
  }
  // call() merges its arguments over the default request and turns either outcome into one line of
  // text: the repr of the result, or the fault code and string. members() takes the names from the
  // raw body, in the order sent, up to IPSERVER, so the tests can check member order. It uses re,
  // which the appended script must import before calling it.
  std::string Peer() const {
    return Proxy() +
           "cb = Callbacks()\n"
           "q = {'ID': 10, 'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/',"
           " 'MethodNameForAnswer': 'Answer'}\n"
           "def call(**extra):\n"
           "    r = dict(q)\n"
           "    r.update(extra)\n"
           "    try:\n"
           "        return repr(p.ConvertBaseIntoPKU(r))\n"
           "    except xmlrpc.client.Fault as e:\n"
           "        return '%d %s' % (e.faultCode, e.faultString)\n"
           "def members(body):\n"
           "    (s,), m = xmlrpc.client.loads(body.decode('cp1251'))\n"
           "    names = re.findall(r'<name>([^<]*)</name>', body.decode('cp1251'))\n"
           "    return names[:names.index('IPSERVER')], s\n";
  }
  static std::vector<std::string> Run(TPythonPeer& peer) {
    // Trailing blank lines are dropped so that the callers can compare the number of lines with
    // the number of prints.
    std::vector<std::string> lines = peer.Rest();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  model::testing::RecordingLines lines_;
  model::testing::RecordingLine* line_ = nullptr;
  model::TRSDevice* console_ = nullptr;
  model::TRSDevice* panel_ = nullptr;
};

// The script stops twice at readline. In each pause the test changes the line's answer and then
// sends an empty line, so one peer goes through refusals without traffic, a missing answer and a
// wrong answer.
TEST_F(ConsoleExportMethod, RefusalsComeBeforeTheLineIsTouchedOrAfterTheVersionQuery) {
  // This device exists but has type 4, so ID 12 passes the lookup and is refused for not being a
  // console, while ID 99 fails the lookup itself.
  Device(12, 4, 100, 0x01000700);
  TPythonPeer peer(Peer() + R"PY(
import re
print(call(ID=99))
print(call(ID=12))
print(call(ID='x')[:5])
print(len(cb.bodies))
sys.stdin.readline()
print(call())
sys.stdin.readline()
print(call())
)PY");
  EXPECT_EQ(platform::Utf8ToAnsi(peer.Line()), "1001 Прибор с ID=99 не найден"_w);
  EXPECT_EQ(platform::Utf8ToAnsi(peer.Line()), "1001 Прибор с данным адресом не является ПКУ"_w);
  // The script cuts this answer to five characters, so the fault code is checked but the wording
  // of the conversion error is not.
  EXPECT_EQ(peer.Line(), "1001 ");
  EXPECT_EQ(peer.Line(), "0");
  EXPECT_TRUE(line_->Exchanged.empty());
  line_->AnswerOk = false;
  peer.Send("");
  EXPECT_EQ(platform::Utf8ToAnsi(peer.Line()), "1001 Нет ответа от Q715-ПКУ"_w);
  ASSERT_EQ(line_->Exchanged.size(), 1u);
  // The initializer list keeps the zero bytes; a string built from a C literal would end at the
  // first one.
  EXPECT_EQ(line_->Exchanged[0].ToString(), std::string({3, 6, 0, 13, 0, 0}));
  // Differs from the good answer in two ways: the third byte is 1 instead of 0, and the frame has
  // 6 bytes while its second byte says 8.
  line_->Answer = lines::TFrame{3, 8, 1, 13, 210, 0};
  line_->AnswerOk = true;
  peer.Send("");
  EXPECT_EQ(platform::Utf8ToAnsi(peer.Line()), "1001 Неверный ответ от Q715-ПКУ"_w);
  Run(peer);
  // After the failed exports nothing may be left behind: no pending request, no image and no
  // device in transfer mode.
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
  EXPECT_EQ(console_->Configuration(), nullptr);
  EXPECT_EQ(console_->TransferMode, -1);
  EXPECT_EQ(form_->TransferModeDevice(), -1);
}

TEST_F(ConsoleExportMethod, ReportsInPhaseOrderThenTheEndAndTheImageIsTheConsoles) {
  // Logging is on so that the end of the test can look for the phases in the file and make sure
  // that the PINs are not there.
  rpc::TLogFile::SetEnabled(true);
  TPythonPeer peer(Peer() + R"PY(
import re
print(call(PasswordList=['123456', '9876']))
for path, body in cb.wait(2):
    names, s = members(body)
    print(names, s.get('Error', ''), s.get('Result'))
)PY");
  const std::vector<std::string> out = Run(peer);
  // One line for the call's own result and one for each of the two call-backs.
  ASSERT_EQ(out.size(), 3u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "True");
  EXPECT_EQ(platform::Utf8ToAnsi(out[1]),
            "['Error', 'MessageType', 'ItemType', 'ID'] Раздел [7]: part2 не может храниться в "
            "приборе. Раздел с таким индексом уже хранится в приборе False"_w);
  // The closing message has no Error member, so the script prints an empty string there, which
  // gives the two spaces.
  EXPECT_EQ(out[2], "['ConvertBaseIsFinished']  True");
  // The line stays in direct polling for the write that follows.
  EXPECT_EQ(form_->TransferModeDevice(), 10);
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
  auto* image = dynamic_cast<devconf::TPKUConfiguration*>(console_->Configuration());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->DeviceVersion(), 210);
  // The first partition with number 7 is in the image even though part2 was reported and left out.
  EXPECT_EQ(image->FindPartition(7), 1);
  EXPECT_EQ(image->GetPasswordPIN(1), "123456");
  EXPECT_EQ(image->GetPasswordPIN(2), "9876");

  std::ifstream log(Dir() / "asynch.txt", std::ios::binary);
  std::stringstream text;
  text << log.rdbuf();
  // The log holds ANSI text, so the words are converted from UTF-8 before the search.
  for (const char* word : {"Анализ", "заполнение", "перед отсылкой ответа", "ответ отослан"})
    EXPECT_NE(text.str().find(platform::Utf8ToAnsi(word)), std::string::npos) << word;
  EXPECT_EQ(text.str().find("123456"), std::string::npos);
  EXPECT_EQ(text.str().find("9876"), std::string::npos);
}

// Neither list item gives a PIN: the first is an empty string and the second is a number. The call
// still returns True, because the missing PINs are reported through the call-back and not as a
// fault.
TEST_F(ConsoleExportMethod, WithoutPinsTheErrorAnswerLeavesThePreviousImage) {
  auto previous = std::make_unique<devconf::TPKUConfiguration>();
  // The address is taken before the move, since previous is empty afterwards. It is later compared
  // with the console's current image.
  const devconf::TDeviceConf* kept = previous.get();
  console_->SetConfiguration(std::move(previous));
  TPythonPeer peer(Peer() + R"PY(
import re
print(call(PasswordList=['', 5]))
for path, body in cb.wait(1):
    names, s = members(body)
    print(names, s['Error'], s['MessageType'], s['Result'])
)PY");
  const std::vector<std::string> out = Run(peer);
  ASSERT_EQ(out.size(), 2u) << ::testing::PrintToString(out);
  EXPECT_EQ(out[0], "True");
  EXPECT_EQ(platform::Utf8ToAnsi(out[1]),
            "['Error', 'MessageType'] Не заданы ПИН-коды служебных паролей ПКУ 1 False"_w);
  EXPECT_EQ(console_->Configuration(), kept);
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

}  // namespace
}  // namespace kes::services
