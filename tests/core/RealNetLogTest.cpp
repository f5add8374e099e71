// The network log's numbered files of incoming calls, written by the real
// program (build/kescore) for calls that Python posts over one kept-alive
// connection: the bytes the writer in the main thread wrote before, a 20 MiB
// call bounded, and a disk that stops answering (a FIFO in place of file 1,
// which holds the writer until the test reads it) while the calls go on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/RealCore.h"
#include "tests/services/PythonPeer.h"
#include "xmlrpc/RpcLog.h"

using namespace kes;
using namespace kes::core::testing;

namespace {

namespace fs = std::filesystem;

// Posts every body of the file `bodies` (each a line of hex) as a call on one
// connection and prints the status of each answer, then "done".
const char* const kPoster = R"PY(
import http.client, binascii
c = http.client.HTTPConnection('127.0.0.1', PORT, timeout=60)
statuses = set()
for line in open(BODIES):
    body = binascii.unhexlify(line.strip())
    c.request('POST', '/', body, {'Content-Type': 'text/xml'})
    r = c.getresponse()
    r.read()
    statuses.add(r.status)
print(sorted(statuses))
print('done')
)PY";

class RealNetLog : public ::testing::Test {
 protected:
  void Start() {
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
  }
  // Python posts the bodies; its printed lines.
  std::vector<std::string> Post(const std::vector<std::string>& bodies) {
    const fs::path file = core_.Home() / "bodies.hex";
    {
      std::ofstream out(file);
      static const char* hex = "0123456789abcdef";
      for (const std::string& b : bodies) {
        std::string line;
        line.reserve(b.size() * 2);
        for (unsigned char c : b) line += {hex[c >> 4], hex[c & 15]};
        out << line << "\n";
      }
    }
    services::testing::TPythonPeer py("PORT = " + std::to_string(port_) + "\nBODIES = '" +
                                      file.string() + "'\n" + kPoster);
    return py.Rest();
  }
  std::string Incoming(int n) const {
    return (core_.Home() / "XMLLOGS" / "INCOMING" / (std::to_string(n) + ".txt")).string();
  }
  std::string Head() const { return "Port=" + std::to_string(port_) + " IP=127.0.0.1 "; }

  TRealCore core_;
  int port_ = 0;
};

std::string Call(const std::string& method, const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<methodCall><methodName>" + method +
         "</methodName><params><param><value><struct><member><name>Tag</name><value><string>" +
         value +
         "</string></value></member><member><name>Password</name><value><string>pw" + value +
         "</string></value></member></struct></value></param></params></methodCall>\n";
}

TEST_F(RealNetLog, TheFilesOfAFewHundredCallsAreTheOldWritersBytesAndAHugeCallIsBounded) {
  Start();
  std::vector<std::string> bodies;
  for (int i = 0; i < 300; ++i)
    bodies.push_back(Call(i % 3 == 0 ? "Hello" : "system.listMethods",
                          "call " + std::to_string(i) + std::string(i * 7 % 500, 'x') +
                              "\xc7\xee\xed\xe0"));  // Cyrillic bytes
  const std::string huge = Call("Hello", std::string(20u << 20, 'h'));
  bodies.push_back(huge);
  EXPECT_EQ(Post(bodies), (std::vector<std::string>{"[200]", "done"}));
  // The close writes what still waits.
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
  for (int n = 1; n <= 300; ++n) {
    // What the writer in the main thread wrote: the whole text, masked.
    const std::string expected = rpc::MaskSecrets(Head() + bodies[n - 1]);
    const std::string text = ReadFile(Incoming(n));
    ASSERT_TRUE(text == expected) << n << ": " << text.size() << " bytes, " << expected.size()
                                  << " expected";
    struct stat st {};
    ASSERT_EQ(::stat(Incoming(n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  const std::string text = ReadFile(Incoming(301));
  EXPECT_LE(text.size(), 1u << 20);
  EXPECT_EQ(text.rfind(Head() + "<?xml", 0), 0u);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1),
            "[call of " + std::to_string(huge.size()) + " bytes, cut here]");
}

TEST_F(RealNetLog, WhenTheDiskStopsTheCallsGoOnAndTheDroppedFilesAreCountedAndLeaveNoOldDocument) {
  const fs::path incoming = core_.Home() / "XMLLOGS" / "INCOMING";
  fs::create_directories(incoming);
  // Documents of a previous run under every number: none may stay under a
  // number whose file of this run was dropped.
  for (int n = 2; n <= 501; ++n) std::ofstream(Incoming(n)) << "previous run " << n;
  ASSERT_EQ(::mkfifo(Incoming(1).c_str(), 0600), 0);
  Start();
  // 700 calls of 100 KB, numbered 1..501 and 1..199: the queue holds about
  // a third of them (its bound of bytes) while the writer waits in file 1.
  constexpr int kCalls = 700;
  std::vector<std::string> bodies;
  for (int i = 0; i < kCalls; ++i)
    bodies.push_back(Call("Hello", "call-" + std::to_string(i) + "-" + std::string(50000, 'x')));
  EXPECT_EQ(Post(bodies), (std::vector<std::string>{"[200]", "done"}));
  EXPECT_NE(core_.WaitFor("call files dropped"), std::string::npos) << core_.Output();
  // The disk comes back: file 1 is read from here on, as often as it is
  // written, and the writer goes on.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      const int fd = ::open(Incoming(1).c_str(), O_RDONLY);
      if (fd < 0) return;
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
    }
  });
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
  done = true;
  // A reader waiting in its open gets an end of file.
  if (const int fd = ::open(Incoming(1).c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  reader.join();
  EXPECT_EQ(core_.Output().find("not written at the close"), std::string::npos) << core_.Output();
  int written = 0;
  for (int n = 2; n <= 501; ++n) {
    if (!fs::exists(Incoming(n))) continue;
    // The last call of that number.
    int last = n - 1;
    while (last + 501 < kCalls) last += 501;
    EXPECT_TRUE(ReadFile(Incoming(n)) == rpc::MaskSecrets(Head() + bodies[last]))
        << n << ": " << ReadFile(Incoming(n)).substr(0, 200);
    ++written;
  }
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 500);
}

}  // namespace
