/*
 * Sends shell command records through the core form and checks the answers, log lines and model
 * calls they cause. Run writes a record to bytes, has the form execute it and decodes the reply,
 * while TRecordingOperations stands in for the model and keeps its calls as text. ShellLines puts
 * line objects on a pseudo-terminal for the commands that switch and configure lines. Further
 * tests cover the manual row's conversion, the table of pending raw requests and the event records
 * made from their answers. The recorder must be attached before a command runs and detached while
 * it still exists.
 */
#include "core/shell/ShellCommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "CoreComp/PortOptions.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "platform/PseudoTerminal.h"
#include "tests/FuzzRounds.h"
#include "tests/core/ShellCoreFixture.h"

using namespace kes::core;
using namespace kes::core::testing;
using namespace kes::platform;

namespace {

// The model's side, recorded: each call as a text, and the answer each gives.
class TRecordingOperations : public IShellOperations {
 public:
  std::vector<std::string> Calls;
  // Shared by the operations that go through Note; the raw command ignores it and reports through
  // Handles instead.
  bool Result = true;
  // The handles of the raw commands, in order (0: no line took it).
  std::vector<std::int32_t> Handles = {101, 102, 103};

  // The call is stored before Result is returned, so a test that makes the operation fail still
  // sees that it was reached.
  bool Note(std::string call) {
    Calls.push_back(std::move(call));
    return Result;
  }
  // The address is written in decimal, so 0x01020304 with ID 9 becomes "16909060,9"; expected
  // texts have to be built the same way.
  static std::string Args(std::uint64_t a, std::int32_t id) {
    return std::to_string(a) + "," + std::to_string(id);
  }
  bool ShellSearchDevices(const R&, std::uint64_t a, std::int32_t id) override {
    return Note("search " + Args(a, id));
  }
  bool ShellDeviceStatus(const R&, std::uint64_t a, std::int32_t id) override {
    return Note("status " + Args(a, id));
  }
  bool ShellZoneState(const R&, std::uint64_t a, std::int32_t id) override {
    return Note("zone state " + Args(a, id));
  }
  bool ShellZoneControl(const R&, std::uint64_t a, std::int32_t id, std::int32_t v) override {
    return Note("zone control " + Args(a, id) + " " + std::to_string(v));
  }
  bool ShellDoorControl(const R&, std::uint64_t a, std::int32_t id, std::uint16_t v) override {
    return Note("door control " + Args(a, id) + " " + std::to_string(v));
  }
  bool ShellReaderControl(const R&, std::uint64_t a, std::int32_t id, std::int32_t v) override {
    return Note("reader control " + Args(a, id) + " " + std::to_string(v));
  }
  bool ShellDoorState(const R&, std::uint64_t a, std::int32_t id) override {
    return Note("door state " + Args(a, id));
  }
  bool ShellReaderState(const R&, std::uint64_t a, std::int32_t id) override {
    return Note("reader state " + Args(a, id));
  }
  bool ShellPartition(const R& r, std::uint64_t a, std::int32_t id, std::int32_t v) override {
    return Note("partition " + std::to_string(r.Code) + " " + Args(a, id) + " " +
                std::to_string(v));
  }
  bool ShellPartitionGroup(const R& r, std::uint64_t a, std::int32_t id, std::int32_t v) override {
    return Note("group " + std::to_string(r.Code) + " " + Args(a, id) + " " + std::to_string(v));
  }
  bool ShellFireControl(const R&, std::uint64_t a, std::int32_t id) override {
    return Note("fire " + Args(a, id));
  }
  bool ShellAlarmReset(const R&, std::uint64_t a, std::int32_t v) override {
    return Note("reset " + std::to_string(a) + " " + std::to_string(v));
  }
  // The text arrives in the ANSI code page and is converted, so that it can be compared with the
  // UTF-8 literals of the cases.
  bool ShellTextNotice(const R&, std::uint64_t a, const std::string& text) override {
    return Note("text " + std::to_string(a) + " [" + AnsiToUtf8(text) + "]");
  }
  std::int32_t ShellSendRawCommand(const R&, std::uint64_t a, const std::string& text) override {
    Calls.push_back("raw " + std::to_string(a) + " [" + text + "]");
    // The index counts calls since RawCalls was last reset and does not depend on Calls. Calls
    // past the end of Handles get 0, the value for a frame that was not taken.
    const std::size_t n = RawCalls++;
    return n < Handles.size() ? Handles[n] : 0;
  }
  std::size_t RawCalls = 0;
};

TShellParameter Int(std::int32_t v) {
  return TShellParameter::Integer(v);
}
TShellParameter Text(std::string_view s) {
  return TShellParameter::Text(s);
}

TShellCommandRecord Command(std::int32_t code, std::vector<TShellParameter> params = {},
                            std::uint64_t address = 0x01020304, std::int32_t id = 9) {
  TShellCommandRecord r;
  r.Address = address;
  r.ObjectID = id;
  r.Code = code;
  r.Count = static_cast<std::int32_t>(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) r.Params[i] = params[i];
  return r;
}

// Changes the count alone, which gives records whose count disagrees with their parameters;
// Command cannot build those.
TShellCommandRecord WithCount(TShellCommandRecord r, std::int32_t count) {
  r.Count = count;
  return r;
}

class ShellCommands : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    Form().SetShellOperations(&ops_);
  }
  // ops_ belongs to this class and goes before the members of the base fixture, so the form's
  // pointer to it is taken back while it is still valid.
  void TearDown() override { Form().SetShellOperations(nullptr); }

  // Runs the record for client 1; the answer as a record.
  TShellCommandRecord Run(const TShellCommandRecord& r, int client = 1) {
    // The record goes through its byte form, so each test also exercises writing and reading. The
    // undecoded reply stays in raw_ for tests that compare the whole answer.
    const auto bytes = r.Write();
    TShellAnswer reply{};
    Form().ExecuteShellCommand(client, bytes, reply);
    raw_ = reply;
    return TShellCommandRecord::Read(reply);
  }
  // The error number of an error answer; none for any other answer.
  std::optional<std::int32_t> Error(const TShellCommandRecord& answer) const {
    // An error number of 0 is a valid result and differs from nullopt, which means that the answer
    // was no error. For error answers the fixed shape is checked too: mode -1 and a single integer
    // parameter.
    if (answer.Code != kShellAnswerError) return std::nullopt;
    EXPECT_EQ(answer.Mode, -1);
    EXPECT_EQ(answer.Count, 1);
    EXPECT_EQ(answer.Params[0].Kind, TShellParameter::kInteger);
    return answer.Params[0].AsInteger();
  }

  TRecordingOperations ops_;
  TShellAnswer raw_{};
};

