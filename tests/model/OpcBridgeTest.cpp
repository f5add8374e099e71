// State changes published to the OPC bridge, against the bridge stand-in
// of tools/opcbridge on an ephemeral port: what it receives with the switch
// on and off, and that a hung or missing bridge never holds a state change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/rs/OutsidePeer.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Socket.h"
#include "tests/model/RSObjectsSupport.h"
#include "tests/model/ToolProcess.h"

namespace kes::model {
namespace {

// The bridge program in a child process.
class Bridge : public testing::ToolProcess {
 public:
  explicit Bridge(bool hold)
      : ToolProcess("tools/opcbridge/opcbridge.py",
                    hold ? std::vector<std::string>{"--hold"} : std::vector<std::string>{}) {}
};

class OpcBridgeFixture : public ::testing::Test, protected testing::RSObjectsHome {};

TEST_F(OpcBridgeFixture, UpdatesOnlyWhileTheSwitchIsOn) {
  Bridge bridge(false);
  SetOpcPeer(std::make_unique<TOutsidePeer>("127.0.0.1", bridge.Port()));
  TRSCoreKesObj device(4);
  owner.OpcEnabled = true;
  device.SetState(10);
  EXPECT_EQ(bridge.Line(), device.GUID() + "\t1\tint:10");
  owner.OpcEnabled = false;
  device.SetState(11);  // not sent: the next line is the next call
  owner.OpcEnabled = true;
  SendOpcUpdateItem("zone 3", 42, 3);
  SendOpcUpdateItem("partition", 109, 2);
  EXPECT_EQ(bridge.Line(), "zone 3\t3\tstr:42");
  EXPECT_EQ(bridge.Line(), "partition\t2\tint:109");
  SetOpcPeer(nullptr);
}

TEST_F(OpcBridgeFixture, AHungOrMissingBridgeHoldsNoStateChange) {
  constexpr int kChanges = 1000;
  owner.OpcEnabled = true;
  {
    Bridge hung(true);
    SetOpcPeer(std::make_unique<TOutsidePeer>("127.0.0.1", hung.Port()));
    TRSCoreKesObj device(4);
    for (int i = 0; i < kChanges; ++i) device.SetState(i % 2 ? 10 : 250);
    EXPECT_EQ(device.State, 10);
    // Every change has returned while the bridge still holds the first call,
    // and what waits for it stays within the peer's bound.
    EXPECT_EQ(hung.Line(), "held 1");
    EXPECT_LE(OpcPeer()->Client().QueueLength(), TOutsidePeer::kMaxQueuedCalls);
    hung.Stop();
    SetOpcPeer(nullptr);
  }
  {
    int closed = 0;
    {
      platform::TTcpListener listener("127.0.0.1", 0);
      closed = listener.Port();
    }
    SetOpcPeer(std::make_unique<TOutsidePeer>("127.0.0.1", closed));
    TRSCoreKesObj device(4);
    for (int i = 0; i < kChanges; ++i) device.SetState(i % 2 ? 10 : 250);
    EXPECT_EQ(device.State, 10);
    SetOpcPeer(nullptr);
  }
}

TEST_F(OpcBridgeFixture, ALiveBridgeGetsEveryChangeInOrder) {
  constexpr int kChanges = 300;  // well within the peer's queue
  Bridge bridge(false);
  SetOpcPeer(std::make_unique<TOutsidePeer>("127.0.0.1", bridge.Port()));
  owner.OpcEnabled = true;
  TRSCoreKesObj device(4);
  // The state the object starts with (250), then each change.
  EXPECT_EQ(bridge.Line(), device.GUID() + "\t1\tint:250");
  for (int i = 0; i < kChanges; ++i) device.SetState(i % 2 ? 250 : 10);
  for (int i = 0; i < kChanges; ++i)
    ASSERT_EQ(bridge.Line(), device.GUID() + (i % 2 ? "\t1\tint:250" : "\t1\tint:10")) << i;
  EXPECT_EQ(OpcPeer()->Client().RefusedCalls(), 0u);
  SetOpcPeer(nullptr);
}

TEST_F(OpcBridgeFixture, TheDefaultPeerFollowsTheRegistryHost) {
  owner.OpcEnabled = true;
  // Hosts that never resolve: nothing is reached on the fixed port.
  owner.OpcServerIP = "opc-a.invalid";
  SendOpcUpdateItem("a", 1, 1);
  ASSERT_NE(OpcPeer(), nullptr);
  EXPECT_EQ(OpcPeer()->Host(), "opc-a.invalid");
  EXPECT_EQ(OpcPeer()->Port(), kOpcBridgePort);
  TOutsidePeer* first = OpcPeer();
  SendOpcUpdateItem("a", 2, 1);
  EXPECT_EQ(OpcPeer(), first);
  owner.OpcServerIP = "opc-b.invalid";
  SendOpcUpdateItem("a", 3, 1);
  EXPECT_EQ(OpcPeer()->Host(), "opc-b.invalid");
  SetOpcPeer(nullptr);
}

}  // namespace
}  // namespace kes::model
