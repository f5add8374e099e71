// The main window's script services: the request to the shell's scenarios,
// the objects scripts make by name and reach as the core's members (through
// the real script host and virtual machine), the script log, the output
// programs' reports and the owner services the model asks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "access/Razdel.h"
#include "core/window/ScriptHost.h"
#include "model/devices/Components.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/CoreCollection.h"
#include "script/ScriptHost.h"
#include "tests/core/EventRoadFixture.h"

namespace kes::core::testing {
namespace {

using platform::AnsiToUtf8;
using platform::Utf8ToAnsi;
using script::TCoreProcArgList;
using script::TCoreProcRetValueList;
using L = TScriptRequestLayout;

constexpr int kScriptGuardMs = 20000;  // failure guard only

// Copies the bytes instead of casting the pointer, because values in the packed record need not be
// aligned; At64 is used at offset 4 of a slot.
std::int32_t At32(const std::uint8_t* bytes, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, bytes + at, sizeof v);
  return v;
}
std::int64_t At64(const std::uint8_t* bytes, std::size_t at) {
  std::int64_t v = 0;
  std::memcpy(&v, bytes + at, sizeof v);
  return v;
}
// Start of argument slot i, counted from 0. In a slot the kind is a 32-bit number at offset 0 and
// the value follows at 4: a 64-bit number, a 32-bit boolean, or a length byte with the text from
// offset 5.
const std::uint8_t* Slot(const TScriptRequestRecord& r, int i) {
  return r.Bytes.data() + L::kArgumentsOffset + static_cast<std::size_t>(i) * L::kArgumentSize;
}

class ScriptHostTest : public EventRoad {
 protected:
  TKesCoreScriptHost& Host() { return *Form().ScriptHost(); }
  // Runs the script on the window's script host and answers its messages
  // (СООБЩИТЬ) in UTF-8, once it has logged "конец".
  std::vector<std::string> Run(const std::string& body) {
    script::RScriptInfo info;
    info.Name = "t";
    info.Text = Utf8ToAnsi("СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n ПЕРЕМ р;\n ПЕРЕМ я;\nНАЧАЛОСЦЕНАРИЯ\n" + body +
                           " СООБЩИТЬ(\"конец\", 0);\nКОНЕЦСЦЕНАРИЯ\n");
    Form().ScriptObject()->RunScript(info, script::TEvRunningScript());
    const auto& log = Host().ScriptLog();
    // Waits while still serving sent messages, so a script that needs an answer from this thread
    // is not blocked by the wait.
    EXPECT_TRUE(platform::WaitServingSends(
        [&] { return !log.empty() && AnsiToUtf8(log.back().Caption) == "конец"; }, kScriptGuardMs));
    std::vector<std::string> lines;
    for (const auto& item : log)
      if (!item.Caption.starts_with("[")) lines.push_back(AnsiToUtf8(item.Caption));
    return lines;
  }
  // Appends partitions with IDs 1 to n. The views are rebuilt afterwards, because scripts get the
  // view and not the array, and count the partitions there.
  void AddPartitions(int n) {
    for (int i = 1; i <= n; ++i) {
      auto* partition = new access::TRSrazdel();
      partition->SetID(i);
      Model().Razdels->push_back(partition);
    }
    Model().RebuildViews();
  }
};

// --- The script request -----------------------------------------------------------------

TEST_F(ScriptHostTest, ScriptRequestCarriesSixArgumentsEachInItsKind) {
  TCoreProcArgList args;
  // Needs more than 32 bits, so a slot that kept only the low half of the number would be noticed.
  args.Add().SetNumber(0x1122334455LL);
  args.Add().SetString(Utf8ToAnsi("абв"));
  args.Add().SetBoolean(true);
  args.Add().SetReal(2.5);  // no kind of its own: the slot stays zero
  args.Add().SetBoolean(false);
  args.Add().SetString(std::string(300, 'x'));
  args.Add().SetNumber(7);  // the seventh and eighth are cut
  args.Add().SetNumber(8);
  const std::string longName(60, 'N');
  // Name and arguments both exceed what the record holds: 60 characters are cut to 50 and eight
  // arguments to six, and the count field gives the six that were kept.
  const TScriptRequestRecord r = BuildScriptRequest(longName, args);

  EXPECT_EQ(r.Name(), std::string(50, 'N'));
  EXPECT_EQ(At32(r.Bytes.data(), L::kCountOffset), 6);
  struct TCase {
    int slot;
    std::int32_t kind;
  };
  // Kind 0 is shared by booleans and by the real number without a kind, so a false in slot 4 and
  // the real in slot 3 look the same to a reader of the record.
  for (const TCase& c : {TCase{0, 2}, {1, 4}, {2, 0}, {3, 0}, {4, 0}, {5, 4}})
    EXPECT_EQ(At32(Slot(r, c.slot), 0), c.kind) << "slot " << c.slot;
  EXPECT_EQ(At64(Slot(r, 0), 4), 0x1122334455LL);
  // Three, not six: the text is in the ANSI code page, where each of these letters takes one byte,
  // while UTF-8 would need two.
  EXPECT_EQ(Slot(r, 1)[4], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Slot(r, 1)) + 5, 3), Utf8ToAnsi("абв"));
  EXPECT_EQ(At32(Slot(r, 2), 4), 1);
  EXPECT_EQ(At32(Slot(r, 4), 4), 0);
  // A length byte can say at most 255, so the text of 300 characters is cut to that.
  EXPECT_EQ(Slot(r, 5)[4], 255);
  for (std::size_t i = 0; i < L::kArgumentSize; ++i) ASSERT_EQ(Slot(r, 3)[i], 0) << i;
  // Nothing past the sixth slot.
  for (std::size_t i = L::kArgumentsOffset + 6 * L::kArgumentSize; i < r.Bytes.size(); ++i)
    ASSERT_EQ(r.Bytes[i], 0) << i;
}

