// Access, doors and partitions through the real program: build/kescore with
// the shipped sample installation (tools/samples/config) and the program
// folder the build places beside it (the parameter document, the description
// file), COM1 a pseudo-terminal with the device simulator playing the
// sample's Q715-2 at address 3, and Python clients. Each test asserts what
// the device receives on the line and what the clients hear.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/RealCore.h"
#include "tests/core/RealScriptHead.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/gateway/GatewayPy.h"

using namespace kes;
using namespace kes::core::testing;
using namespace std::chrono_literals;

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes of a frame from `from` on, in hex.
std::string Hex(const lines::TFrame& frame, std::size_t from = 0) {
  std::string out;
  char b[4];
  for (std::size_t i = from; i < frame.Length(); ++i) {
    std::snprintf(b, sizeof b, "%02X ", frame[i]);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

class RealAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    core_.UseConfiguration(std::filesystem::path(KES_SOURCE_DIR) / "tools" / "samples" / "config");
    for (const char* name : {"maraPrC.xml", "Tunex3.dll"})
      core_.WriteProgramFile(name, ReadFile(std::filesystem::path(KES_BINARY_DIR) / name));
    core_.AddCoreValues("\"Password\"=\"pa55\"\r\n");
    // The sample's console line is not this test's: COM2 opens nothing.
    core_.MapPort(2, (core_.Home() / "no-com2").string());
    line_ = &core_.Line(1);
    line_->AddDevice(3, 16, 110);
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    ASSERT_NE(core_.WaitFor("1.0.3.0: Id:1\"Найдено новое устройство\""), std::string::npos)
        << core_.Output();
  }
  void TearDown() override { EXPECT_EQ(core_.Stop(), 0) << core_.Output(); }

  std::unique_ptr<services::testing::TPythonPeer> Python(const std::string& script) {
    return RealPython(core_, port_, script);
  }

  // The requests of a command to the device since the mark, as plain bytes
  // from the command on.
  std::vector<std::string> Commands(std::uint8_t command, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto requests = line_->Requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const auto& r = requests[i];
      if (r.address == 3 && r.plain.Length() > 3 && r.plain[3] == command)
        out.push_back(Hex(r.plain, 3));
    }
    return out;
  }

  TRealCore core_;
  rs485sim::TSimulator* line_ = nullptr;
  int port_ = 0;
};

// The code bytes of the sample's keys as a reader reports them: key 91
// (level "Сотрудники", window "Всегда") and key 92 (level "Посетители",
// window "Никогда"), and one no configuration knows.
const std::vector<std::uint8_t> kAlwaysKey{1, 0, 0, 10, 27, 44, 61, 78};
const std::vector<std::uint8_t> kNeverKey{1, 0, 0, 0xF0, 0xE1, 0xD2, 0xC3, 0xB4};
const std::vector<std::uint8_t> kUnknownKey{1, 2, 3, 4, 5, 6, 7, 8};

// A key at a reader of the Q715-2 (sub-kind 14, key type 0, the code, no
// extra byte).
std::vector<std::uint8_t> KeyAtReader(std::uint8_t reader, const std::vector<std::uint8_t>& code) {
  std::vector<std::uint8_t> data{14, reader, 0};
  data.insert(data.end(), code.begin(), code.end());
  data.push_back(0);
  return data;
}
std::vector<std::uint8_t> KeyAtReader1(const std::vector<std::uint8_t>& code) {
  return KeyAtReader(1, code);
}

// The device's report (message 4) that the person went through at a reader
// (event 32): value 0, the code, the number of the access zone entered, the
// time of now.
std::vector<std::uint8_t> PassAtReader(std::uint8_t reader, const std::vector<std::uint8_t>& code,
                                       std::uint16_t zone) {
  std::vector<std::uint8_t> data{32, reader, 0};
  data.insert(data.end(), code.begin(), code.end());
  data.push_back(static_cast<std::uint8_t>(zone & 0xFF));
  data.push_back(static_cast<std::uint8_t>(zone >> 8));
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  ::localtime_r(&now, &t);
  for (int v : {t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday, t.tm_mon + 1, t.tm_year % 100})
    data.push_back(static_cast<std::uint8_t>(v));
  return data;
}

constexpr std::uint8_t kAccessCommand = 0x23;
constexpr std::uint8_t kNotice = 0x2B;