// One row of the command table. An empty calls list means that the command must not reach the
// operations, whether it is accepted or refused.
struct TCommandCase {
  const char* name;
  TShellCommandRecord record;
  bool result;                        // what the operations answer
  std::optional<std::int32_t> error;  // none: the normal answer
  std::vector<std::string> calls;
};

TEST_F(ShellCommands, EachCodeChecksItsParametersAndRunsItsOperation) {
  const std::string a = std::to_string(0x01020304);
  // The door command packs two parameters into one word, the first in the low byte: 5 and 1 give 5
  // + 1 * 256 = 261. A wrong number of parameters for the door or reader is accepted without a
  // call, while a wrong kind gives error 7. A failed operation gives 4, but 5 for partition
  // control. In the row with a text and a number no raw call is recorded, so the kinds are checked
  // before the first frame is sent. Counts 7 and -1 are refused with error 1.
  const TCommandCase cases[] = {
      {"search", Command(1), true, {}, {"search " + a + ",9"}},
      {"search fails", Command(1), false, 4, {"search " + a + ",9"}},
      {"status", Command(2), true, {}, {"status " + a + ",9"}},
      {"zone state", Command(3), true, {}, {"zone state " + a + ",9"}},
      {"loop control", Command(5, {Int(3)}), true, {}, {"zone control " + a + ",9 3"}},
      {"loop control, text", Command(5, {Text("3")}), true, 7, {}},
      {"door, one parameter", Command(6, {Int(1)}), true, {}, {}},
      {"door", Command(6, {Int(5), Int(1)}), true, {}, {"door control " + a + ",9 261"}},
      {"door, a real", Command(6, {Int(5), TShellParameter::Real(1)}), true, 7, {}},
      {"reader, two parameters", Command(7, {Int(1), Int(2)}), true, {}, {}},
      {"reader", Command(7, {Int(2)}), false, 4, {"reader control " + a + ",9 2"}},
      {"door state", Command(8), true, {}, {"door state " + a + ",9"}},
      {"reader state", Command(9), true, {}, {"reader state " + a + ",9"}},
      {"partition, none given", Command(15), true, {}, {"partition 15 " + a + ",9 0"}},
      {"partition control", Command(16, {Int(4)}), false, 5, {"partition 16 " + a + ",9 4"}},
      {"partition, a text", Command(16, {Text("4")}), true, 7, {}},
      {"group", Command(19, {Int(1)}), true, {}, {"group 19 " + a + ",9 1"}},
      {"fire", Command(20), true, {}, {"fire " + a + ",9"}},
      {"fire, a real", Command(20, {TShellParameter::Real(1)}), true, 7, {}},
      {"reset", Command(21, {Int(77)}), true, {}, {"reset " + a + " 77"}},
      {"text", Command(30, {Text("Привет"_w)}), true, {}, {"text " + a + " [Привет]"}},
      {"text, none given", Command(30), true, {}, {"text " + a + " []"}},
      {"text, a number", Command(30, {Int(1)}), true, 7, {}},
      {"raw, none given", Command(256), true, 6, {}},
      {"raw, a number", Command(256, {Text("x"), Int(1)}), true, 7, {}},
      {"named, not handled", Command(12), true, {}, {}},
      {"last code", Command(1500), true, {}, {}},
      {"count 7", WithCount(Command(1), 7), true, 1, {}},
      {"count -1", WithCount(Command(1), -1), true, 1, {}},
  };
  for (const TCommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by the rows, so calls left from the previous row would fail the
    // comparison, and Result has to be set again for each.
    ops_.Calls.clear();
    ops_.Result = c.result;
    const TShellCommandRecord& record = c.record;
    const TShellCommandRecord answer = Run(record);
    EXPECT_EQ(Error(answer), c.error);
    EXPECT_EQ(ops_.Calls, c.calls);
    // A normal answer carries address 0 and echoes the object ID, whereas an error answer echoes
    // the address.
    if (!c.error) {
      EXPECT_EQ(answer.Code, kShellAnswerAccepted);
      EXPECT_EQ(answer.Address, 0u);
      EXPECT_EQ(answer.Mode, 0);
      EXPECT_EQ(answer.Count, 0);
      EXPECT_EQ(answer.ObjectID, record.ObjectID);
    } else {
      EXPECT_EQ(answer.Address, record.Address);
      // Nothing else in an error answer.
      EXPECT_EQ(raw_, ShellErrorAnswer(record.Address, *c.error));
    }
  }
}

