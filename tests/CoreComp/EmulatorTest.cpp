// Emulator mode: the named mutex "MIMORA" held by the test, the emulator
// fakes of tools/linefakes on UNIX sockets in the test's mutex folder, and no
// transport ever opened.
#include <chrono>

#include "CoreComp/Crc8.h"
#include "CoreComp/EmulatorLink.h"
#include "CoreComp/SessionNotify.h"
#include "CoreComp/mrssess.h"
#include "tests/CoreComp/LineFixture.h"
#include "tools/linefakes/EmulatorFake.h"

using namespace kes::platform;
using namespace kes::lines;
using namespace std::chrono_literals;

namespace {

// The request text of a frame: its bytes and check byte in decimal.
std::string Text(const TFrame& f) {
  // Sealed takes its frame by value, so the caller's frame stays without a check byte. {1, 6, 0,
  // 1, 0, 1} becomes "1 6 0 1 0 1 94", 94 being the CRC 0x5E, with no blank at either end.
  std::string out;
  const TFrame s = Sealed(f);
  for (std::size_t i = 0; i < s.Length(); ++i) out += (i ? " " : "") + std::to_string(s[i]);
  return out;
}

// Both fakes are built on the one simulator, so a change to a device there shows whichever fake
// gets the request. Tests call MakeSession themselves: emulator mode is settled when a session is
// constructed, and the mutex must be held by then.
class EmulatorTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The base SetUp has to come first: it points the environment at the new temporary folder,
    // where the mutex's lock file and the fakes' sockets are placed.
    mimora = std::make_unique<TNamedMutex>("MIMORA");
    devices.AddDevice(1, 4, 10);
    devices.AddDevice(5, 1, 20);
    mimorant.Start(TEmulatorEndpoint::PathOf("Mimora.Mimorant", "Mimorant"));
    mimora2.Start(TEmulatorEndpoint::PathOf("Mimora.Mimora2", "Mimora2"));
    WriteSetting(kLinesKey, "DeviceTimeout", 1);
    WriteSetting(kLinesKey, "SecLostDevice", 1);
  }
  void TearDown() override {
    // The session holds the window's handle and talks to the fakes, so it goes before them. The
    // base deletes the folder last, once the sockets and the mutex are released.
    session.reset();
    window.reset();
    mimorant.Stop();
    mimora2.Stop();
    mimora.reset();
    TempFolderTest::TearDown();
  }
  void MakeSession() {
    // LParam is a pointer to the address byte, so the byte is copied out while the message is
    // being handled. An address reported twice is listed twice, which the loss test counts on.
    window = std::make_unique<TMessageWindow>([this](TMessage& m) {
      if (m.Msg != static_cast<UINT>(kMsgSessionNotify)) return;
      if (m.WParam == kNotifyFound) found.push_back(*reinterpret_cast<const uint8_t*>(m.LParam));
      if (m.WParam == kNotifyLost) lost.push_back(*reinterpret_cast<const uint8_t*>(m.LParam));
    });
    session = std::make_unique<TRSSession>(window->Handle());
  }
  rs485sim::TSimulator devices;
  linefakes::TEmulatorFake mimorant{devices}, mimora2{devices};
  std::unique_ptr<TNamedMutex> mimora;
  std::unique_ptr<TMessageWindow> window;
  std::unique_ptr<TRSSession> session;
  std::vector<int> found, lost;
};

TEST_F(EmulatorTest, TheModeIsFixedAtConstruction) {
  MakeSession();
  EXPECT_TRUE(session->EmulatorMode());
  EXPECT_TRUE(Logged("MIMORA"));
  mimora.reset();
  EXPECT_TRUE(session->EmulatorMode());
  TRSSession plain;
  EXPECT_FALSE(plain.EmulatorMode());
}

