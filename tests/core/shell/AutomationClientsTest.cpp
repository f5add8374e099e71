// The automation clients through the real link: the reference client
// (tools/shelllink/shelllink.py) and raw socket clients against a core whose
// window lives in the test's main thread.
#include "core/shell/AutomationClients.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "CoreComp/PortOptions.h"
#include "core/window/KesCore.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/PseudoTerminal.h"
#include "platform/UnixSocket.h"
#include "tests/FuzzRounds.h"
#include "tests/core/CoreFolder.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/core/ShellTool.h"

using namespace kes::core;
using namespace kes::core::testing;
using namespace kes::platform;

namespace {

// The bytes of the tool's hex.
std::string Unhex(const std::string& hex) {
  std::string out;
  // Two digits make one byte, so "3c613e" gives "<a>". The bound i + 1 skips a lone last digit,
  // which also turns the tool's "-" for an empty payload into an empty string.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// "reply FLAGS HEX" -> the reply's bytes; the flags must be 0.
TShellCommandRecord ReplyRecord(const std::vector<std::string>& lines) {
  // Fatal assertions need a void function, so the empty case is reported with EXPECT and then left
  // by hand before lines.back() is touched.
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  const std::string& last = lines.back();
  EXPECT_EQ(last.rfind("reply 0 ", 0), 0u) << last;
  const std::string bytes = Unhex(last.substr(std::string("reply 0 ").size()));
  EXPECT_EQ(bytes.size(), TShellCommandRecord::kSize);
  return TShellCommandRecord::Read(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TShellCommandRecord Command(std::int32_t code, std::vector<TShellParameter> params,
                            std::uint64_t address = 0xFF000000) {
  // The default address 0xFF000000 shows up in the monitor as 255.0.0.0. Count follows the
  // parameters given; a case that needs a wrong count overwrites it afterwards.
  TShellCommandRecord r;
  r.Address = address;
  r.Code = code;
  r.Count = static_cast<std::int32_t>(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) r.Params[i] = params[i];
  return r;
}

std::string CommCore(const TShellCommandRecord& r, std::size_t size = TShellCommandRecord::kSize) {
  const auto bytes = r.Write();
  std::string payload(bytes.begin(), bytes.end());
  // Cuts the record or pads it with zero bytes to the wanted size, which lets a caller send
  // lengths such as 1595 or 4097 around an otherwise valid command.
  payload.resize(size, '\0');
  return "send 0x0020 " + HexOf(payload);
}

class TRawOperations : public IShellOperations {
 public:
  std::int32_t ShellSendRawCommand(const R&, std::uint64_t, const std::string&) override {
    // Successive calls give 11, 22, 33, so an answer shows both how many calls were made and in
    // which order their handles were stored.
    return ++handle_ * 11;
  }

 private:
  std::int32_t handle_ = 0;
};

// A core with its six lines on one pseudo-terminal, and its socket in the
// test's folder.
class Automation : public ::testing::Test {
 protected:
  void SetUp() override {
    pty_.Open();
    // The port settings have to be in the folder before Create, which brings the core up with
    // them.
    folder_.SetCoreValues(PortsAt(pty_.Path()));
    form_.MonitorPage().SetEcho(false);
    form_.Create();
    // A fatal failure in SetUp keeps the test body from running, so the tests use Automation()
    // without checking it again.
    ASSERT_NE(form_.Automation(), nullptr);
  }
  void TearDown() override {
    for (int n = 1; n <= 6; ++n) form_.mRSS()->FindPortByNumber(n)->SetActive(false);
    // A test may have set an operations object from its own stack frame, which is gone by now. The
    // form must not keep that pointer while it is being destroyed.
    form_.SetShellOperations(nullptr);
  }
  std::string Socket() const { return form_.ShellLink()->Path(); }
  // Serves the window until the core knows `n` clients.
  void WaitForClients(int n) {
    // The hello reply can be read before the core counts the client, so tests wait here before
    // they send anything a client should receive. ProcessMessages has to run inside the condition,
    // because the window belongs to this thread. A timeout ends only this helper, not the calling
    // test.
    ASSERT_TRUE(WaitServingSends(
        [&] {
          ProcessMessages();
          return form_.Automation()->ClientCount() == n;
        },
        15000));
  }
  std::vector<std::string> Monitor() {
    std::vector<std::string> out;
    // The page keeps its lines in the ANSI code page, while the expected texts in this source are
    // UTF-8.
    for (const auto& l : form_.MonitorPage().Lines()) out.push_back(AnsiToUtf8(l));
    return out;
  }
  bool MonitorHas(const std::string& utf8) {
    for (const auto& l : Monitor())
      if (l == utf8) return true;
    return false;
  }

  // Members are destroyed in reverse order, so the form goes first, while the pseudo-terminal of
  // its ports and the folder of its socket still exist. Keep form_ last.
  TCoreFolder folder_;
  TPseudoTerminal pty_;
  TfrmKesCore form_;
};

TEST_F(Automation, EventClientsReceiveEachRecordOnceInOrder) {
  // The number after hello is the role: 2 receives events, 4 monitor lines, 1 sends commands, and
  // 0 asks for none of these. Client numbers follow the order of the hellos.
  TShellTool first(Socket()), second(Socket()), watcher(Socket());
  EXPECT_EQ(first.Line("hello 2"), "client 1");
  EXPECT_EQ(second.Line("hello 2"), "client 2");
  EXPECT_EQ(watcher.Line("hello 0"), "client 3");
  WaitForClients(3);
  EXPECT_TRUE(MonitorHas("Подключен клиент:1"));
  EXPECT_TRUE(MonitorHas("Подключен клиент:2"));

  form_.SendEventRecord(5, kRecNewEvent, 0x01000300, -1, TEventBody{}, nullptr, 1);
  form_.SendEventRecord(6, kRecLoopState, 0x01000301, -1, TObjectStateBody{}, nullptr, 2);
  const TCoreEventRecord end = EndOfLoadRecord();
  // The third record bypasses SendEventRecord and goes straight to the sender window, yet must
  // arrive behind the other two.
  SendMessage(form_.SenderEvent()->Handle(), WM_SENDER_CORE_EVENT, kRecEndOfLoad,
              reinterpret_cast<LPARAM>(&end));
  for (TShellTool* tool : {&first, &second}) {
    const auto frames = tool->Run("frames 3");
    ASSERT_EQ(frames.size(), 3u);
    const int types[] = {kRecNewEvent, kRecLoopState, kRecEndOfLoad};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(frames[i].rfind("frame 0x0102 ", 0), 0u) << frames[i];
      // "frame 0x0102 " is 13 characters long; the hex of the payload starts after it.
      const std::string record = Unhex(frames[i].substr(13));
      ASSERT_EQ(record.size(), kEventRecordSize);
      // The type is a little-endian 16-bit number at offset 32. The casts to unsigned keep a byte
      // of 0x80 or more from being sign-extended into the result.
      EXPECT_EQ(static_cast<std::uint8_t>(record[32]) | static_cast<std::uint8_t>(record[33]) << 8,
                types[i]);
    }
  }
  // No role, no events: its next frame is the reply to its own request.
  EXPECT_EQ(watcher.Run("send 0x0031").front().rfind("reply 0 ", 0), 0u);

  EXPECT_EQ(first.Line("close"), "closed");
  // The core notices the closed connection on its own time, so the count is awaited before the
  // monitor is searched.
  WaitForClients(2);
  EXPECT_TRUE(MonitorHas("Отключен клиент:1"));
}

TEST_F(Automation, MonitorClientsReceiveEachMonitorLine) {
  TShellTool monitor(Socket());
  EXPECT_EQ(monitor.Line("hello 4"), "client 1");
  WaitForClients(1);
  form_.AddToLog("Проверка"_w);
  const auto frames = monitor.Run("frames 2");
  ASSERT_EQ(frames.size(), 2u);
  // A monitor client's first frame is the line about its own connection, so it is registered
  // before that line is written. The payload is the ANSI text, hence no conversion to UTF-8 here.
  EXPECT_EQ(frames[0], "frame 0x0104 " + HexOf(std::string("Подключен клиент:1"_w)));
  EXPECT_EQ(frames[1], "frame 0x0104 " + HexOf(std::string("Проверка"_w)));
}

TEST_F(Automation, CommandsOfTheShellAreAnsweredWithTheirRecords) {
  TShellTool shell(Socket()), monitor(Socket());
  EXPECT_EQ(shell.Line("hello 1"), "client 1");
  EXPECT_EQ(monitor.Line("hello 4"), "client 2");
  WaitForClients(2);
  form_.mRSS()->FindPortByNumber(1)->SetActive(true);

  // One line open, a value that is neither off nor on: refused at that line.
  TShellCommandRecord answer =
      ReplyRecord(shell.Run(CommCore(Command(410, {TShellParameter::Integer(2)}))));
  EXPECT_EQ(answer.Mode, -1);
  EXPECT_EQ(answer.Code, 500);
  ASSERT_EQ(answer.Count, 1);
  EXPECT_EQ(answer.Params[0].Kind, 0);
  EXPECT_EQ(answer.Params[0].AsInteger(), 7);
  EXPECT_TRUE(form_.mRSS()->FindPortByNumber(1)->Active());

  answer = ReplyRecord(shell.Run(CommCore(Command(410, {TShellParameter::Integer(0)}))));
  EXPECT_EQ(answer.Code, 550);
  EXPECT_EQ(answer.Count, 0);
  // Checked with no message processing in between: the line is already closed when the reply has
  // been read.
  EXPECT_FALSE(form_.mRSS()->FindPortByNumber(1)->Active());
  const std::string line =
      "1:Адрес:255.0.0.0 Команда:410 \"Вкл/выкл. Цикла опроса\" исп. фон Параметры: Кол-во: 1 "
      "Доп. данные:\"0\"";
  EXPECT_TRUE(MonitorHas(line));
  // The monitor client saw the same line.
  bool seen = false;
  // Earlier monitor lines, such as those about the connections, are still queued ahead of the
  // wanted one, so frames are read one at a time. Stopping at the match avoids waiting for a frame
  // that may never come.
  for (int i = 0; i < 8 && !seen; ++i) {
    const auto frames = monitor.Run("frames 1");
    ASSERT_EQ(frames.size(), 1u);
    seen = frames[0] == "frame 0x0104 " + HexOf(Utf8ToAnsi(line));
  }
  EXPECT_TRUE(seen);

  // The raw commands' handles.
  TRawOperations raw;
  form_.SetShellOperations(&raw);
  // Command 256 is answered with 257 and one handle for each text, in the order of the parameters:
  // 11, 22, 33.
  answer = ReplyRecord(
      shell.Run(CommCore(Command(256, {TShellParameter::Text("01"), TShellParameter::Text("02"),
                                       TShellParameter::Text("03")}))));
  EXPECT_EQ(answer.Code, 257);
  ASSERT_EQ(answer.Count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(answer.Params[i].AsInteger(), 11 * (i + 1));

  // Count, code and length.
  TShellCommandRecord seven = Command(12, {});
  seven.Count = 7;
  // A refusal answers 500 with its error number in the first parameter; -1 marks the accepted
  // case, where that parameter is not looked at. The lengths show the upper limit: command 12
  // padded to 4096 bytes is taken with 550, one byte more gives error 5, as does a record cut to
  // 1595.
  const struct {
    std::string request;
    std::int32_t code, error;
  } cases[] = {
      {CommCore(seven), 500, 1},
      {CommCore(Command(2000, {})), 500, 0},
      {CommCore(Command(12, {}), 4097), 500, 5},
      {CommCore(Command(12, {}), 1595), 500, 5},
      {CommCore(Command(12, {}), 4096), 550, -1},
  };
  for (const auto& c : cases) {
    answer = ReplyRecord(shell.Run(c.request));
    EXPECT_EQ(answer.Code, c.code);
    if (c.error >= 0) {
      EXPECT_EQ(answer.Params[0].AsInteger(), c.error);
    }
  }
  EXPECT_TRUE(MonitorHas("1:Не верные данные в телеграмме  Запрос состояния выхода"));

  // Closing the core from the shell.
  answer = ReplyRecord(shell.Run(CommCore(Command(25, {}))));
  EXPECT_EQ(answer.Code, 550);
  // The command only has to permit the close here; the window is not run to its end.
  EXPECT_TRUE(form_.CloseAllowed());
  EXPECT_TRUE(MonitorHas("Закрытия ядра от оболочки"));
}

TEST_F(Automation, AScriptTextIsExternalControlOfTheCoreObject) {
  // Nothing hands this object to form_, yet it receives the event: the script text finds the core
  // object without the test connecting the two.
  kes::model::TCoreMainFormObj core(nullptr, nullptr);
  std::vector<kes::script::TEvRunningScript> events;
  core.OnEvent = [&](kes::script::TAbstractRSObj*, const kes::script::TEvRunningScript& e) {
    events.push_back(e);
  };
  TShellTool shell(Socket());
  EXPECT_EQ(shell.Line("hello 1"), "client 1");
  WaitForClients(1);
  EXPECT_EQ(shell.Line("send 0x0021 " + HexOf(std::string("ТЕСТ"_w))), "reply 0 -");
  EXPECT_EQ(shell.Line("send 0x0021"), "reply 0 -");  // nothing to run
  // Both sends were answered with "reply 0", but the empty one raised no event, so the count stays
  // at one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventNumber, 306);
  EXPECT_EQ(AnsiToUtf8(events[0].Script.Name), "Внешнее управление");
  EXPECT_EQ(AnsiToUtf8(events[0].Script.Text), "ТЕСТ");
}

TEST_F(Automation, TheManualRowZoneValuesBasesAndStatus) {
  TShellTool shell(Socket());
  EXPECT_EQ(shell.Line("hello 1"), "client 1");
  WaitForClients(1);
  const auto manual = [](const std::string& a, const std::string& c, const std::string& d,
                         const std::string& id) {
    // The manual row travels as four texts, each ended by a zero byte: address, command, data, id.
    // Adding '\0' as a character keeps it in the string, where a literal "\0" would add nothing.
    return "send 0x0030 " + HexOf(a + '\0' + c + '\0' + d + '\0' + id + '\0');
  };
  form_.mRSS()->FindPortByNumber(2)->SetActive(true);
  TShellCommandRecord answer = ReplyRecord(shell.Run(manual("2", "410", "0", "0")));
  EXPECT_EQ(answer.Code, 550);
  EXPECT_FALSE(form_.mRSS()->FindPortByNumber(2)->Active());
  EXPECT_TRUE(MonitorHas(
      "0:Адрес:2.0.0.0 Команда:410 \"Вкл/выкл. Цикла опроса\" исп. немедленно Параметры: Кол-во: 1 "
      "Доп. данные:\"0\""));
  // Refusals come back with flag 1 and the reason as text. Here the last part, 256, does not fit
  // in one byte of the address.
  EXPECT_EQ(shell.Line(manual("2.0.0.256", "410", "1", "0")),
            "reply 1 " + HexOf(std::string("Неверный адрес 256"_w)));
  EXPECT_EQ(shell.Line(manual("2", "41x", "1", "0")),
            "reply 1 " + HexOf("'41x' is not a valid integer value"));
  // Three fields instead of four, the last without its zero byte. The length 7 is given because a
  // plain literal would end at the first zero (2 + 4 + 1 bytes). The literal is split after "2\0"
  // because "\0410" would be read as the octal escape \041 followed by 0.
  EXPECT_EQ(shell
                .Line("send 0x0030 " + HexOf(std::string("2\0"
                                                         "410\0"
                                                         "1",
                                                         7)))
                .rfind("reply 1 ", 0),
            0u);
  // The refused rows asked for the value 1, so a row carried out in spite of its error would show
  // as an open line.
  EXPECT_FALSE(form_.mRSS()->FindPortByNumber(2)->Active());

  // A zone value for the shell becomes the main window's message.
  std::vector<std::pair<WPARAM, LPARAM>> zones;
  form_.SetMessageHandler(WM_ZONE_TO_SHELL,
                          [&](TMessage& m) { zones.emplace_back(m.WParam, m.LParam); });
  // Both numbers are little-endian: 01 00 00 7f is the host 0x7F000001, fe ff ff ff is the zone
  // index -2.
  EXPECT_EQ(shell.Line("send 0x0012 0100007ffeffffff"), "reply 0 -");
  EXPECT_EQ(shell.Line("send 0x0012 0100"),
            "reply 1 " + HexOf("ZONE_TO_SHELL needs the host (u32) and "
                               "the zone index (i32)"));
  // The reply does not wait for the window; the handler runs only when the queued message is
  // processed here.
  ProcessMessages();
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].first, 0x7F000001u);
  EXPECT_EQ(zones[0].second, -2);

  // A base that is no methodCall reaches the loader, which refuses it with a line.
  EXPECT_EQ(shell.Line("send 0x0022 3c613e"), "reply 0 -");
  ProcessMessages();
  const auto lines = Monitor();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("LoadBase: the base is refused, it is no methodCall document: ", 0) == 0;
  }));

  const auto status = shell.Run("send 0x0031");
  ASSERT_EQ(status.size(), 1u);
  // Skips the 8 characters of "reply 0 " to reach the hex of the status text.
  const std::string text = Unhex(status[0].substr(8));
  EXPECT_NE(text.find("version=" + TfrmKesCore::GetVersionText() + "\n"), std::string::npos);
  EXPECT_NE(text.find("ports=1:0,2:0,3:0,4:0,5:0,6:0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("clients=1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("visible=0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("transfer=0\nreceived=0\nloaded=0\n"), std::string::npos) << text;
}

TEST_F(Automation, AClientThatNeverReadsIsCutOffAndTheOtherReceivesEverything) {
  TShellTool stalled(Socket());
  EXPECT_EQ(stalled.Line("hello 2"), "client 1");
  // The reader counts its events in a thread of its own.
  TUnixConnection reader = TUnixConnection::Connect(Socket(), 5000);
  reader.SetReadTimeout(120000);
  // The hello payload is two little-endian 32-bit numbers, 1 and the role 2. The explicit length 8
  // keeps the zero bytes inside the string.
  reader.Write(EncodeFrame({kFrameHello, 0, 1, std::string("\1\0\0\0\2\0\0\0", 8)}));
  WaitForClients(2);
  std::atomic<int> received{0};
  // A failed or ended read leaves ReadSome as an exception, which is the loop's only way out. It
  // has to be caught in the thread, because an exception leaving a thread function terminates the
  // process.
  std::thread counter([&] {
    try {
      TShellFrameDecoder decoder;
      for (;;) {
        decoder.Append(reader.ReadSome(65536));
        TShellFrame f;
        // One read may bring several frames or only a part of one, so the decoder is emptied after
        // each read and keeps the remainder for the next.
        while (decoder.Next(f) == TShellFrameDecoder::TResult::Frame)
          if (f.Type == kFrameCoreEvent && f.Payload.size() == kEventRecordSize) ++received;
      }
    } catch (const std::exception&) {
      // The test's end closes the connection.
    }
  });
  // More than the stalled client's queue takes, with the socket's buffers:
  // in batches, so the reader is never behind by more than one.
  constexpr int kBatch = 1000, kBatches = 25;
  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < kBatch; ++i)
      form_.SendEventRecord(i, kRecNewEvent, 0, -1, TEventBody{.Event = i}, nullptr, 0);
    // The target is cumulative: 1000 after the first batch, 2000 after the second, 25000 at the
    // end. The next batch starts only when the reader has caught up.
    const int want = (b + 1) * kBatch;
    ASSERT_TRUE(WaitServingSends(
        [&] {
          ProcessMessages();
          return received.load() >= want;
        },
        30000))
        << received.load();
  }
  EXPECT_EQ(received.load(), kBatch * kBatches);
  // Only the reader is left: the stalled client has been dropped while the other lost nothing.
  WaitForClients(1);
  EXPECT_TRUE(MonitorHas("Отключен клиент:1"));
  bool cut = false;
  // The disconnect line alone would also fit an ordinary close; this text shows that the full send
  // queue was the reason.
  for (const auto& l : Monitor()) cut = cut || l.find("send queue of") != std::string::npos;
  EXPECT_TRUE(cut);
  // Shutdown has to come before join: it ends the blocking read in the counter thread, which would
  // otherwise wait for more data.
  reader.Shutdown();
  counter.join();
}

}  // namespace