// The subscriber's view of the presentations: (EventID, AdditionalData,
// Person, Reader) of each ControlInitiative notification.
constexpr const char* kSubscriber = R"PY(
cb = Callbacks()
print(p.Subscribe(subscriber(cb.port, 1))['Result'])
def initiatives():
    return [(e['EventID'], e['AdditionalData'], e['Person'], e['Reader'])
            for e in [n['EventData'] for m, (n,) in cb.calls(len(cb.bodies), 0)]
            if e['EventRpcType'] == 'ControlInitiative']
)PY";
// Then, for each line "have want" read, the initiatives from the have-th
// on, once there are want more; sorted when the line says so.
constexpr const char* kHearing = R"PY(
while True:
    line = sys.stdin.readline().split()
    have, want = int(line[0]), int(line[1])
    until(lambda: len(initiatives()) >= have + want)
    heard = initiatives()[have:]
    print(sorted(heard) if line[2:] == ['sorted'] else heard)
)PY";

// On a freshly started core the key of the open window opens the door: the
// access command with the reader and the code, then notice 5; the key of the
// window that never opens is refused (notice 2, event 29 outside the
// window); an unknown key gets notice 3 and event 26. Every presentation is
// announced as event 34 first.
TEST_F(RealAccess, AKeyOpensTheDoorOnlyInsideItsWindowAndAnUnknownKeyIsRefused) {
  auto py = Python(std::string(kSubscriber) + kHearing);
  ASSERT_EQ(py->Line(), "True") << core_.Output();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> code;
    std::vector<std::string> access;  // the access commands sent
    std::string notice;
    int heard;           // how many initiatives the subscriber hears
    std::string events;  // and what they are
  };
  const std::vector<Case> cases = {
      // The pass itself (28) is the device's to report once the person
      // went through.
      {"open window", kAlwaysKey, {"23 00 01 00 01 00 00 0A 1B 2C 3D 4E"}, "2B 05 01", 1,
       "[(34, 0, 81, 11)]"},
      // 8: outside the time window.
      {"closed window", kNeverKey, {}, "2B 02 01", 2, "[(34, 0, 81, 11), (29, 8, 81, 11)]"},
      {"unknown key", kUnknownKey, {}, "2B 03 01", 2, "[(34, 0, -1, 11), (26, 0, -1, 11)]"},
  };
  int heard = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t mark = line_->Requests().size();
    line_->QueueEvent(3, 14, KeyAtReader1(c.code));
    ASSERT_TRUE(line_->WaitFor([&] { return !Commands(kNotice, mark).empty(); }, 30s))
        << core_.Output();
    EXPECT_EQ(Commands(kAccessCommand, mark), c.access);
    EXPECT_EQ(Commands(kNotice, mark), std::vector<std::string>{c.notice});
    py->Send(std::to_string(heard) + " " + std::to_string(c.heard));
    EXPECT_EQ(py->Line(), c.events) << core_.Output();
    heard += c.heard;
  }
}

// One presentation of a story at the door: a key at a reader, what the
// device then gets (the access commands, the notices) and what the
// subscriber hears; then, when `enters` is set, the device reports the pass
// into that zone (event 32) and the subscriber hears `passed` (sorted).
struct TPassStep {
  const char* what;
  std::uint8_t reader;
  std::vector<std::uint8_t> code;
  std::uint8_t extra;  // the key frame's extra confirmation byte
  std::vector<std::string> access;
  std::vector<std::string> notices;
  std::string events;
  std::uint16_t enters = 0;
  std::string passed = {};
};

// The number of tuples in a printed list.
int Tuples(const std::string& printed) {
  return static_cast<int>(std::count(printed.begin(), printed.end(), '('));
}