TEST_F(EmulatorTest, PollsConfirmationsAndCipherGoThroughTheEmulator) {
  MakeSession();
  EXPECT_TRUE(session->ExchangeCommand({1, 6, 0, 1, 0, 1}, true));
  ASSERT_EQ(mimorant.Requests().size(), 1u);
  EXPECT_EQ(mimorant.Requests()[0], Text({1, 6, 0, 1, 0, 1}));
  EXPECT_EQ(session->LastCommandAnswer(), Sealed({1, 5, 2, 0, 0}));
  // An event answer (byte 2 = 12) is confirmed through the same object.
  devices.QueueEvent(1, 12, {0x21, 3});
  mimorant.ClearRequests();
  EXPECT_TRUE(session->ExchangeCommand({1, 6, 0, 1, 0, 1}, true));
  // The confirmation follows the poll and differs from it in byte 3 (3 instead of 1).
  // LastCommandAnswer still gives the event afterwards, not the reply to the confirmation.
  ASSERT_EQ(mimorant.Requests().size(), 2u);
  EXPECT_EQ(mimorant.Requests()[1], Text({1, 6, 0, 3, 0, 1}));
  EXPECT_EQ(devices.PendingEvents(1), 0u);
  EXPECT_EQ(session->LastCommandAnswer()[2], 12);
  // A ciphered request to address 5: 133 first, command and data deciphered;
  // the ciphered answer comes back deciphered.
  devices.SetKey(5, 0x47);
  session->SetSessionKey(5, 0x47);
  mimorant.ClearRequests();
  EXPECT_TRUE(session->ExchangeCommand({5, 6, 0, 0x0D, 0, 0}, true));
  ASSERT_EQ(mimorant.Requests().size(), 1u);
  const std::string sent = mimorant.Requests()[0];
  // 133 is address 5 with the high bit set (5 + 128); the length 6 stays readable. rfind from
  // position 0 tests for a prefix.
  EXPECT_EQ(sent.rfind("133 6 ", 0), 0u) << sent;
  // Unciphered, command 0x0D and its data would read " 13 0 0 " in the request.
  EXPECT_NE(sent.find(" 13 0 0 "), std::string::npos) << sent;
  const TFrame answer = session->LastCommandAnswer();
  EXPECT_EQ(answer[0], 5);
  EXPECT_EQ(answer[2], 0);
  EXPECT_EQ(answer[3], 1);                      // type
  EXPECT_EQ(answer[4], 20);                     // version
  EXPECT_EQ(session->Transport()->Handle, -1);  // never opened
}

TEST_F(EmulatorTest, AnswersThatAreNoAnswers) {
  MakeSession();
  const TFrame good = Sealed({1, 5, 2, 0, 0});
  std::string goodText;
  // Text would append a second check byte here, as this frame is already sealed.
  for (std::size_t i = 0; i < good.Length(); ++i)
    goodText += (i ? " " : "") + std::to_string(good[i]);
  struct Case {
    const char* what;
    std::string text;
  };
  // The entry starting with 0 has a correctly computed check byte, so the 0 itself gets it
  // refused. The bad check byte is the right one with its lowest bit flipped, and the trailing
  // blank follows an otherwise good answer.
  const Case cases[] = {
      {"empty", ""},
      {"a number above 255", "1 5 256 0 0 1"},
      {"a double blank", "1  5 2 0 0 1"},
      {"a trailing blank", goodText + " "},
      {"a first number 0",
       "0 5 2 0 0 " + std::to_string(Crc8Direct(TFrame{0, 5, 2, 0, 0}.Data(), 5))},
      {"a bad check byte", "1 5 2 0 0 " + std::to_string(good[5] ^ 1)},
      {"a letter", "1 5 2 x 0 1"},
  };
  for (const Case& c : cases) {
    mimorant.AnswerWith({c.text});
    TFrame answer;
    EXPECT_FALSE(session->ExchangeViaMimorant({1, 6, 0, 1, 0, 1}, true, answer)) << c.what;
    EXPECT_TRUE(answer.Empty()) << c.what;
  }
  mimorant.AnswerWith({goodText});
  TFrame answer;
  EXPECT_TRUE(session->ExchangeViaMimorant({1, 6, 0, 1, 0, 1}, true, answer));
  EXPECT_EQ(answer, good);
  EXPECT_EQ(TRSSession::ParseEmulatorAnswer("")->Length(), 127u);
  EXPECT_FALSE(TRSSession::ParseEmulatorAnswer("1 2 "));
}

