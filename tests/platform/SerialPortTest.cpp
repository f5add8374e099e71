// The termios serial layer against a real pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/PseudoTerminal.h"
#include "platform/SerialPort.h"

using namespace kes::platform;

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Gives each test its own pseudo-terminal with the port open on the slave end. The tests act as
// the far device through the master descriptor, so what the port writes is read there and the
// other way round.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pty.Open();
    ASSERT_TRUE(port.Open(pty.SlavePath()));
  }
  // A short write counts as a failure too. A failed ASSERT here returns only from this helper, and
  // the calling test runs on.
  void MasterWrite(const std::string& s) {
    ASSERT_EQ(::write(pty.MasterFd(), s.data(), s.size()), ssize_t(s.size()));
  }
  // Collects until n bytes have come or the time is up, polling in 20 ms slices so that the
  // deadline is looked at again. The result can be shorter than n, or longer, because one read
  // takes up to 256 bytes; comparing the whole string therefore also catches surplus output.
  std::string MasterRead(std::size_t n, int timeoutMs = 2000) {
    std::string s;
    auto end = SteadyClock::now() + milliseconds(timeoutMs);
    while (s.size() < n && SteadyClock::now() < end) {
      pollfd p{pty.MasterFd(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[256];
        ssize_t r = ::read(pty.MasterFd(), buf, sizeof buf);
        if (r > 0) s.append(buf, r);
      }
    }
    return s;
  }
  TPseudoTerminal pty;
  TSerialPort port;
};

TEST_F(SerialPortTest, BytesPassBothWaysUnchanged) {
  // Raw mode: no echo, no CR/LF translation, 0xFF and 0x00 pass.
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  uint32_t written = 0;
  ASSERT_TRUE(port.Write(all.data(), all.size(), written));
  EXPECT_EQ(written, 256u);
  EXPECT_EQ(MasterRead(256), all);

  COMMTIMEOUTS t;
  t.ReadTotalTimeoutConstant = 2000;
  ASSERT_TRUE(port.SetTimeouts(t));
  MasterWrite(all);
  std::string got(256, '\0');
  uint32_t read = 0;
  ASSERT_TRUE(port.Read(got.data(), 256, read));
  EXPECT_EQ(read, 256u);
  EXPECT_EQ(got, all);
  EXPECT_EQ(MasterRead(1, 50), "");  // nothing echoed back
}

TEST_F(SerialPortTest, ReadTimeOutGivesShortCount) {
  COMMTIMEOUTS t;
  t.ReadTotalTimeoutConstant = 50;
  ASSERT_TRUE(port.SetTimeouts(t));
  MasterWrite("abc");
  char buf[16];
  // Starts at a value the read cannot give, so a count left untouched would show.
  uint32_t read = 99;
  auto start = SteadyClock::now();
  // Six bytes are asked for and three are waiting, so the read has to hold out for the rest until
  // the 50 ms constant runs down, then succeed with 3. The check for 45 ms leaves a little room
  // for timer rounding.
  ASSERT_TRUE(port.Read(buf, 6, read));
  EXPECT_EQ(read, 3u);
  EXPECT_GE(SteadyClock::now() - start, milliseconds(45));
  // Nothing waiting: the full constant, no bytes, still success.
  ASSERT_TRUE(port.Read(buf, 6, read));
  EXPECT_EQ(read, 0u);
}

TEST_F(SerialPortTest, IntervalTimeOutEndsAReadBetweenBytes) {
  COMMTIMEOUTS t;
  // After "xy" the line stays silent, so the 30 ms gap between bytes must end the read long before
  // the 5000 ms total. The 3000 ms bound tells the two apart and still tolerates a slow machine.
  t.ReadIntervalTimeout = 30;
  t.ReadTotalTimeoutConstant = 5000;
  ASSERT_TRUE(port.SetTimeouts(t));
  MasterWrite("xy");
  char buf[16];
  uint32_t read = 0;
  auto start = SteadyClock::now();
  ASSERT_TRUE(port.Read(buf, 10, read));
  EXPECT_EQ(read, 2u);
  EXPECT_LT(SteadyClock::now() - start, milliseconds(3000));
}

TEST_F(SerialPortTest, ReturnAtOnceWithWhatIsWaiting) {
  COMMTIMEOUTS t;
  // The largest interval with no total set asks for whatever is queued without waiting. With
  // nothing queued that is a success with 0 bytes, not an error.
  t.ReadIntervalTimeout = kMaxTimeout;
  ASSERT_TRUE(port.SetTimeouts(t));
  char buf[16];
  uint32_t read = 7;
  ASSERT_TRUE(port.Read(buf, 10, read));
  EXPECT_EQ(read, 0u);
}

TEST_F(SerialPortTest, PurgeClearsInput) {
  MasterWrite("stale");
  // Gives the five bytes time to cross to the slave side before the queue is counted.
  std::this_thread::sleep_for(milliseconds(20));
  COMSTAT st;
  uint32_t errors = 1;
  ASSERT_TRUE(port.ClearError(errors, &st));
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(st.cbInQue, 5u);
  ASSERT_TRUE(port.Purge(PURGE_RXCLEAR | PURGE_RXABORT));
  COMMTIMEOUTS t;
  t.ReadTotalTimeoutConstant = 20;
  port.SetTimeouts(t);
  char buf[8];
  uint32_t read = 0;
  ASSERT_TRUE(port.Read(buf, 5, read));
  EXPECT_EQ(read, 0u);
}

