// Answers to the commands a device queued, over the recording lines: the
// states each answer settles, in text form (a direct line) and in record
// form (through a panel), the type and version a panel reports, the
// repeated key read, and the finish that tells the requester and removes
// the pending action on every way out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "model/base/ModelLog.h"
#include "model/devices/CommandIds.h"
#include "model/devices/PanelAnswer.h"
#include "platform/Text.h"
#include "tests/model/DeviceCommandsSupport.h"
#include "tests/model/ReaderDoubles.h"
#include "xmlrpc/RpcLog.h"

namespace kes::model {
namespace {

using testing::Address;
using States = std::vector<int32_t>;
using Data = std::vector<uint8_t>;
// Panel byte 0 puts the device straight on the line. Both addresses keep device byte 5, so the
// answers built below fit either one.
constexpr uint64_t kDirect = Address(1, 0, 5, 0);
constexpr uint64_t kBehindPanel = Address(1, 1, 5, 0);
// A check byte that is also a device state: it must never be applied.
constexpr uint8_t kCheck = 40;

// Every state a class of its own, so a full-state list shows each state
// an answer applied.
constexpr const char* kAnswersDocument = R"(
<status_devices>
  <state number="17" name="a" priority="2" pultpriority="17"/>
  <state number="24" name="b" priority="2" pultpriority="24"/>
  <state number="40" name="c" priority="2" pultpriority="40"/>
  <state number="250" name="d" priority="2" pultpriority="250"/>
  <state number="251" name="e" priority="2" pultpriority="251"/>
</status_devices>
<status_shleifs>
  <state number="3" name="a" priority="2" pultpriority="3"/>
  <state number="24" name="b" priority="2" pultpriority="24"/>
  <state number="187" name="c" priority="2" pultpriority="187"/>
  <state number="188" name="d" priority="2" pultpriority="188"/>
  <state number="250" name="e" priority="2" pultpriority="250"/>
  <state number="251" name="f" priority="2" pultpriority="251"/>
</status_shleifs>
<status_outkeys>
  <state number="9" name="a" priority="2" pultpriority="9"/>
  <state number="126" name="b" priority="2" pultpriority="126"/>
  <state number="127" name="c" priority="2" pultpriority="127"/>
  <state number="250" name="d" priority="2" pultpriority="250"/>
  <state number="251" name="e" priority="2" pultpriority="251"/>
  <state number="401" name="f" priority="2" pultpriority="401"/>
  <state number="402" name="g" priority="2" pultpriority="402"/>
</status_outkeys>
<rs_event>
  <event number="28" name="a" color="0" type="t" category="ДОСТУП"/>
  <event number="40" name="b" color="0" type="t" category="ОХРАНА"/>
</rs_event>
)";

// The states an object holds, of those the document names.
States Held(TRSCoreKesObj& object) {
  States held;
  // The result follows the order of this list, not the order the states were applied in, so
  // expected lists are written ascending. A state number new to the document has to be added here
  // too, or a test cannot see it.
  for (int32_t s : {3, 9, 17, 24, 40, 126, 127, 187, 188, 250, 251, 401, 402})
    if (object.States().IndexOfState(s) >= 0) held.push_back(s);
  return held;
}

// A record of kind `kind` whose data bytes are `data`.
TPanelAnswer Record(const Data& data, uint8_t kind = TPanelAnswer::kDataAnswer,
                    uint8_t marker = 0) {
  TPanelAnswer r;
  r.Marker[0] = marker;
  r.tpData = kind;
  // lData counts just the bytes given. The copy below has no bound of its own, so a case's data
  // must fit the record's Data array.
  r.lData = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), r.Data);
  return r;
}

// A direct answer text: address 5, its length, the bytes, the check byte.
std::string Text(const Data& bytes) {
  // Braces make a string of two characters, the address 5 and the length; parentheses would make
  // five copies of the second. The length counts the address, itself and the check byte as well:
  // Text({26, 0, 24, 17}) is 5, 7, 26, 0, 24, 17, 40.
  std::string text{5, static_cast<char>(bytes.size() + 3)};
  for (uint8_t b : bytes) text.push_back(static_cast<char>(b));
  text.push_back(static_cast<char>(kCheck));
  return text;
}

// One call of the device's OnCommandAnswer, kept by the handler AnswersHome installs. The code and
// the flag are checked there and not stored.
struct Reported {
  TAbstractRSObj* Object;
  std::string Answer;
  uint64_t Tag;
};