TEST_F(ShellCommands, CodesOutsideTheTableAreAnsweredWithErrorZeroAndNotLogged) {
  // Code 1500 is accepted in the table above, so 1501 is the first value past the upper end and -1
  // the first below zero.
  for (std::int32_t code : {-1, 1501, 2000}) {
    const std::size_t before = LineCount();
    // The 0 is compared with an optional: a normal answer would give nullopt and fail here.
    EXPECT_EQ(Error(Run(Command(code))), 0) << code;
    EXPECT_EQ(LineCount(), before) << code;
  }
  EXPECT_TRUE(ops_.Calls.empty());
}

TEST_F(ShellCommands, RawCommandsAreAnsweredWithTheirHandles) {
  const TShellCommandRecord answer = Run(Command(256, {Text("a"), Text("b"), Text("c")}));
  // Mode -1 also appears in error answers, so a reader has to tell the two apart by the code. The
  // record's object ID 9 is not echoed here.
  EXPECT_EQ(answer.Code, kShellAnswerRawCommands);
  EXPECT_EQ(answer.Mode, -1);
  EXPECT_EQ(answer.Address, 0x01020304u);
  EXPECT_EQ(answer.ObjectID, 0);
  ASSERT_EQ(answer.Count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answer.Params[i].Kind, TShellParameter::kInteger);
    EXPECT_EQ(answer.Params[i].AsInteger(), 101 + i);
  }
  EXPECT_EQ(ops_.Calls.size(), 3u);
  // A frame no line takes fails the command with error 4.
  ops_.Calls.clear();
  // Without this reset the index would go on from 3, past the single handle, and the first frame
  // would already fail.
  ops_.RawCalls = 0;
  // The first frame gets handle 5, the second gets 0 and ends the command, so the third is not
  // sent and two calls are recorded.
  ops_.Handles = {5};
  EXPECT_EQ(Error(Run(Command(256, {Text("a"), Text("b"), Text("c")}))), 4);
  EXPECT_EQ(ops_.Calls.size(), 2u);
}