// A frame that wants no answer (a confirmation) must survive the drain and
// output purge that start the next frame while the other end is not reading.
TEST_F(SerialPortTest, DrainAndOutputPurgeKeepWhatWasAlreadyWritten) {
  const std::string confirmation = "confirmation";
  uint32_t written = 0;
  ASSERT_TRUE(port.Write(confirmation.data(), uint32_t(confirmation.size()), written));
  ASSERT_EQ(written, confirmation.size());
  // The master is not read until both the drain and the purge are done, so the bytes compared at
  // the end are ones that outlived the purge.
  EXPECT_TRUE(port.DrainOutput());
  ASSERT_TRUE(port.Purge(PURGE_TXCLEAR | PURGE_TXABORT));
  EXPECT_EQ(MasterRead(confirmation.size()), confirmation);
}

TEST_F(SerialPortTest, ModemLinesFailHarmlesslyOnAPseudoTerminal) {
  // A pseudo-terminal has no modem lines, so both calls report failure, yet the port still
  // remembers what was asked for, as RequestedLines shows.
  EXPECT_FALSE(port.EscapeFunction(SETRTS));
  EXPECT_FALSE(port.EscapeFunction(CLRDTR));
  EXPECT_EQ(port.RequestedLines(), 1u);  // RTS asked for, DTR not
  uint32_t errors = 1;
  ASSERT_TRUE(port.ClearError(errors, nullptr));
  EXPECT_EQ(errors, 0u);  // no error word from it
  // The refused line changes must not leave the port unusable for data.
  uint32_t written = 0;
  EXPECT_TRUE(port.Write("ok", 2, written));
  EXPECT_EQ(MasterRead(2), "ok");
}

TEST_F(SerialPortTest, LineSettingsRoundTrip) {
  DCB dcb;
  dcb.BaudRate = 19200;
  // termios has no field for this limit, so the value read back cannot come from the terminal
  // settings.
  dcb.XonLim = 2048;
  dcb.XonChar = 0x11;
  ASSERT_TRUE(port.SetState(dcb));
  DCB back;
  ASSERT_TRUE(port.GetState(back));
  EXPECT_EQ(back.BaudRate, 19200u);
  EXPECT_EQ(back.XonLim, 2048);
  // A refused setting must leave the earlier one in force: GetState still gives 19200 afterwards.
  dcb.BaudRate = 12345;  // no such speed
  EXPECT_FALSE(port.SetState(dcb));
  EXPECT_EQ(GetLastCommError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(port.GetState(back));
  EXPECT_EQ(back.BaudRate, 19200u);
}

TEST_F(SerialPortTest, VanishingLineSetsTheErrorWordAndFailsReads) {
  // Closing the master hangs up the slave. ClearError itself still succeeds and reports the loss
  // through the error word, where only the CE_IOE bit is tested and others may be set.
  pty.Close();
  uint32_t errors = 0;
  ASSERT_TRUE(port.ClearError(errors, nullptr));
  EXPECT_NE(errors & CE_IOE, 0u);
  COMMTIMEOUTS t;
  t.ReadTotalTimeoutConstant = 100;
  port.SetTimeouts(t);
  char buf[8];
  // A failed read must also reset the count, here from 5 to 0.
  uint32_t read = 5;
  EXPECT_FALSE(port.Read(buf, 6, read));
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(GetLastCommError(), ERROR_DEVICE_NOT_CONNECTED);
  uint32_t written = 0;
  EXPECT_FALSE(port.Write("x", 1, written));
}

TEST(SerialPortOpen, MissingDeviceAndNonTtyFail) {
  TSerialPort port;
  EXPECT_FALSE(port.Open("/nonexistent/tty"));
  EXPECT_EQ(GetLastCommError(), ERROR_FILE_NOT_FOUND);
  // This path exists and can be opened, so the refusal has to come from the terminal check, and
  // the port must not keep the descriptor.
  EXPECT_FALSE(port.Open("/dev/null"));  // not a tty
  EXPECT_FALSE(port.IsOpen());
  uint32_t written = 0;
  EXPECT_FALSE(port.Write("x", 1, written));
  EXPECT_EQ(GetLastCommError(), ERROR_INVALID_HANDLE);
}

TEST(PseudoTerminal, LinkNamesTheSlaveUntilClosed) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/kes-pty-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string link = std::string(dir) + "/ttyLINE";
  {
    TPseudoTerminal pty;
    pty.Open(link);
    EXPECT_EQ(pty.Path(), link);
    TSerialPort port;
    EXPECT_TRUE(port.Open(link));
    pty.Close();
    // The path that opened a moment ago must lead nowhere once the pseudo-terminal is closed.
    EXPECT_FALSE(port.Open(link));
  }
  ::rmdir(dir);
}

}  // namespace