// A type-4 device with loops 3 and 4, output 1 and readers 1 and 2, on
// line 1 in the mode of its address (direct, or behind panel 1).
struct AnswersHome : testing::DeviceCommandsHome {
  explicit AnswersHome(uint64_t at = kDirect) : DeviceCommandsHome(kAnswersDocument) {
    // The 1 or 2 is the line's mode and not its number: both addresses are on port 1.
    line = &Line(AddressPanel(at) == 0 ? 1 : 2);
    device = Device(4, at);
    device->AddZone(otLoop, 3, WithElement(at, 3));
    device->AddZone(otLoop, 4, WithElement(at, 4));
    device->AddZone(otOutput, 1, WithElement(at, 1));
    // Readers 1 and 2 sit at elements 11 and 12, since element 1 is already the address of the
    // output.
    device->AddZone(otReader, 1, WithElement(at, 11));
    device->AddZone(otReader, 2, WithElement(at, 12));
    // The handler captures this, so a home must stay where it was built. A test that assigns its
    // own handler gets nothing in reported.
    device->OnCommandAnswer = [this](TAbstractRSObj* object, int32_t code, bool flag,
                                     const std::string& answer, uint64_t tag) {
      EXPECT_EQ(code, 0);
      EXPECT_FALSE(flag);
      reported.push_back({object, answer, tag});
    };
    // A test that counts frames must find just those sent after the set-up.
    line->SentFrames.clear();
  }
  // A pending action as a sender leaves it; its packet id.
  int32_t Pending(int32_t id, TCallerValue value = {}, TCallerValue tag = {}) {
    // The action goes straight into the device's list and no frame is sent, so SentFrames stays as
    // it was. It takes the device's request as it stands at this call: a test that needs a request
    // key, data or owner sets them first.
    TRSActionRecord action;
    action.PacketID = next++;
    action.CommandID = id;
    action.CallerValue = std::move(value);
    action.CallerTag = std::move(tag);
    action.Request = device->Request();
    TClassRSAction::Put(action, &device->Actions());
    return action.PacketID;
  }
  // An action is found by its packet id alone; a negative index means it has been removed, which
  // is how the tests see that an answer was finished.
  bool Waiting(int32_t packetID) const {
    return TClassRSAction::IndexOfID(packetID, &device->Actions()) >= 0;
  }
  // GetLoop takes a position, so the loop's number is turned into one first.
  TRSShl* Loop(uint8_t element) const {
    return device->GetLoop(device->IndexOfLoopNumber(element));
  }
  TRSOutKey* Output() const { return device->GetOutput(0); }
  // Counts from 0, so reader number 1 is Reader(0). The cast gives null if the device's reader is
  // of another class.
  testing::FakeReader* Reader(int i) const {
    return dynamic_cast<testing::FakeReader*>(device->GetReader(i));
  }
  // Built before the constructor's body adds the reader zones and, being declared ahead of the
  // device, destroyed after it.
  testing::ReaderCreators creators;
  testing::RecordingLine* line = nullptr;
  std::unique_ptr<TRSDevice> device;
  std::vector<Reported> reported;
  // Starts well away from 1, the packet id the tests use to answer a query the device itself has
  // sent.
  int32_t next = 100;
};

