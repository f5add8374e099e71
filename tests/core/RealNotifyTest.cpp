// The core's event notifications, the gateway's subscriptions and event
// calls, and the script and OPC bridge methods against the real program:
// build/kescore with the sample configuration (a type-16 controller at
// address 3 of COM1, a pseudo-terminal with the device simulator behind it)
// and event descriptions, an EVENTS client of the shell link (the reference
// client, tools/shelllink), the OPC bridge stand-in (tools/opcbridge) and
// Python's xmlrpc.client with call-back servers on ports the system picks.
// One program start per test: each carries a whole group of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"
#include "tests/core/RealCore.h"
#include "tests/core/RealScriptHead.h"
#include "tests/model/ToolProcess.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/gateway/GatewayPy.h"

using namespace kes;
using namespace kes::core::testing;

namespace {

// The parameter document's device states and event set: 40 a device event
// (it sets the device's state), 250 and 251 the device lost and found.
// Event 77 is in no set: the device reports it as it stands.
constexpr const char* kParameterDocument =
    "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<params><status_devices>"
    "<state number=\"40\" name=\"a\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"250\" name=\"d\" priority=\"2\" pultpriority=\"1\"/>"
    "<state number=\"251\" name=\"p\" priority=\"2\" pultpriority=\"1\"/></status_devices>"
    "<event_devices><event number=\"40\"/></event_devices>"
    "<RS_ЯДРО><ЯДРО command_core=\"at_send\"><commands counts=\"1\"><command name=\"отчёт\"/>"
    "</commands></ЯДРО></RS_ЯДРО></params>";

// A scenario that reports to the operator shell, through the core's
// command ОТЧЁТ (a script request), what СОЗДАТЬОБЪЕКТ gave it: the
// partitions by their name in small and mixed letters, the monitors (an
// empty cell) and the keys as the core's member. It writes the same into
// the file ФАЙЛ through the core's built-ins first.
const char* const kReportScript[] = {
    "СЦЕНАРИЙ",
    "ПЕРЕМЕННЫЕ",
    " ПЕРЕМ р;",
    " ПЕРЕМ я;",
    " ПЕРЕМ т;",
    "НАЧАЛОСЦЕНАРИЯ",
    " р = СОЗДАТЬОБЪЕКТ(\"разделы\");",
    " т = СТРОКА(р.КОЛИЧЕСТВОЭЛЕМЕНТОВ());",
    " р = СОЗДАТЬОБЪЕКТ(\"Разделы\");",
    " т = т + \" \" + СТРОКА(р.КОЛИЧЕСТВОЭЛЕМЕНТОВ());",
    " р = СОЗДАТЬОБЪЕКТ(\"МОНИТОРЫ\");",
    " т = т + \" \" + СТРОКА(ТИПЗНАЧЕНИЯ(р));",
    " я = СОЗДАТЬОБЪЕКТ(\"ЯДРО\");",
    " р = я.ПАРОЛИ();",
    " т = т + \" \" + СТРОКА(ТИПЗНАЧЕНИЯ(р));",
    " я.ЗАПИСЬВФАЙЛ(ФАЙЛ, 0, т);",
    " я.ОТЧЁТ(т, 7, 1 == 1);",
    "КОНЕЦСЦЕНАРИЯ",
};

// The sample's scenarios and the report as scenario 2, "Проверка": the
// lines as the Text of the FullText items (ФАЙЛ the quoted `file`), quoted
// for the table's text.
std::string Scenarios(const std::string& file) {
  std::ifstream sample(std::filesystem::path(KES_SOURCE_DIR) / "tests" / "fixtures" / "core" /
                           "q715-config" / "T31.txt",
                       std::ios::binary);
  std::string table((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
  std::string content = "<s><FullText>";
  for (const char* line : kReportScript) {
    std::string script = line;
    if (const auto at = script.find("ФАЙЛ,"); at != std::string::npos)
      script.replace(at, std::string_view("ФАЙЛ").size(), "\"" + file + "\"");
    std::string text;
    for (const char c : script) text += c == '"' ? std::string("&quot;") : std::string(1, c);
    content += "<l Text=\"" + text + "\"/>";
  }
  content += "</FullText></s>";
  std::string quoted;
  for (const char c : content) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  return table + "ID=2 Name=\"Проверка\" Config=0 Content=\"" + quoted + "\"\n";
}

// Descriptions of the events the tests raise: without one an event never
// reaches the gateway's subscribers.
constexpr const char* kEventDescriptions =
    "Event=40 Contents=\"Неисправность\" RealEvent=40\n"
    "Event=77 Contents=\"Вскрытие\" RealEvent=77\n"
    "Event=250 Contents=\"Нет связи\" RealEvent=250\n"
    "Event=251 Contents=\"Связь восстановлена\" RealEvent=251\n";

class RealNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    core_.UseSampleConfiguration();
    core_.WriteTable(12, kEventDescriptions);
    core_.WriteTable(31, Scenarios((core_.Home() / "report.txt").string()));
    core_.WriteProgramFile("maraPrC.xml", platform::Utf8ToAnsi(kParameterDocument));
    core_.AddCoreValues(
        "\"Password\"=\"pa55\"\r\n"
        "\"OPCSRVIP\"=\"127.0.0.1\"\r\n"
        "\"OpcBridgePort\"=dword:" +
        Hex8(bridge_.Port()) + "\r\n");
    core_.AddRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT1]\r\n"
        "\"TimeoutConstant\"=dword:0000003c\r\n"
        "\"CmdTimeoutConstant\"=dword:00000096\r\n"
        // A silenced device is lost after 3 s instead of 15.
        "\r\n[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS]\r\n"
        "\"DeviceTimeout\"=dword:00000003\r\n");
    line_ = &core_.Line(1);
    line_->AddDevice(3, 16, 110);
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    ASSERT_NE(core_.WaitFor("Окончание передачи данных:"), std::string::npos) << core_.Output();
    // The device answers its polls before anything is asked of it.
    ASSERT_TRUE(
        line_->WaitFor([&] { return line_->CountRequests(3, 1) >= 2; }, std::chrono::seconds(30)))
        << core_.Output();
  }
  void TearDown() override { EXPECT_EQ(core_.Stop(), 0) << core_.Output(); }

  static std::string Hex8(int v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
    return buf;
  }
  std::unique_ptr<services::testing::TPythonPeer> Python(const std::string& script) {
    return RealPython(core_, port_, script);
  }
  // Waits for the monitor line of the event from `from` on.
  void WaitForEvent(const std::string& text, std::size_t from) {
    ASSERT_NE(core_.WaitFor(text, from), std::string::npos) << text << "\n" << core_.Output();
  }

  // The bridge's lines up to and with the first that `done` takes; the
  // skipped ones in `skipped`. Empty when none comes.
  std::string BridgeLineWhere(const std::function<bool(const std::string&)>& done,
                              std::vector<std::string>* skipped = nullptr) {
    for (;;) {
      std::string line = bridge_.Line();
      if (line.empty() || done(line)) return line;
      if (skipped) skipped->push_back(line);
    }
  }

  // Started before the core: the registry names its port.
  model::testing::ToolProcess bridge_{"tools/opcbridge/opcbridge.py", {}};
  TRealCore core_;
  rs485sim::TSimulator* line_ = nullptr;
  int port_ = 0;
};

