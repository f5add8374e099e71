// The session object without a line: settings, transport choice, tables,
// command entry and the command buffer's intake.
#include <set>
#include <thread>

#include "CoreComp/U_Q715_Ethernet.h"
#include "CoreComp/XRKestra.h"
#include "platform/Text.h"
#include "tests/CoreComp/LineFixture.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace kes::platform::literals;

namespace {

using SessionTest = TempFolderTest;

// Returns -12345 for a missing value, a number that no setting in these tests has, so that absence
// cannot be mistaken for a stored default.
int32_t ReadBack(const std::string& name) {
  TRegistry reg;
  reg.OpenKey(kLinesKey, false);
  return reg.ValueExists(name) ? reg.ReadInteger(name) : -12345;
}

TEST_F(SessionTest, DefaultSettingsAndWriteBacks) {
  TRSSession s;
  const TLineSettings& v = s.Settings();
  EXPECT_EQ(v.TimeoutConstant, 30);
  EXPECT_EQ(v.TotalWriteConstant, 1000);
  EXPECT_EQ(v.CmdTimeoutConstant, 600);
  EXPECT_EQ(v.CmdTotalWriteConstant, 1000);
  EXPECT_EQ(v.StartTimeout, 4);
  EXPECT_EQ(v.TailInUS, 400);
  EXPECT_EQ(v.ConfirmationTimeOut, 2);
  EXPECT_EQ(v.DeviceTimeout, 15);
  EXPECT_EQ(v.SecLostDevice, 15);
  EXPECT_EQ(v.CmdChecked, 1);
  EXPECT_FALSE(v.SmartPI);
  EXPECT_FALSE(v.AllPause);
  EXPECT_FALSE(v.NoTime);
  EXPECT_FALSE(v.LogCommand);
  // Absent StartTimeout and TailInUS are written back with their defaults.
  EXPECT_EQ(ReadBack("StartTimeout"), 4);
  EXPECT_EQ(ReadBack("TailInUS"), 400);
  // ConfirmationTimeOut has a default of 2 as well, but it is used without being written to the
  // registry.
  EXPECT_EQ(ReadBack("ConfirmationTimeOut"), -12345);
  EXPECT_EQ(s.ComPort(), 1);
  EXPECT_FALSE(s.Work());
  EXPECT_EQ(s.LineMode(), 1);
  // Both ends of the address range and one in the middle. An address nobody has described yet has
  // type 128, not 0, because 0 is a real type with a name of its own.
  for (int a : {1, 64, 127}) {
    EXPECT_EQ(s.Weight(a), 128);
    EXPECT_EQ(s.GetDeviceType(a), 128);
    EXPECT_EQ(s.GetVersion(a), 0u);
    EXPECT_EQ(s.SessionKey(a), 0);
  }
}

// The values are written before the session is built, since it has them as soon as it is
// constructed. Too small a StartTimeout or ConfirmationTimeOut is raised to its lower limit (2
// becomes 4, 1 becomes 2), while 0 for SecLostDevice is kept as it is.
TEST_F(SessionTest, ValuesClampsAndPresenceFlags) {
  WriteSetting(kLinesKey, "StartTimeout", 2);
  WriteSetting(kLinesKey, "ConfirmationTimeOut", 1);
  WriteSetting(kLinesKey, "TailInUS", 150);
  WriteSetting(kLinesKey, "SmartPI", 0);  // presence counts, not the value
  WriteSetting(kLinesKey, "NoTime", 0);
  WriteSetting(kLinesKey, "AllPause", 0);
  WriteSetting(kLinesKey, "PauseFromSession", 3);
  WriteSetting(kLinesKey, "IsOneWriteFile", 1);
  WriteSetting(kLinesKey, "SecLostDevice", 0);
  WriteSetting(kLinesKey, "LogCommand", 5);
  WriteText(kLinesKey, "TimeoutConstant", "fast");  // wrong kind: default stays
  TRSSession s;
  const TLineSettings& v = s.Settings();
  EXPECT_EQ(v.StartTimeout, 4);
  EXPECT_EQ(v.ConfirmationTimeOut, 2);
  EXPECT_EQ(v.TailInUS, 150);
  EXPECT_TRUE(v.SmartPI);
  EXPECT_TRUE(v.NoTime);
  EXPECT_TRUE(v.AllPause);
  EXPECT_EQ(v.PauseFromSession, 3);
  EXPECT_TRUE(v.IsOneWriteFile);
  EXPECT_EQ(v.SecLostDevice, 0);
  EXPECT_TRUE(v.LogCommand);
  EXPECT_EQ(v.TimeoutConstant, 30);
  EXPECT_TRUE(Logged("TimeoutConstant"));
  // The limit is applied to the value in memory only: the session works with 4 while the registry
  // still says 2.
  EXPECT_EQ(ReadBack("StartTimeout"), 2);  // present values are not rewritten
}

TEST_F(SessionTest, TransportChosenByWorkType) {
  {
    TRSSession s;
    EXPECT_NE(dynamic_cast<TComKestra*>(s.Transport()), nullptr);
    EXPECT_EQ(s.TransportKind(), 0);
  }
  // A WORKTYPE under a port's own key counts for that port alone. A new session starts on port 1
  // and so keeps the serial transport until SetComPort(2) replaces it.
  WriteText(std::string(kLinesKey) + "\\PORT2", "WORKTYPE", "ObmenEthernet");
  {
    TRSSession s;
    EXPECT_NE(dynamic_cast<TComKestra*>(s.Transport()), nullptr);  // PORT1 has none
    s.SetComPort(2);
    EXPECT_NE(dynamic_cast<TEthernetKestra*>(s.Transport()), nullptr);
    EXPECT_EQ(s.TransportKind(), 1);
    EXPECT_FALSE(s.OpenPort());
    EXPECT_FALSE(s.ExchangeCommand({1, 6, 0, 1, 0, 1}, true));
    EXPECT_TRUE(Logged("COM2"));
  }
  // Set on the lines key itself, WORKTYPE serves a port that has none of its own, here port 1. The
  // kind is 0 for this transport as for the serial one, so TransportKind cannot tell the two
  // apart.
  WriteText(kLinesKey, "WORKTYPE", "ObmenXMLRPC");
  {
    TRSSession s;
    EXPECT_NE(dynamic_cast<TXRKestra*>(s.Transport()), nullptr);
    EXPECT_EQ(s.TransportKind(), 0);
  }
  WriteText(kLinesKey, "WORKTYPE", "obmenxmlrpc");  // the comparison is exact
  {
    TRSSession s;
    EXPECT_NE(dynamic_cast<TComKestra*>(s.Transport()), nullptr);
  }
}

TEST_F(SessionTest, PortNamesAndDevicePaths) {
  EXPECT_EQ(TComKestra::DevicePath("COM9"), "/dev/ttyS8");
  EXPECT_EQ(TComKestra::DevicePath("\\\\.\\COM10"), "/dev/ttyS9");
  WriteText("\\Software\\kescore\\Ports", "COM10", "/dev/ttyUSB0");
  EXPECT_EQ(TComKestra::DevicePath("\\\\.\\COM10"), "/dev/ttyUSB0");
  EXPECT_EQ(TComKestra::DevicePath("/dev/pts/3"), "/dev/pts/3");
  TComKestra c(nullptr);
  c.Close();  // closing a closed port does nothing
  EXPECT_EQ(c.Handle, -1);
  EXPECT_TRUE(c.IsClosed());
  EXPECT_EQ(c.Open("COM10"), -1);  // no such device here
  EXPECT_TRUE(c.IsClosed());
}

TEST_F(SessionTest, DeviceTypeNames) {
  EXPECT_EQ(DeviceTypeName(0), "Q715");
  EXPECT_EQ(DeviceTypeName(2), std::string("Trivon-20П"_w));
  EXPECT_EQ(DeviceTypeName(25), std::string("Кумбра-3Н"_w));
  EXPECT_EQ(DeviceTypeName(34), "Trivon-10");
  // A number without a name, negative ones included, is put into the text itself, so the caller
  // gets a readable string in place of a failure.
  EXPECT_EQ(DeviceTypeName(17), std::string("Неизвестный тип (17)"_w));
  EXPECT_EQ(DeviceTypeName(-1), std::string("Неизвестный тип (-1)"_w));
}

TEST_F(SessionTest, DeviceTypeTableCoversOnlyRealAddresses) {
  TRSSession s;
  s.SetDeviceType(5, 14);
  s.SetDeviceType(0, 9);
  s.SetDeviceType(128, 9);
  EXPECT_EQ(s.GetDeviceType(5), 14);
  // Writes to 0 and 128 are ignored, and reading them gives 0, whereas a real address that was
  // never set reads 128.
  EXPECT_EQ(s.GetDeviceType(0), 0);
  EXPECT_EQ(s.GetDeviceType(128), 0);
}

TEST(AnswerPairing, Table) {
  struct Pair {
    uint8_t command, answer;
    bool fits;
  };
  // The answer is not simply the command plus one: 4 and 12 are answered by 3, 55 by 54 and 63 by
  // 62. A poll (1) accepts several answers, and 10 fits both 1 and 13. Commands 17, 20 and 0x42
  // are tied to no particular answer, so even 99 fits 17.
  const Pair pairs[] = {
      {1, 2, true},   {1, 4, true},   {1, 12, true},   {1, 14, true},   {1, 3, false},
      {4, 3, true},   {12, 3, true},  {14, 2, false},  {5, 6, true},    {9, 6, true},
      {7, 8, true},   {11, 8, true},  {13, 0, true},   {13, 2, false},  {15, 16, true},
      {19, 20, true}, {41, 42, true}, {53, 54, true},  {41, 41, false}, {55, 54, true},
      {57, 58, true}, {61, 62, true}, {63, 62, true},  {65, 66, true},  {67, 68, true},
      {17, 99, true}, {20, 1, true},  {0x42, 7, true}, {13, 10, true},  {1, 10, true},
  };
  for (const auto& p : pairs)
    EXPECT_EQ(TRSSession::AnswerFitsCommand(p.command, p.answer), p.fits)
        << int(p.command) << " / " << int(p.answer);
}

TEST(ClockFrames, StampedWithLocalTimeKeepingTheLengthByte) {
  TTestClock clock;
  clock.now = EncodeDate(2031, 2, 3) + EncodeTime(4, 5, 6, 0);
  SetClock(&clock);
  // Six bytes that announce ten: stamping extends the frame to the ten its length byte promises,
  // puts 0x0A into byte 2 and writes the year as two digits, 2031 as 31.
  TFrame f{7, 10, 0, 0x29, 0, 0};
  TRSSession::StampTimeFrame(f);
  EXPECT_EQ(f, (TFrame{7, 10, 0x0A, 0x29, 4, 5, 6, 3, 2, 31}));
  TFrame notClock{7, 6, 0, 0x28, 0, 0};
  TRSSession::StampTimeFrame(notClock);
  EXPECT_EQ(notClock, (TFrame{7, 6, 0, 0x28, 0, 0}));
  // Five bytes are left untouched although the command is 0x29; the six above were enough.
  TFrame tooShort{7, 5, 0, 0x29, 0};
  TRSSession::StampTimeFrame(tooShort);
  EXPECT_EQ(tooShort, (TFrame{7, 5, 0, 0x29, 0}));
  // The clock is a local of this test, so the pointer to it must be withdrawn before it goes out
  // of scope.
  SetClock(nullptr);
}

TEST_F(SessionTest, CommandEntryRules) {
  TRSSession s;
  const TFrame clock{2, 10, 0, 0x29, 0, 0, 0, 0, 0, 0};
  s.SetDeviceType(2, 2);
  // For type 2 the clock frame is accepted from version 159 on. Type 1 is refused even with that
  // version, and type 4 takes it.
  s.SetVersion(2, 158);
  EXPECT_FALSE(s.AddCommand(clock));
  s.SetVersion(2, 159);
  EXPECT_TRUE(s.AddCommand(clock));
  s.SetDeviceType(2, 1);
  EXPECT_FALSE(s.AddCommand(clock));
  s.SetDeviceType(2, 4);
  EXPECT_TRUE(s.AddCommand(clock));
  // NoTime holds back clock frames only; the 0x20 frame to the same device still goes in.
  s.Settings().NoTime = true;
  EXPECT_FALSE(s.AddCommand(clock));
  EXPECT_TRUE(s.AddCommand({2, 6, 0, 0x20, 0, 0}));  // not a clock frame
  EXPECT_FALSE(s.AddCommand({}));
  EXPECT_FALSE(s.AddCommand({2, 6, 0}));
  s.SetAbsent(2, true);
  EXPECT_FALSE(s.AddCommand({2, 6, 0, 0x20, 0, 0}));
  auto intake = s.TakeIntake();
  ASSERT_EQ(intake.size(), 3u);
  // Taking the intake does not settle the commands: the three accepted ones (two clock frames and
  // the 0x20) still count as outstanding.
  EXPECT_EQ(s.OutstandingCommands(), 3);
  for (const auto& r : intake) {
    EXPECT_EQ(r.InUse, 1);
    EXPECT_EQ(r.Msg, 0);
    EXPECT_EQ(r.FullAddress, -1);
    EXPECT_EQ(r.Retries, 1);
    EXPECT_EQ(r.PostHandle, 0u);
  }
  EXPECT_EQ(*intake[2].Data, (TFrame{2, 6, 0, 0x20, 0, 0}));
  EXPECT_EQ(intake[2].Command, 0x20);
  EXPECT_TRUE(s.TakeIntake().empty());
}

TEST_F(SessionTest, CommandIdsAndTheirCounter) {
  TRSSession s;
  // An id given by the caller is returned as it is and moves the counter, so the next automatic
  // one is 8. After 20000000 the counter starts again at 0, and from there goes on to 1.
  EXPECT_EQ(s.PutCommandToBuffer(0, 0, {1, 6, 0, 1}, 0, nullptr, -1, 7, 0, 1, nullptr), 7);
  EXPECT_EQ(s.PutCommandToBuffer(0, 0, {1, 6, 0, 1}, 0, nullptr, -1, 0, 0, 1, nullptr), 8);
  EXPECT_EQ(s.PutCommandToBuffer(0, 0, {1, 6, 0, 1}, 0, nullptr, -1, 20000000, 0, 1, nullptr),
            20000000);
  EXPECT_EQ(s.PutCommandToBuffer(0, 0, {1, 6, 0, 1}, 0, nullptr, -1, 0, 0, 1, nullptr), 0);
  EXPECT_EQ(s.PutCommandToBuffer(0, 0, {1, 6, 0, 1}, 0, nullptr, -1, 0, 0, 1, nullptr), 1);
  auto intake = s.TakeIntake();
  ASSERT_EQ(intake.size(), 5u);
  EXPECT_EQ(intake[0].WParam, 7);
  EXPECT_EQ(intake[0].Command, 65535);  // 4 bytes: no command counted
  const uint8_t consoleWord[2] = {0, 9};
  // Three bytes with a console word that begins with 0 are refused with -1. The next call also has
  // three bytes but a console address of 5, and is accepted.
  EXPECT_EQ(s.PutCommandToBuffer(0, 0, {1, 2, 3}, 0, consoleWord, -1, 0, 0, 1, nullptr), -1);
  const uint8_t relay[2] = {5, 9};
  EXPECT_NE(s.PutCommandToBuffer(9, 1037, {1, 0x2B, 3}, 4, relay, 77, 0, 670, 2, nullptr), -1);
  intake = s.TakeIntake();
  ASSERT_EQ(intake.size(), 1u);
  // In this short frame the command is read from byte 1, not from byte 3 as in the full frames
  // above. The first byte of the console word fills both GUID and ConsoleAddress, the second
  // ConsoleType.
  EXPECT_EQ(intake[0].Command, 0x2B);
  EXPECT_EQ(intake[0].GUID, 5);
  EXPECT_EQ(intake[0].ConsoleAddress, 5);
  EXPECT_EQ(intake[0].ConsoleType, 9);
  EXPECT_EQ(intake[0].PostHandle, 9u);
  EXPECT_EQ(intake[0].Fast, 4);
  EXPECT_EQ(intake[0].FullAddress, 77);
  EXPECT_EQ(intake[0].DecodeKind, 670);
  EXPECT_EQ(intake[0].Retries, 2);
}

TEST_F(SessionTest, CommandIdsAreUniqueAcrossThreads) {
  // Two sessions with two threads each: the ids have to be unique over both, so the counter cannot
  // belong to a single session.
  TRSSession a, b;
  std::vector<std::thread> threads;
  std::vector<std::vector<int32_t>> ids(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      TRSSession& s = t % 2 ? a : b;
      for (int i = 0; i < 500; ++i) {
        ids[t].push_back(
            s.PutCommandToBuffer(0, 0, {1, 6, 0, 1, 0, 1}, 0, nullptr, -1, 0, 0, 1, nullptr));
        // Emptied after every hundred commands of a thread, the intake stays short; a full one
        // would return -1, which the last check rules out.
        if (i % 100 == 99) s.TakeIntake();
      }
    });
  for (auto& t : threads) t.join();
  std::set<int32_t> all;
  for (const auto& v : ids)
    for (int32_t id : v) all.insert(id);
  // Four threads with 500 ids each; a single duplicate would leave the set smaller than 2000.
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(all.count(-1), 0u);
}

TEST_F(SessionTest, IntakeIsBounded) {
  TRSSession s;
  for (std::size_t i = 0; i < TRSSession::kMaxIntake; ++i)
    ASSERT_NE(s.PutCommandToBuffer(0, 0, {1, 6, 0, 1, 0, 1}, 0, nullptr, -1, 0, 0, 1, nullptr), -1);
  const int32_t before = s.OutstandingCommands();
  EXPECT_EQ(s.PutCommandToBuffer(0, 0, {1, 6, 0, 1, 0, 1}, 0, nullptr, -1, 0, 0, 1, nullptr), -1);
  EXPECT_FALSE(s.AddCommand({1, 6, 0, 1, 0, 1}));
  // A refused command must not be counted, or the outstanding number would never come back down
  // for it.
  EXPECT_EQ(s.OutstandingCommands(), before);
  EXPECT_EQ(s.TakeIntake().size(), TRSSession::kMaxIntake);
  // Room returns as soon as the intake is taken: the limit is on commands waiting there, not on
  // those still outstanding.
  EXPECT_TRUE(s.AddCommand({1, 6, 0, 1, 0, 1}));
}

}  // namespace