TEST_F(ShellCommands, TheLogLineNamesTheCommandAndItsParameters) {
  // The log writes reals with the global separator; setting it here makes 1.5 appear as "1,5"
  // whatever the system's locale is.
  FormatSettings().DecimalSeparator = ',';
  const double day = EncodeDate(2025, 1, 2) + EncodeTime(3, 4, 5, 0);
  TShellCommandRecord r =
      Command(12,
              {Int(-5), TShellParameter::Real(1.5), TShellParameter::Int64(1LL << 40),
               TShellParameter::DateTime(day), Text("abc")},
              0xFF000102);
  // Mode 1 adds the words for immediate execution. The mode 5 used below adds no mode text, and
  // the records of ShellLines, which leave the mode alone, are logged as background.
  r.Mode = 1;
  std::size_t before = LineCount();
  Run(r, 3);
  EXPECT_EQ(Lines(before),
            std::vector<std::string>{
                "3:Адрес:255.0.1.2 Команда:12 \"Запрос состояния выхода\" исп. немедленно "
                "Параметры: Кол-во: 5 Доп. данные:\"-5\"\"1,5\"\"1099511627776\""
                "\"02.01.2025 03:04:05\"\"abc\""});
  before = LineCount();
  ops_.Result = false;
  Run(Command(2), 0);
  // The failed operation leaves its own line and no line naming the command.
  EXPECT_EQ(Lines(before), std::vector<std::string>{"Неверный адрес  Статус прибора"});
  // Code 7 without a parameter does not reach the operations, so Result still being false has no
  // effect on this case.
  r = Command(7);
  r.Mode = 5;
  before = LineCount();
  Run(r, 0);
  EXPECT_EQ(Lines(before),
            std::vector<std::string>{"0:Адрес:1.2.3.4 Команда:7 \"Управление считывателем\" "
                                     "Параметры: Кол-во: 0"});
}

TEST_F(ShellCommands, CloseAllowsTheCloseAndStartsTheCloseTimer) {
  bool ticked = false;
  // The handler is set before the command runs, so that the tick cannot be missed. Other timers
  // may send the same message, hence the test of the timer's number.
  Form().SetMessageHandler(WM_TIMER, [&](TMessage& m) {
    if (m.WParam == TfrmKesCore::kShellCloseTimer) ticked = true;
  });
  const std::size_t before = LineCount();
  const TShellCommandRecord answer = Run(Command(25));
  EXPECT_EQ(answer.Code, kShellAnswerAccepted);
  EXPECT_TRUE(Form().CloseAllowed());
  const auto lines = Lines(before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Закрытия ядра от оболочки");
  // rfind with position 0 can match at the start alone, so this is a prefix test. The close
  // handler logs before the command line is written, which fixes the order of the two lines.
  EXPECT_EQ(lines[1].rfind("1:Адрес:1.2.3.4 Команда:25 \"Закрыть ядро ДП\"", 0), 0u) << lines[1];
  // The timer message arrives only when messages are processed, so the condition pumps the queue
  // each time it is checked, until the tick comes or the limit runs out.
  EXPECT_TRUE(WaitServingSends(
      [&] {
        ProcessMessages();
        return ticked;
      },
      10000));
}

TEST_F(ShellCommands, ReloadingTheConfigurationCountsDownThreeTicks) {
  // The countdown must start at 0, or the 3 below would not prove that the command set it. No tick
  // is run here; the test looks at the value the command leaves.
  ASSERT_EQ(Form().Transfer().LoadCountdown(), 0);
  EXPECT_EQ(Run(Command(420)).Code, kShellAnswerAccepted);
  EXPECT_EQ(Form().Transfer().LoadCountdown(), 3);
}

TEST_F(ShellCommands, TheCommandMessageRunsOnlyWithAllItsParts) {
  const auto bytes = Command(12).Write();
  std::vector<std::uint8_t> reply;
  // The message carries a pointer to this local structure. That works because SendMessage returns
  // after the handler has finished, so the bytes and the reply outlive their use.
  TShellCommandMessage m{bytes.data(), bytes.size(), &reply};
  EXPECT_EQ(SendMessage(Form().Handle(), WM_SHELL_COMMAND, 2, reinterpret_cast<LPARAM>(&m)), 1);
  // The reply starts empty and the handler sizes it to one whole record; the sender does not have
  // to allocate it.
  ASSERT_EQ(reply.size(), TShellCommandRecord::kSize);
  EXPECT_EQ(TShellCommandRecord::Read(reply).Code, kShellAnswerAccepted);
  // Emptied so that the last check can show that none of the refused messages, with client 0, no
  // structure or no data, wrote an answer.
  reply.clear();
  EXPECT_EQ(SendMessage(Form().Handle(), WM_SHELL_COMMAND, 0, reinterpret_cast<LPARAM>(&m)), 0);
  EXPECT_EQ(SendMessage(Form().Handle(), WM_SHELL_COMMAND, 2, 0), 0);
  TShellCommandMessage noData{nullptr, 0, &reply};
  EXPECT_EQ(SendMessage(Form().Handle(), WM_SHELL_COMMAND, 2, reinterpret_cast<LPARAM>(&noData)),
            0);
  EXPECT_TRUE(reply.empty());
}

TEST_F(ShellCommands, ExternalControlReachesTheCoreObject) {
  // The object is not passed to the form; having constructed it is enough for the message to reach
  // it.
  kes::model::TCoreMainFormObj core(nullptr, nullptr);
  std::vector<kes::script::TEvRunningScript> events;
  core.OnEvent = [&](kes::script::TAbstractRSObj*, const kes::script::TEvRunningScript& e) {
    events.push_back(e);
  };
  std::string text = std::string("ТЕСТ"_w);
  SendMessage(Form().Handle(), WM_CORE_OPERATION, kOpExternalControl,
              reinterpret_cast<LPARAM>(&text));
  // Both messages are sent but one event is expected, and it holds the first text: an empty text
  // raises no event.
  std::string empty;
  SendMessage(Form().Handle(), WM_CORE_OPERATION, kOpExternalControl,
              reinterpret_cast<LPARAM>(&empty));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].EventNumber, 306);
  EXPECT_EQ(AnsiToUtf8(events[0].Script.Name), "Внешнее управление");
  EXPECT_EQ(AnsiToUtf8(events[0].Script.Text), "ТЕСТ");
}

