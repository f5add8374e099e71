// RefreshTablesData on a real line: a Q715-2 controller simulated on a
// pseudo-terminal at 1.0.5 behind the main window's line 1, its
// configuration known, the fixture's access data loaded. A key added by
// the refresh is written into the controller and the client hears the one
// final answer, after which the request is gone; a key deleted by the
// refresh goes out of the controller again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/Access.h"
#include "access/Mark.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "model/devices/RSDevice.h"
#include "script/CollectMainObject.h"
#include "services/access/AccessDataLoader.h"
#include "services/devices/DeviceImage.h"
#include "services/devices/DeviceMethods.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/services/access/AccessFixture.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"
#include "tools/rs485sim/Rs485Sim.h"

namespace kes::services {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;
using testing::TPythonPeer;

constexpr std::uint8_t kAddress = 5;
constexpr std::uint64_t kDevice = (1ull << 24) | (std::uint64_t{kAddress} << 8);
// The controller's key-write command and its answer.
constexpr std::uint8_t kWriteKey = 0x25, kKeyWritten = 38;

// The client's call-back server, the members of its asynchronous calls and
// a wait for the n-th final answer.
constexpr const char* kRefreshClient = R"PY(
cb = Callbacks()
q = {'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/', 'MethodNameForAnswer': 'Answer'}
def finals(n, guard=25):
    end = time.time() + guard
    count = lambda: sum(b'<name>EverythingIsComplete</name>' in b for p, b in cb.bodies)
    while time.time() < end and count() < n:
        time.sleep(0.05)
    return count()
key = {'ID': 102, 'GroupID': 70, 'Owner': 90, 'GType': 3, 'Config': 128,
       'Start': '01.01.2020 00:00:00', 'Finish': '31.12.2035 23:59:59',
       'Code': [1, 2, 3, 4, 5, 6, 7, 8]}
def refresh(action, item):
    return p.RefreshTablesData(dict(q, TableList=[{'TableName': 'Passwords', 'Action': action, 'DataList': [item]}]))
)PY";

class AccessRefreshLine : public testing::ServicesCore {
 protected:
  void BeforeCreate() override {
    access::InstallAccessCreators();
    // Keys find their controllers again through the object registry: the
    // window makes it, none is left over from another test.
    script::FreeMainObjectRegistry();
    rs485sim::TOptions o;
    o.turnaroundUs = 3000;
    sim_.SetOptions(o);
    sim_.AddDevice(kAddress, 16, 105);
    sim_.Start((Dir() / "ttyCOM1").string());
    folder_->SetCoreValues(core::testing::PortsAt(sim_.Path()));
  }
  void SetUp() override {
    ServicesCore::SetUp();
    ASSERT_NE(script::MainObjectRegistry(), nullptr);
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    form_->mRSS()->FindPortByNumber(1)->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Device() != nullptr && Device()->PortManager; }, 20s))
        << "the simulated controller was never registered";
    // Its configuration as a read gives it: blank, with an empty key list.
    model::TRSDevice& d = *Device();
    auto conf = std::make_unique<devconf::TDeviceConf2>();
    conf->SetDeviceType(16);
    conf->SetDeviceVersion(105);
    conf->SetAddress(kAddress);
    conf->CreateImage(8191);
    conf->SetOperation(devconf::kOperationReadAll);
    d.SetConfiguration(std::move(conf));
    d.ReadConfigurationComplete();
    d.Configuration()->KeyList()->SetCount(0);
    d.Configuration()->SetOperation(devconf::kOperationDone);
    ApplyDeviceConfiguration(services_, d);
  }
  void TearDown() override {
    for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    ServicesCore::TearDown();
    sim_.Stop();
    script::FreeMainObjectRegistry();
  }
  model::TRSDevice* Device() {
    const int i = form_->Model().IndexOfDeviceByAddress(kDevice);
    return i < 0 ? nullptr : dynamic_cast<model::TRSDevice*>((*form_->Model().Devices)[i]);
  }
  // The fixture's access data loaded; the controller already holds level
  // 70 and its window, as after a configuration write, so a key of the
  // level is all there is to write.
  bool LoadWithLevelInController() {
    TAccessDataLoader(*form_).Load(*testing::AccessFixtureRequest());
    model::TRSDevice& d = *Device();
    TFormAccessData data(*form_);
    if (TDeviceImages(data).AddGroupWithConfirmToConfiguration(d, 70, {}, 0) < 1) return false;
    ApplyDeviceConfiguration(services_, d);
    return true;
  }
  std::size_t KeyWrites() {
    std::size_t n = 0;
    for (const auto& r : sim_.Requests())
      if (r.address == kAddress && r.plain.Length() > 3 && r.plain[3] == kWriteKey) ++n;
    return n;
  }

  rs485sim::TSimulator sim_;
};