namespace {

TEST_F(Automation, TheCloseFreesEveryClient) {
  TShellTool a(Socket()), b(Socket());
  EXPECT_EQ(a.Line("hello 2"), "client 1");
  EXPECT_EQ(b.Line("hello 4"), "client 2");
  WaitForClients(2);
  form_.DisconnectComClients();
  // The count is zero as soon as the call returns, with no waiting as after a client's own close.
  EXPECT_EQ(form_.Automation()->ClientCount(), 0);
  EXPECT_TRUE(MonitorHas("Отключен клиент:1"));
  EXPECT_TRUE(MonitorHas("Отключен клиент:2"));
  EXPECT_EQ(a.Run("frames 1").back(), "closed");
  // Nothing reaches a client any more.
  form_.SendEventRecord(1, kRecNewEvent, 0, -1, TEventBody{}, nullptr, 0);
  EXPECT_EQ(form_.Automation()->ClientCount(), 0);
}

// A client the core has let go (its connection still open) is refused, not
// answered as if its command or script had been taken.
TEST_F(Automation, AClientLetGoIsRefused) {
  TShellTool shell(Socket());
  EXPECT_EQ(shell.Line("hello 1"), "client 1");
  WaitForClients(1);
  // Called on the automation object rather than on the form, this drops the client but leaves its
  // socket open, so the tool can still send and read the refusal. The form's call in the test
  // above ends with the tool reporting "closed".
  form_.Automation()->DisconnectComClients();
  ASSERT_EQ(form_.Automation()->ClientCount(), 0);
  const std::string refused = "reply 1 " + HexOf("the core has let this client go");
  EXPECT_EQ(shell.Line(CommCore(Command(12, {}))), refused);
  EXPECT_EQ(shell.Line("send 0x0021 " + HexOf(std::string("ТЕСТ"_w))), refused);
  // The command never reached the core.
  for (const auto& line : Monitor()) EXPECT_NE(line.rfind("1:Адрес:", 0), 0u) << line;
}

TEST_F(Automation, MutatedFramesAreAnsweredAndTheCoreGoesOn) {
  TShellTool tool(Socket());
  EXPECT_EQ(tool.Line("hello 1"), "client 1");
  WaitForClients(1);
  // One seed fixes the whole sequence of random numbers, so a failing run can be repeated with the
  // same seed.
  std::srand(kes::test::FuzzSeed(1059));
  const auto base = Command(410, {TShellParameter::Integer(1)}, 0x01000000).Write();
  const std::uint16_t types[] = {kFrameZoneToShell, kFrameCommCore,  kFrameSendScript,
                                 kFrameLoadBase,    kFrameManualCmd, kFrameStatus};
  for (int round = 0; round < kes::test::FuzzIterations(120); ++round) {
    // The rounds cycle through the six frame types, so each gets nearly the same share whatever
    // the number of rounds.
    const std::uint16_t type = types[round % std::size(types)];
    std::string payload(base.begin(), base.end());
    // A manual row needs texts instead of a command record, otherwise the changes would start from
    // nonsense. The 16 bytes are 8 + 4 + 2 + 2 with their zeros, and the literal is split so that
    // "\0" and "410" do not merge into an octal escape.
    if (type == kFrameManualCmd)
      payload = std::string(
          "1.0.0.0\0"
          "410\0"
          "1\0"
          "0\0",
          16);
    // Bytes are changed before the length is, because the resize can leave the payload empty and a
    // remainder by zero is undefined.
    for (int k = 0; k < 6; ++k)
      payload[std::rand() % payload.size()] = static_cast<char>(std::rand());
    // The new length runs from 0 to the old size plus 7, for the 16-byte manual row 0 to 23, so
    // frames come out cut short, unchanged in length or with 0xFF bytes behind.
    payload.resize(std::rand() % (payload.size() + 8), '\xFF');
    char command[32];
    std::snprintf(command, sizeof command, "send 0x%04x ", type);
    const auto lines = tool.Run(command + HexOf(payload));
    ASSERT_FALSE(lines.empty());
    const std::string& reply = lines.back();
    // Acceptance and refusal both count as an answer; what matters is that some reply arrives.
    // Only an accepted command is held to more: its reply must be one whole record, two hex digits
    // per byte.
    ASSERT_EQ(reply.rfind("reply ", 0), 0u) << reply;
    if (type == kFrameCommCore && reply.rfind("reply 0 ", 0) == 0) {
      EXPECT_EQ(reply.size(), std::string("reply 0 ").size() + 2 * TShellCommandRecord::kSize);
    }
  }
  // The core still answers.
  EXPECT_EQ(tool.Run("send 0x0031").back().rfind("reply 0 ", 0), 0u);
}

}  // namespace

