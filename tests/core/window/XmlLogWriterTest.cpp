// The network log's writer thread on real files: the same bytes as the
// writer in the logging thread it replaced, the bound of an incoming call's
// file, a full queue behind a stuck file (a FIFO nobody reads), and the
// close.
#include "core/window/XmlLogWriter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "tests/core/CoreFolder.h"
#include "xmlrpc/RpcLog.h"

using namespace kes;
using kes::core::TXmlLogLimits;
using kes::core::TXmlLogWriter;
using kes::core::testing::ReadFile;

namespace {

namespace fs = std::filesystem;

// The writer as it was, in the logging thread: the whole text masked,
// written over a file emptied first.
void OldWriteXmlLog(const std::string& file, std::string_view text) {
  if (!platform::ForceDirectories(platform::ExtractFilePath(file))) return;
  const std::string masked = rpc::MaskSecrets(text);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < masked.size()) {
    const ssize_t n = ::write(fd, masked.data() + done, masked.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

class XmlLogWriter : public ::testing::Test {
 protected:
  fs::path Dir() const { return folder_.Dir(); }
  static std::string File(const fs::path& root, bool incoming, int number) {
    return (root / "XMLLOGS" / (incoming ? "INCOMING" : "OUTCOMING") /
            (std::to_string(number) + ".txt"))
        .string();
  }
  // Every file under `root`: its bytes and its mode.
  static std::map<std::string, std::pair<std::string, unsigned>> Tree(const fs::path& root) {
    std::map<std::string, std::pair<std::string, unsigned>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      files[fs::relative(e.path(), root).string()] = {ReadFile(e.path()), st.st_mode & 0777};
    }
    return files;
  }

  core::testing::TCoreFolder folder_;
};

std::string Call(const std::string& method, const std::string& members) {
  return "<?xml version=\"1.0\"?>\r\n<methodCall><methodName>" + method +
         "</methodName><params><param><value><struct>" + members +
         "</struct></value></param></params></methodCall>";
}

std::string Member(const std::string& name, const std::string& value) {
  return "<member><name>" + name + "</name><value><string>" + value + "</string></value></member>";
}

TEST_F(XmlLogWriter, WritesTheBytesTheWriterBeforeItWroteForAFewHundredCallsInAndOut) {
  const fs::path oldRoot = Dir() / "old", newRoot = Dir() / "new";
  // Files from an earlier run, longer than what replaces them, one of them
  // readable by all: the new texts must not keep their tails or their mode.
  for (const fs::path& root : {oldRoot, newRoot})
    for (int n = 1; n <= 20; ++n) {
      const std::string f = File(root, n % 2 == 0, n);
      platform::ForceDirectories(platform::ExtractFilePath(f));
      std::ofstream(f) << std::string(5000, 'x');
      ::chmod(f.c_str(), 0644);
    }
  const std::vector<std::string> members = {
      Member("ObjectIndex", "3"),
      Member("Password", "hunter2"),
      Member("KeyCode", "0012AB"),
      Member("Name", "\xc4\xe0\xf2\xf7\xe8\xea"),  // Cyrillic in Windows-1251
      Member("PIN", " 12 "),
      Member("Comment", std::string(3000, 'c')),
      "<member><name>FingerTemplate</name><value><base64>AAEC\r\nAwQF</base64></value></member>",
      "",
  };
  std::mt19937 random(84);
  TXmlLogWriter writer;
  int calls = 0;
  // Three rounds of the list's numbers, the texts of a number growing and
  // shrinking from round to round.
  for (int round = 0; round < 3; ++round)
    for (int n = 1; n <= 120; ++n, ++calls) {
      const bool incoming = random() % 3 != 0;
      std::string body;
      for (int k = random() % 4; k >= 0; --k) body += members[random() % members.size()];
      const std::string call = Call(incoming ? "Method" + std::to_string(n) : "ONRSEVENT", body);
      const std::string head = "Port=" + std::to_string(8080 + round) + " IP=127.0.0.1 ";
      OldWriteXmlLog(File(oldRoot, incoming, n), head + call);
      writer.Write(File(newRoot, incoming, n), incoming, head, call);
    }
  ASSERT_TRUE(writer.Flush(10000));
  EXPECT_EQ(calls, 360);
  const auto written = Tree(newRoot), expected = Tree(oldRoot);
  ASSERT_EQ(written.size(), expected.size());
  for (const auto& [name, file] : expected) {
    ASSERT_TRUE(written.count(name)) << name;
    EXPECT_EQ(written.at(name).first, file.first) << name;
    EXPECT_EQ(written.at(name).second, file.second) << name;
  }
  // A read sees what the file holds.
  std::string text;
  ASSERT_TRUE(writer.Read(File(newRoot, true, 1), text) || writer.Read(File(newRoot, false, 1), text));
  EXPECT_FALSE(writer.Read(File(newRoot, true, 999), text));
}

TEST_F(XmlLogWriter, AnIncomingCallBeyondTheBoundKeepsItsStartAndALastLineWithItsLength) {
  TXmlLogWriter writer;
  const std::string head = "Port=8080 IP=10.0.0.9 ";
  // A secret that the bound cuts in the middle stays masked.
  const std::size_t limit = TXmlLogLimits{}.MaxIncomingFile;
  std::string call = Call("LoadBase", Member("Comment", std::string(limit - 200, 'a')) +
                                          Member("Password", std::string(20u << 20, 's')));
  writer.Write(File(Dir(), true, 7), true, head, call);
  // An outgoing call is the core's own and is kept whole.
  const std::string out = Call("ONRSEVENT", Member("DATA", std::string(2u << 20, 'd')));
  writer.Write(File(Dir(), false, 8), false, head, out);
  std::string queued;
  ASSERT_TRUE(writer.Read(File(Dir(), true, 7), queued));
  ASSERT_TRUE(writer.Flush(10000));
  const std::string text = ReadFile(File(Dir(), true, 7));
  EXPECT_EQ(text, queued);
  EXPECT_LE(text.size(), limit);
  EXPECT_EQ(text.rfind(head + "<?xml", 0), 0u);
  EXPECT_EQ(text.find("sss"), std::string::npos);
  const std::string last = text.substr(text.rfind("\r\n") + 2);
  EXPECT_EQ(last, "[call of " + std::to_string(call.size()) + " bytes, cut here]");
  EXPECT_EQ(ReadFile(File(Dir(), false, 8)), head + out);
  // Within the bound the file is the whole call.
  const std::string small = Call("Hello", "");
  writer.Write(File(Dir(), true, 7), true, head, small);
  ASSERT_TRUE(writer.Flush(10000));
  EXPECT_EQ(ReadFile(File(Dir(), true, 7)), head + small);
}

// A FIFO in place of a file holds the writer in its open until someone
// reads it: a disk that does not answer.
class StuckFile {
 public:
  explicit StuckFile(const std::string& path) : path_(path) {
    platform::ForceDirectories(platform::ExtractFilePath(path));
    ::mkfifo(path.c_str(), 0600);
  }
  // Lets the writer through: its open and its write find a reader.
  void Release() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    reader_ = fd;
  }
  ~StuckFile() {
    if (reader_ >= 0) ::close(reader_);
  }

 private:
  std::string path_;
  int reader_ = -1;
};

TEST_F(XmlLogWriter, AFullQueueDropsTheOldestFilesAndRemovesTheirNumbersOldDocuments) {
  TXmlLogLimits limits;
  limits.MaxFiles = 8;
  TXmlLogWriter writer(limits);
  // Documents of the previous round for every number.
  for (int n = 2; n <= 40; ++n) {
    platform::ForceDirectories(platform::ExtractFilePath(File(Dir(), true, n)));
    std::ofstream(File(Dir(), true, n)) << "old " << n;
  }
  StuckFile stuck(File(Dir(), true, 1));
  const std::string head = "Port=1 IP=h ";
  writer.Write(File(Dir(), true, 1), true, head, Call("First", ""));
  // The writer takes the first file and is stuck in it; the calls go on.
  EXPECT_FALSE(writer.Flush(300));
  for (int n = 2; n <= 40; ++n)
    writer.Write(File(Dir(), true, n), true, head, Call("M" + std::to_string(n), ""));
  // 8 wait: the rest were dropped.
  EXPECT_EQ(writer.Dropped(), 31u);
  std::string text;
  ASSERT_TRUE(writer.Read(File(Dir(), true, 40), text));  // still queued
  EXPECT_EQ(text, head + Call("M40", ""));
  EXPECT_FALSE(writer.Read(File(Dir(), true, 5), text));  // dropped
  EXPECT_FALSE(writer.Flush(200));
  stuck.Release();
  ASSERT_TRUE(writer.Flush(10000));
  int written = 0;
  for (int n = 2; n <= 40; ++n) {
    const std::string f = File(Dir(), true, n);
    if (!fs::exists(f)) continue;  // dropped: its old document went too
    EXPECT_EQ(ReadFile(f), head + Call("M" + std::to_string(n), "")) << n;
    ++written;
  }
  EXPECT_EQ(static_cast<std::uint64_t>(written) + writer.Dropped(), 39u);
}

TEST_F(XmlLogWriter, TheCloseWritesWhatWaitsAndLeavesAStuckWriterBehindWithinItsBound) {
  {
    TXmlLogWriter writer;
    for (int n = 1; n <= 50; ++n) writer.Write(File(Dir(), false, n), false, "h ", Call("C", ""));
    EXPECT_TRUE(writer.Stop(10000));
    // After the close a file is written by its caller.
    writer.Write(File(Dir(), false, 51), false, "h ", Call("Late", ""));
    for (int n = 1; n <= 51; ++n) EXPECT_TRUE(fs::exists(File(Dir(), false, n))) << n;
  }
  // The stuck writer must outlive the test: the process's own writer is
  // never destroyed either.
  static TXmlLogWriter* stuckWriter = new TXmlLogWriter();
  static StuckFile* stuck = new StuckFile(File(Dir(), true, 1));
  stuckWriter->Write(File(Dir(), true, 1), true, "h ", Call("Stuck", ""));
  stuckWriter->Write(File(Dir(), true, 2), true, "h ", Call("Behind", ""));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(stuckWriter->Stop(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(File(Dir(), true, 2)));
  stuck->Release();  // the thread left behind ends
}

}  // namespace