TEST_F(ShellCommands, MutatedRecordsAreAnsweredAndNeverReadPastTheRecord) {
  // The seed fixes the sequence of std::rand, so a failing run can be repeated with the same seed
  // and number of rounds.
  std::srand(kes::test::FuzzSeed(59));
  const auto base = Command(256, {Text("a"), Text("b")}).Write();
  for (int round = 0; round < kes::test::FuzzIterations(300); ++round) {
    std::vector<std::uint8_t> bytes(base.begin(), base.end());
    for (int k = 0; k < 8; ++k)
      bytes[std::rand() % bytes.size()] = static_cast<std::uint8_t>(std::rand());
    // Some rounds aim at the code and the count.
    if (round % 3 == 0) bytes[28 + std::rand() % 8] = static_cast<std::uint8_t>(std::rand());
    // The new length runs from 0 to the full size, both included, so empty and cut records occur
    // as well. The cut comes last because the writes above index the full record, up to byte 35.
    bytes.resize(std::rand() % (bytes.size() + 1));
    TShellAnswer reply{};
    Form().ExecuteShellCommand(1, bytes, reply);
    const TShellCommandRecord answer = TShellCommandRecord::Read(reply);
    EXPECT_TRUE(answer.Code == kShellAnswerAccepted || answer.Code == kShellAnswerError ||
                answer.Code == kShellAnswerRawCommands);
  }
}

// --- Manual row ----------------------------------------------------------------

