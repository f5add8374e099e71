// Gateway requests answered by a device later, over real TCP with Python as
// the subscribers and a call-back server on 127.0.0.1 keeping the raw
// bodies: GetDevice and RsCommand against a simulated controller on a
// pseudo-terminal (port 3), the decoding of RS answers in the call-back, and
// the server's description and command list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "access/Access.h"
#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "core/startup/Version.h"
#include "devconf/RsCommands.h"
#include "model/devices/RSDevice.h"
#include "platform/Text.h"
#include "script/CollectMainObject.h"
#include "services/gateway/GatewayRequests.h"
#include "services/gateway/GatewayRsCommands.h"
#include "tests/core/ShellCoreFixture.h"
#include "tests/services/gateway/GatewayFixture.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesHelpers.h"
#include "tools/rs485sim/Rs485Sim.h"

namespace kes::services {
namespace {

using namespace std::chrono_literals;
using platform::literals::operator""_w;
using testing::GatewayCore;
using testing::PumpUntil;
using testing::TPythonPeer;

// Each test runs a Python script as the gateway's clients, reads what it prints line by line with
// py.Line() and compares the lines in the script's own order, so a print added to a script needs
// its expectation at the same place. A request gets an immediate reply, and the device's answer
// arrives later as a call-back to the server named by IPSERVER and PORTSERVER. Two fixtures share
// this: one without a line, where answers are handed to the gateway directly, and one where a
// simulator answers on port 3. Where C++ must act between two Python steps, the script blocks on
// stdin until py.Send("go").
constexpr uint64_t At(uint64_t port, uint64_t panel, uint64_t device, uint64_t element = 0) {
  return port << 24 | panel << 16 | device << 8 | element;
}

// The simulated controller: port 3, device 5.
constexpr uint8_t kSimDevice = 5;
// Port 3, panel 0, device 5 and element 0 pack to 0x03000500. The scripts write the same device as
// ADDRPORT 3 and ADDRDEVICE 5.
constexpr uint64_t kDevice = At(3, 0, kSimDevice);
// The catalogue's command: a constant of two choices, then two data bytes.
constexpr uint8_t kCommand = 18;

// The catalogue as the description loader would make it, with kCommand.
void MakeCatalogue() {
  // The catalogue is global to the process. A test that needs it calls this function, and the
  // fixture's TearDown frees it, so a test that makes no such call runs without a catalogue.
  devconf::TCollectRSCmd& catalogue = devconf::CreateRSCommandCatalogue();
  devconf::TRSCmd* command = catalogue.AddCommand(kCommand);
  command->SetName("TEST");
  command->SetTypeCommand("command");
  command->DataCollect()->SetTypesCollect("data");
  // The first item offers variants 1 and 2, each fixed to the one byte equal to its number. A
  // request therefore picks a variant by its value: VALUE 2 means variant 2, and an answer byte 2
  // is decoded as (1, 2, [2]).
  devconf::TExData* choice = command->ExData()->AddExData(1);
  choice->SetTypeData("constant");
  for (uint8_t b : {1, 2}) {
    devconf::TVariantClass* v = choice->Variants().AddVariant(b, "constant");
    v->SetName("C" + std::to_string(b));
    v->SetFloat(false);
    v->SetLengthValue(1);
    v->SetValues({b});
  }
  devconf::TExData* data = command->ExData()->AddExData(2);
  data->SetTypeData("data");
  devconf::TVariantClass* v = data->Variants().AddVariant(1, "data");
  v->SetName("D");
  v->SetFloat(false);
  // The variant takes two bytes, so with the constant before it the command carries three: 2, 10,
  // 20 in the request and 2, 30, 40 in the simulator's answer.
  v->SetLengthValue(2);
}

// Python: the request of kCommand with constant 2 and the bytes 10, 20, and
// a summary of a decoded command: (item, variant, values) per item.
const char* kCommandPy = R"PY(
params = {'NUMBER': 18, 'COLLECTDATA': [
    {'NUMBER': 1, 'TYPEDATA': 'CONSTANT', 'CONSTANT': {'VALUES': [{'VALUE': 2}]}},
    {'NUMBER': 2, 'TYPEDATA': 'DATA', 'DATA': {'VALUES': [{'VALUE': 10}, {'VALUE': 20}]}}]}
def summary(c):
    return [(d['NUMBER'], d[d['TYPEDATA']]['NUMBER'], [v['VALUE'] for v in d[d['TYPEDATA']]['VALUES']]) for d in c['COLLECTDATA']]
)PY";

// The fixture without a line. It adds the global tables a request needs to the base fixture, and
// its tests pass answers or requests straight to Door().
class GatewayRequests : public GatewayCore {
 protected:
  std::string CoreValues() const override {
    // Added to the base values and not put in their place. GatewayRequestLines appends its ports
    // to this result in turn, so a derived fixture has to keep what it gets from here.
    return GatewayCore::CoreValues() + "\"CreateWriteFile\"=dword:00000001\r\n";
  }
  void BeforeCreate() override {
    GatewayCore::BeforeCreate();
    access::InstallAccessCreators();
    // Pending actions find their objects again through the registry.
    script::CreateMainObjectRegistry();
  }
  void TearDown() override {
    // The base class goes down first, so the catalogue and the registry are still there while it
    // does. Both are freed after every test, which keeps one test's catalogue from showing up in
    // the next.
    GatewayCore::TearDown();
    devconf::FreeRSCommandCatalogue();
    script::FreeMainObjectRegistry();
  }
  std::string LogText() const {
    // A log that can't be opened gives an empty string and no error. The find() checks on the text
    // then fail with npos, so a log that was never written is still noticed.
    std::ifstream in(Dir() / std::string(TfrmRpcDoor::kLogFile));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

// The same with the six ports on one pseudo-terminal, port 3 polling the
// simulated controller.
class GatewayRequestLines : public GatewayRequests {
 protected:
  // The order matters: the simulator gets its device and is started before its Path() goes into
  // the port settings. SetCoreValues is given the whole text again, the inherited values plus the
  // ports.
  void BeforeCreate() override {
    GatewayRequests::BeforeCreate();
    // 4 and 7 come back as the device's TYPE and VERSION in the GetDevice test, so a change here
    // must be made there too.
    sim_.AddDevice(kSimDevice, 4, 7);
    sim_.Start((Dir() / "ttyCOM").string());
    folder_->SetCoreValues(CoreValues() + core::testing::PortsAt(sim_.Path()));
  }
  void SetUp() override {
    GatewayRequests::SetUp();
    form_->MonitorPage().SetEcho(false);
    form_->RSMonitorPage().SetEcho(false);
    // Port 3 is the one port switched on here. The GetDevice test counts on port 1 staying off to
    // get its code 124.
    form_->mRSS()->FindPortByNumber(3)->SetActive(true);
    // Registration happens while messages are pumped, so the lambda looks the device up afresh on
    // each pass and also waits for its PortManager. If the 20 seconds run out, the fatal failure
    // in SetUp keeps GoogleTest from running the test body, while TearDown still runs.
    ASSERT_TRUE(PumpUntil([&] { return Device() != nullptr && Device()->PortManager; }, 20s))
        << "the simulated controller was never registered";
  }
  void TearDown() override {
    // All six ports are closed before the core goes down, and the simulator stops last, so the far
    // end of the line is still there until nothing uses it.
    for (int n = 1; n <= 6; ++n) form_->mRSS()->FindPortByNumber(n)->SetActive(false);
    GatewayRequests::TearDown();
    sim_.Stop();
  }
  // Gives null while the model has no device at the address, and also when the object found there
  // is of another class. The lookup is repeated at each call, so no pointer is kept from before
  // the registration.
  model::TRSDevice* Device() {
    const int i = form_->Model().IndexOfDeviceByAddress(kDevice);
    return i < 0 ? nullptr : dynamic_cast<model::TRSDevice*>((*form_->Model().Devices)[i]);
  }
  rs485sim::TSimulator sim_;
};

// Three call-back clients differ in one point each: "answers" has Scribe 256 and all ports,
// "quiet" lacks 256, and "narrow" has 256 but only port 1. The requests all carry the GUID of a
// fourth subscriber, g, which gave no call-back address. The client that gets the answer is thus
// chosen by the address in the request and not by the GUID of whoever asks.
TEST_F(GatewayRequestLines, GetDeviceCallsBackOnlyAnAnswerClientThatTakesAnswers) {
  // A device of the model on port 1, whose line is off.
  testing::AddModelDevice(*form_, services_, 41, 4, 7, At(1, 0, 4));
  form_->Model().RebuildViews();
  TPythonPeer py(Py() + R"PY(
answers = Callbacks(); quiet = Callbacks(); narrow = Callbacks()
g = sub(p, SCRIBE=16)['RESULTDATA']['GUID']
cb = lambda c: {'IPSERVER': '127.0.0.1', 'PORTSERVER': c.port}
a = sub(p, SCRIBE=16 | 256, SCRIBEPORTS='SCRIBEALLPORTS', **cb(answers))['RESULTDATA']['GUID']
sub(p, SCRIBE=16, SCRIBEPORTS='SCRIBEALLPORTS', **cb(quiet))
sub(p, SCRIBE=16 | 256, PORTS=[{'NUMBERPORT': {'ADDRPORT': 1}, 'SCRIBEDEVICES': 'SCRIBEALLDEVICES'}], **cb(narrow))
dev = {'ADDRPORT': 3, 'ADDRDEVICE': 5}
def get(c, devices, **kw):
    r = dict(cb(c), GUID=g, RESULTRETURNMETHOD='OnDevice', DEVICES=devices)
    r.update(kw)
    return call(p.GetDevice, r)
print(get(quiet, [{'ADDRESS': dev}]))
print(get(answers, [{'ADDRESS': dev, 'RETURNDATAFROMCLIENT': {'X': 1}}]))
m, params = answers.calls(1)[0]
s = params[0]
print(m, list(s), s['GUID'] == a, s['RESULT'])
d = s['RESULTDATA']
print(list(d), d['NAMERESULT'], d['METHODNAME'], d['RETURNDATAFROMCLIENT'])
print(list(d['DEVICES']), d['DEVICES']['TYPE'], d['DEVICES']['VERSION'], d['DEVICES']['ADDRESS'])
print(len(quiet.bodies))
# The second device is unknown: the first is asked all the same.
print(get(answers, [{'ADDRESS': dev}, {'ADDRESS': dict(dev, ADDRDEVICE=9)}]))
print(len(answers.calls(2)))
cases = [
    dict(IPSERVER=None),
    dict(PORTSERVER=1),
    dict(RESULTRETURNMETHOD=None),
    dict(RESULTRETURNMETHOD=5),
    dict(DEVICES=None),
    dict(DEVICES={'ADDRESS': dev}),
]
for c in cases:
    r = dict(cb(answers), GUID=g, RESULTRETURNMETHOD='OnDevice', DEVICES=[{'ADDRESS': dev}])
    r.update(c)
    print(call(p.GetDevice, {k: v for k, v in r.items() if v is not None})[0])
print(get(narrow, [{'ADDRESS': dev}])[0])
print(get(answers, [{'ADDRESS': {'ADDRPORT': 1, 'ADDRDEVICE': 4}}])[0])
print(get(answers, [7, {'X': 1}, {'ADDRESS': 5}]))
)PY");
  // The immediate reply is the same for "quiet" and for "answers": it says that the request was
  // taken, not that a call-back will follow. NAMERESULT is GetDevice here and becomes the
  // requested OnDevice in the call-back.
  const std::string executed =
      "{'RESULT': 'METHOD IS EXECUTE', 'RESULTDATA': {'NAMERESULT': 'GetDevice', 'METHODNAME': "
      "'GetDevice'}}";
  EXPECT_EQ(py.Line(), executed);
  EXPECT_EQ(py.Line(), executed);
  // The True compares the GUID in the call-back with that of "answers". The call-back carries the
  // token of the client it goes to, not the requester's.
  EXPECT_EQ(py.Line(), "OnDevice ['GUID', 'RESULT', 'RESULTDATA'] True METHOD IS EXECUTE");
  EXPECT_EQ(py.Line(),
            "['NAMERESULT', 'METHODNAME', 'RETURNDATAFROMCLIENT', 'DEVICES'] OnDevice GetDevice "
            "{'X': 1}");
  EXPECT_EQ(py.Line(),
            "['NAMEDEVICE', 'TYPE', 'VERSION', 'NAME', 'ADDRESS', 'STATE', 'NAMESTATE'] 4 7 "
            "{'ADDRDEVICE': 5, 'ADDRPORT': 3}");
  // "quiet" was asked before "answers", and the count is printed after the call-back of the later
  // request has arrived.
  EXPECT_EQ(py.Line(), "0") << "a client without Scribe 256 is never called back";
  // The fault comes from the second device, after the first was already queued. A fault therefore
  // doesn't mean that nothing was sent, and the call-back total rises from 1 to 2.
  EXPECT_EQ(py.Line(), "(123, 'Device is unknown for HwServer')");
  EXPECT_EQ(py.Line(), "2") << "the device asked before the failure still answers";
  // In the order of the script's cases: no IPSERVER gives 122, a port without a client 113, no
  // result method 119, a number as method 115, no DEVICES 119, and a struct in place of the array
  // 115. The script drops members set to None before the call, so None stands for a missing
  // member.
  for (int code : {122, 113, 119, 115, 119, 115}) EXPECT_EQ(py.Line(), std::to_string(code));
  EXPECT_EQ(py.Line(), "112") << "the answer client is not subscribed to port 3";
  EXPECT_EQ(py.Line(), "124") << "the line of port 1 is off";
  // The list holds a number, a struct without ADDRESS and an ADDRESS that is a number. None of
  // them leads to a request, yet the reply is the normal one, so a client can't tell from it that
  // elements were passed over.
  EXPECT_EQ(py.Line(), executed) << "elements of other forms are skipped";

  // Every request queued was answered: the counter is back at 0, and the
  // log holds each step.
  EXPECT_EQ(Door().OutstandingCount, 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("запрос GetDivice"_w), std::string::npos);
  EXPECT_NE(log.find("отправлено номер в очереди:"_w), std::string::npos);
  EXPECT_NE(log.find("ответ на номер:"_w), std::string::npos);
  EXPECT_NE(log.find("выслан ответ"_w), std::string::npos);
}

TEST_F(GatewayRequestLines, RsCommandsReachTheControllerAndItsAnswerComesBackDecoded) {
  // Made before the script sends anything, since command 18 is described nowhere but in this
  // catalogue.
  MakeCatalogue();
  // The answer's data bytes are the constant 2 and then 30 and 40. They differ from the 10 and 20
  // that were sent, so an echo of the request can't pass for the decoded answer.
  sim_.SetAnswer(kSimDevice, kCommand, kCommand, {2, 30, 40});
  // The script has two halves. The first sends good requests and prints "sent", then waits, so
  // that the frames can be checked before the second half starts its failing cases. rc() adds the
  // GUID and the call-back address to each request, so a case names nothing but its sub-request.
  TPythonPeer py(Py() + kCommandPy + R"PY(
answers = Callbacks()
g = sub(p, SCRIBE=16, SCRIBEPORTS='SCRIBEALLPORTS')['RESULTDATA']['GUID']
sub(p, SCRIBE=16 | 256, SCRIBEPORTS='SCRIBEALLPORTS', IPSERVER='127.0.0.1', PORTSERVER=answers.port)
def rc(**kw):
    return call(p.RsCommand, dict(kw, GUID=g, IPSERVER='127.0.0.1', PORTSERVER=answers.port))
dev = {'ADDRPORT': 3, 'ADDRDEVICE': 5}
loop = dict(dev, ADDRELEMENT=1)
# A loop's address reaches its device.
print(rc(RSCOMMANDDEVICE={'DEVICES': [{'ADDRESS': loop, 'RESULTRETURNMETHOD': 'OnRs', 'RETURNDATAFROMCLIENT': {'N': 7}, 'RSCOMMANDPARAMS': params}]}))
m, params_ = answers.calls(1)[0]
d = params_[0]['RESULTDATA']
print(m, list(d), d['NAMERESULT'], d['METHODNAME'], d['RETURNDATAFROMCLIENT'])
print(list(d['DEVICES']), d['DEVICES']['ADDRESS'], summary(d['DEVICES']['RSCOMMANDANSWER']))
print(rc(GETSTATEELEMENT={'DEVICES': [{'ADDRESS': dev, 'RESULTRETURNMETHOD': 'OnState'}]})['RESULTDATA'])
m, params_ = answers.calls(2)[1]
d = params_[0]['RESULTDATA']
print(m, list(d), d['METHODNAME'], list(d['DEVICES']), d['DEVICES']['ADDRESS'])
# Without a result method the command is still sent; no call-back can follow.
print(rc(RSCOMMANDDEVICE={'DEVICES': [{'ADDRESS': dev, 'RSCOMMANDPARAMS': params}]})['RESULT'])
print('sent')
sys.stdin.readline()
cases = [
    dict(GETSTATEELEMENT={'DEVICES': [{'ADDRESS': dev}]}),
    dict(GETSTATEELEMENT=5),
    dict(GETSTATEELEMENT={'ZONES': 3}),
    dict(GETSTATEELEMENT={'DEVICES': [{'RESULTRETURNMETHOD': 'x'}]}),
    dict(GETSTATEELEMENT={'DEVICES': [{'RESULTRETURNMETHOD': 'x', 'ADDRESS': 5}]}),
    dict(GETSTATEELEMENT={'DEVICES': [{'RESULTRETURNMETHOD': 'x', 'ADDRESS': dict(dev, ADDRDEVICE=9)}]}),
    dict(RSCOMMANDDEVICE={'DEVICES': 5}),
    dict(RSCOMMANDDEVICE={'DEVICES': [{'ADDRESS': dict(dev, ADDRDEVICE=9), 'RSCOMMANDPARAMS': params}]}),
    dict(RSCOMMANDDEVICE={'DEVICES': [{'ADDRESS': dev}]}),
    dict(RSCOMMANDDEVICE={'DEVICES': [{'ADDRESS': dev, 'RSCOMMANDPARAMS': 5}]}),
    dict(RSCOMMANDDEVICE={'DEVICES': [{'ADDRESS': 5, 'RSCOMMANDPARAMS': params}]}),
    dict(RSGETCONFIGURATION={'DEVICES': [{'ADDRESS': dev, 'RESULTRETURNMETHOD': 'x', 'RSCOMMANDPARAMS': params}]}),
    dict(RSGETCONFIGURATION={'DEVICES': [{'ADDRESS': dict(dev, ADDRDEVICE=9), 'RESULTRETURNMETHOD': 'x', 'RSCOMMANDPARAMS': params}]}),
    dict(RSGETCONFIGURATION={'DEVICES': [{'ADDRESS': dev, 'RSCOMMANDPARAMS': params}]}),
]
for c in cases:
    r = rc(**c)
    print(r[0] if isinstance(r, tuple) else r['RESULT'])
print(call(p.RsCommand, {'GUID': g, 'IPSERVER': '127.0.0.1', 'PORTSERVER': 1})[0])
print(p.RsCommand({'GUID': g}))
)PY");
  // This reply has no NAMERESULT, unlike that of GetDevice: in RsCommand each element of a list
  // brings its own result method.
  EXPECT_EQ(py.Line(),
            "{'RESULT': 'METHOD IS EXECUTE', 'RESULTDATA': {'METHODNAME': 'RsCommand'}}");
  // METHODNAME in the call-back is the name of the sub-request, RSCOMMANDDEVICE, and not
  // RsCommand. A client tells the kinds of answers apart by it.
  EXPECT_EQ(py.Line(),
            "OnRs ['NAMERESULT', 'METHODNAME', 'RETURNDATAFROMCLIENT', 'DEVICES'] OnRs "
            "RSCOMMANDDEVICE {'N': 7}");
  // The request named element 1, but the address that comes back is the device's, without
  // ADDRELEMENT. A client that has to match the answer to a loop must use RETURNDATAFROMCLIENT.
  EXPECT_EQ(py.Line(),
            "['ADDRESS', 'RSCOMMANDANSWER'] {'ADDRDEVICE': 5, 'ADDRPORT': 3} [(1, 2, [2]), (2, 1, "
            "[30, 40])]");
  EXPECT_EQ(py.Line(), "{'METHODNAME': 'RsCommand'}");
  // The request held no RETURNDATAFROMCLIENT, and the call-back leaves the member out instead of
  // sending it empty.
  EXPECT_EQ(py.Line(),
            "OnState ['NAMERESULT', 'METHODNAME', 'DEVICES'] GETSTATEELEMENT ['ADDRESS', 'STATE', "
            "'NAMESTATE'] {'ADDRDEVICE': 5, 'ADDRPORT': 3}");
  EXPECT_EQ(py.Line(), "METHOD IS EXECUTE");
  EXPECT_EQ(py.Line(), "sent");
  // The command's bytes as the controller took them, twice.
  ASSERT_TRUE(PumpUntil([&] { return sim_.CountRequests(kSimDevice, kCommand) >= 2; }, 20s));
  // The list also holds the polling of the port, so other requests are passed over by address and
  // by the command at index 3. Each frame that stays must carry the same data, 2, 10 and 20 from
  // index 4 on, whether its request named a result method or not.
  for (const rs485sim::TRequest& r : sim_.Requests()) {
    if (r.address != kSimDevice || r.plain[3] != kCommand) continue;
    // The length is checked first because indexes up to 6 are read below. It is a fatal check, so
    // a short frame ends the test before those reads.
    ASSERT_GE(r.plain.Length(), 7u);
    EXPECT_EQ(r.plain[4], 2);
    EXPECT_EQ(r.plain[5], 10);
    EXPECT_EQ(r.plain[6], 20);
  }
  py.Send("go");
  // The rows pair with the script's cases by position alone, so a case added on one side needs its
  // row on the other. The answers are text because the script prints either the fault's code or
  // the RESULT of a normal reply. An unknown device is answered in three ways: 123 for a state
  // request, 256 for a command, and a normal reply for a configuration request.
  const struct {
    const char* what;
    const char* answer;
  } cases[] = {
      {"a state request without result method", "125"},
      {"a sub-request that is no struct", "115"},
      {"a list that is no array", "115"},
      {"an element without ADDRESS", "119"},
      {"an ADDRESS that is no struct", "115"},
      {"a state request for an unknown device", "123"},
      {"a command list that is no array", "115"},
      {"a command for an unknown device", "256"},
      {"a command without RSCOMMANDPARAMS", "119"},
      {"RSCOMMANDPARAMS that is no struct", "129"},
      {"a command ADDRESS that is no struct", "115"},
      {"a configuration request the form refuses", "127"},
      {"a configuration request for an unknown device", "METHOD IS EXECUTE"},
      {"a configuration request without result method", "125"},
  };
  for (const auto& c : cases) EXPECT_EQ(py.Line(), c.answer) << c.what;
  // This call doesn't go through rc(), which would put in the port of a real client. The last call
  // then names neither a sub-request nor an answer address and still gets the normal reply.
  EXPECT_EQ(py.Line(), "113") << "no client at the answer address";
  EXPECT_EQ(py.Line(),
            "{'RESULT': 'METHOD IS EXECUTE', 'RESULTDATA': {'METHODNAME': 'RsCommand'}}");
}

TEST_F(GatewayRequestLines, StateRequestsOfALoopAnOutputAndAReaderComeBackUnderTheirOwnList) {
  // The loop, the output and the reader all have element number 1, so their addresses are equal
  // and the list's name alone tells the answers apart. Each request also sends its method name as
  // RETURNDATAFROMCLIENT, which shows whether an answer came back with another request's data. The
  // script sorts the lines, so the test doesn't depend on the order of the call-backs.
  TPythonPeer py(Py() + R"PY(
answers = Callbacks()
g = sub(p, SCRIBE=16, SCRIBEPORTS='SCRIBEALLPORTS')['RESULTDATA']['GUID']
sub(p, SCRIBE=16 | 256, SCRIBEPORTS='SCRIBEALLPORTS', IPSERVER='127.0.0.1', PORTSERVER=answers.port)
dev = {'ADDRPORT': 3, 'ADDRDEVICE': 5}
el = lambda m: [{'ADDRESS': dict(dev, ADDRELEMENT=1), 'RESULTRETURNMETHOD': m, 'RETURNDATAFROMCLIENT': {'M': m}}]
print(call(p.RsCommand, {'GUID': g, 'IPSERVER': '127.0.0.1', 'PORTSERVER': answers.port,
      'GETSTATEELEMENT': {'ZONES': el('OnLoop'), 'OUTKEYS': el('OnOutput'), 'READERS': el('OnReader')}}))
lines = []
for m, params in answers.calls(3):
    d = params[0]['RESULTDATA']
    lists = [k for k in d if k in ('ZONES', 'OUTKEYS', 'READERS', 'DEVICES')]
    lines.append('%s %s %s %s %s' % (m, d['RETURNDATAFROMCLIENT']['M'], lists, list(d[lists[0]]), d[lists[0]]['ADDRESS']))
for l in sorted(lines):
    print(l)
# A list that is no array stops the sub-request after the lists before it
# were handed on: their call-backs still come.
print(call(p.RsCommand, {'GUID': g, 'IPSERVER': '127.0.0.1', 'PORTSERVER': answers.port,
      'GETSTATEELEMENT': {'DEVICES': [{'ADDRESS': dev, 'RESULTRETURNMETHOD': 'OnDevice'}], 'ZONES': 3}})[0])
print(answers.calls(4)[3][0])
)PY");
  EXPECT_EQ(py.Line(),
            "{'RESULT': 'METHOD IS EXECUTE', 'RESULTDATA': {'METHODNAME': 'RsCommand'}}");
  // ADDRELEMENT stays in the address here, whereas the answer to a command sent to a loop gives
  // the device's address alone.
  const std::string tail =
      " ['ADDRESS', 'STATE', 'NAMESTATE'] {'ADDRELEMENT': 1, 'ADDRDEVICE': 5, 'ADDRPORT': 3}";
  EXPECT_EQ(py.Line(), "OnLoop OnLoop ['ZONES']" + tail);
  EXPECT_EQ(py.Line(), "OnOutput OnOutput ['OUTKEYS']" + tail);
  EXPECT_EQ(py.Line(), "OnReader OnReader ['READERS']" + tail);
  // DEVICES is handled before ZONES fails, so the request ends in fault 115 although its device
  // was already asked. The call-back that follows is the fourth of this script, at index 3.
  EXPECT_EQ(py.Line(), "115");
  EXPECT_EQ(py.Line(), "OnDevice");
}

// HandleDeviceAnswer on its own: the RS answer of each status and frame as
// the call-back carries it, and the answers that call nobody back.
TEST_F(GatewayRequests, DeviceAnswersComeBackDecodedOrAsTheirErrorStruct) {
  MakeCatalogue();
  // This fixture has no simulator, so nothing on port 2 answers by itself. The device serves as
  // the sender of the frames handed to HandleDeviceAnswer below.
  model::TRSDevice& device = testing::AddModelDevice(*form_, services_, 7, 4, 7, At(2, 0, 6));
  TPythonPeer py(Py() + R"PY(
answers = Callbacks(); quiet = Callbacks()
sub(p, SCRIBE=16 | 256, SCRIBEPORTS='SCRIBEALLPORTS', IPSERVER='127.0.0.1', PORTSERVER=answers.port)
sub(p, SCRIBE=16, SCRIBEPORTS='SCRIBEALLPORTS', IPSERVER='127.0.0.1', PORTSERVER=quiet.port)
print(answers.port, quiet.port)
sys.stdin.readline()
for m, params in answers.calls(6):
    a = params[0]['RESULTDATA']['DEVICES'].get('RSCOMMANDANSWER')
    if a is None:
        print(m, 'none')
    elif 'COLLECTDATA' in a:
        print(m, 'command', [(d['NUMBER'], d[d['TYPEDATA']]['NUMBER']) for d in a['COLLECTDATA']])
    else:
        print(m, a['RESULT'], list(a['RESULTDATA']), a['RESULTDATA']['CODEERROR'])
print(len(quiet.bodies))
)PY");
  // The call-back servers' ports are known only at run time, so the script prints them. It does so
  // after both subscriptions are made, and reading the line therefore also waits for the two
  // clients to exist.
  std::istringstream ports(py.Line());
  int answers = 0, quiet = 0;
  ports >> answers >> quiet;
  ASSERT_GT(answers, 0);
  // Puts one request into the pending table with the members the answer needs, and returns the id
  // under which HandleDeviceAnswer finds it. The method name is in lower case here, and the answer
  // is decoded as an RS command all the same.
  const auto pend = [&](int port, const std::string& method) {
    auto s = std::make_shared<rpc::TRpcStruct>();
    s->AddItemString("METHODNAME", "rscommanddevice");
    s->AddItemString("IPSERVER", "127.0.0.1");
    s->AddItemInteger("PORTSERVER", port);
    s->AddItemString("RESULTRETURNMETHOD", method);
    const std::vector<rpc::PRpcStruct> structs{s};
    return Door().PendingRequests().PushStructs(&structs);
  };
  // The command is the third byte, 18, and its data follow: 1 picks the first constant, 5 and 6
  // fill the two data bytes. The decoded items are therefore (1, 1) and (2, 1).
  const std::string frame =
      std::string("\x06\x06", 2) + char(kCommand) + std::string("\x01\x05\x06", 3);
  // Nobody is called for these: the pending request stays.
  const int64_t toQuiet = pend(quiet, "OnQuiet");
  Door().HandleDeviceAnswer(&device, 0, frame, toQuiet);
  // Three more ways to call nobody: no device, an id that was not given out, and an empty result
  // method. They go before the numbered cases, so a call-back from one of them would be printed
  // ahead of On1 and fail the comparison.
  Door().HandleDeviceAnswer(nullptr, 0, frame, pend(answers, "OnNil"));
  Door().HandleDeviceAnswer(&device, 0, frame, 999999);
  Door().HandleDeviceAnswer(&device, 0, frame, pend(answers, ""));
  EXPECT_GE(Door().PendingRequests().IndexOf(toQuiet), 0);
  // A status other than 0 decides alone: 4 gives 133 although the frame is good, and 1 gives 130
  // although an empty answer with status 0 gives 135. With status 0 the frame is examined: two
  // bytes have no room for a command, and 0x63 is 99, which the catalogue doesn't hold.
  const struct {
    uint8_t status;
    std::string answer;
  } cases[] = {
      {0, frame},                           // decoded
      {4, frame},                           // 129 + 4
      {0, ""},                              // no answer: 135
      {0, std::string("\x06\x02", 2)},      // too short: 132
      {0, std::string("\x06\x04\x63", 3)},  // unknown command: 131
      {1, ""},                              // 130
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has a request of its own, named On1 to On6 in table order, so the lines below can
    // be told apart. The entry must be gone as soon as the call returns, for errors as well as for
    // decoded answers.
    const int64_t id = pend(answers, "On" + std::to_string(++n));
    Door().HandleDeviceAnswer(&device, c.status, c.answer, id);
    EXPECT_LT(Door().PendingRequests().IndexOf(id), 0) << "an answered request leaves the table";
  }
  py.Send("go");
  EXPECT_EQ(py.Line(), "On1 command [(1, 1), (2, 1)]");
  const std::string keys = "['CODEERROR', 'NAMEERROR', 'DESCRIPTIONERROR', 'ERROREXECUTEMETHOD']";
  EXPECT_EQ(py.Line(), "On2 METHOD IS ERROR " + keys + " 133");
  EXPECT_EQ(py.Line(), "On3 METHOD IS ERROR " + keys + " 135");
  EXPECT_EQ(py.Line(), "On4 METHOD IS ERROR " + keys + " 132");
  EXPECT_EQ(py.Line(), "On5 METHOD IS ERROR " + keys + " 131");
  EXPECT_EQ(py.Line(), "On6 METHOD IS ERROR " + keys + " 130");
  EXPECT_EQ(py.Line(), "0");
}

// A console device (type 0) is never asked: its present state comes back
// through the form's window, and a device freed before that is answered as
// none.
TEST_F(GatewayRequests, AConsoleDeviceIsAnsweredWithItsPresentStateUnlessItIsGone) {
  // Panel 1 on port 2 with device number 0. The call-back's address holds ADDRPULT and ADDRPORT
  // only: the parts that are 0 are left out.
  model::TRSDevice& console = testing::AddModelDevice(*form_, services_, 8, 0, 0, At(2, 1, 0));
  model::TRSDevice& gone = testing::AddModelDevice(*form_, services_, 9, 0, 0, At(2, 2, 0));
  TPythonPeer py(Py() + R"PY(
answers = Callbacks()
sub(p, SCRIBE=16 | 256, SCRIBEPORTS='SCRIBEALLPORTS', IPSERVER='127.0.0.1', PORTSERVER=answers.port)
print(answers.port)
sys.stdin.readline()
for m, params in answers.calls(1):
    d = params[0]['RESULTDATA']
    print(m, d['METHODNAME'], d['DEVICES']['ADDRESS'], d['DEVICES']['STATE'])
print(len(answers.bodies))
)PY");
  const int port = std::stoi(py.Line());
  TToolsClientRPC address;
  address.IP = "127.0.0.1";
  address.Port = port;
  // The subscription made this record, and the script prints its port only after subscribing, so
  // the client is there once the line has been read.
  TPRCClientHWSrv* client = Door().Clients().FindClient(address);
  ASSERT_NE(client, nullptr);
  // True means that the request was taken. The answer is only posted at this point, and nothing
  // pumps messages before the device is deleted below, so the handler meets an object that is
  // already gone.
  EXPECT_TRUE(
      Door().SendDeviceRequest(&gone, "GETSTATEELEMENT", nullptr, nullptr, client, "OnGone"));
  // The load frees it before the posted answer is handled.
  auto& devices = *form_->Model().Devices;
  devices.erase(std::find(devices.begin(), devices.end(), &gone));
  delete &gone;
  // The mixed case is accepted, and the call-back gives the name back as it was written here. The
  // first request used upper case.
  EXPECT_TRUE(
      Door().SendDeviceRequest(&console, "GetStateElement", nullptr, nullptr, client, "OnConsole"));
  // A configuration request to a console device is refused at once. It isn't counted either, which
  // is why the counter below stands at 2 after three calls.
  EXPECT_FALSE(Door().SendDeviceRequest(&console, "RSGETCONFIGURATION", nullptr, nullptr, client,
                                        "OnConfiguration"));
  EXPECT_EQ(Door().OutstandingCount, 2);
  py.Send("go");
  EXPECT_EQ(py.Line(), "OnConsole GetStateElement {'ADDRPULT': 1, 'ADDRPORT': 2} " +
                           std::to_string(console.State));
  // One call-back for two accepted requests: the one for the deleted device is dropped without a
  // call. The counter still returns to 0, so a dropped answer is settled like a sent one.
  EXPECT_EQ(py.Line(), "1");
  EXPECT_EQ(Door().OutstandingCount, 0);
}

TEST_F(GatewayRequests, InformationAndCommandListNeedNoFileAndAnswerTheSameEachTime) {
  // The same subscriber l asks for the command list before and after the catalogue exists. The
  // script waits on stdin between the two, so the catalogue can't appear while the first answer is
  // still being made.
  TPythonPeer py(Py() + R"PY(
import base64
g = sub(p, SCRIBE=0)['RESULTDATA']['GUID']
r = p.getinfo({'GUID': g})
print(list(r), list(r['RESULTDATA']), r['RESULTDATA']['METHODNAME'], r['RESULTDATA']['RESULT'])
s = r['RESULTDATA']['RPCXMLSERVER']
print(list(s))
print(s['FILETYPE'], s['FILEFUNCTION'], s['FILEVERSION'], s['PRODUCTVERSION'], s['DEBUGBUILD'], s['PRERELEASE'], s['PRIVATEBUILD'], s['SPECIALBUILD'])
icon = r['RESULTDATA']['LOGOCOMPANY'].data
print(len(icon), icon[:4] == b'\x00\x00\x01\x00')
l = sub(p, SCRIBE=16 | 128)['RESULTDATA']['GUID']
print(p.GetListRsCommand({'GUID': l}))
print('empty')
sys.stdin.readline()
a = p.GetListRsCommand({'GUID': l})
print(list(a), a['RESULT'], list(a['RESULTDATA']), a['RESULTDATA']['METHODNAME'], a == p.GetListRsCommand({'GUID': l}))
print(call(p.GetListRsCommand, {'GUID': sub(p, SCRIBE=16)['RESULTDATA']['GUID']})[0])
)PY");
  // RESULT lies inside RESULTDATA in this answer, while the command list below has it at the top
  // level. The scripts print the member names in order, so a moved or added member fails the test.
  EXPECT_EQ(py.Line(),
            "['RESULTDATA'] ['METHODNAME', 'LOGOCOMPANY', 'RPCXMLSERVER', 'RESULT'] "
            "GETINFO METHOD IS EXECUTE");
  EXPECT_EQ(py.Line(),
            "['FILETYPE', 'COMPANYNAME', 'FILEDESCRIPTION', 'FILEVERSION', 'INTERNALNAME', "
            "'LEGALCOPYRIGHT', 'LEGALTRADEMARKS', 'ORIGINALFILENAME', 'PRODUCTNAME', "
            "'PRODUCTVERSION', 'SPECIALBUILDSTR', 'PRIVATEBUILDSTR', 'FILEFUNCTION', 'DEBUGBUILD', "
            "'PRERELEASE', 'PRIVATEBUILD', 'SPECIALBUILD', 'COMMENTS']");
  const std::string version = std::string(core::version::kProductVersion);
  EXPECT_EQ(py.Line(),
            "Application Application " +
                platform::Format("%d.%d.%d.%d", core::version::kFileVersion[0],
                                 core::version::kFileVersion[1], core::version::kFileVersion[2],
                                 core::version::kFileVersion[3]) +
                " " + version + " False False False False");
  // The size must be that of ProgramIconBytes(), and the four bytes compared in the script are the
  // header that opens an ICO file.
  EXPECT_EQ(py.Line(), std::to_string(ProgramIconBytes().size()) + " True");
  EXPECT_EQ(py.Line(), "{}") << "without a catalogue the answer is empty";
  EXPECT_EQ(py.Line(), "empty");
  MakeCatalogue();
  py.Send("go");
  // The final True compares this answer with that of a second call, so nothing in it may change
  // from call to call.
  EXPECT_EQ(py.Line(),
            "['RESULT', 'RESULTDATA'] METHOD IS EXECUTE ['METHODNAME', 'RSDESCRIPTION'] "
            "GetListRsCommand True");
  EXPECT_EQ(py.Line(), "112") << "the list needs Scribe 128";
  // Neither the logo nor the description may leave this file behind in the test's folder.
  EXPECT_FALSE(std::filesystem::exists(Dir() / "hwsrv.bmp"));
}

}  // namespace
}  // namespace kes::services