TEST_F(ScriptHostTest, ScriptRequestReachesTheClientsAsItsFirst821Bytes) {
  TCoreProcArgList args;
  args.Add().SetNumber(42);
  Host().RequestShellScript(Utf8ToAnsi("Тревога"), args);
  // Posted: the sender takes it from the main loop.
  const auto taken = [&] {
    for (const auto& item : clients_.Items)
      if (item.Kind == kClientEventScript) return true;
    return false;
  };
  // At most 20000 / 10 = 2000 turns of the message loop, left as soon as the event has been taken.
  // A lost event thus fails the assertion below instead of hanging the test.
  for (int i = 0; i < kScriptGuardMs / 10 && !taken(); ++i) platform::ProcessMessages(10);
  ASSERT_TRUE(taken());
  for (const auto& item : clients_.Items) {
    if (item.Kind != kClientEventScript) continue;
    ASSERT_EQ(item.Data.size(), 821u);
    // The name begins with its length byte, here 7. The cast to unsigned char keeps a length of
    // 128 or more from turning negative where char is signed.
    EXPECT_EQ(item.Data.substr(1, static_cast<unsigned char>(item.Data[0])), Utf8ToAnsi("Тревога"));
    EXPECT_EQ(Word(item.Data, L::kCountOffset), 1);
  }
}

// --- Objects by name ------------------------------------------------------------------------

TEST_F(ScriptHostTest, CreateScriptObjectAnswersCollectionsByNameInAnyCase) {
  // Must come before the table, which copies the view pointers: rebuilding the views later could
  // leave the expected pointers stale.
  AddPartitions(2);
  struct TCase {
    const char* name;
    int cells;             // cells appended
    bool object;           // the last holds an object
    const void* expected;  // that object, when known here
  };
  // The number of cells separates two kinds of failure: a known name with nothing behind it still
  // appends one empty cell, while an unknown name appends none. A null in the last column means
  // that only the tag is checked.
  const TCase cases[] = {
      {"разделы", 1, true, Model().RazdelsView()},
      {"Разделы", 1, true, Model().RazdelsView()},
      {"ПРИБОРЫ", 1, true, nullptr},
      {"ЯДРО", 1, true, Form().CoreObject()},
      {"МОНИТОРЫ", 1, false, nullptr},
      {"МОНИТОР", 1, false, nullptr},  // no computers: only the empty cell
      {"ПАРОЛИ", 1, false, nullptr},   // no key view yet
      {"нечто", 0, false, nullptr},
  };
  for (const TCase& c : cases) {
    // A fresh list for each name, since the call changes the argument it is given.
    TCoreProcArgList args;
    args.Add().SetString(Utf8ToAnsi(c.name));
    TCoreProcRetValueList results;
    Host().CreateScriptObject(args, results);
    ASSERT_EQ(results.Count(), c.cells) << c.name;
    if (c.cells == 0) continue;
    const script::TASMDataItem& cell = results[results.Count() - 1];
    EXPECT_EQ(cell.Tag, c.object ? script::dtObject : script::dtEmpty) << c.name;
    if (c.expected != nullptr) {
      EXPECT_EQ(static_cast<const void*>(cell.Object), c.expected) << c.name;
    }
    // The name is upper-cased in place.
    EXPECT_EQ(args[0].Text, platform::UpperCase(Utf8ToAnsi(c.name))) << c.name;
  }
}