TEST(ManualCommand, FieldsBecomeARecordOrTheirConversionError) {
  // Rows with an error text leave the wanted values at 0; those are not compared, since the
  // conversion throws before there is a record.
  struct Case {
    const char *address, *command, *d1, *id;
    std::uint64_t wantAddress;
    std::int32_t wantCode, wantValue, wantID;
    const char* error;  // UTF-8; nullptr: accepted
  };
  // Address parts fill from the highest byte and missing ones are 0: "1.2" gives 0x01020000. D1 is
  // converted even for a command that does not use it, so " 1" fails with command 2, while "5" is
  // accepted there and stored as 0.
  const Case cases[] = {
      {"1.2.3.4", "410", "1", "7", 0x01020304, 410, 1, 7, nullptr},
      {"255", "16", "3", "0", 0xFF000000, 16, 3, 0, nullptr},
      {"1.2", "2", "5", "0", 0x01020000, 2, 0, 0, nullptr},  // D1 only for its commands
      {"1.2.3.256", "2", "0", "0", 0, 0, 0, 0, "Неверный адрес 256"},
      {"1.2.3.4.5", "2", "0", "0", 0, 0, 0, 0, "Неверный адрес 1.2.3.4.5"},
      {"1.-2", "2", "0", "0", 0, 0, 0, 0, "'-2' is not a valid integer value"},
      {"1..2", "2", "0", "0", 0, 0, 0, 0, "'' is not a valid integer value"},
      {"1", "2a", "0", "0", 0, 0, 0, 0, "'2a' is not a valid integer value"},
      {"1", "2", " 1", "0", 0, 0, 0, 0, "' 1' is not a valid integer value"},
      {"1", "2", "0", "99999999999", 0, 0, 0, 0, "'99999999999' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    try {
      const TShellCommandRecord r = BuildManualCommand(c.address, c.command, c.d1, c.id);
      // Reached only if nothing was thrown, so a row that expects an error stops the test here.
      ASSERT_EQ(c.error, nullptr);
      EXPECT_EQ(r.Mode, 1);
      EXPECT_EQ(r.Address, c.wantAddress);
      EXPECT_EQ(r.Code, c.wantCode);
      EXPECT_EQ(r.ObjectID, c.wantID);
      EXPECT_EQ(r.Count, 1);
      EXPECT_EQ(r.Params[0].Kind, TShellParameter::kInteger);
      EXPECT_EQ(r.Params[0].AsInteger(), c.wantValue);
    } catch (const Exception& e) {
      // Must come before the comparison, because an accepted row has a null text that cannot be
      // compared as a string.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_EQ(AnsiToUtf8(e.what()), c.error);
    }
  }
}

}  // namespace

namespace {

// --- Lines ---------------------------------------------------------------------

// Every port of the core opens the same pseudo-terminal, so that switching a
// line on opens a real port that nobody answers.
class ShellLines : public ShellCommands {
 protected:
  void SetUp() override {
    // The path exists once the terminal is open, and the port settings built from it must be in
    // place before the base SetUp runs.
    pty_.Open();
    folder_.SetCoreValues(PortsAt(pty_.Path()));
    ShellCommands::SetUp();
  }
  void TearDown() override {
    // The lines are switched off while the form and the pseudo-terminal they have opened still
    // exist.
    for (int n = 1; n <= 6; ++n) Line(n)->SetActive(false);
    ShellCommands::TearDown();
  }
  kes::lines::TComPortProperty* Line(int n) { return Form().mRSS()->FindPortByNumber(n); }
  std::vector<bool> Active() {
    std::vector<bool> out;
    for (int n = 1; n <= 6; ++n) out.push_back(Line(n)->Active());
    return out;
  }
  // The port goes into the highest address byte: 3 gives 0x03000000, and 255 gives 0xFF000000,
  // which addresses the six lines together.
  static TShellCommandRecord OnPort(std::uint8_t port, std::int32_t code,
                                    std::vector<TShellParameter> params) {
    return Command(code, std::move(params), static_cast<std::uint64_t>(port) << 24, 0);
  }