class RealPasses : public RealAccess {
 protected:
  void Run(const std::vector<TPassStep>& steps) {
    auto py = Python(std::string(kSubscriber) + kHearing);
    ASSERT_EQ(py->Line(), "True") << core_.Output();
    int heard = 0;
    const auto hear = [&](const std::string& want, const char* order = "") {
      py->Send(std::to_string(heard) + " " + std::to_string(Tuples(want)) + order);
      EXPECT_EQ(py->Line(), want) << core_.Output();
      heard += Tuples(want);
    };
    for (const TPassStep& step : steps) {
      SCOPED_TRACE(step.what);
      const std::size_t mark = line_->Requests().size();
      std::vector<std::uint8_t> frame = KeyAtReader(step.reader, step.code);
      frame.back() = step.extra;
      line_->QueueEvent(3, 14, frame);
      ASSERT_TRUE(line_->WaitFor(
          [&] {
            return Commands(kNotice, mark).size() >= step.notices.size() &&
                   Commands(kAccessCommand, mark).size() >= step.access.size();
          },
          30s))
          << core_.Output();
      hear(step.events);
      EXPECT_EQ(Commands(kAccessCommand, mark), step.access);
      EXPECT_EQ(Commands(kNotice, mark), step.notices);
      if (step.enters == 0) continue;
      line_->QueueEvent(3, 4, PassAtReader(step.reader, step.code, step.enters));
      // Those who went through together are reported in no set order.
      hear(step.passed, " sorted");
    }
  }
};

// Zone numbers of the sample: the street 1, the office 2.

// The employees' right on the sample's door keeps the repeated-pass rule 1:
// the key goes in at the entry reader, the device reports the pass into the
// office, and the same key at the entry reader is refused (notice 2, event
// 29 with the repeated-pass bit 4) while it opens the exit reader; once the
// device reported the pass out into the street, the entry opens again.
TEST_F(RealPasses, AKeyThatWentInIsRefusedAtTheEntryUntilItWentOut) {
  const std::string granted1 = "23 00 01 00 01 00 00 0A 1B 2C 3D 4E";
  Run({
      {"in", 1, kAlwaysKey, 0, {granted1}, {"2B 05 01"}, "[(34, 0, 81, 11)]", 2,
       "[(32, 0, 81, 11)]"},
      {"in again", 1, kAlwaysKey, 0, {}, {"2B 02 01"}, "[(34, 0, 81, 11), (29, 4, 81, 11)]"},
      {"out", 2, kAlwaysKey, 0, {"23 00 02 00 01 00 00 0A 1B 2C 3D 4E"}, {"2B 05 02"},
       "[(34, 0, 81, 12)]", 1, "[(32, 0, 81, 12)]"},
      {"in once more", 1, kAlwaysKey, 0, {granted1}, {"2B 05 01"}, "[(34, 0, 81, 11)]"},
  });
}

// The guests pass two together: the first guest's key starts the wait (the
// device is told 160 eighths of a second, notice 22), the second's confirms
// it, ends the wait (notice 22 with no time) and the door opens for the
// first; when the device reports that pass, the second guest is reported
// through too.
TEST_F(RealPasses, AGuestPassesOnlyWithASecondGuestsKey) {
  const std::vector<std::uint8_t> guest1{1, 0, 0, 0x0B, 0x2C, 0x3D, 0x4E, 0x5F};
  const std::vector<std::uint8_t> guest2{1, 0, 0, 0x0C, 0x3D, 0x4E, 0x5F, 0x60};
  Run({
      {"first guest", 1, guest1, 1, {}, {"2B 16 01 00 A0 00"}, "[(34, 0, 82, 11)]"},
      {"second guest", 1, guest2, 1, {"23 00 01 00 01 00 00 0B 2C 3D 4E 5F"},
       {"2B 16 01 00 A0 00", "2B 16 01 00 00 00"}, "[(34, 0, 83, 11)]", 2,
       "[(32, 0, 82, 11), (32, 0, 83, 11)]"},
  });
}

