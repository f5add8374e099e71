// State changes published to the OPC bridge, against the bridge stand-in
// of tools/opcbridge on an ephemeral port: what it receives with the switch
// on and off, and that a hung or missing bridge never holds a state change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "model/rs/OutsidePeer.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Socket.h"
#include "tests/model/RSObjectsSupport.h"

extern char** environ;

namespace kes::model {
namespace {

// The bridge program in a child process; its output read line by line.
class Bridge {
 public:
  explicit Bridge(bool hold) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string script = std::string(KES_SOURCE_DIR) + "/tools/opcbridge/opcbridge.py";
    std::vector<std::string> args = {"python3", script, "--port", "0"};
    if (hold) args.push_back("--hold");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    port_ = std::atoi(Line().c_str());
    EXPECT_GT(port_, 0) << "the bridge did not start";
  }
  ~Bridge() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  int Port() const { return port_; }
  // The next line; empty when none comes within the limit (a safety net
  // against a hang, not a measured time).
  std::string Line() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, kLineLimitMs) <= 0) return {};
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  static constexpr int kLineLimitMs = 20000;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  std::string buffer_;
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
    // Every change has returned while the bridge still holds the first call.
    EXPECT_EQ(hung.Line(), "held 1");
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