  TPseudoTerminal pty_;
};

TEST_F(ShellLines, SwitchingLinesOnAndOff) {
  // With one line on and five off, an unwanted change in either direction would show in the lists
  // below.
  Line(1)->SetActive(true);
  // One bad value fails at the first line, and nothing changes.
  EXPECT_EQ(Error(Run(OnPort(255, 410, {Int(2)}))), 7);
  EXPECT_EQ(Active(), (std::vector<bool>{true, false, false, false, false, false}));
  EXPECT_EQ(Error(Run(OnPort(255, 410, {TShellParameter::Real(1)}))), 7);
  EXPECT_EQ(Error(Run(OnPort(255, 410, {}))), 6);
  EXPECT_EQ(Error(Run(OnPort(7, 410, {Int(1)}))), 6);  // no such line
  EXPECT_EQ(Error(Run(OnPort(2, 410, {}))), 6);

  EXPECT_EQ(Run(OnPort(3, 410, {Int(1)})).Code, kShellAnswerAccepted);
  EXPECT_EQ(Active(), (std::vector<bool>{true, false, true, false, false, false}));
  EXPECT_EQ(Run(OnPort(255, 410, {Int(1)})).Code, kShellAnswerAccepted);
  EXPECT_EQ(Active(), std::vector<bool>(6, true));

  const std::size_t before = LineCount();
  const TShellCommandRecord off = Run(OnPort(255, 410, {Int(0)}));
  EXPECT_EQ(off.Code, kShellAnswerAccepted);
  EXPECT_EQ(off.Count, 0);
  EXPECT_EQ(Active(), std::vector<bool>(6, false));
  // Six lines were switched off, but the log holds one line for the command.
  EXPECT_EQ(Lines(before), std::vector<std::string>{
                               "1:Адрес:255.0.0.0 Команда:410 \"Вкл/выкл. Цикла опроса\" исп. фон "
                               "Параметры: Кол-во: 1 Доп. данные:\"0\""});
}

TEST_F(ShellLines, PollTypeSetsInterfaceAndPriorityOrNothing) {
  using kes::lines::TInterfacePI;
  using kes::lines::TLoopPriority;
  // The first value chooses the interface and the second, which may be left out, the priority.
  // Here 1 gives pii7520, and the command with a lone 2 at the end gives piQ715END_TO_END.
  EXPECT_EQ(Run(OnPort(2, 430, {Int(1), Int(3)})).Code, kShellAnswerAccepted);
  EXPECT_EQ(Line(2)->InterfacePI(), TInterfacePI::pii7520);
  EXPECT_EQ(static_cast<int>(Line(2)->PriorityPort()), 3);
  // The pair 2 and 7 has a valid interface and a bad priority. Since the interface stays as it
  // was, both values must be checked before either is applied.
  const struct {
    std::vector<TShellParameter> params;
    std::int32_t error;
  } refused[] = {
      {{}, 6},          {{Int(3)}, 7}, {{Int(2), Int(7)}, 7}, {{Int(2), Int(1), Int(0)}, 7},
      {{Text("1")}, 7},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Error(Run(OnPort(2, 430, c.params))), c.error);
    EXPECT_EQ(Line(2)->InterfacePI(), TInterfacePI::pii7520);
    EXPECT_EQ(static_cast<int>(Line(2)->PriorityPort()), 3);
  }
  EXPECT_EQ(Error(Run(OnPort(9, 430, {Int(0)}))), 6);
  EXPECT_EQ(Run(OnPort(255, 430, {Int(2)})).Code, kShellAnswerAccepted);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(Line(n)->InterfacePI(), TInterfacePI::piQ715END_TO_END);
}

TEST_F(ShellLines, RestartTouchesOnlyTheLinesThatAreOn) {
  // Switched on before the callbacks are set, so that this change is not counted.
  Line(4)->SetActive(true);
  std::vector<int> changed;
  for (int n = 1; n <= 6; ++n)
    Line(n)->OnChange = [&changed, n](kes::lines::TComPortProperty&) { changed.push_back(n); };
  EXPECT_EQ(Run(Command(333)).Code, kShellAnswerAccepted);
  EXPECT_EQ(changed, (std::vector<int>{4, 4}));
  EXPECT_EQ(Active(), (std::vector<bool>{false, false, false, true, false, false}));
  for (int n = 1; n <= 6; ++n) Line(n)->OnChange = nullptr;
}

// --- Raw requests ----------------------------------------------------------------

TEST(RawRequests, TheLastFillsTheHole) {
  TRawRequests table;
  for (std::int32_t id : {10, 20, 30, 40}) table.AddRawCommand({.CommandID = id});
  EXPECT_EQ(table.IndexOfRawCommand(30), 2);
  EXPECT_EQ(table.IndexOfRawCommand(99), -1);
  // Removing index 1 moves the last entry there: 10, 20, 30, 40 becomes 10, 40, 30. The order is
  // not kept, so an index found earlier has to be looked up again after a removal.
  table.DeleteRawCommand(1);
  ASSERT_EQ(table.Count(), 3);
  EXPECT_EQ(table.Get(1)->CommandID, 40);
  // Indexes outside the table are ignored and leave the count at 3.
  table.DeleteRawCommand(5);
  table.DeleteRawCommand(-1);
  EXPECT_EQ(table.Count(), 3);
  table.DeleteRawCommand(2);
  EXPECT_EQ(table.IndexOfRawCommand(30), -1);
  table.ClearRawCommands();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Get(0), nullptr);
}