// --- Events ---------------------------------------------------------------------------------

// Two controller events (one the device sorts as its own, which sets its
// state, and one it sorts nowhere), the device lost and found again, and
// scenarios started from outside, as every kind of client hears them.
TEST_F(RealNotify, DeviceEventsReachSubscribersListenersTheGatewayAndTheOpcBridge) {
  auto py = Python(R"PY(
ev = Events()
cb, cb0, lst, gw, gwgone = Callbacks(), Callbacks(), Callbacks(), Callbacks(), Callbacks()
refusing = Refusing()
print(p.Subscribe(subscriber(cb.port, 1))['Result'], p.Subscribe(subscriber(cb.port, 1))['Result'],
      p.Subscribe(subscriber(cb0.port, 0))['Result'],
      p.Subscribe(subscriber(refusing.port, 1, 'Gone'))['Result'])
print(p.EventNotifySign('127.0.0.1', lst.port, 'L'), p.EventNotifySign('127.0.0.1', lst.port, 'L'))
g = sub(p, IPSERVER='127.0.0.1', PORTSERVER=gw.port, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS')
g = g['RESULTDATA']['GUID']
sub(p, IPSERVER='127.0.0.1', PORTSERVER=gwgone.port, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS')
gwgone.server.shutdown()
gwgone.server.server_close()
print(p.OPCPing())
sys.stdin.readline()

# The two events: "OnEvent" to the subscriber of distribution type 1, in
# the order they came.
until(lambda: len(cb.bodies) >= 2)
notes = [n for m, (n,) in cb.calls(2)]
print(sorted(notes[0]), notes[0]['ServerPort'] == PORT, [m for m, _ in cb.calls(2)])
for n in notes:
    e = n['EventData']
    print(list(e))
    print(e['DataType'], e['EventRpcType'], e['EventID'], e['Address'], e['DeviceID'], e['ZoneID'],
          bool(re.fullmatch(r'\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d:\d{1,3}', e['TimeStamp'])))
# The refusing subscriber was tried five times with the first, then dropped.
print(refusing.count)
# Each listener once per record, with the device's address.
until(lambda: len(lst.bodies) >= 4)
print(sorted((m, a['type'], a['event'], a['id'], a['objType'], a['objAddr']) for m, (a,) in lst.calls(4)))
# The gateway subscriber: both events, the device's new state, no initiative.
until(lambda: sum(1 for m, _ in gw.calls(len(gw.bodies), 0) if m == 'ONRSEVENT') >= 2 and
      any(m == 'ONCHANGESTATEELEMENTS' for m, _ in gw.calls(len(gw.bodies), 0)))
got = gw.calls(len(gw.bodies), 0)
print(all(a['GUID'] == g for m, (a,) in got), 'ONINITIATIVE' in [m for m, _ in got])
print([(a['DATAEVENTS']['EVENT'], a['DATAEVENTS']['NAMEEVENT'], a['DATAEVENTS']['ADDRESS'])
       for m, (a,) in got if m == 'ONRSEVENT'])
print([(a['TYPE'], a['STATE'], a['ADDRESS']) for m, (a,) in got
       if m == 'ONCHANGESTATEELEMENTS' and a['TYPE'] == 4])
# The subscriber whose server is gone was removed at its first failed call.
close = lambda: call(p.CloseScribe, {'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 'pa55', 'GUID': g,
                                     'IPSERVER': '127.0.0.1', 'PORTSERVER': gwgone.port})
until(lambda: close()[0] == 113)
print(close())
print(p.OPCPing())
sys.stdin.readline()

print(repr(p.OPCStop()))
sys.stdin.readline()

# Lost and found: the gateway hears both and the device announced again.
until(lambda: any(m == 'ONNEWDEVICE' for m, _ in gw.calls(len(gw.bodies), 0)) and
      sum(1 for m, _ in gw.calls(len(gw.bodies), 0) if m == 'ONRSEVENT') >= 4)
got = gw.calls(len(gw.bodies), 0)
print([a['DATAEVENTS']['EVENT'] for m, (a,) in got if m == 'ONRSEVENT'][2:4])
(d, *_) = [a for m, (a,) in got if m == 'ONNEWDEVICE']
print(d['ADDRESS'], d['TYPE'], d['NAMEDEVICE'], d['VERSION'], len(d['ZONES']))
print(p.OPCPing())

# Scenarios started from outside, after one listener went.
print(p.EventNotifyUnsign())
print(repr(p.ExecuteScript({'Name': 'N', 'Text': 'T', 'ID': 5})),
      repr(p.ExecuteScript({'Name': 'M', 'Text': 'T', 'ID': 6})))
until(lambda: len([1 for m, (n,) in cb.calls(len(cb.bodies), 0) if n['EventData']['EventID'] == 360]) >= 2)
print([(n['EventData']['EventRpcType'], n['EventData']['ScriptName']) for m, (n,) in cb.calls(len(cb.bodies), 0)
       if n['EventData']['EventID'] == 360])
until(lambda: len([r for r in ev.of_type(10) if r[2] == 360]) >= 2)
print([r for r in ev.of_type(10) if r[2] == 360])
until(lambda: any(a['event'] == 360 and a['id'] == 6 for m, (a,) in lst.calls(len(lst.bodies), 0)))
print(sorted(a['id'] for m, (a,) in lst.calls(len(lst.bodies), 0) if a['event'] == 360))
# Nothing more for the dropped subscriber, nothing at all for type 0.
print(refusing.count, len(cb0.bodies))
print(p.Unsubscribe(subscriber(refusing.port, 1, 'Gone'))['Result'],
      p.Unsubscribe(subscriber(cb0.port, 0))['Result'], p.Unsubscribe(subscriber(cb.port, 1))['Result'])
)PY");
  ASSERT_EQ(py->Line(), "True False True True") << core_.Output();
  EXPECT_EQ(py->Line(), "() ()");
  EXPECT_EQ(py->Line(), "1");
  // The bridge is pinged back on its registration.
  EXPECT_EQ(bridge_.Line(), "OPCBackPing\tint:1");

  std::size_t mark = core_.Output().size();
  line_->QueueEvent(3, 4, {77, 0});
  line_->QueueEvent(3, 4, {40, 0});
  WaitForEvent("1.0.3.0 Событие №:40", mark);
  py->Send("go");
  EXPECT_EQ(py->Line(), "['EventData', 'ServerIP', 'ServerPort'] True ['Ev', 'Ev']");
  const std::string members =
      "['DataType', 'Address', 'EventRpcType', 'EventID', 'DeviceID', 'CompID', 'MasterID', "
      "'ZoneID', 'TimeStamp']";
  const std::string address = "{'ComAddr': 1, 'PultAddr': 0, 'DevAddr': 3, 'AggrAddr': 0}";
  EXPECT_EQ(py->Line(), members);
  EXPECT_EQ(py->Line(), "OnEvent NewEvent 77 " + address + " 1 1 True");
  EXPECT_EQ(py->Line(), members);
  EXPECT_EQ(py->Line(), "OnEvent NewEvent 40 " + address + " 1 1 True");
  EXPECT_EQ(py->Line(), "5");
  EXPECT_EQ(py->Line(),
            "[('L', 'new', 40, 1, 4, 16777984.0), ('L', 'new', 40, 1, 4, 16777984.0), "
            "('L', 'new', 77, 1, 4, 16777984.0), ('L', 'new', 77, 1, 4, 16777984.0)]");
  EXPECT_EQ(py->Line(), "True False");
  EXPECT_EQ(py->Line(),
            "[(77, 'Вскрытие', {'ADDRDEVICE': 3, 'ADDRPORT': 1}), "
            "(40, 'Неисправность', {'ADDRDEVICE': 3, 'ADDRPORT': 1})]");
  EXPECT_EQ(py->Line(), "[(4, 40, {'ADDRDEVICE': 3, 'ADDRPORT': 1})]");
  EXPECT_EQ(py->Line(), "(113, 'Client has to be subscribed')");
  EXPECT_EQ(py->Line(), "1");
  // While registered the bridge heard the device's new state; the back-ping
  // came after it.
  std::vector<std::string> updates;
  EXPECT_EQ(
      BridgeLineWhere([](const std::string& l) { return l.starts_with("OPCBackPing"); }, &updates),
      "OPCBackPing\tint:1");
  EXPECT_NE(std::find_if(updates.begin(), updates.end(),
                         [](const std::string& l) { return l.ends_with("\t1\tint:40"); }),
            updates.end())
      << ::testing::PrintToString(updates);

  // Once the bridge has left, the device lost and found again sends it
  // nothing: the next thing it hears is the back-ping of its return.
  py->Send("go");
  EXPECT_EQ(py->Line(), "()");
  mark = core_.Output().size();
  line_->Misbehave(3, rs485sim::TMisbehaviour::Silent);
  WaitForEvent("1.0.3.0 Событие №:250", mark);
  mark = core_.Output().size();
  line_->Misbehave(3, rs485sim::TMisbehaviour::None);
  WaitForEvent("Найдено новое устройство", mark);
  py->Send("go");
  EXPECT_EQ(py->Line(), "[250, 251]");
  EXPECT_EQ(py->Line(), "{'ADDRDEVICE': 3, 'ADDRPORT': 1} 16 Q715-2 110 6");
  EXPECT_EQ(py->Line(), "1");
  EXPECT_EQ(bridge_.Line(), "OPCBackPing\tint:1");

  EXPECT_EQ(py->Line(), "()");
  EXPECT_EQ(py->Line(), "() ()");
  EXPECT_EQ(py->Line(), "[('NewEvent', 'Ручной запуск:N'), ('NewEvent', 'Ручной запуск:M')]");
  EXPECT_EQ(py->Line(), "[('0.0.0.0', 5, 360), ('0.0.0.0', 6, 360)]");
  EXPECT_EQ(py->Line(), "[5, 6]");
  EXPECT_EQ(py->Line(), "5 0");
  EXPECT_EQ(py->Line(), "False True True");
}

// --- Methods --------------------------------------------------------------------------------

// The gateway's subscription and lists on one connection, the OPC bridge's
// methods, scenarios asked for by the bridge (one reports what СОЗДАТЬОБЪЕКТ
// gave it) and events handed in for the main timer.
TEST_F(RealNotify, GatewayListsOpcMethodsScenariosAndQueuedEventsAnswerAsTheyShould) {
  auto py = Python(R"PY(
ev = Events()
other = xmlrpc.client.ServerProxy(url)
g1 = sub(p, SCRIBE=176)['RESULTDATA']['GUID']
print(bool(re.fullmatch(r'\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}', g1)))
m = p.GetListMethods({'GUID': g1})
print(m['RESULT'], len(m['RESULTDATA']['METHODS']), len(p.GetListError({'GUID': g1})['RESULTDATA']['ERRORS']))
print(call(other.GetListMethods, {'GUID': g1}), call(other.VideoCamEvent, {'GUID': g1}))
g2 = sub(p, SCRIBE=176)['RESULTDATA']['GUID']
print(g1 != g2, call(p.GetListMethods, {'GUID': g1}), len(p.GetListMethods({'GUID': g2})['RESULTDATA']['METHODS']))
print(call(p.SearchDevice, {'GUID': g2}), call(p.VideoCamEvent, {'GUID': g2}))

print(p.ExecuteScriptFromOpcClient('nope'), p.ExecuteScriptFromOpcClient('приветствие'))
print(p.ExecuteScriptFromOpcClient('ПРОВЕРКА'))
until(lambda: ev.requests())
print(ev.requests())
print(p.OPCPing())
sys.stdin.readline()
print(repr(p.OPCExecCommand2('{X}', -1, 0)), call(p.OPCExecCommand2, '{X}', -1)[0])
sys.stdin.readline()
t = p.OPCGetDevList()
s = t['System']
print(list(t), list(s), [s[k]['Count'] for k in s])
port = s['Ports']['Port'][0]
print(list(port), repr(port['Address']), port['GIndex'])
device = port['Devices']['Device'][0]
print(list(device), repr(device['Address']), [device[k]['Count'] for k in list(device)[3:]])
print(repr(s['Sections']['Section'][0]['Number']), repr(s['Doors']['Door'][0]['Number']))
sys.stdin.readline()
print(repr(p.OPCStop()), repr(p.OPCExecCommand2('{X}', -1, 0)), p.OPCPing())
sys.stdin.readline()

print(p.AddNewEventForRpc({}), p.AddNewEventForRpc({'IdEvent': 4100}))
until(lambda: len([r for r in ev.of_type(10) if r[1] == 0 and r[2] in (0, 4100)]) >= 2)
print([r for r in ev.of_type(10) if r[1] == 0 and r[2] in (0, 4100)])
print(call(p.AddNewEventForRpc)[0])
# Subscriptions and listeners asked for without what they need.
print(call(p.Subscribe), call(p.Subscribe, {'ClientIP': '127.0.0.1'})[0],
      call(p.EventNotifySign, '127.0.0.1', 1)[0])
)PY");
  EXPECT_EQ(py->Line(), "True") << core_.Output();
  EXPECT_EQ(py->Line(), "METHOD IS EXECUTE 28 33");
  EXPECT_EQ(py->Line(),
            "(113, 'Client has to be subscribed') (113, 'Client has to be subscribed')");
  EXPECT_EQ(py->Line(), "True (128, 'GUID is not correct') 28");
  EXPECT_EQ(py->Line(), "(114, 'Unknown method') (114, 'Unknown method')");
  EXPECT_EQ(py->Line(), "('False', 'Неизвестный сценарий!') True");
  // The scenario ran and its request reached the shell's EVENTS client: one
  // partition by either name, the monitors an empty cell, the keys an
  // object; then the number and the logical in their kinds.
  EXPECT_EQ(py->Line(), "True");
  EXPECT_EQ(py->Line(), "[('ОТЧЁТ', 3, 4, '1 1 ПУСТО <ОБЪЕКТ>', (2, 7), (0, 1))]");
  // The built-in wrote its file before the request went.
  std::ifstream report(core_.Home() / "report.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(report), std::istreambuf_iterator<char>()),
            platform::Utf8ToAnsi("1 1 ПУСТО <ОБЪЕКТ>"));
  EXPECT_EQ(py->Line(), "1");
  EXPECT_EQ(bridge_.Line(), "OPCBackPing\tint:1");
  py->Send("go");
  EXPECT_EQ(py->Line(), "() 1001");
  // The state of an object nobody has: 0, then the back-ping.
  EXPECT_EQ(bridge_.Line(), "{X}\t1\tint:0");
  EXPECT_EQ(bridge_.Line(), "OPCBackPing\tint:1");
  py->Send("go");
  EXPECT_EQ(py->Line(), "['System'] ['Ports', 'Sections', 'GpSections', 'Doors'] [1, 1, 0, 1]");
  EXPECT_EQ(py->Line(), "['Address', 'Guid', 'GIndex', 'Devices'] '1.0.0.0 ' 1");
  EXPECT_EQ(py->Line(),
            "['Address', 'Guid', 'GIndex', 'Readers', 'OutKeys', 'Shleifs'] '1.0.3.0 ' [2, 2, 2]");
  EXPECT_EQ(py->Line(), "'1 ' '0 '");
  // The tree as the bridge was answered, in the XMLLOGS folder.
  std::ifstream saved(core_.Home() / "XMLLOGS" / "set_opc_conf.txt", std::ios::binary);
  ASSERT_TRUE(saved.is_open());
  std::string document((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(document.find("<methodName>OPCGetDevList</methodName>"), std::string::npos) << document;
  EXPECT_NE(document.find("<name>GpSections</name>"), std::string::npos);
  EXPECT_EQ(BridgeLineWhere([](const std::string& l) { return l.starts_with("OPCBackPing"); }),
            "OPCBackPing\tint:1");
  py->Send("go");
  // Once the bridge has left, a state query tells it nothing: the next line
  // is the back-ping of its return.
  EXPECT_EQ(py->Line(), "() () 1");
  EXPECT_EQ(bridge_.Line(), "OPCBackPing\tint:1");
  py->Send("go");

  EXPECT_EQ(py->Line(), "{'AnswerResultNewEvent': 'ISOK'} {'AnswerResultNewEvent': 'ISOK'}");
  // The main timer released both as new events of the core.
  EXPECT_EQ(py->Line(), "[('0.0.0.0', 0, 0), ('0.0.0.0', 0, 4100)]");
  EXPECT_EQ(py->Line(), "1001");
  EXPECT_EQ(py->Line(), "(1, 'Неверное количество параметров') 1 1001");
}

}  // namespace