// Key frames the design refuses, each at a freshly started core: a code cut
// short (the frame ends inside it: an unknown key), a reader the device does
// not have (no reader, no rights), and an arm request for a partition the
// reader was given no right to (left unanswered, as the design has it; the
// next case would catch a late answer). Each gives its notice and events
// once, and no door opens. Bytes after the eight code bytes and the extra
// byte are no part of the code: the key is known and the door opens.
TEST_F(RealAccess, BadKeyFramesAreRefusedOnceAndOpenNothing) {
  auto py = Python(std::string(kSubscriber) + kHearing);
  ASSERT_EQ(py->Line(), "True") << core_.Output();
  auto frame = [](std::vector<std::uint8_t> head, std::vector<std::uint8_t> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;  // of the initiative (message 14)
    std::vector<std::string> access;
    std::vector<std::string> notices;
    std::string events;
    const char* logged;  // the refusal's monitor line, once
  };
  const std::vector<Case> cases = {
      {"short code", {14, 1, 0, 1, 0, 0, 10, 27, 44, 61}, {}, {"2B 03 01"},
       "[(34, 0, 0, 11), (26, 0, 0, 11)]", "1.0.3.1 ПРОХОД ЗАПРЕЩЁН"},
      {"partition not served", frame({12, 1, 7, 0}, kAlwaysKey), {}, {}, "[]", nullptr},
      {"no such reader", frame(KeyAtReader(5, kAlwaysKey), {}), {}, {"2B 02 00"},
       "[(34, 0, 81, 0), (29, 2, 81, 0)]", "1.0.3.0 ПРОХОД НЕ ВЫПОЛНЕН Доп.д:2"},
      {"bytes after the code", frame(KeyAtReader1(kAlwaysKey), {9, 9, 9}),
       {"23 00 01 00 01 00 00 0A 1B 2C 3D 4E"}, {"2B 05 01"}, "[(34, 0, 81, 11)]", nullptr},
  };
  int heard = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t mark = line_->Requests().size();
    const std::size_t out = core_.Output().size();
    line_->QueueEvent(3, 14, c.data);
    ASSERT_TRUE(line_->WaitFor(
        [&] {
          return line_->PendingEvents(3) == 0 &&
                 Commands(kNotice, mark).size() >= c.notices.size() &&
                 Commands(kAccessCommand, mark).size() >= c.access.size();
        },
        30s))
        << core_.Output();
    const int want = Tuples(c.events);
    py->Send(std::to_string(heard) + " " + std::to_string(want));
    EXPECT_EQ(py->Line(), c.events) << core_.Output();
    heard += want;
    EXPECT_EQ(Commands(kAccessCommand, mark), c.access);
    EXPECT_EQ(Commands(kNotice, mark), c.notices);
    if (c.logged == nullptr) continue;
    const std::size_t at = core_.WaitFor(c.logged, out);
    ASSERT_NE(at, std::string::npos) << core_.Output();
    EXPECT_EQ(core_.Output().find(c.logged, at), std::string::npos) << core_.Output();
  }
}

// ArmObject while the partition's device is lost: its loops are in state
// 250 and skipped, so nothing goes to the line and the client hears False;
// back on the line, the same call arms.
TEST_F(RealAccess, APartitionOfALostDeviceIsNotArmed) {
  auto py = Python(R"PY(
while True:
    sys.stdin.readline()
    print(p.ArmObject({'ObjectIndex': 1})['Result'])
)PY");
  const std::size_t before = core_.Output().size();
  line_->Misbehave(3, rs485sim::TMisbehaviour::Silent);
  const std::size_t lost = core_.WaitFor("1.0.3.0 НЕТ СВЯЗИ", before);
  ASSERT_NE(lost, std::string::npos) << core_.Output();
  std::size_t mark = line_->Requests().size();
  py->Send("");
  EXPECT_EQ(py->Line(), "False") << core_.Output();
  line_->Misbehave(3, rs485sim::TMisbehaviour::None);
  ASSERT_NE(core_.WaitFor("1.0.3.0: Id:1\"Найдено новое устройство\"", lost), std::string::npos)
      << core_.Output();
  EXPECT_TRUE(Commands(0x13, mark).empty());
  mark = line_->Requests().size();
  py->Send("");
  EXPECT_EQ(py->Line(), "True") << core_.Output();
  ASSERT_TRUE(line_->WaitFor([&] { return Commands(0x13, mark).size() >= 2; }, 30s));
  EXPECT_EQ(Commands(0x13, mark), (std::vector<std::string>{"13 01 02", "13 02 02"}));
}