using RawAnswers = ShellCoreTest;

TEST_F(RawAnswers, EachAnswerSendsItsRecordOnceAndRemovesItsRequest) {
  // Sessions are counted from 0 and ports from 1, so index 2 is port 3.
  kes::lines::TRebuildRSS* line3 = Form().mRSS()->GetSession(2);
  ASSERT_EQ(line3->ComPort(), 3);
  TRawRequest query{.CommandID = 71, .Kind = 1, .Session = line3, .State = 1, .Data = {}};
  // Byte 0 of Data holds the queried device address, which the record of a short answer falls back
  // on. The copy made below for request 73 takes it along.
  query.Data[0] = 9;
  TRawRequest frame{.CommandID = 72, .Kind = 2, .Session = line3, .State = 2, .Data = {}};
  TRawRequest typeAnswer = query;
  typeAnswer.CommandID = 73;
  Form().RawRequests().AddRawCommand(query);
  Form().RawRequests().AddRawCommand(frame);
  Form().RawRequests().AddRawCommand(typeAnswer);
  const kes::lines::TFrame shortFrame{1, 2, 3, 4};
  // For a type query, byte 0 is the answering address, byte 3 the type and byte 4 the version:
  // here 5, 16 and 121.
  const kes::lines::TFrame longFrame{5, 7, 0, 16, 121, 0};
  const auto answer = [&](WPARAM id, const kes::lines::TFrame& f) {
    SendMessage(Form().Handle(), WM_RAW_ANSWER, id, reinterpret_cast<LPARAM>(&f));
  };
  answer(71, shortFrame);
  answer(71, shortFrame);  // gone: nothing
  answer(99, shortFrame);  // unknown: nothing
  answer(72, longFrame);
  // The answering device is known to the core.
  auto* device = new kes::model::TRSDevice();
  device->SetAddressTree(0x03000500);
  device->SetID(44);
  // The key is split over two words of the record, the low half 5 at offset 8 and the high half 6
  // at offset 12.
  device->SetKey((std::int64_t{6} << 32) | 5);
  device->SetIndex(2);
  Form().Model().Devices->push_back(device);
  answer(73, longFrame);
  EXPECT_EQ(Form().RawRequests().Count(), 0);
  // Five answers were sent, but the repeated 71 and the unknown 99 match no request, which leaves
  // three records.
  ASSERT_EQ(clients_.Items.size(), 3u);
  const auto record = [&](std::size_t i) {
    TCoreEventRecord r{};
    std::copy(clients_.Items[i].Data.begin(), clients_.Items[i].Data.end(), r.begin());
    return r;
  };
  // Joins four bytes with the lowest first, so four bytes of 0xFF read as -1.
  const auto word = [](const TCoreEventRecord& r, std::size_t at) {
    return static_cast<std::int32_t>(r[at] | r[at + 1] << 8 | r[at + 2] << 16 | r[at + 3] << 24);
  };
  // A short answer: the queried address, type -1 and version 0, no device.
  TCoreEventRecord r = record(0);
  EXPECT_EQ(RecordType(r), kRecTypeVersion);
  EXPECT_EQ(RecordAddress(r), 0x03000900u);
  EXPECT_EQ(RecordID(r), -1);
  EXPECT_EQ(word(r, 8), -1);
  EXPECT_EQ(word(r, 36), -1);
  EXPECT_EQ(word(r, 40), 0);
  // The raw frame: the whole frame, the line's port alone.
  r = record(1);
  EXPECT_EQ(RecordType(r), kRecRawFrame);
  EXPECT_EQ(RecordAddress(r), 0x03000000u);
  // Byte 36 is the frame's length and the frame follows from byte 37, so 37 + 4 is its fifth byte.
  EXPECT_EQ(r[36], 6);
  EXPECT_EQ(r[37 + 4], 121);
  // A type answer: the answering device, its type and version.
  r = record(2);
  // The request asked for address 9, but the frame came from 5, and the record names the address
  // that answered.
  EXPECT_EQ(RecordAddress(r), 0x03000500u);
  EXPECT_EQ(RecordID(r), 44);
  EXPECT_EQ(word(r, 8), 5);
  EXPECT_EQ(word(r, 12), 6);
  EXPECT_EQ(word(r, 28), 2);
  EXPECT_EQ(word(r, 36), 16);
  EXPECT_EQ(word(r, 40), 121);
}

}  // namespace
