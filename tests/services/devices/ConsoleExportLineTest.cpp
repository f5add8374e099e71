// ConvertBaseIntoPKU on a real line: the console's version query goes over a
// pseudo-terminal to the simulated device (tools/rs485sim), from Python's
// xmlrpc.client against the window's own server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/Razdel.h"
#include "devconf/DevParams.h"
#include "devconf/PKUConfiguration.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/model/TransferSupport.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"
#include "tools/rs485sim/Rs485Sim.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;
using namespace std::chrono_literals;

namespace {

// The console at line address 3 of port 1, polled directly.
constexpr std::uint8_t kLineAddress = 3;
// The port number sits in bits 24 and up and the line address in bits 16 to 23, so port 1 and
// address 3 give 0x01030000. The low 16 bits stay zero for the console itself.
constexpr std::uint64_t kConsoleAt = (1ull << 24) | (3ull << 16);

class ConsoleExportLine : public ServicesCore {
 protected:
  // The core values are built from sim_.Path(), so the simulator is started before they are
  // written.
  void BeforeCreate() override {
    access::InstallAccessCreators();
    sim_.AddDevice(kLineAddress, 0, 210);
    sim_.Start((Dir() / "ttyCOM1").string());
    folder_->SetCoreValues(core::testing::PortsAt(sim_.Path()));
  }
  void SetUp() override {
    ServicesCore::SetUp();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    devconf::SetDescriptionTextReader({});
    // The single row is for type 0 and version 210, which is what the simulated device is added
    // with, not the 120 that the model starts from.
    model::testing::WriteDescription((Dir() / "Tunex3.dll").string(), {{0, 210, 262143, 0, ""}});
    form_->mRSS()->FindPortByNumber(1)->SetActive(true);
    // The console as the configuration load makes it.
    console_ = new model::TRSDevice();
    console_->SetDeviceType(0);
    // Starts at 120 on purpose: the simulator is added with 210, so the later check for 210 shows
    // that the export took the version from the line.
    console_->SetVersion(120);
    console_->SetAddressTree(kConsoleAt);
    console_->OwnAddress = kLineAddress;
    console_->SetID(10);
    console_->SetSession(form_->RSLines());
    form_->Model().Devices->push_back(console_);
    // Proves that polling works before the export is tried. A fatal failure here makes gtest skip
    // the test body.
    ASSERT_TRUE(PumpUntil([&] { return sim_.Requests().size() > 2; }, 20s))
        << "the line never polled the simulated console";
  }
  void TearDown() override {
    // The ports are switched off first and the simulator is stopped last, so no active port is
    // left polling a stopped device.
    for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    ServicesCore::TearDown();
    sim_.Stop();
  }
  int VersionQueries() const {
    // Byte 3 of the plain frame holds the command, 13 for the version query. The length test comes
    // first so that a shorter frame is not indexed past its end.
    int n = 0;
    for (const auto& r : sim_.Requests())
      if (r.address == kLineAddress && r.plain.Length() >= 4 && r.plain[3] == 13) ++n;
    return n;
  }

  rs485sim::TSimulator sim_;
  model::TRSDevice* console_ = nullptr;
};

}  // namespace

TEST_F(ConsoleExportLine, TheVersionComesOverTheLineAndASilentConsoleIsAFault) {
  TPythonPeer peer(Proxy() + R"PY(
cb = Callbacks()
q = {'ID': 10, 'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/',
     'MethodNameForAnswer': 'Answer', 'PasswordList': ['123456', '9876']}
print(p.ConvertBaseIntoPKU(q))
print([xmlrpc.client.loads(b.decode('cp1251'))[0][0].get('ConvertBaseIsFinished')
       for path, b in cb.wait(1)])
sys.stdin.readline()
try:
    p.ConvertBaseIntoPKU(q)
except xmlrpc.client.Fault as e:
    print(e.faultCode, e.faultString)
)PY");
  const std::string first = peer.Line();
  // Collects the simulator's requests as decimal bytes, shown if the first export fails.
  std::string seen;
  for (const auto& r : sim_.Requests()) {
    seen += "|";
    for (std::size_t i = 0; i < r.plain.Length(); ++i) seen += std::to_string(r.plain[i]) + " ";
  }
  ASSERT_EQ(first, "True") << seen;
  EXPECT_EQ(peer.Line(), "[True]");
  EXPECT_EQ(console_->Version, 210);
  EXPECT_GE(VersionQueries(), 1);
  auto* image = dynamic_cast<devconf::TPKUConfiguration*>(console_->Configuration());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->DeviceVersion(), 210);
  EXPECT_EQ(image->Address(), kLineAddress);
  // The line stays in direct polling with the console in transfer.
  EXPECT_EQ(form_->TransferModeDevice(), 10);
  EXPECT_EQ(console_->TransferMode, 1);

  // The script is blocked in readline at this point, so the device goes silent before the empty
  // line lets the second export start.
  sim_.Misbehave(kLineAddress, rs485sim::TMisbehaviour::Silent);
  peer.Send("");
  EXPECT_EQ(platform::Utf8ToAnsi(peer.Line()), "1001 Нет ответа от Q715-ПКУ"_w);
  // A failed query must release the transfer mode that the first export left set, both in the
  // window and in the console.
  EXPECT_EQ(form_->TransferModeDevice(), -1);
  EXPECT_EQ(console_->TransferMode, -1);
  // The image of the first export stays the console's.
  EXPECT_EQ(console_->Configuration(), image);
}