TEST_F(ScriptHostTest, CoreMembersAreTheCollectionsThenTheBuiltIns) {
  AddPartitions(1);
  struct TCase {
    const char* name;
    int cells;
    std::uint8_t tag;
  };
  // The same distinction holds for members: ПАРОЛИ without a key view gives one empty cell, and
  // the unknown name gives none at all.
  const TCase cases[] = {
      {"Разделы", 1, script::dtObject},  {"разделы", 1, script::dtObject},
      {"ПАРОЛИ", 1, script::dtEmpty},    {"ТЕЛЕФОНЫ", 1, script::dtEmpty},
      {"НАЗВАНИЕ", 1, script::dtString}, {"НЕИЗВЕСТНО", 0, script::dtEmpty},
  };
  for (const TCase& c : cases) {
    TCoreProcArgList args;
    TCoreProcRetValueList results;
    Host().ExecuteScriptFunction(Utf8ToAnsi(c.name), args, results);
    ASSERT_EQ(results.Count(), c.cells) << c.name;
    // Without a cell there is nothing to index, so the tag in such a row is only a filler.
    if (c.cells) {
      EXPECT_EQ(results[0].Tag, c.tag) << c.name;
    }
  }
  TCoreProcArgList args;
  TCoreProcRetValueList results;
  // Asked in lower case this time: the built-in names, like those of the collections, are matched
  // without regard to case, and the answer is the window's caption.
  Host().ExecuteScriptFunction(Utf8ToAnsi("название"), args, results);
  EXPECT_EQ(results[0].Text, Form().Caption());
}

TEST_F(ScriptHostTest, OtherMembersReachTheHostsOwnBuiltIns) {
  // No built-ins were handed to the host: its own answer, made at the first
  // call and kept.
  const std::string file = (folder_.Dir() / "written.txt").string();
  // Both writes go to the same file with the same number 0. The second replaces the first two
  // characters and does not cut the file, so "abc" followed by "xy" leaves "xyc".
  for (const char* text : {"abc", "xy"}) {
    TCoreProcArgList args;
    args.Add().SetString(file);
    args.Add().SetNumber(0);
    args.Add().SetString(text);
    TCoreProcRetValueList results;
    Host().ExecuteScriptFunction(Utf8ToAnsi("ЗаписьВФайл"), args, results);
    ASSERT_EQ(results.Count(), 1);
    EXPECT_EQ(results[0].Tag, script::dtBoolean);
    EXPECT_TRUE(results[0].Flag);
  }
  EXPECT_EQ(Host().Builtins(), Host().Builtins());
  // Opened only after both calls, and in binary mode, so the bytes are compared exactly as they
  // were written.
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "xyc");
}

// Being answered by ExecuteScriptFunction and being a member here are separate questions: НАЗВАНИЕ
// and ТЕЛЕФОНЫ get a cell there but are not members here. A change to one set of names therefore
// does not follow from a change to the other.
TEST_F(ScriptHostTest, IsCoreScriptMemberKnowsItsNineteenNames) {
  struct TCase {
    const char* name;
    bool member;
  };
  for (const TCase& c : {TCase{"приборы", true},
                         {"ГРУППЫРАЗДЕЛОВ", true},
                         {"ГруппыРазделов", true},
                         {"запуститьпрограмму", true},
                         {"ПАУЗА", true},
                         {"подразделения", true},
                         {"НАЗВАНИЕ", false},
                         {"ВИДЕОСИСТЕМЫ", false},
                         {"ТЕЛЕФОНЫ", false},
                         {"КОМПЬЮТЕРЫ", false},
                         {"", false}})
    EXPECT_EQ(Host().IsCoreScriptMember(Utf8ToAnsi(c.name)), c.member) << c.name;
}

