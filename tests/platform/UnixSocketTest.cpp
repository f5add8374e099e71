#include "platform/UnixSocket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>

#include "ChildProcess.h"

using namespace kes::platform;

namespace {

namespace fs = std::filesystem;

class UnixSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kescore-unix-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(UnixSocket, ConnectsWithCredentialsAndTheStreamOfATcpConnection) {
  TUnixListener listener(Path("s"), 0640);
  struct stat st {};
  ASSERT_EQ(::stat(Path("s").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  TUnixConnection client = TUnixConnection::Connect(Path("s"), 1000);
  auto server = listener.Accept(5000);
  ASSERT_TRUE(server);
  const TPeerCredentials peer = server->PeerCredentials();
  EXPECT_EQ(peer.Pid, ::getpid());
  EXPECT_EQ(peer.Uid, ::geteuid());
  EXPECT_EQ(peer.Gid, ::getegid());
  client.Write("ping\n");
  EXPECT_EQ(server->ReadLine(), "ping");
  listener.Interrupt();
  EXPECT_FALSE(listener.Accept(5000));
}

TEST_F(UnixSocket, PathStatesAndFailures) {
  EXPECT_EQ(ProbeSocketPath(Path("none"), 1000), TSocketPathState::Absent);
  std::ofstream(Path("file")) << "x";
  EXPECT_EQ(ProbeSocketPath(Path("file"), 1000), TSocketPathState::Other);
  {
    TUnixListener serving(Path("live"), 0600);
    EXPECT_EQ(ProbeSocketPath(Path("live"), 1000), TSocketPathState::Serving);
    // A file already there is not taken over.
    try {
      TUnixListener again(Path("live"), 0600);
      ADD_FAILURE() << "bound twice";
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.Kind(), TSocketErrorKind::AddressInUse);
    }
    // The listener leaves a file that is no longer its own.
    fs::rename(Path("live"), Path("moved"));
    std::ofstream(Path("live")) << "someone else's";
  }
  EXPECT_TRUE(fs::exists(Path("live")));
  EXPECT_EQ(ProbeSocketPath(Path("moved"), 1000), TSocketPathState::Stale);
  try {
    TUnixConnection::Connect(Path("moved"), 1000);
    ADD_FAILURE() << "connected to a stale socket";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Kind(), TSocketErrorKind::Refused);
  }
  try {
    TUnixConnection::Connect(Path("none"), 1000);
    ADD_FAILURE() << "connected to nothing";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Kind(), TSocketErrorKind::Unreachable);
  }
  try {
    TUnixListener tooLong(Path("x") + std::string(200, 'y'), 0600);
    ADD_FAILURE() << "a path longer than a socket address";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Kind(), TSocketErrorKind::AddressInUse);
  }
}

// A listener that cannot be made after its bind leaves no socket file
// behind: nothing would answer there, and the next start would find it stale.
TEST_F(UnixSocket, AListenerThatFailsAfterItsBindLeavesNoFile) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime opens descriptors of its own to look at memory,
  // and this test leaves the process none: it would report itself.
  GTEST_SKIP() << "no descriptors are left for the sanitizer runtime";
#endif
  ChildProcess child("unix-listen-short-of-descriptors", {"KES_SOCKET_PATH=" + Path("s")});
  EXPECT_EQ(child.ReadLine(), "refused " + std::to_string(EMFILE));
  const int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(Path("s")));
}

}  // namespace
