// The server in direct mode: requests answered in the I/O thread while the
// thread that made the server waits without pumping, with the mode's headers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/xmlrpc/ServerSupport.h"
#include "xmlrpc/RpcServer.h"

namespace {

using namespace xrtest;
using kes::rpc::TRpcServer;

// Each test gets its own running server. The handler counts its calls and notes the peer address,
// so a test can tell whether a request got as far as the handler.
class DirectModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.BindAddress = "127.0.0.1";
    // Port 0 lets the system choose a free port; the tests ask BoundPort for the real one.
    server.SetListenPort(0);
    server.Direct.ReplyServer = "Reply/1.0";
    server.Direct.HelpServer = "Help/2.0 (test)";
    server.Direct.Handler = [this](const std::string& body, const std::string& ip, int) {
      ++calls;
      lastIp = ip;
      if (body.find("Throw") != std::string::npos) throw kes::platform::Exception("refused here");
      return std::string("<reply/>");
    };
    // Comes last, so that the address, headers and handler are in place before the first
    // connection.
    server.SetActive(true);
  }
  TRpcServer server;
  // Atomic because the I/O thread raises it while the test's thread reads it.
  std::atomic<int> calls{0};
  std::string lastIp;
};

TEST_F(DirectModeTest, AnswersWithoutTheCreatingThreadAndWithItsHeaders) {
  TTcpConnection c = Connect(server.BoundPort());
  // Introspection is the handler's too: nothing is answered by the server itself.
  for (const char* method : {"OnMessage", "system.listMethods"}) {
    c.Write(PostRequest(CallXml(method)));
    const HttpReply r = ReadReply(c);  // this thread never pumps its messages
    EXPECT_EQ(r.status, "HTTP/1.1 200 OK") << method;
    // The expected values start with a blank because the header text is kept from right after the
    // colon.
    EXPECT_EQ(r.headers.at("Server"), " Reply/1.0") << method;
    EXPECT_EQ(r.headers.at("Connection"), " Keep-Alive") << method;
    EXPECT_EQ(r.body, "<reply/>") << method;
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(lastIp, "127.0.0.1");
  // Goes out on the same connection, which Keep-Alive has left open. The handler's exception
  // returns as fault 1001 with its message.
  c.Write(PostRequest(CallXml("Throw")));
  const HttpReply fault = ReadReply(c);
  EXPECT_NE(fault.body.find("1001"), std::string::npos);
  EXPECT_NE(fault.body.find("refused here"), std::string::npos);
}

TEST_F(DirectModeTest, ChecksumMismatchNeverReachesTheHandler) {
  TTcpConnection c = Connect(server.BoundPort());
  c.Write(PostRequest(CallXml("OnMessage"), "Content-MD5: 00000000000000000000000000000000\r\n"));
  const HttpReply r = ReadReply(c);
  EXPECT_NE(r.body.find("1002"), std::string::npos);
  EXPECT_NE(r.body.find("Checksum MD5 error of client request"), std::string::npos);
  // The count proves that the checksum fault 1002 was produced without running the handler.
  EXPECT_EQ(calls, 0);
}

TEST_F(DirectModeTest, HelpPageIsHttp10WithoutLengthAndCloses) {
  TTcpConnection c = Connect(server.BoundPort());
  c.Write("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  const HttpReply r = ReadReply(c);
  EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(r.headers.at("Server"), " Help/2.0 (test)");
  EXPECT_EQ(r.headers.count("Content-Length"), 0u);
  std::string rest;
  try {
    // Without a Content-Length only the closing of the connection ends the page, so the loop reads
    // until ReadSome throws. Any kind other than Closed fails the test.
    for (;;) rest += c.ReadSome(4096);
  } catch (const kes::platform::ESocketError& e) {
    EXPECT_EQ(e.Kind(), kes::platform::TSocketErrorKind::Closed);
  }
  EXPECT_NE(rest.find("Current URL is: /x"), std::string::npos);
  EXPECT_EQ(calls, 0);
}

}  // namespace