TEST_F(ScriptHostTest, ScriptsReachTheCollectionsThroughTheCoreAndByName) {
  AddPartitions(3);
  // The partitions are reached twice, by name and through the core object, and both ways must
  // count 3. The missing key view and the monitors come back as empty values, which the script can
  // still pass to СООБЩИТЬ and which are logged as empty lines.
  const std::vector<std::string> lines =
      Run(" р = СОЗДАТЬОБЪЕКТ(\"разделы\");\n"
          " СООБЩИТЬ(р.КОЛИЧЕСТВОЭЛЕМЕНТОВ(), 0);\n"
          " я = СОЗДАТЬОБЪЕКТ(\"ЯДРО\");\n"
          " р = я.Разделы();\n"
          " СООБЩИТЬ(р.КОЛИЧЕСТВОЭЛЕМЕНТОВ(), 0);\n"
          " р = я.ПАРОЛИ();\n"
          " СООБЩИТЬ(р, 0);\n"
          " р = СОЗДАТЬОБЪЕКТ(\"МОНИТОРЫ\");\n"
          " СООБЩИТЬ(р, 0);\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"3", "3", "", "", "конец"}));
}

// --- Script log -----------------------------------------------------------------------------

TEST_F(ScriptHostTest, ScriptLogIsEmptiedWhenItHoldsItsBound) {
  // Fills the log exactly to its bound, which by itself removes nothing.
  for (int i = 0; i < TKesCoreScriptHost::kMaxScriptLogItems; ++i)
    Host().AddScriptLogItem()->Caption = std::to_string(i);
  EXPECT_EQ(Host().ScriptLogCount(), TKesCoreScriptHost::kMaxScriptLogItems);
  // The item that finds the log full empties it first and is then added, so it is the only one
  // left; the older items are all dropped, not just the oldest. Pointers to earlier items must not
  // be kept across this call.
  Host().AddScriptLogItem()->Caption = "next";
  ASSERT_EQ(Host().ScriptLogCount(), 1);
  EXPECT_EQ(Host().ScriptLog().front().Caption, "next");
  Host().ClearScriptLog();
  EXPECT_EQ(Host().ScriptLogCount(), 0);
}

// --- Output programs --------------------------------------------------------------------------

TEST_F(ScriptHostTest, OutputProgramIsReportedOnTheMonitorAsNotificationAndRecord) {
  model::TRSOutKey output;
  output.SetID(91);
  output.RSAddress = Address(1, 0, 5, 2);
  struct TCase {
    bool start;
    std::uint8_t priority, tactic;
    const char* text;  // empty: ignored
  };
  // Tactic 35 still has a text and 36 has none, so these rows sit on both sides of the limit, with
  // 255 as the largest value of the byte. The start flag picks the wording: "по факту" when set,
  // "по восстановлению" when not.
  const TCase cases[] = {
      {true, 2, 3, "Тактика:ВКЛЮЧИТЬ НА ВРЕМЯ Запуск:по факту Приоритет:2"},
      {false, 0, 35,
       "Тактика:АСПТ по 1 пожару(без блокировки технологич.) Запуск:по восстановлению "
       "Приоритет:0"},
      {true, 1, 36, ""},
      {true, 1, 255, ""},
  };
  for (const TCase& c : cases) {
    // The three outlets are counted before each call, because the lines, notifications and records
    // of earlier rows stay in place.
    const std::size_t lines = Form().RSMonitorPage().Count();
    const std::size_t queued = Form().Queued.size();
    const std::size_t records = RecordsOfType(kRecNewEvent).size();
    Host().OnOutputProgram(&output, c.start, c.priority, c.tactic);
    // Handles what the call has posted before anything is counted; an ignored tactic has to leave
    // the counts unchanged after this as well.
    platform::ProcessMessages(0);
    if (*c.text == 0) {
      EXPECT_EQ(Form().RSMonitorPage().Count(), lines) << int(c.tactic);
      EXPECT_EQ(Form().Queued.size(), queued);
      EXPECT_EQ(RecordsOfType(kRecNewEvent).size(), records);
      continue;
    }
    ASSERT_EQ(Form().RSMonitorPage().Count(), lines + 1);
    // Searched for within the line and not compared whole, so text around the address and the
    // description does not matter here.
    EXPECT_NE(RSLines().back().find(std::string("1.0.5.2  ") + c.text), std::string::npos)
        << RSLines().back();
    ASSERT_EQ(Form().Queued.size(), queued + 1);
    EXPECT_EQ(Form().Queued.back().Kind, kMonitorTextEvent);
    // The code is 310 plus the tactic: 313 for tactic 3 and 345 for tactic 35. The record sent to
    // the clients carries the same number at offset 36.
    EXPECT_EQ(Form().Queued.back().EventCode, 310 + c.tactic);
    EXPECT_EQ(Form().Queued.back().Address, Address(1, 0, 5, 2));
    const auto sent = RecordsOfType(kRecNewEvent);
    ASSERT_EQ(sent.size(), records + 1);
    // The record names the output by its ID, 91, while the notification above names it by address;
    // the start flag travels as 1 or 0 at offset 40.
    EXPECT_EQ(Word(sent.back(), 16), 91);
    EXPECT_EQ(Word(sent.back(), 36), 310 + c.tactic);
    EXPECT_EQ(Word(sent.back(), 40), c.start ? 1 : 0);
  }
}

// --- Owner services ---------------------------------------------------------------------------

TEST_F(ScriptHostTest, OwnerServicesAnswerFromTheWindow) {
  // Before and after the start parameters are read: the model's age check
  // never sees 0 minutes, which would drop every state as old.
  EXPECT_EQ(Host().GetOldTimeCounter(), 3);
  EXPECT_EQ(Host().GetWindowHandle(), Form().Handle());
  EXPECT_EQ(Host().GetRpcListenPort(), Form().GetRpcListenPort());
  EXPECT_EQ(Host().GetRpcClient(), Form().RpcClient());
  EXPECT_EQ(Host().AddTextToRSMonitor("x"), 1);
  EXPECT_EQ(Form().RSMonitorPage().Lines().back(), "x");
  // No event descriptions: none is made for the asking.
  EXPECT_EQ(Host().FindEventByID(40), nullptr);
  // The core object hands the same services to the model.
  EXPECT_EQ(model::CoreOwner(), &Host());
  EXPECT_FALSE(Host().GetOpcEnabled());
  // A negative command id is refused; another is queued with its address.
  const std::size_t before = Form().AsyncAnswers().size();
  Host().QueueAsyncAnswer(7, -1, Address(1, 0, 5), 3);
  EXPECT_EQ(Form().AsyncAnswers().size(), before);
  Host().QueueAsyncAnswer(7, 1300, Address(1, 0, 5), 3);
  ASSERT_EQ(Form().AsyncAnswers().size(), before + 1);
  EXPECT_EQ(Form().AsyncAnswers().back().Address, Address(1, 0, 5));
  EXPECT_EQ(Form().AsyncAnswers().back().CommandID, 1300);
  EXPECT_EQ(Form().AsyncAnswers().back().WParam, 3u);
}

TEST_F(ScriptHostTest, GatewaySubscriberCountIsTheClientServicesCount) {
  // The model asks through the core object's owner: with gateway clients
  // it leaves access decisions to them.
  for (const std::int32_t count : {0, 2, 0}) {
    services_.GatewaySubscribers = count;
    EXPECT_EQ(Host().GetGatewaySubscriberCount(), count);
    ASSERT_NE(model::CoreOwner(), nullptr);
    EXPECT_EQ(model::CoreOwner()->GetGatewaySubscriberCount(), count);
  }
}

TEST_F(ScriptHostTest, DevConfFolderIsTheLoadsOrAnEarlierRunsCache) {
  // Neither a load nor a folder: no cache.
  EXPECT_EQ(Host().GetDevConfFolder(), "");
  // Only the folder's existence changes between the two calls, so the earlier empty answer must
  // not be remembered: the next call looks again and finds the directory.
  std::filesystem::create_directories(folder_.Dir() / "DevConf");
  EXPECT_EQ(std::filesystem::path(Host().GetDevConfFolder()), folder_.Dir() / "DevConf");
}

TEST_F(ScriptHostTest, ScriptEventContextIsCopiedAndZeroed) {
  script::TEvRunningScript e;
  e.EventNumber = 306;
  e.ScriptID = 12;
  e.Word10 = 5;
  Host().SetScriptEventContext(e);
  // Read back from the host and not from e, which shows that the call has stored the fields.
  EXPECT_EQ(Host().ScriptEventContext().ScriptID, 12);
  EXPECT_EQ(Host().ScriptEventContext().Word10, 5);
  Host().ClearScriptEventContext();
  EXPECT_EQ(Host().ScriptEventContext().EventNumber, 0);
  EXPECT_EQ(Host().ScriptEventContext().ScriptID, 0);
}

}  // namespace
}  // namespace kes::core::testing
