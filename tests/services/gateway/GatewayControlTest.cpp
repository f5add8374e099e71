// The gateway's control requests over real TCP with Python as the
// subscriber, against a main window whose line 1 runs on a pseudo-terminal
// with the device simulator on the other end (a type-4 controller at 1.0.3):
// what reaches the line, what the model keeps, and which code a bad request
// gets. Every case that must send nothing runs before one that sends: the
// line sends in order, so once the last frame has come, anything a refused
// request had queued would have come before it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "access/Access.h"
#include "access/AccessPoint.h"
#include "access/Personal.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "services/ControlMethods.h"
#include "services/gateway/GatewayControl.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/services/gateway/GatewayFixture.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/SimFrames.h"
#include "tools/rs485sim/Rs485Sim.h"

namespace kes::services {
namespace {

using namespace std::chrono_literals;
using testing::PumpUntil;
using testing::TPythonPeer;

constexpr std::uint64_t kDevice = (1ull << 24) | (3ull << 8);
constexpr std::uint64_t kReader = kDevice | 5;
constexpr std::uint64_t kOutput = kDevice | 6;

// The Python forms of the addresses, and a subscription to port 1 only.
constexpr const char* kPyHead = R"PY(
g = sub(p, SCRIBE=16, PORTS=[{'NUMBERPORT': {'ADDRPORT': 1}, 'SCRIBEDEVICES': 'SCRIBEALLDEVICES'}])['RESULTDATA']['GUID']
def loop(n): return {'ADDRPORT': 1, 'ADDRDEVICE': 3, 'ADDRELEMENT': n}
reader = loop(5)
output = loop(6)
other = {'ADDRPORT': 2, 'ADDRDEVICE': 3, 'ADDRELEMENT': 1}
def req(**kw):
    kw['GUID'] = g
    return kw
def code(f, *a):
    r = call(f, *a)
    return r[0] if isinstance(r, tuple) else r
)PY";

class GatewayControl : public testing::GatewayCore {
 protected:
  void BeforeCreate() override {
    access::InstallAccessCreators();
    testing::StartController(sim_, (Dir() / "ttyCOM").string());
    folder_->SetCoreValues(CoreValues() + core::testing::PortsAt(sim_.Path()));
  }
  void SetUp() override {
    GatewayCore::SetUp();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    form_->mRSS()->FindPortByNumber(1)->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Device() != nullptr && Device()->PortManager; }, 20s))
        << "the simulated device was never registered";
    model::TRSDevice& d = *Device();
    // Two loops, a reader and an output, as a configuration would give them.
    d.AddZone(3, 1, kDevice | 1);
    d.AddZone(3, 2, kDevice | 2);
    d.AddZone(3, 3, kDevice | 3);
    d.AddZone(3, 4, kDevice | 4);
    d.AddZone(8, 5, kReader);
    d.AddZone(9, 6, kOutput);
    core::TModelArrays& m = form_->Model();
    m.AttachDeviceLoops(&d, 0);
    m.AttachDeviceReaders(&d);
    m.AttachDeviceOutKeys(&d);
    m.RebuildViews();
    ASSERT_NE(Reader(), nullptr);
    ASSERT_NE(Loop(kDevice | 1), nullptr);
    sim_.ClearRequests();
    // Heard: a device still in the state of one never heard takes no
    // notices.
    d.State = 0;
  }
  void TearDown() override {
    for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    GatewayCore::TearDown();
    sim_.Stop();
  }
  core::TModelArrays& M() { return form_->Model(); }
  model::TRSDevice* Device() {
    const int i = M().IndexOfDeviceByAddress(kDevice);
    return i < 0 ? nullptr : dynamic_cast<model::TRSDevice*>((*M().Devices)[i]);
  }
  access::TReaders* Reader() {
    const int i = M().IndexOfReaderByAddress(kReader);
    return i < 0 ? nullptr : dynamic_cast<access::TReaders*>((*M().Readers)[i]);
  }
  model::TRSOutKey* Output() {
    const int i = M().IndexOfOutKeyByAddress(kOutput);
    return i < 0 ? nullptr : dynamic_cast<model::TRSOutKey*>((*M().OutKeys)[i]);
  }
  model::TRSShl* Loop(std::uint64_t address) {
    const int i = M().IndexOfShleifByAddress(address);
    return i < 0 ? nullptr : dynamic_cast<model::TRSShl*>((*M().Shleifs)[i]);
  }
  access::TRSrazdel* Partition(std::int32_t number) {
    const int i = IndexOfPartitionByIndex(M(), number);
    return i < 0 ? nullptr : dynamic_cast<access::TRSrazdel*>((*M().Razdels)[i]);
  }
  access::TRSrazdel& AddPartition(std::int32_t number, std::initializer_list<std::uint64_t> loops) {
    auto* partition = new access::TRSrazdel();
    partition->SetGIndex(number);
    for (std::uint64_t loop : loops) partition->AddZone(Loop(loop));
    M().Razdels->push_back(partition);
    M().RebuildViews();
    return *partition;
  }
  // The frames of that command to the device, from the command byte on, as
  // decimal bytes.
  std::vector<std::string> Sent(std::uint8_t command) const {
    return testing::SentFrames(sim_, 3, command);
  }
  // Runs the script to its end while the window works; its printed lines.
  std::vector<std::string> Python(const std::string& script) {
    TPythonPeer py(Py() + kPyHead + script);
    return py.Rest();
  }
  // Waits for n frames of the command (a guard against a hang).
  std::vector<std::string> WaitSent(std::uint8_t command, std::size_t n) {
    PumpUntil([&] { return Sent(command).size() >= n; }, 20s);
    return Sent(command);
  }

  rs485sim::TSimulator sim_;
};