namespace {

// The reference client as a person runs it: "events" prints each event
// decoded, one line each, until the core lets it go.
TEST_F(Automation, TheEventsCommandPrintsEachEventDecoded) {
  // Python's output goes to a pipe, where its encoding may follow the locale; setting it to UTF-8
  // makes the Cyrillic text comparable with the literals below.
  const std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 " +
                              std::string(KES_SOURCE_DIR) +
                              "/tools/shelllink/shelllink.py --socket " + Socket() + " events";
  FILE* tool = ::popen(command.c_str(), "r");
  ASSERT_NE(tool, nullptr);
  WaitForClients(1);
  form_.SendEventRecord(5, kRecNewEvent, 0x01000300, -1,
                        TEventBody{.Event = 251, .Data = 3, .Time = 1.5}, nullptr, 2);
  // Two requests of the member "Сирена": without arguments, and with a
  // text and a number (the argument count at 51, cells of 260 bytes from
  // 55: the kind, then a counted text or the number).
  const std::string name = std::string("Сирена"_w);
  const std::string text = std::string("Тревога"_w);
  for (const bool withArguments : {false, true}) {
    auto request = std::make_unique<TScriptRequestRecord>();
    auto& b = request->Bytes;
    b[0] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), b.begin() + 1);
    if (withArguments) {
      const std::int32_t count = 2, textKind = 4, numberKind = 2;
      const std::int64_t number = 7;
      // Copied with memcpy because offsets such as 51 and 55 are not aligned for these numbers.
      // The first cell has its kind at 55, the text length at 59 and the text from 60; the second
      // starts at 315 with its kind and holds the number at 319.
      std::memcpy(&b[51], &count, 4);
      std::memcpy(&b[55], &textKind, 4);
      b[59] = static_cast<std::uint8_t>(text.size());
      std::copy(text.begin(), text.end(), b.begin() + 60);
      std::memcpy(&b[55 + 260], &numberKind, 4);
      std::memcpy(&b[55 + 264], &number, 8);
    }
    // Posting hands the request over to the queue. It is delivered by ProcessMessages in the wait
    // below.
    PostRecord(form_.SenderEvent()->Handle(), WM_SENDER_SCRIPT_REQUEST, kScriptRequestKind,
               std::move(request));
  }
  std::string out;
  const int fd = ::fileno(tool);
  ASSERT_TRUE(WaitServingSends(
      [&] {
        ProcessMessages();
        // Polling for at most 5 ms keeps read from blocking this thread, which must go on serving
        // the window so that the posted requests get out at all.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
          char buf[4096];
          const ssize_t n = ::read(fd, buf, sizeof buf);
          if (n > 0) out.append(buf, static_cast<std::size_t>(n));
        }
        // Three line ends are expected: one for the event and one for each script request.
        return std::count(out.begin(), out.end(), '\n') >= 3;
      },
      15000))
      << out;
  // The tool runs until the core lets it go, and pclose waits for its exit, so the disconnect must
  // come first.
  form_.DisconnectComClients();
  EXPECT_EQ(::pclose(tool), 0);
  EXPECT_EQ(out,
            "type=10 address=1.0.3.0 id=5 index=2 key=-1 master=0 comp=0 event=251 data=3 "
            "time=1.5\nscript request Сирена\nscript request Сирена ['Тревога', 7]\n");
}

}  // namespace