// Applies one answer to a device that holds 17 and 250. A good text adds its states and 251 to
// what is there, while a good panel record replaces the list: {5, 26, 0, 24, 3, 40} is device byte
// 5, reply 26, body byte 0, state 24 and two bytes that are not states, which leaves 24 and 251.
// An answer that does not fit changes no state, yet its action is still removed.
TEST(DeviceAnswersTest, DeviceStateAnswers) {
  const struct {
    const char* what;
    uint64_t at;
    // Empty means the device is handed a null record.
    std::optional<TPanelAnswer> record;
    std::string text;
    States held;  // before: 17 and 250
    // Expected of StateKnown, and also whether OnTypeVersion is called, once and with the packet
    // id of the query.
    bool known;
  } cases[] = {
      {"a direct answer", kDirect, std::nullopt, Text({26, 0, 24, 17}), {17, 24, 250, 251}, true},
      {"another reply code", kDirect, std::nullopt, Text({27, 0, 24}), {17, 250}, false},
      {"another body byte", kDirect, std::nullopt, Text({26, 1, 24}), {17, 250}, false},
      {"a short text", kDirect, std::nullopt, testing::Bytes({5, 4, 26, 0}), {17, 250}, false},
      // The list starts afresh; the last two data bytes are the panel's.
      {"a panel record", kBehindPanel, Record({5, 26, 0, 24, 3, 40}), "", {24, 251}, true},
      {"a record without data", kBehindPanel, Record({}), "", {17, 250}, false},
      {"a record of another kind",
       kBehindPanel,
       Record({5, 26, 0, 24, 0, 0}, 8),
       "",
       {17, 250},
       false},
      {"no record behind a panel", kBehindPanel, std::nullopt, "x", {17, 250}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswersHome home(c.at);
    std::vector<int32_t> typed;
    home.device->OnTypeVersion = [&](TRSDevice*, int32_t id, int32_t type, uint64_t) {
      typed.push_back(id);
      EXPECT_EQ(type, 4);
    };
    // Applied ahead of the answer so that adding to the list can be told from starting it afresh.
    home.device->ApplyState(17, false, platform::Now(), 0);
    // The first query of a new home gets packet id 1, the id answered below.
    ASSERT_GE(home.device->QueryDeviceInfo(true), 0);
    const int32_t id = c.at == kDirect ? cmd::kDeviceQuery : cmd::kPanelDeviceQuery;
    home.device->ProcessAnswer(1, id, c.record ? &*c.record : nullptr, c.text);
    EXPECT_EQ(Held(*home.device), c.held);
    EXPECT_EQ(home.device->StateKnown, c.known);
    EXPECT_EQ(typed, c.known ? std::vector<int32_t>{1} : std::vector<int32_t>{});
    EXPECT_FALSE(home.Waiting(1));
  }
}

TEST(DeviceAnswersTest, ADeviceWithContactBehindAPanelWithoutRecordIsLost) {
  AnswersHome home(kBehindPanel);
  // A new device already holds 250, so it needs contact first; otherwise the check at the end
  // would hold without the answer having done anything.
  home.device->SetState(251);
  ASSERT_GE(home.device->QueryDeviceInfo(true), 0);
  home.device->ProcessAnswer(1, cmd::kPanelDeviceQuery, nullptr, "x");
  EXPECT_EQ(home.device->State, 250);
}

TEST(DeviceAnswersTest, TheFinishTellsTheRequesterOnce) {
  rpc::TLogFile::SetEnabled(true);
  AnswersHome home;
  // The key comes back as the tag of the reported answer and stands in the log line.
  home.device->SetRequestKey(77, 0);
  ASSERT_GE(home.device->QueryDeviceInfo(true), 0);
  // An answer under an unknown packet id changes nothing.
  home.device->ProcessAnswer(9, cmd::kDeviceQuery, nullptr, Text({26, 0, 24}));
  EXPECT_TRUE(home.reported.empty());
  EXPECT_EQ(Held(*home.device), States{250});
  EXPECT_TRUE(home.Waiting(1));

  home.device->ProcessAnswer(1, cmd::kDeviceQuery, nullptr, Text({26, 0, 24}));
  // Logging is a switch of the class and outlives the home, so it is turned off as soon as the
  // answer has been handled.
  rpc::TLogFile::SetEnabled(false);
  ASSERT_EQ(home.reported.size(), 1u);
  EXPECT_EQ(home.reported[0].Object, home.device.get());
  EXPECT_EQ(home.reported[0].Tag, 77u);
  EXPECT_EQ(home.reported[0].Answer, "");
  EXPECT_FALSE(home.Waiting(1));
  std::ifstream in(home.home.File("xml_log_rpc.txt"), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is compared, so the answer under the unknown id 9 may not leave a line either.
  // The log is in the ANSI code page, hence the conversion.
  EXPECT_EQ(text.str(),
            platform::Utf8ToAnsi("получен ответ на rs команду 77 14.05.2026 10:20:30 \r\n"));
  // Once answered, the same packet id is unknown.
  home.device->ProcessAnswer(1, cmd::kDeviceQuery, nullptr, Text({26, 0, 24}));
  EXPECT_EQ(home.reported.size(), 1u);
}

TEST(DeviceAnswersTest, AnActionWithoutItsLineWaits) {
  AnswersHome home;
  const int32_t id = home.Pending(cmd::kDeviceQuery);
  // Port 7 was given no line here. The answer itself would be a good one; without the line it is
  // neither applied nor finished, and the action stays in the list.
  home.device->SetAddressTree(Address(7, 0, 5, 0));
  home.device->ProcessAnswer(id, cmd::kDeviceQuery, nullptr, Text({26, 0, 24}));
  EXPECT_TRUE(home.Waiting(id));
  EXPECT_FALSE(home.device->StateKnown);
}

// The body is a run of blocks: element, sub-kind 4, a count, then that many states. {3, 4, 2, 24,
// 3} gives loop 3 the states 24 and 3, and 188 is added to them; 187 among the states keeps 188
// away. A block for an element the device lacks is stepped over by its count, so the block after
// it is still read. For outputs 127 is the added state, and 126 keeps it away.
TEST(DeviceAnswersTest, ZoneAnswersApplyTheirBlocks) {
  const struct {
    const char* what;
    Data body;  // after reply 88 and the kind byte
    // Kind 2 carries loops and kind 6 outputs; with 7 nothing is applied.
    uint8_t kind = 2;
    // The full lists afterwards; a lone 250 means the object was not touched.
    States loop3, loop4, output;
  } cases[] = {
      {"a block of states", {3, 4, 2, 24, 3}, 2, {3, 24, 188, 250}, {250}, {250}},
      {"a lost device's block", {3, 4, 2, 187, 24}, 2, {24, 187, 250}, {250}, {250}},
      {"an unmatched block, then a matched one",
       {9, 4, 2, 24, 24, 4, 4, 1, 3},
       2,
       {250},
       {3, 188, 250},
       {250}},
      {"a block of another sub-kind takes 3 bytes",
       {3, 5, 9, 4, 4, 1, 24},
       2,
       {250},
       {24, 188, 250},
       {250}},
      {"a count past the data", {3, 4, 5, 24}, 2, {24, 188, 250}, {250}, {250}},
      {"outputs", {1, 4, 1, 9}, 6, {250}, {250}, {9, 127, 250}},
      {"an output in fault", {1, 4, 2, 126, 9}, 6, {250}, {250}, {9, 126, 250}},
      {"another kind", {3, 4, 1, 24}, 7, {250}, {250}, {250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool panel : {false, true}) {
      SCOPED_TRACE(panel ? "record" : "text");
      AnswersHome home(panel ? kBehindPanel : kDirect);
      Data data{88, c.kind};
      for (uint8_t b : c.body) data.push_back(b);
      const int32_t id = home.Pending(panel ? cmd::kPanelGroupQuery : cmd::kGroupQuery);
      // The record form puts the device byte in front and has no closing panel bytes: the last
      // byte of the body is still a state, unlike in the answer to a device query.
      Data recordData{5};
      for (uint8_t b : data) recordData.push_back(b);
      const TPanelAnswer record = Record(recordData);
      home.device->ProcessAnswer(id, panel ? cmd::kPanelGroupQuery : cmd::kGroupQuery,
                                 panel ? &record : nullptr, panel ? "" : Text(data));
      EXPECT_EQ(Held(*home.Loop(3)), c.loop3);
      EXPECT_EQ(Held(*home.Loop(4)), c.loop4);
      EXPECT_EQ(Held(*home.Output()), c.output);
      EXPECT_FALSE(home.Waiting(id));
    }
  }
}

// The two replies order their bytes differently: $ carries the command and then the reader, H the
// reader and then the flags. Reader byte 0 means every reader, and a number past the last one
// reaches none. In a text H hands the raw flags to the reader, in a record it confirms a command
// instead.
TEST(DeviceAnswersTest, ReaderAnswers) {
  const struct {
    const char* what;
    Data answer;  // reply code and body
    std::vector<int32_t> confirmed1, confirmed2, flags1, flags2;
  } texts[] = {
      {"$ to every reader", {'$', 5, 0}, {5}, {5}, {}, {}},
      {"$ to the last reader", {'$', 5, 2}, {}, {5}, {}, {}},
      {"$ past the readers", {'$', 5, 3}, {}, {}, {}, {}},
      {"H to every reader", {'H', 0, 0x10}, {}, {}, {16}, {16}},
      {"H to the last reader", {'H', 2, 4}, {}, {}, {}, {4}},
      {"$ without its reader byte", {'$', 5}, {}, {}, {}, {}},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.what);
    AnswersHome home;
    const int32_t id = home.Pending(cmd::kReaderCommand);
    home.device->ProcessAnswer(id, cmd::kReaderCommand, nullptr, Text(c.answer));
    EXPECT_EQ(home.Reader(0)->Confirmed, c.confirmed1);
    EXPECT_EQ(home.Reader(1)->Confirmed, c.confirmed2);
    EXPECT_EQ(home.Reader(0)->Flags, c.flags1);
    EXPECT_EQ(home.Reader(1)->Flags, c.flags2);
    // Either kind of answer makes the state known, and a reader that was passed over stays
    // unknown.
    EXPECT_EQ(home.Reader(1)->StateKnown, !c.confirmed2.empty() || !c.flags2.empty());
  }
  // The record form confirms the command the flags stand for.
  const struct {
    const char* what;
    Data answer;
    // For H the bit of value 4 gives command 7 and is looked at before the bit of value 2, which
    // gives 5; with neither the command is 1. So 0x14 gives 7, 0x06 with both bits gives 7, and
    // 0x11 gives 1.
    std::vector<int32_t> confirmed1, confirmed2;
  } records[] = {
      {"$ to every reader", {'$', 5, 0}, {5}, {5}},
      {"$ to the last reader", {'$', 4, 2}, {}, {4}},
      {"H, value 4", {'H', 2, 0x14}, {}, {7}},
      {"H, value 2", {'H', 0, 0x02}, {5}, {5}},
      {"H, value 4 over value 2", {'H', 2, 0x06}, {}, {7}},
      {"H, neither", {'H', 1, 0x11}, {1}, {}},
  };
  for (const auto& c : records) {
    SCOPED_TRACE(c.what);
    AnswersHome home(kBehindPanel);
    const int32_t id = home.Pending(cmd::kPanelReaderCommand);
    Data data{5};
    for (uint8_t b : c.answer) data.push_back(b);
    const TPanelAnswer record = Record(data);
    home.device->ProcessAnswer(id, cmd::kPanelReaderCommand, &record, "");
    EXPECT_EQ(home.Reader(0)->Confirmed, c.confirmed1);
    EXPECT_EQ(home.Reader(1)->Confirmed, c.confirmed2);
    EXPECT_TRUE(home.Reader(0)->Flags.empty());
  }
}

// Reply 58 with kind 7 carries a single state. Reply 88 has its count in the fifth byte and the
// states after it, and kind 12 adds 400 to each: {88, 12, 0, 0, 2, 1, 2} gives 401 and 402. An
// answer with a state also brings 251, and 127 unless 126 is among the states. A count of 0 brings
// nothing, not even those two.
TEST(DeviceAnswersTest, OutputAnswers) {
  const struct {
    const char* what;
    Data answer;
    States held;  // before: 250
  } cases[] = {
      {"58/7", {58, 7, 9}, {9, 127, 250, 251}},
      {"58 of another kind", {58, 8, 9}, {250}},
      {"88/12 adds 400", {88, 12, 0, 0, 2, 1, 2}, {127, 250, 251, 401, 402}},
      {"88/6 in fault", {88, 6, 0, 0, 2, 126, 9}, {9, 126, 250, 251}},
      {"88 of another kind", {88, 7, 0, 0, 1, 9}, {250}},
      {"a count past the data", {88, 6, 0, 0, 5, 9}, {9, 127, 250, 251}},
      {"no state", {88, 6, 0, 0, 0}, {250}},
      {"another reply", {57, 7, 9}, {250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool panel : {false, true}) {
      SCOPED_TRACE(panel ? "record" : "text");
      AnswersHome home(panel ? kBehindPanel : kDirect);
      const int32_t command = panel ? cmd::kPanelOutputQuery : cmd::kOutputQuery;
      // The output to settle comes from the action's caller value, not from the answer's bytes, so
      // the action must carry its handle.
      const int32_t id = home.Pending(command, TObjectHandle::Of(home.Output()));
      Data data{5};
      for (uint8_t b : c.answer) data.push_back(b);
      const TPanelAnswer record = Record(data);
      home.device->ProcessAnswer(id, command, panel ? &record : nullptr,
                                 panel ? "" : Text(c.answer));
      EXPECT_EQ(Held(*home.Output()), c.held);
      // More than the initial 250 means that the answer was applied.
      EXPECT_EQ(home.Output()->StateKnown, c.held.size() > 1);
    }
  }
  // The states are the output's: another owner takes none.
  AnswersHome home;
  // The answer is a good one, but the handle names a loop: the output keeps its states and the
  // action is removed all the same.
  const int32_t id = home.Pending(cmd::kOutputQuery, TObjectHandle::Of(home.Loop(3)));
  home.device->ProcessAnswer(id, cmd::kOutputQuery, nullptr, Text({58, 7, 9}));
  EXPECT_EQ(Held(*home.Output()), States{250});
  EXPECT_FALSE(home.Waiting(id));
}

// The record must be of kind 8 with the device's panel, 1, as its marker, and its second byte must
// be the device byte. First byte 7 brings the type and then the version, low byte first: 0x34,
// 0x12 is 0x1234. The last two bytes are not part of it, and of a longer version the first four
// count. First byte 8 brings a loop number and its state, which replaces what the loop held.
TEST(DeviceAnswersTest, PanelConfigurationAnswers) {
  const struct {
    const char* what;
    TPanelAnswer record;
    int32_t type, version;  // -1: unchanged
    States loop3;           // before: 3 and 250
  } cases[] = {
      {"type and version", Record({7, 5, 9, 0x34, 0x12, 0, 0}, 8, 1), 9, 0x1234, {3, 250}},
      {"a version of more than 4 bytes",
       Record({7, 5, 9, 1, 2, 3, 4, 5, 6, 7, 0, 0}, 8, 1),
       9,
       0x04030201,
       {3, 250}},
      {"another device byte", Record({7, 6, 9, 1, 0, 0, 0}, 8, 1), -1, -1, {3, 250}},
      {"another panel", Record({7, 5, 9, 1, 0, 0, 0}, 8, 2), -1, -1, {3, 250}},
      {"a data answer", Record({7, 5, 9, 1, 0, 0, 0}, 10, 1), -1, -1, {3, 250}},
      {"a loop's state", Record({8, 5, 3, 24, 0, 0}, 8, 1), -1, -1, {24, 251}},
      {"a loop it does not have", Record({8, 5, 9, 24, 0, 0}, 8, 1), -1, -1, {3, 250}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswersHome home(kBehindPanel);
    // State 3 is there beforehand to show that a loop's state from the panel clears the old ones.
    home.Loop(3)->ApplyState(3, false, platform::Now(), 0);
    std::vector<std::pair<int32_t, int32_t>> typed;
    home.device->OnTypeVersion = [&](TRSDevice*, int32_t id, int32_t type, uint64_t) {
      typed.emplace_back(id, type);
    };
    const int32_t id = home.Pending(cmd::kPanelConfig);
    home.device->ProcessAnswer(id, cmd::kPanelConfig, &c.record, "");
    EXPECT_EQ(home.device->DevType, c.type < 0 ? 4 : c.type);
    if (c.version >= 0) {
      EXPECT_EQ(home.device->Version, c.version);
      EXPECT_EQ(typed, (std::vector<std::pair<int32_t, int32_t>>{{id, c.type}}));
    } else {
      EXPECT_TRUE(typed.empty());
    }
    if (c.type < 0) {
      EXPECT_EQ(Held(*home.Loop(3)), c.loop3);
    }
    EXPECT_FALSE(home.Waiting(id));
  }
}

// The reply code is looked up as an event. 28 has the access category in the document, so the read
// is over; 40 has another category and 99 is not described, so both send the request again.
TEST(DeviceAnswersTest, AKeyReadIsRepeatedUntilAnAccessEventCame) {
  const struct {
    uint8_t reply;
    bool repeated;
  } cases[] = {{28, false}, {40, true}, {99, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(+c.reply);
    AnswersHome home;
    auto params = std::make_shared<TParamsAction>();
    // The parameter is the reader to ask again, here reader 1.
    params->AddParam(platform::TVariant(int32_t{1}));
    const int32_t id = home.Pending(cmd::kLastKey, int64_t{0}, params);
    home.device->ProcessAnswer(id, cmd::kLastKey, nullptr, Text({c.reply, 1, 2, 3}));
    // Stops the case before the frame below is indexed in an empty list.
    ASSERT_EQ(home.line->SentFrames.size(), c.repeated ? 1u : 0u);
    if (c.repeated) {
      EXPECT_EQ(home.line->SentFrames[0].Id, cmd::kLastKey);
    }
    // The repeated request is pending; the answered one is gone with its
    // parameters.
    EXPECT_FALSE(home.Waiting(id));
    // The test's own pointer is the last one left, so the removed action let go of its share.
    EXPECT_EQ(params.use_count(), 1);
  }
  // The request the device sends itself keeps the device as its tag, which
  // the answer never frees; reader 0 is no reader to ask again.
  AnswersHome home;
  ASSERT_GE(home.device->SendReadKeyRequest(), 0);
  // Drops the frame of the request itself; whatever is found afterwards could come only from a
  // repeat, and 40 is a code that would cause one.
  home.line->SentFrames.clear();
  home.device->ProcessAnswer(1, cmd::kLastKey, nullptr, Text({40, 1, 2, 3}));
  EXPECT_TRUE(home.line->SentFrames.empty());
  EXPECT_EQ(home.device->ObjectType(), otDevice);
}

// A text is reply 26, the element and the state. The element must be the loop's own: {26, 4, 24}
// in answer to a query for loop 3 applies nothing, though the device has a loop 4. The record form
// has the device byte in front and two more bytes behind that are not states.
TEST(DeviceAnswersTest, LoopAnswers) {
  const struct {
    const char* what;
    bool panel;
    Data data;  // text: reply and body; record: the data bytes
    bool taken;
  } cases[] = {
      {"its element's state", false, {26, 3, 24}, true},
      {"another element's", false, {26, 4, 24}, false},
      {"through the panel", true, {5, 26, 3, 24, 0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswersHome home(c.panel ? kBehindPanel : kDirect);
    home.device->SetRequestKey(5, 0);
    ASSERT_GE(home.device->QueryLoopStates(3, false), 0);
    int told = 0;
    // Set after the query, so that told counts just the calls the answer causes.
    home.Loop(3)->OnStateChange = [&](TRSCoreKesObj* loop, int32_t, uint64_t address, int32_t) {
      EXPECT_EQ(address, loop->RSAddress);
      ++told;
    };
    const int32_t id = c.panel ? cmd::kPanelLoopQuery : cmd::kLoopQuery;
    const TPanelAnswer record = Record(c.data);
    const std::string text = c.panel ? "" : Text(c.data);
    home.device->ProcessAnswer(1, id, c.panel ? &record : nullptr, text);
    // A text the loop does not take leaves its states, and its clients and
    // partitions are told them again.
    EXPECT_EQ(Held(*home.Loop(3)), c.taken ? (States{24, 188, 250}) : (States{250}));
    EXPECT_EQ(told, c.taken ? 2 : 1);
    ASSERT_EQ(home.reported.size(), 1u);
    // The loop answer is reported in text form.
    EXPECT_EQ(home.reported[0].Answer,
              c.panel ? TRSDevice::AnswerToPacket(record.DataFrame()) : text);
    EXPECT_FALSE(home.Waiting(1));
  }
}

// A direct text is reported as it came, check byte included. A record is rebuilt: {5, 30, 1, 2, 3}
// loses its device byte and is reported as 30, 31, 1, 2, 3. Where the answer is too short the
// requester is still told, with an empty text.
TEST(DeviceAnswersTest, ControlAnswersAreReportedAsText) {
  const struct {
    const char* what;
    bool panel;
    std::optional<TPanelAnswer> record;
    std::string text;
    std::string reported;
  } cases[] = {
      {"a direct answer", false, std::nullopt, Text({30, 1}), Text({30, 1})},
      {"a short one", false, std::nullopt, testing::Bytes({5, 4, 30, 1}), ""},
      {"a panel record", true, Record({5, 30, 1, 2, 3}), "", testing::Bytes({30, 31, 1, 2, 3})},
      {"a short record", true, Record({5, 30, 1}), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnswersHome home(c.panel ? kBehindPanel : kDirect);
    home.device->SetRequestKey(8, 0);
    const int32_t id = home.Pending(cmd::kControlPacket);
    home.device->ProcessAnswer(id, cmd::kControlPacket, c.record ? &*c.record : nullptr, c.text);
    ASSERT_EQ(home.reported.size(), 1u);
    EXPECT_EQ(home.reported[0].Answer, c.reported);
  }
}

TEST(DeviceAnswersTest, FailuresStillFinish) {
  // A loop freed between its query and its answer (its zone became an
  // output's): nothing touches it, the requester hears of the answer.
  {
    AnswersHome home;
    home.device->SetRequestKey(6, 0);
    ASSERT_GE(home.device->QueryLoopStates(3, false), 0);
    // The query's action is still in the list while its loop goes away. The text that follows is
    // one loop 3 would have taken.
    home.device->Zones()->Zone(home.device->Zones()->IndexOfZone(3, otLoop))->SetKind(otOutput);
    home.device->ProcessAnswer(1, cmd::kLoopQuery, nullptr, Text({26, 3, 24}));
    ASSERT_EQ(home.reported.size(), 1u);
    // With the loop gone the device itself stands in as the answered object.
    EXPECT_EQ(home.reported[0].Object, home.device.get());
    EXPECT_FALSE(home.Waiting(1));
  }
  // The requester throws: the line says so, the action goes all the same.
  {
    AnswersHome home;
    std::vector<std::string> logged;
    SetModelLogSink([&](std::string_view line) { logged.emplace_back(line); });
    home.device->SetRequestKey(6, 0);
    // Takes the place of the home's handler, so this block looks at the log and not at reported.
    home.device->OnCommandAnswer = [](auto&&...) { throw std::runtime_error("client gone"); };
    const int32_t id = home.Pending(cmd::kDeviceQuery);
    home.device->ProcessAnswer(id, cmd::kDeviceQuery, nullptr, Text({26, 0, 24}));
    // Removed before the assertions, since the sink refers to the local list.
    SetModelLogSink(nullptr);
    EXPECT_FALSE(home.Waiting(id));
    ASSERT_EQ(logged.size(), 1u);
    // The one line names the device by its address and carries the exception's text.
    EXPECT_NE(logged[0].find("1.0.5"), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("client gone"), std::string::npos) << logged[0];
  }
  // No answer at all: only the finish.
  {
    AnswersHome home(kBehindPanel);
    home.device->SetRequestKey(6, 0);
    const int32_t id = home.Pending(cmd::kPanelDeviceQuery);
    // The data are those of a good device answer with state 24; the kind alone keeps them from
    // being applied.
    const TPanelAnswer none = Record({5, 26, 0, 24, 0, 0}, TPanelAnswer::kNoAnswer);
    home.device->ProcessAnswer(id, cmd::kPanelDeviceQuery, &none, "");
    EXPECT_EQ(Held(*home.device), States{250});
    EXPECT_EQ(home.reported.size(), 1u);
    EXPECT_FALSE(home.Waiting(id));
  }
}

TEST(DeviceAnswersTest, TheAnsweredObjectIsTheRequestsComponent) {
  AnswersHome home;
  home.device->SetRequestKey(6, 0);
  const uint64_t loop = home.Loop(4)->RSAddress;
  // The 64-bit address is handed over as its low and high halves, and the owner kind set next says
  // that it belongs to a loop. Both come before Pending, which takes the request as it then is.
  // Without them the reported object would be the device, as in the tests above.
  home.device->SetRequestData(static_cast<uint32_t>(loop), static_cast<uint32_t>(loop >> 32));
  home.device->SetRequestOwner(otLoop);
  const int32_t id = home.Pending(cmd::kPanelCommand);
  home.device->ProcessAnswer(id, cmd::kPanelCommand, nullptr, Text({5}));
  ASSERT_EQ(home.reported.size(), 1u);
  EXPECT_EQ(home.reported[0].Object, home.Loop(4));
}

// Text({88, 2, 3}) is 5, 6, 88, 2, 3, 40. The record drops the length and the check byte, which
// leaves four data bytes, 5, 88, 2, 3. Two characters are too short to make a record.
TEST(DeviceAnswersTest, TextAndRecordForms) {
  // A direct text in record form: lData the length - 2, the address, the
  // bytes from the reply code up to the check byte.
  const auto record = TPanelAnswer::FromAnswerText(Text({88, 2, 3}));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->lData, 4);
  EXPECT_EQ(record->tpData, TPanelAnswer::kDataAnswer);
  EXPECT_EQ(testing::ToBytes(record->DataFrame()), (Data{5, 88, 2, 3}));
  EXPECT_FALSE(TPanelAnswer::FromAnswerText("ab").has_value());
  // Data past the data read as 0, whatever the record held before.
  TPanelAnswer stale = Record({5, 88, 2, 3, 9});
  // Cuts the data to 5, 88, 2 while the old 3 and 9 stay in the array. The data begin at byte 7 of
  // the record, so byte 9 is the last valid one and byte 10 must read as 0 although a 3 is still
  // stored there.
  stale.lData = 3;
  EXPECT_EQ(stale.Byte(9), 2);
  EXPECT_EQ(stale.Byte(10), 0);
  EXPECT_EQ(stale.Byte(400), 0);
}

}  // namespace
}  // namespace kes::model