TEST_F(GatewayControl, ControlObjectsRunsTheRecordsOnlyWhenNoCheckStoppedTheRequest) {
  AddPartition(3, {kDevice | 1, kDevice | 2});
  AddPartition(0, {kDevice | 2});
  AddPartition(4, {kDevice | 3});
  const auto out = Python(R"PY(
arm3 = {'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 3, 'CONTROLWORD': 'ARM'}
cases = [
    req(),
    req(OBJECTS=5),
    req(OBJECTS=[]),
    req(OBJECTS=[dict(arm3, TYPEOBJECT='rzd')]),
    req(OBJECTS=[dict(arm3, CONTROLWORD='arm')]),
    req(OBJECTS=[{'TYPEOBJECT': 'CAMERA', 'CONTROLWORD': 'ARM'}]),
    req(OBJECTS=[arm3, {'TYPEOBJECT': 'ZONE', 'CONTROLWORD': 'ARM', 'ADDRESS': {}}]),
    req(OBJECTS=[arm3, {'TYPEOBJECT': 5, 'CONTROLWORD': 'ARM'}]),
    req(OBJECTS=[arm3, {'TYPEOBJECT': 'ZONE', 'CONTROLWORD': 'ARM', 'ADDRESS': {'ADDRPORT': '1'}}]),
    req(OBJECTS=[arm3, {'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 3, 'CONTROLWORD': 7}]),
    req(OBJECTS=[arm3, {'TYPEOBJECT': 'RZD', 'INDEXOBJECT': '3', 'CONTROLWORD': 'ARM'}]),
    req(OBJECTS=[{'TYPEOBJECT': 'RZD', 'CONTROLWORD': 'ARM'}]),
    req(OBJECTS=[{'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 3}]),
    req(OBJECTS=[{'TYPEOBJECT': 'ZONE', 'CONTROLWORD': 'ARM', 'ADDRESS': other}]),
    req(OBJECTS=[{'TYPEOBJECT': 'ZONE', 'CONTROLWORD': 'ARM', 'ADDRESS': 5}]),
    req(OBJECTS=[{'TYPEOBJECT': 'DOOR', 'CONTROLWORD': 'OPEN'}]),
]
print(' '.join(str(code(p.ControlObjects, c)) for c in cases))
print(code(p.ControlObjects, req(OBJECTS=[{'TYPEOBJECT': 'DOOR', 'CONTROLWORD': 'OPEN'}, 7,
    dict(arm3, INDEXOBJECT=4), {'TYPEOBJECT': 'ZONE', 'CONTROLWORD': 'ARM', 'ADDRESS': loop(4)}])))
door = {'TYPEOBJECT': 'DOOR', 'CONTROLWORD': 'OPEN', 'ADDRESS': reader}
print(p.ControlObjects(req(OBJECTS=[arm3, dict(arm3, INDEXOBJECT=99, CONTROLWORD='DISARM'),
                                    door, dict(door, CONTROLWORD='open')])))
)PY");
  ASSERT_EQ(out.size(), 3u) << ::testing::PrintToString(out);
  // A loop address packing to 0, a member of the wrong kind and an address
  // member that is no number (the server's generic fault) stop the request
  // before anything runs; an unknown word or type runs nothing
  // (123). Given up for want of its number, a partition element does not
  // arm partition 0; nor do elements of a port that is not the client's, an
  // address that is no struct, or no address.
  EXPECT_EQ(out[0], "115 115 123 123 123 123 387 115 1001 115 115 123 123 123 123 123");
  EXPECT_EQ(out[1], "119") << "the door without its address is given up, the rest still run";
  EXPECT_EQ(out[2], "{'RESULT': 'METHOD IS EXECUTE'}")
      << "the result of the last command run: a missing partition and a word in lower case run "
         "none";
  EXPECT_EQ(WaitSent(35, 1), std::vector<std::string>{"35 7 5"}) << "the door command at reader 5";
  const auto sent = WaitSent(19, 4);
  EXPECT_EQ(sent, (std::vector<std::string>{"19 3 2", "19 4 2", "19 1 2", "19 2 2"}))
      << "partition 4 and loop 4, then each loop of partition 3; nothing else was sent";
}

TEST_F(GatewayControl, ReaderNoticesReachTheReadersDeviceAndBadRequestsSendNothing) {
  const auto out = Python(R"PY(
R, S = p.TranslateRightsObjects, p.TranslateStatusObjects
def at(**kw):
    return req(READERS=dict(kw, ADDRESS=reader))
cases = [
    (R, req()),
    (S, req()),
    (R, req(READERS=5)),
    (R, req(READERS={'NOTICE': 'X'})),
    (S, req(READERS={'ADDRESS': 5, 'NOTICE': 'X'})),
    (R, req(READERS={'ADDRESS': {}, 'NOTICE': 'X'})),
    (S, req(READERS={'ADDRESS': other, 'NOTICE': 'X'})),
    (R, req(READERS={'ADDRESS': loop(99), 'NOTICE': 'X'})),
    (R, at()),
    (S, at(NOTICE=5)),
    (R, at(OBJECTS=[])),
    (S, at(OBJECTS=[])),
    (S, at(OBJECTS=5)),
    (R, at(NOTICE='SENDBEEPS')),
    (S, at(NOTICE='SENDTEXT')),
    (S, at(NOTICE='SENDBEEPS')),
    (R, at(NOTICE='SENDTEXT', TEXTNOTICE=5)),
    (R, at(NOTICE='WRONGOBJECT', INDEXOBJECT='258')),
    (R, at(NOTICE='SENDBEEPS', TYPEBEEP='3')),
    (R, at(NOTICE='SENDTEXT', TEXTNOTICE='Привет')),
    (R, at(NOTICE='WRONGOBJECT', INDEXOBJECT=258)),
    (R, at(NOTICE='WRONGPASSWORD')),
    (S, at(NOTICE='UNKNOWNPASSWORD', INDEXOBJECT=258)),
    (R, at(NOTICE='HELLO', INDEXOBJECT=258, TEXTNOTICE='x')),
    (R, at(NOTICE='SENDBEEPS', TYPEBEEP=3)),
]
print(' '.join(str(code(f, c)) for f, c in cases))
)PY");
  // Without READERS nothing is asked; then the reader's checks in order;
  // members read without a kind test end with the server's generic fault.
  ASSERT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
  const std::string ok = "{'RESULT': 'METHOD IS EXECUTE'}";
  EXPECT_EQ(out[0], ok + " " + ok + " 115 119 115 387 386 123 119 115 115 115 115 115 115 115 " +
                        "1001 1001 1001 " + ok + " " + ok + " " + ok + " " + ok + " " + ok + " " +
                        ok);
  const auto sent = WaitSent(43, 6);
  EXPECT_EQ(sent, (std::vector<std::string>{"43 12 143 224 168 162 165 226", "43 4 5 2 1",
                                            "43 3 5 255 255", "43 3 5 255 255", "43 2 5 255 255",
                                            "43 11 3"}))
      << "the text in the display's code page, the index's two low bytes, the beep";
}

TEST_F(GatewayControl, RightsReplaceTheReadersLinksAndBindTheDoorsOfTheRequest) {
  const auto out = Python(R"PY(
rzd = {'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 5, 'RIGHTS': 3, 'STATUSOBJECT': 24,
       'ZONES': [{'ADDRESS': loop(1), 'STATUSOBJECT': 0}, {'ADDRESS': loop(2)}, 7, {'ADDRESS': other, 'STATUSOBJECT': 0}]}
exit_door = {'TYPEOBJECT': 'DOOR', 'INDEXOBJECT': 9, 'RIGHTS': 1, 'DOORS': [
    {'ADDRESS': reader, 'ACCESSZONE': 1, 'ACCESSMODE': 2, 'CONTROLOUTKEY': output,
     'CONTROLOUTKEYCOMMAND': 4, 'CONTROLOUTKEYDURATION': 6}]}
entry_door = {'TYPEOBJECT': 'DOOR', 'INDEXOBJECT': 10, 'RIGHTS': 0, 'DOORS': [
    {'ADDRESS': reader, 'ACCESSZONE': 65535, 'ACCESSMODE': 0, 'CONTROLOUTKEY': output,
     'CONTROLOUTKEYDURATION': 6}]}
def rights(*objects, **kw):
    return req(READERS={'ADDRESS': reader, 'OBJECTS': list(objects)}, **kw)
bad_door = lambda **kw: dict(exit_door, INDEXOBJECT=11, DOORS=[dict(exit_door['DOORS'][0], **kw)])
cases = [
    rights(dict(rzd, INDEXOBJECT=6), bad_door(ACCESSZONE=65536)),
    rights(dict(rzd, INDEXOBJECT=6), bad_door(ACCESSZONE=-1)),
    rights(dict(rzd, INDEXOBJECT=6), bad_door(ACCESSMODE=256)),
    rights({'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 6, 'STATUSOBJECT': 24}),
    rights({'TYPEOBJECT': 'RZD', 'RIGHTS': 1, 'STATUSOBJECT': 24}),
    rights(dict(rzd, INDEXOBJECT=6, ZONES=5)),
]
print(' '.join(str(code(p.TranslateRightsObjects, c)) for c in cases))
print(code(p.TranslateRightsObjects, rights(rzd, exit_door, entry_door, CONTRLPERSON=77)))
print(code(p.TranslateRightsObjects, rights(dict(rzd, ZONES=[]), exit_door, entry_door, CONTRLPERSON=77)))
)PY");
  ASSERT_EQ(out.size(), 3u) << ::testing::PrintToString(out);
  // Out-of-range door members end the request before anything runs; the
  // rest give up their element, whose link is then not made.
  EXPECT_EQ(out[0], "1001 1001 1001 119 119 115");
  EXPECT_EQ(Partition(6), nullptr) << "no record of a refused request ran";
  EXPECT_EQ(Partition(0), nullptr) << "a record given up runs nothing";
  // Zone entries: a missing state, then a port the client may not see, give
  // up only their entry.
  EXPECT_EQ(out[1], "386") << "the last zone entry's code (the one before it: 119)";
  EXPECT_EQ(out[2], "{'RESULT': 'METHOD IS EXECUTE'}");

  access::TReaders& reader = *Reader();
  access::TRSrazdel* partition = Partition(5);
  ASSERT_NE(partition, nullptr);
  EXPECT_EQ(partition->State, 24);
  ASSERT_EQ(partition->GetZoneCount(), 1) << "the loop of the first call's good entry";
  EXPECT_EQ(partition->GetZone(0), Loop(kDevice | 1));
  ASSERT_EQ(reader.PartitionLinks.size(), 1u) << "each call replaces the links";
  EXPECT_EQ(reader.PartitionLinks[0].Object, partition);
  EXPECT_EQ(reader.PartitionLinks[0].Value, 3);
  ASSERT_EQ(reader.DoorLinks.size(), 2u);
  auto door = [&](std::int32_t number) {
    const int i = M().IndexOfAccessPointByIndex(number);
    return i < 0 ? nullptr : dynamic_cast<access::TAccessPoint*>((*M().AccessPoints)[i]);
  };
  ASSERT_NE(door(9), nullptr);
  ASSERT_NE(door(10), nullptr);
  ASSERT_NE(door(9)->Binding, nullptr);
  const access::TControlKeys& exit = *door(9)->Binding;
  EXPECT_EQ(exit.ExitReaders, std::vector<access::TReaders*>{&reader});
  EXPECT_TRUE(exit.EntryReaders.empty());
  EXPECT_EQ(static_cast<void*>(exit.OutKey()), static_cast<void*>(Output()));
  EXPECT_EQ(exit.OutCommand, 4);
  EXPECT_EQ(exit.OutDuration, 6);
  ASSERT_NE(door(10)->Binding, nullptr);
  const access::TControlKeys& entry = *door(10)->Binding;
  EXPECT_EQ(entry.EntryReaders, std::vector<access::TReaders*>{&reader});
  EXPECT_EQ(static_cast<void*>(entry.InKey()), static_cast<void*>(Output()));
  EXPECT_EQ(entry.InDuration, 0) << "a duration without a command is not read";
  EXPECT_GE(M().IndexOfPersonal(77), 0) << "the person of the request is made";
}

TEST_F(GatewayControl, StatusesSetThePartitionsAndTellTheReadersDevice) {
  AddPartition(3, {kDevice | 2});
  const auto out = Python(R"PY(
S = p.TranslateStatusObjects
def statuses(*objects):
    return req(READERS={'ADDRESS': reader, 'OBJECTS': list(objects)})
cases = [
    statuses({'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 8, 'STATUSOBJECT': 24, 'CHANGESTATUSACTION': 5}),
    statuses({'TYPEOBJECT': 'RZD', 'STATUSOBJECT': 24}),
    statuses({'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 8}),
    statuses({'TYPEOBJECT': 7, 'INDEXOBJECT': 8}),
    statuses({'TYPEOBJECT': 'GROUPRZD', 'INDEXOBJECT': 2, 'STATUSOBJECT': 24}),
    statuses({'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 7, 'STATUSOBJECT': 109, 'CHANGESTATUSACTION': 'ACTION',
              'ZONES': [{'ADDRESS': loop(1), 'STATUSOBJECT': 0}]},
             {'TYPEOBJECT': 'RZD', 'INDEXOBJECT': 3, 'STATUSOBJECT': 24, 'CHANGESTATUSACTION': 'ACTION'}),
]
print(' '.join(str(code(S, c)) for c in cases))
)PY");
  ASSERT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
  const std::string ok = "{'RESULT': 'METHOD IS EXECUTE'}";
  EXPECT_EQ(out[0], "1001 119 119 115 " + ok + " " + ok);
  EXPECT_EQ(Partition(8), nullptr);
  EXPECT_EQ(Partition(0), nullptr);
  access::TRSrazdel* made = Partition(7);
  ASSERT_NE(made, nullptr) << "a partition the core does not know is made";
  EXPECT_EQ(made->State, 109);
  EXPECT_EQ(made->GetZoneCount(), 1);
  EXPECT_EQ(Partition(3)->State, 24);
  EXPECT_EQ(Reader()->PartitionLinks.size(), 2u);
  // The number notices: kind 8 for the disarmed partition, 7 for the other.
  EXPECT_EQ(WaitSent(43, 2), (std::vector<std::string>{"43 8 7 0", "43 7 3 0"}));
}

TEST_F(GatewayControl, EventsGoToTheLineOfTheObjectWithThatAddress) {
  const auto out = Python(R"PY(
T = p.TranslateRSEvent
ev = {'ADDRESS': reader, 'EVENT': 17, 'ZONE': 2, 'RZD': 3, 'NUMBERPERSONAL': 65541, 'DATETIME': 0.75}
dev = {'ADDRESS': {'ADDRPORT': 1, 'ADDRDEVICE': 3}, 'EVENT': 18}
cases = [
    req(),
    req(DEVICES=5),
    req(READERS=[dict(ev, EVENT=300)]),
    req(READERS=[{'ADDRESS': reader}]),
    req(READERS=[dict(ev, EVENT='17')]),
    req(READERS=[{'ADDRESS': 5, 'EVENT': 1}]),
    req(READERS=[dict(ev, ADDRESS=other), 7, dev]),
    req(READERS=[]),
    req(READERS=[ev], DEVICES=5),
    req(DEVICES=[dev, dict(dev, ADDRESS=loop(99))]),
]
print(' '.join(str(code(T, c)) for c in cases))
)PY");
  ASSERT_EQ(out.size(), 1u) << ::testing::PrintToString(out);
  const std::string ok = "{'RESULT': 'METHOD IS EXECUTE'}";
  // A reader the client may not see is passed over; an address without an
  // object stops the request after the elements before it went out.
  EXPECT_EQ(out[0], "119 115 1001 119 115 115 123 " + ok + " " + ok + " 123");
  const auto sent = WaitSent(0x31, 2);
  ASSERT_EQ(sent.size(), 2u) << ::testing::PrintToString(sent);
  // After the command and the sequence byte: the event, the low word of the
  // address (element, device), RZD and the personnel number's low 16 bits
  // (two bytes each, low first), the time of day (18:00:00).
  const auto body = [](const std::string& frame) {
    const std::size_t second = frame.find(' ', frame.find(' ') + 1);
    return frame.substr(0, frame.find(' ')) + frame.substr(second);
  };
  EXPECT_EQ(body(sent[0]), "49 17 5 3 3 0 5 0 18 0 0");
  EXPECT_EQ(body(sent[1]), "49 18 0 3 0 0 0 0 0 0 0");
}

}  // namespace
}  // namespace kes::services
