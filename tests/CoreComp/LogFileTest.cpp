// The traffic logs: file names and places, the byte lists with their secrets
// masked, one writer per file across threads, and the preparation of console
// requests (clock one second ahead, the relayed-broadcast line).
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "CoreComp/ConsoleRecords.h"
#include "CoreComp/LogFile.h"
#include "platform/Text.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace kes::platform::literals;

namespace {

// Runs in the test's temporary folder as the current folder.
class LogFileTest : public TempFolderTest {
 protected:
  // The base class makes the temporary folder first, since chdir needs it. The log names are
  // relative, so the current folder decides where the files land, and the old one is kept for
  // TearDown.
  void SetUp() override {
    TempFolderTest::SetUp();
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    oldCwd = buf;
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    SetClock(&clock);
  }
  // A failed return is recorded with ADD_FAILURE, which does not leave the function, so the base
  // class still gets its turn to finish.
  void TearDown() override {
    if (::chdir(oldCwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << oldCwd;
    TempFolderTest::TearDown();
  }
  std::string oldCwd;
  // SetClock takes its address, so it lives as long as the fixture. Unless a test sets now, log
  // stamps read 21.12.2026 13:45:10.
  TTestClock clock;
};

struct TListCase {
  const char* name;
  TFrame frame;
  TLogFrameForm form;
  const char* expected;
};

// GoogleTest finds this by argument lookup and prints the case's name; otherwise it would dump the
// bytes of the struct.
void PrintTo(const TListCase& c, std::ostream* os) {
  *os << c.name;
}

class ByteListTest : public ::testing::TestWithParam<TListCase> {};

TEST_P(ByteListTest, Lists) {
  const TListCase& c = GetParam();
  EXPECT_EQ(LogByteList(c.frame, c.form), c.expected);
}

// The form decides where the command code is looked for. 0x11 (17) stands at index 3 of a request
// and index 1 of a console message, and 0x12 (18) at index 2 of an answer. Masking keeps one star
// per hidden byte, so positions stay countable, and the bytes after the secret remain readable:
// 0xAB ends the key echo as 171.
INSTANTIATE_TEST_SUITE_P(
    Frames, ByteListTest,
    ::testing::Values(
        TListCase{"Poll", {1, 6, 0, 1, 0, 1}, TLogFrameForm::Request, "-1-6-0-1-0-1"},
        TListCase{"TypeQuery", {1, 6, 0, 13, 0, 0}, TLogFrameForm::Request, "-1-6-0-13-0-0"},
        TListCase{"KeySet", {5, 6, 0, 0x11, 77, 77}, TLogFrameForm::Request, "-5-6-0-17-*-*"},
        TListCase{"KeyEcho", {5, 6, 0x12, 77, 77, 0xAB}, TLogFrameForm::Answer, "-5-6-18-*-*-171"},
        // An access event: the card code (bytes 6..13) never reaches the file.
        TListCase{"CardEvent",
                  {2, 16, 4, 28, 1, 0, 11, 22, 33, 44, 55, 66, 77, 88, 0, 0x5A},
                  TLogFrameForm::Answer,
                  "-2-16-4-28-1-0-*-*-*-*-*-*-*-*-0-90"},
        TListCase{
            "PlainEvent", {2, 8, 4, 3, 1, 0, 0, 9}, TLogFrameForm::Answer, "-2-8-4-3-1-0-0-9"},
        TListCase{"RelayedPassage",
                  {0, 0x18, 1, 0x2B, 20, 2, 1, 0, 11, 22, 33, 44, 55, 66, 77, 88, 5},
                  TLogFrameForm::Request,
                  "-0-24-1-43-20-2-1-0-*-*-*-*-*-*-*-*-5"},
        TListCase{"ConsoleKeySet", {9, 0x11, 3, 3}, TLogFrameForm::Console, "-9-17-*-*"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFileTest, ExchangeLinesGoToPerPortFilesInTheCurrentFolder) {
  LogExchangeRequest(3, TFrame{1, 6, 0, 13, 0, 0});
  // Two bytes are too few for an answer, so this call produces the "no answer" text instead of a
  // byte list.
  LogExchangeAnswer(3, TFrame{1, 6});
  LogExchangeAnswer(3, TFrame{1, 9, 0, 4, 0x23, 1, 0, 0, 0x77});
  LogEepromFrame(3, TFrame{0x81, 8, 0x33, 0x41, 0, 0, 5, 6});
  LogWaitTime(3, 1.0 / 24 + 30.0 / 86400);  // an hour and a half minute
  const std::string d = "21.12.2026:13:45:10:";
  // The waiting time is printed as a date: day zero of TDateTime is 30.12.1899, so 1/24 + 30/86400
  // of a day reads 01:00:30. That line carries no clock stamp of its own.
  EXPECT_EQ(ReadAll(dir + "/LogCommand3.txt"),
            d + "-1-6-0-13-0-0\r\n" + d + std::string("нет ответа"_w) + "\r\n" + d +
                "-1-9-0-4-35-1-0-0-119\r\n" + std::string("Время ожидания:"_w) +
                "30.12.1899 01:00:30\r\n");
  EXPECT_EQ(ReadAll(dir + "/eeprom3.txt"),
            "21.12.2026 13:45:10" + std::string(" Команда:"_w) + "-129-8-51-65-0-0-5-6\r\n");
  // Byte 3 and the two bytes after it decide together: 0x41 with 3, 0 is accepted, 0x41 with 0, 1
  // is refused, and so is 0x43 with 3, 0.
  EXPECT_TRUE(IsEepromLogFrame(TFrame{1, 8, 0, 0x41, 3, 0, 0, 6}));
  EXPECT_FALSE(IsEepromLogFrame(TFrame{1, 8, 0, 0x41, 0, 1, 0, 6}));
  EXPECT_FALSE(IsEepromLogFrame(TFrame{1, 8, 0, 0x43, 3, 0, 0, 6}));
}

TEST_F(LogFileTest, EmptyTextWritesNothingAndTheFirstLineCreatesTheFile) {
  TLogFile::WriteLine("x.txt", "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.txt"));
  TLogFile::WriteLine("x.txt", "one");
  TLogFile::WriteLine("x.txt", "two");
  EXPECT_EQ(ReadAll(dir + "/x.txt"), "one\r\ntwo\r\n");
}

// Four threads write 300 lines each, so 1200 must come back. Interleaved writes would spoil a
// line's start or its end, and both are checked; the order between threads is left open.
TEST_F(LogFileTest, LinesOfManyThreadsInOneFileAreAllKept) {
  constexpr int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        TLogFile::WriteLine(kAsyncCommandLog, "thread " + std::to_string(t) + " line " +
                                                  std::to_string(i) + std::string(40, '.'));
    });
  for (auto& th : threads) th.join();
  std::istringstream in(ReadAll(dir + "/LogCommand.txt"));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // getline removes the line feed, so the carriage return of the CRLF ending is still the last
    // character.
    ASSERT_EQ(line.back(), '\r');
    ASSERT_EQ(line.rfind("thread ", 0), 0u) << line;
    ++n;
  }
  EXPECT_EQ(n, kThreads * kLines);
}

TEST_F(LogFileTest, AnUnwritableFolderLosesTheLineOnly) {
  if (::geteuid() == 0) {
    // root writes anywhere: a name inside a missing folder cannot be made.
    TLogFile::WriteLine("missing/LogCommand1.txt", "line");
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
    return;
  }
  // Mode 0500 allows reading and entering the folder but not creating files in it. WriteLine has
  // to return normally here, because the next line restores the rights.
  ASSERT_EQ(::chmod(dir.c_str(), 0500), 0);
  TLogFile::WriteLine("LogCommand1.txt", "line");
  ::chmod(dir.c_str(), 0700);
  EXPECT_FALSE(std::filesystem::exists(dir + "/LogCommand1.txt"));
}

// A console request: [console, 0, 0, 0, body length, body code, number, body...].
std::vector<uint8_t> ConsoleRequest(uint8_t console, uint8_t code, std::vector<uint8_t> body) {
  // Seven header bytes come first, so body[0] stands at index 7. The length byte holds body sizes
  // up to 255.
  std::vector<uint8_t> r{console, 0, 0, 0, static_cast<uint8_t>(body.size()), code, 1};
  for (uint8_t b : body) r.push_back(b);
  return r;
}

TEST_F(LogFileTest, ConsoleClockRequestsAreOneSecondAheadAcrossMidnight) {
  // Half a second before midnight on New Year's Eve: one second ahead is 00:00:00.5 on 1 January
  // 2027, written as 0, 0, 0, 1, 1, 27.
  clock.now = EncodeDate(2026, 12, 31) + EncodeTime(23, 59, 59, 500);
  auto own = ConsoleRequest(5, 7, {4, 0, 0, 0, 0, 0, 0});
  PrepareConsoleMessage(own, 7, 3, false);
  EXPECT_EQ(std::vector<uint8_t>(own.begin() + 7, own.end()),
            (std::vector<uint8_t>{4, 0, 0, 0, 1, 1, 27}));
  // In the relayed form the clock command 0x29 is the second body byte, so the time starts at
  // index 9, one later than in the console's own request.
  auto relayed = ConsoleRequest(5, 9, {12, 0x29, 0, 0, 0, 0, 0, 0});
  PrepareConsoleMessage(relayed, 7, 3, false);
  EXPECT_EQ(std::vector<uint8_t>(relayed.begin() + 8, relayed.end()),
            (std::vector<uint8_t>{0x29, 0, 0, 0, 1, 1, 27}));
  // Another exchange kind, or another request, is left alone.
  auto other = ConsoleRequest(5, 7, {4, 0, 0, 0, 0, 0, 0});
  // The second argument is the exchange kind, separate from the body code at index 5: with 9
  // instead of 7 the same bytes stay untouched.
  PrepareConsoleMessage(other, 9, 3, false);
  EXPECT_EQ(other, ConsoleRequest(5, 7, {4, 0, 0, 0, 0, 0, 0}));
  auto poll = ConsoleRequest(5, 7, {3});
  PrepareConsoleMessage(poll, 7, 3, false);
  EXPECT_EQ(poll, ConsoleRequest(5, 7, {3}));
  // A short buffer is never written past its end.
  std::vector<uint8_t> shortOne{5, 0, 0, 0, 1, 7, 1, 4};
  PrepareConsoleMessage(shortOne, 7, 3, false);
  EXPECT_EQ(shortOne, (std::vector<uint8_t>{5, 0, 0, 0, 1, 7, 1, 4}));
}

TEST_F(LogFileTest, ABroadcastRelayedByAConsoleIsLoggedWithPortAndConsole) {
  auto r = ConsoleRequest(5, 9, {0, 0x2B, 20, 7});
  // The line names port 3 and console 5, then lists the body in decimal: 0x2B appears as 43.
  PrepareConsoleMessage(r, 7, 3, true);
  PrepareConsoleMessage(r, 7, 3, false);  // logging off: no second line
  EXPECT_EQ(
      ReadAll(dir + "/comport3.txt"),
      "21.12.2026 13:45:10, 3.5.0" + std::string(" Общая команда:Данные:"_w) + "!0!43!20!7\r\n");
}

TEST(ConsoleRecordTest, ClearedRecordsAndCopiesInNotifications) {
  auto tables = std::make_unique<TConsoleTables>();
  tables->Consoles[5].Address = 5;
  tables->Consoles[5].InService = 1;
  tables->Consoles[5].NextRequestNumber = 9;
  tables->Clear();
  const TTpPKU& c = tables->Consoles[5];
  EXPECT_EQ(c.Address, 0);
  EXPECT_EQ(c.InService, 0);
  EXPECT_EQ(c.NextRequestNumber, 0);
  tables->Consoles[5].State = TTpPKU::kStateReady;
  // The notification holds a copy of the console record, so the later change to kStateLost in the
  // table does not show in it. Byte(3) reads that same State as a raw byte.
  TConsolePresence p{7, tables->Consoles[5], 1.5};
  tables->Consoles[5].State = TTpPKU::kStateLost;
  EXPECT_EQ(p.Console.State, TTpPKU::kStateReady);
  EXPECT_EQ(p.Console.Byte(3), TTpPKU::kStateReady);
  // Device numbers run from 1 to 127 and map to Devices[number - 1]; 0 and 128 give null.
  EXPECT_EQ(c.Device(0), nullptr);
  EXPECT_EQ(c.Device(128), nullptr);
  EXPECT_EQ(c.Device(127), &c.Devices[126]);
  TConsoleCounters k;
  k.SetLastAnswerTime(46012.25);
  EXPECT_EQ(k.LastAnswerTime(), 46012.25);
}

}  // namespace