// While a gateway client that hears of keys (bit 512, a call-back address)
// is subscribed, the key is its to decide: it receives ONINITIATIVE and the
// core sends the device nothing of its own. A client that only watches
// events leaves the decision to the core, and the door opens.
TEST_F(RealAccess, AKeyIsTheGatewaysOnlyWhileAClientHearsOfIt) {
  auto py = Python(R"PY(
gw = Callbacks()
def initiatives():
    return [a for m, (a,) in gw.calls(len(gw.bodies), 0) if m == 'ONINITIATIVE']
watcher = sub(p, IPSERVER='127.0.0.1', PORTSERVER=gw.port, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS')
print(watcher['RESULT'])
sys.stdin.readline()
decider = sub(p, IPSERVER='127.0.0.1', PORTSERVER=gw.port, SCRIBE=3 | 512, SCRIBEPORTS='SCRIBEALLPORTS')
print(decider['RESULT'])
until(lambda: len(initiatives()) >= 1)
a = initiatives()[0]
print(a['GUID'] == decider['RESULTDATA']['GUID'], a['READERS']['ADDRESS'])
)PY");
  ASSERT_EQ(py->Line(), "METHOD IS EXECUTE") << core_.Output();
  std::size_t mark = line_->Requests().size();
  line_->QueueEvent(3, 14, KeyAtReader1(kAlwaysKey));
  ASSERT_TRUE(line_->WaitFor([&] { return !Commands(kNotice, mark).empty(); }, 30s))
      << core_.Output();
  EXPECT_EQ(Commands(kAccessCommand, mark),
            std::vector<std::string>{"23 00 01 00 01 00 00 0A 1B 2C 3D 4E"});

  py->Send("");
  ASSERT_EQ(py->Line(), "METHOD IS EXECUTE");
  mark = line_->Requests().size();
  line_->QueueEvent(3, 14, KeyAtReader1(kAlwaysKey));
  EXPECT_EQ(py->Line(),
            "True {'ADDRDEVICE': 3, 'ADDRPORT': 1}")
      << core_.Output();
  // The event was confirmed and handed on; the device got no decision.
  ASSERT_TRUE(line_->WaitFor([&] { return line_->PendingEvents(3) == 0; }, 30s));
  EXPECT_TRUE(Commands(kAccessCommand, mark).empty());
  EXPECT_TRUE(Commands(kNotice, mark).empty());
}

// A gateway client subscribed as it is meant to be: once on the connection
// it calls on (the methods, bit 16), once with its call-back address (bit
// 512 for the keys). The key reaches it as ONINITIATIVE; it finds the reader
// in the decoded initiative and answers on its calling connection with
// ControlObjects ACCESSGRANT for that reader, and the access command goes to
// the device.
TEST_F(RealAccess, TheGatewaysControlAnswerOpensTheDoor) {
  auto py = Python(R"PY(
gw = Callbacks()
def initiatives():
    return [a for m, (a,) in gw.calls(len(gw.bodies), 0) if m == 'ONINITIATIVE']
caller = sub(p, SCRIBE=16, SCRIBEPORTS='SCRIBEALLPORTS')
hearer = sub(p, IPSERVER='127.0.0.1', PORTSERVER=gw.port, SCRIBE=16 | 512,
             SCRIBEPORTS='SCRIBEALLPORTS')
print(caller['RESULT'], hearer['RESULT'])
until(lambda: len(initiatives()) >= 1)
a = initiatives()[0]['READERS']
query = a['RSCOMMINITIATIVE']['TYPEINITIATIVE']
number, kind, code = [[v['VALUE'] for v in d['DATA']['VALUES']] for d in query['QUERY']]
print(a['ADDRESS'], query['NUMBER'], number, kind, code)
reader = dict(a['ADDRESS'], ADDRELEMENT=number[0])
print(call(p.ControlObjects, {'GUID': caller['RESULTDATA']['GUID'], 'OBJECTS': [
    {'TYPEOBJECT': 'DOOR', 'CONTROLWORD': 'ACCESSGRANT', 'ADDRESS': reader}]}))
)PY");
  ASSERT_EQ(py->Line(), "METHOD IS EXECUTE METHOD IS EXECUTE") << core_.Output();
  const std::size_t mark = line_->Requests().size();
  line_->QueueEvent(3, 14, KeyAtReader1(kAlwaysKey));
  // The initiative as the catalogue decodes it: sub-kind 14, the reader,
  // the key type and the code.
  EXPECT_EQ(py->Line(), "{'ADDRDEVICE': 3, 'ADDRPORT': 1} 14 [1] [0] [1, 0, 0, 10, 27, 44, 61, 78]")
      << core_.Output();
  EXPECT_EQ(py->Line(), "{'RESULT': 'METHOD IS EXECUTE'}") << core_.Output();
  ASSERT_TRUE(line_->WaitFor([&] { return !Commands(kAccessCommand, mark).empty(); }, 30s))
      << core_.Output();
  EXPECT_EQ(Commands(kAccessCommand, mark), std::vector<std::string>{"23 00 01"});
  EXPECT_TRUE(Commands(kNotice, mark).empty());
}

// ArmObject for the sample's partition sends its loops' arm commands; as the
// loops report themselves armed (24), the partition's state follows and
// reaches the shell link (the partition records of type 15) and the
// subscriber (its events 243 and 244); DisarmObject and the loops' 109 bring
// it back; an alarm on an armed loop gives the partition the alarm. The
// sample's group of partitions (the building) follows on its records of
// type 18.
TEST_F(RealAccess, ThePartitionArmsDisarmsAndAlarmsAsItsLoopsReport) {
  auto py = Python(std::string(kSubscriber) + R"PY(
ev = Events()
# The states of the partition (records of type 15) or of the group of
# partitions (18), number 1 of each.
def states(kind=15):
    return [struct.unpack_from('<ii', r, 36)[1] for r in list(ev.records)
            if struct.unpack_from('<I', r, 32)[0] == kind and struct.unpack_from('<i', r, 36)[0] == 1]
def sections():
    return [(e['EventID'], e['SectionID']) for e in
            [n['EventData'] for m, (n,) in cb.calls(len(cb.bodies), 0)] if 'SectionID' in e]
while True:
    line = sys.stdin.readline().split()
    if line[0] == 'arm':
        print(p.ArmObject({'ObjectIndex': 1})['Result'])
    elif line[0] == 'disarm':
        print(p.DisarmObject({'ObjectIndex': 1})['Result'])
    else:
        want = int(line[1])
        print(until(lambda: states() and states()[-1] == want and states(18)[-1:] == [want], 10),
              states()[-1:], states(18)[-1:], sections()[-1:])
)PY");
  ASSERT_EQ(py->Line(), "True") << core_.Output();
  struct Step {
    const char* what;
    const char* call;                  // arm, disarm, or nothing
    std::vector<std::string> zone;     // the loop commands the call sends
    std::vector<std::vector<std::uint8_t>> events;  // what the loops then report
    int state;                         // the partition's state after
    std::string heard;  // the partition's state, the group's, the last event
  };
  const std::vector<Step> steps = {
      {"armed", "arm", {"13 01 02", "13 02 02"}, {{24, 1}, {24, 2}}, 24,
       "True [24] [24] [(243, 31)]"},
      {"disarmed", "disarm", {"13 01 00", "13 02 00"}, {{109, 1}, {109, 2}}, 109,
       "True [109] [109] [(244, 31)]"},
      {"armed again", "arm", {"13 01 02", "13 02 02"}, {{24, 1}, {24, 2}}, 24,
       "True [24] [24] [(243, 31)]"},
      // The alarm of an armed loop is the partition's; it stays until the
      // alarm is reset, whatever else the loops report.
      {"alarm", "", {}, {{3, 1}}, 3, "True [3] [3] [(243, 31)]"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t mark = line_->Requests().size();
    if (*step.call != 0) {
      py->Send(step.call);
      ASSERT_EQ(py->Line(), "True") << core_.Output();
      ASSERT_TRUE(line_->WaitFor(
          [&] { return Commands(0x13, mark).size() >= step.zone.size(); }, 30s));
      EXPECT_EQ(Commands(0x13, mark), step.zone);
    }
    for (const auto& e : step.events) line_->QueueEvent(3, 4, e);
    py->Send("state " + std::to_string(step.state));
    EXPECT_EQ(py->Line(), step.heard) << core_.Output();
  }
}

// At the exit reader, which also serves the office partition, the
// employee's key presented asking for partitions (key type 2) gets the
// partition's state and his rights (notice 17: number 1, state unknown 35,
// arm and disarm 03 shifted to 06, the code); the reader's arm request
// (sub-kind 12) sends the loops' arm commands with the key's code; once
// both loops report armed, the reader is told the partition's new state
// (notice 23: number 1, state 24), and the subscriber hears the arm command
// (243). The disarm request (13) likewise, ending in state 109 (6D) and 244.
// A gateway client that only watches hears the loops meanwhile.
TEST_F(RealAccess, AReaderArmsAndDisarmsThePartitionForTheKeyPresented) {
  auto py = Python(std::string(kSubscriber) + R"PY(
def sections():
    return [(e['EventID'], e['SectionID']) for e in
            [n['EventData'] for m, (n,) in cb.calls(len(cb.bodies), 0)] if 'SectionID' in e]
gw = Callbacks()
print(sub(p, IPSERVER='127.0.0.1', PORTSERVER=gw.port, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS')['RESULT'])
while True:
    line = sys.stdin.readline().strip()
    if line == 'gw':
        states = lambda: sorted({(a['TYPE'], a['STATE'], a['ADDRESS'].get('ADDRELEMENT'))
                                 for m, (a,) in gw.calls(len(gw.bodies), 0)
                                 if m == 'ONCHANGESTATEELEMENTS'})
        until(lambda: len(states()) >= 8, 10)
        print(states())
        print(sorted(a['DATAEVENTS']['EVENT'] for m, (a,) in gw.calls(len(gw.bodies), 0)
                     if m == 'ONRSEVENT'))
        continue
    want = int(line)
    until(lambda: len(sections()) >= want, 10)
    print(sections())
)PY");
  ASSERT_EQ(py->Line(), "True") << core_.Output();
  ASSERT_EQ(py->Line(), "METHOD IS EXECUTE") << core_.Output();
  std::vector<std::uint8_t> ask{14, 2, 2};
  ask.insert(ask.end(), kAlwaysKey.begin(), kAlwaysKey.end());
  ask.push_back(0);
  const std::string code = "01 00 00 0A 1B 2C 3D 4E";
  struct Step {
    const char* what;
    std::vector<std::vector<std::uint8_t>> initiatives;  // message 14
    std::vector<std::vector<std::uint8_t>> events;       // message 4, the loops'
    std::vector<std::string> zone;                       // loop commands sent
    std::vector<std::string> notices;
    std::string heard;  // the subscriber's partition events so far
  };
  const std::vector<Step> steps = {
      {"partitions asked", {ask}, {}, {}, {"2B 11 02 01 00 35 06 " + code}, "[]"},
      {"arm", {{12, 2, 1, 0}}, {}, {"13 01 02 " + code, "13 02 02 " + code}, {},
       "[(243, 31)]"},
      {"armed", {}, {{24, 1}, {24, 2}}, {}, {"2B 17 02 00 02 02 01 00 0F 01 18"},
       "[(243, 31)]"},
      {"disarm", {{13, 2, 1, 0}}, {}, {"13 01 00 " + code, "13 02 00 " + code}, {},
       "[(243, 31), (244, 31)]"},
      {"disarmed", {}, {{109, 1}, {109, 2}}, {}, {"2B 17 02 00 02 02 01 00 0F 01 6D"},
       "[(243, 31), (244, 31)]"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::size_t mark = line_->Requests().size();
    for (const auto& data : step.initiatives) line_->QueueEvent(3, 14, data);
    for (const auto& data : step.events) line_->QueueEvent(3, 4, data);
    ASSERT_TRUE(line_->WaitFor(
        [&] {
          return line_->PendingEvents(3) == 0 &&
                 Commands(0x13, mark).size() >= step.zone.size() &&
                 Commands(kNotice, mark).size() >= step.notices.size();
        },
        30s))
        << core_.Output();
    py->Send(std::to_string(Tuples(step.heard)));
    EXPECT_EQ(py->Line(), step.heard) << core_.Output();
    EXPECT_EQ(Commands(0x13, mark), step.zone);
    EXPECT_EQ(Commands(kNotice, mark), step.notices);
  }
  // The gateway client (no initiatives: the core decided) hears the loops'
  // states, from the arm command given (243) to armed (24) and from the
  // disarm command (244) to disarmed (109), and the loops' events; the
  // partition is no element of its own there.
  py->Send("gw");
  EXPECT_EQ(py->Line(),
            "[(3, 24, 1), (3, 24, 2), (3, 109, 1), (3, 109, 2), (3, 243, 1), (3, 243, 2), "
            "(3, 244, 1), (3, 244, 2)]");
  EXPECT_EQ(py->Line(), "[24, 24, 34, 109, 109]");
}

}  // namespace
