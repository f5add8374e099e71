/*
 * Appends lines to real files in a temporary folder made for each test, then checks what the disk
 * holds: the exact bytes, the mode of a new file, and whether lines from eight threads stay
 * unbroken. The failure cases show that a path which cannot be opened throws nothing.
 */
#include "platform/LogAppender.h"

#include <sys/stat.h>

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/Text.h"

using namespace kes::platform;
using namespace kes::platform::literals;

namespace {

TEST(LogAppender, AppendsLinesWithCrLf) {
  TempDir dir;
  const std::string file = dir.File("asynch.txt");
  AppendLogLine(file, "first");
  AppendLogLine(file, "второй"_w);
  AppendLogLine(file, "");
  EXPECT_EQ(ReadFileBytes(file), "first\r\n" + std::string("второй"_w) + "\r\n\r\n");
}

TEST(LogAppender, ANewLogIsTheOwnersOnlyWhateverTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back before the ASSERT below could leave
  // the test. With it cleared, mode 0600 can come only from the appender.
  const mode_t old = ::umask(0);
  const bool written = AppendLogLine(dir.File("TextLogs.txt"), "line");
  ::umask(old);
  EXPECT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("TextLogs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(AppendLogLine(dir.File("missing/TextLogs.txt"), "line"));
}

TEST(LogAppender, LinesFromManyThreadsStayWhole) {
  TempDir dir;
  // Two spellings of one file share its lock.
  const std::string names[] = {dir.File("xmlrpcdata.txt"), dir.Path() + "./xmlrpcdata.txt"};
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        AppendLogLine(names[t % 2],
                      std::to_string(t) + ":" + std::to_string(i) + std::string(500, 'x'));
    });
  }
  for (auto& th : threads) th.join();
  std::string text = ReadFileBytes(names[0]);
  // Thread and index make each line distinct, so a lost line leaves fewer than 8 * 200 = 1600
  // entries.
  std::set<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    ASSERT_EQ(line.substr(line.size() - 500), std::string(500, 'x'));
    seen.insert(line);
    start = end + 2;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(LogAppender, FailuresAreSilent) {
  TempDir dir;
  AppendLogLine(dir.File("no/such/folder/log.txt"), "lost");
  AppendLogLine(dir.Path(), "a folder is no file");
  // The appender must not create missing folders on its own.
  EXPECT_FALSE(FileExists(dir.File("no")));
}

}  // namespace
