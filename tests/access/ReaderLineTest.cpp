// A reader's protocol command through the real line manager: the simulated
// device on a pseudo-terminal receives the access command 35 with the key
// code, then the notice that the command was taken.
#include <gtest/gtest.h>

#include <chrono>

#include "CoreComp/MRSS.h"
#include "access/Access.h"
#include "model/devices/DevTypeTable.h"
#include "model/devices/RSDevice.h"
#include "model/params/DescTables.h"
#include "tests/model/ModelDoubles.h"
#include "tests/model/SimulatedLine.h"

namespace kes::access {
namespace {

using namespace std::chrono_literals;

// Sends one reader command through a real line manager and checks what a simulated device
// received. The fixture rebuilds the model tables around the test; the test then finds the device,
// builds a controller object with the same address and issues the command through its reader. The
// recorded requests are searched until both expected frames have arrived, and their positions are
// compared.
class ReaderLineTest : public model::testing::SimulatedLineTest {
 protected:
  ReaderLineTest() { simulatedAddress = 5; }
  void SetUp() override {
    model::testing::SimulatedLineTest::SetUp();
    model::FreeModelTables();
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    model::TClassTypeDevicesFRomDefault::LoadDeviceTypes();
    InstallAccessCreators();
  }
  void TearDown() override {
    model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
    model::FreeModelTables();
    model::testing::SimulatedLineTest::TearDown();
  }
};

TEST_F(ReaderLineTest, ACommandFrom11OnGoesAsProtocolCommand35ThenNotice5) {
  lines::TMRSS manager;
  ASSERT_TRUE(OpenLineAndFindDevice(manager));
  model::TMRSSLines view(manager);
  model::TRSDevice device;
  device.SetSession(&view);
  // 5 << 8 places 5, the simulatedAddress from the constructor, in the second byte, so the frames
  // reach the simulated device.
  device.SetAddressTree(uint64_t{1} << 24 | 5 << 8);
  device.SetDeviceType(4);
  auto* reader = dynamic_cast<TReaders*>(device.GetReader(0));
  ASSERT_NE(reader, nullptr);
  TMark key;
  key.Code = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  ASSERT_TRUE(reader->SendAccessCommand(11, -1, 0, &key, 0));

  // Byte 2 is the salt the line puts in every frame.
  const auto command = [&](const rs485sim::TRequest& r) {
    // 15 is the length of the whole frame, 35 the protocol command, 11 the command passed in; the
    // key's eight bytes follow.
    const uint8_t expected[] = {5,    15,   0,    35,   11,   1,    0x11, 0x22,
                                0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0};
    // The length is compared first, so the loop cannot index past a shorter request.
    if (r.address != 5 || r.plain.Length() != sizeof expected) return false;
    for (size_t i = 0; i < sizeof expected; ++i)
      if (i != 2 && r.plain[i] != expected[i]) return false;
    return true;
  };
  const auto notice = [&](const rs485sim::TRequest& r) {
    return r.address == 5 && r.plain.Length() >= 6 && r.plain[3] == 43 && r.plain[4] == 5 &&
           r.plain[5] == 1;
  };
  int commandAt = -1, noticeAt = -1;
  const auto arrived = [&] {
    const auto requests = sim.Requests();
    for (size_t i = 0; i < requests.size(); ++i) {
      // Each pass rescans from the start; the test for a negative index keeps the first match, so
      // a repeated frame cannot move it.
      if (commandAt < 0 && command(requests[i])) commandAt = static_cast<int>(i);
      if (noticeAt < 0 && notice(requests[i])) noticeAt = static_cast<int>(i);
    }
    return commandAt >= 0 && noticeAt >= 0;
  };
  ASSERT_TRUE(PumpUntil(arrived, 10s));
  EXPECT_LT(commandAt, noticeAt);
}

}  // namespace
}  // namespace kes::access