TEST_F(AccessRefreshLine, AnAddedKeyIsWrittenIntoTheControllerWithOneFinalAnswer) {
  ASSERT_TRUE(LoadWithLevelInController());

  TPythonPeer peer(Proxy() + kRefreshClient + R"PY(
print(refresh(0, key))
print(finals(1))
)PY");
  EXPECT_EQ(peer.Line(), "()");
  EXPECT_EQ(peer.Line(), "1");
  EXPECT_EQ(KeyWrites(), 1u);
  EXPECT_GE(form_->Model().IndexOfMark(102), 0);
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

TEST_F(AccessRefreshLine, ADeletedKeyGoesOutOfTheControllerToo) {
  ASSERT_TRUE(LoadWithLevelInController());
  // The controller takes each key record as its place 1.
  sim_.SetAnswer(kAddress, kWriteKey, kKeyWritten, {1, 1, 0});

  TPythonPeer peer(Proxy() + kRefreshClient + R"PY(
print(refresh(0, key))
print(finals(1))
sys.stdin.readline()
print(refresh(2, key))
print(finals(2))
)PY");
  EXPECT_EQ(peer.Line(), "()");
  EXPECT_EQ(peer.Line(), "1");
  // The controller's list in memory holds the written key.
  devconf::TKeysTouchMemory* list = Device()->Configuration()->KeyList();
  ASSERT_EQ(list->GetCount(), 1u);
  EXPECT_FALSE(list->GetKey(1)->GetDeleted());

  peer.Send("");
  EXPECT_EQ(peer.Line(), "()");
  EXPECT_EQ(peer.Line(), "2");
  // The key's place is written again, marked deleted, and the list in
  // memory keeps it so.
  EXPECT_EQ(KeyWrites(), 2u);
  ASSERT_EQ(list->GetCount(), 1u);
  EXPECT_TRUE(list->GetKey(1)->GetDeleted());
  EXPECT_LT(form_->Model().IndexOfMark(102), 0);
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
}

TEST_F(AccessRefreshLine, ARefreshedLevelWritesItsKeysAgainForNoClient) {
  ASSERT_TRUE(LoadWithLevelInController());
  // AutoRebuildKey is on unless the registry switches it off.
  ASSERT_TRUE(form_->Params().AutoRebuildKey);

  TPythonPeer peer(Proxy() + R"PY(
import sys
cb = Callbacks()
q = {'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port, 'ENDPOINT': '/', 'MethodNameForAnswer': 'Answer'}
print(p.RefreshTablesData(dict(q, TableList=[
    {'TableName': 'Groups', 'Action': 1, 'DataList': [{'ID': 70, 'Name': 'Staff 2'}]}])))
sys.stdin.readline()
print(len(cb.bodies))
)PY");
  EXPECT_EQ(peer.Line(), "()");
  // Key 100 of the level goes into the controller again; the request
  // queued nothing itself and is gone.
  ASSERT_TRUE(PumpUntil([&] { return KeyWrites() >= 1; }, 20s));
  EXPECT_EQ(services_.Pending().PendingCount(), 0);
  auto* level = dynamic_cast<model::TCoreKesObj*>(
      (*form_->Model().GroupAccesses)[form_->Model().IndexOfGroupAccess(70)]);
  EXPECT_EQ(level->Name, "Staff 2");
  peer.Send("");
  EXPECT_EQ(peer.Line(), "0");
}

}  // namespace
}  // namespace kes::services