TEST_F(EmulatorTest, AMissingEndpointMakesEachExchangeFalse) {
  MakeSession();
  // The fakes are stopped after the session is made, so it is the exchange itself that meets the
  // missing endpoint.
  mimorant.Stop();
  mimora2.Stop();
  TFrame answer;
  EXPECT_FALSE(session->ExchangeViaMimorant({1, 6, 0, 1, 0, 1}, true, answer));
  EXPECT_FALSE(session->ExchangeViaMimora2({1, 6, 0, 1, 0, 1}, true, answer));
  EXPECT_FALSE(session->ExchangeViaMimorant({1, 6, 0, 3, 0, 1}, false, answer));
  EXPECT_FALSE(session->ExchangeCommand({1, 6, 0, 1, 0, 1}, true));
  EXPECT_TRUE(Logged("device emulator"));
  // Mimora2 connects again once the emulator is back.
  mimora2.Start(TEmulatorEndpoint::PathOf("Mimora.Mimora2", "Mimora2"));
  EXPECT_TRUE(session->ExchangeViaMimora2({1, 6, 0, 1, 0, 1}, true, answer));
}

TEST_F(EmulatorTest, TheLoopFindsDevicesOverOneKeptConnection) {
  MakeSession();
  session->SetWork(true);
  auto has = [&](int a) { return std::find(found.begin(), found.end(), a) != found.end(); };
  // The window's handler fills the list, so the wait has to run the main thread's messages; a
  // plain sleep would not do.
  ASSERT_TRUE(PumpUntil([&] { return has(1) && has(5); }, 60s));
  EXPECT_EQ(session->GetDeviceType(5), 1);
  // The loop's polls of known devices go to Mimora2 on one connection.
  ASSERT_TRUE(mimora2.WaitFor([&] { return mimora2.Requests().size() >= 5; }, 20s));
  session->SetWork(false);
  // At least five requests have arrived by now, so a count of one shows that the connection was
  // reused between them.
  EXPECT_EQ(mimora2.Connections(), 1);
  EXPECT_GE(mimorant.Connections(), 2);  // one a call: the search and the type queries
  EXPECT_EQ(session->Transport()->Handle, -1);
}

TEST_F(EmulatorTest, ASilentDeviceIsLostAndFoundAgainInTheLoop) {
  MakeSession();
  session->SetWork(true);
  auto count = [](const std::vector<int>& v, int a) { return std::count(v.begin(), v.end(), a); };
  ASSERT_TRUE(PumpUntil([&] { return count(found, 1) && count(found, 5); }, 60s));
  // Both devices have been reported once by now, so a second entry for 5 means it was found again
  // after the loss.
  devices.Misbehave(5, rs485sim::TMisbehaviour::Silent);
  // Lost after its share of failures and more than 5.184 s of silence.
  ASSERT_TRUE(PumpUntil([&] { return count(lost, 5) == 1; }, 30s));
  EXPECT_TRUE(session->IsAbsent(5));
  devices.Misbehave(5, rs485sim::TMisbehaviour::None);
  ASSERT_TRUE(PumpUntil([&] { return count(found, 5) == 2; }, 30s));
  EXPECT_EQ(count(lost, 1), 0);
  session->SetWork(false);
}

TEST_F(EmulatorTest, KeysAgreedWithTheEmulatorAreZero) {
  TRebuildRSS rs(0);
  ASSERT_TRUE(rs.EmulatorMode());
  rs.SetWeight(3, 8);
  rs.StartSessionCipher(3);
  // StartSessionCipher queues the key-set frame (command 0x11), and TakeIntake hands it over with
  // no loop running. The frame has no check byte yet.
  const auto queued = rs.TakeIntake();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].Data, TFrame({3, 6, 0, 0x11, 0, 0}));
}

}  // namespace
