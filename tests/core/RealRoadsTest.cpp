// The roads of device events, scenarios and workplaces through the real
// program: build/kescore with the road installation of
// tests/fixtures/core/roads (the sample configuration with event
// descriptions, an element type with an event group, an event rename,
// event replies and scenarios, and a parameter document whose loops know
// "no connection"), COM1 a pseudo-terminal with the device simulator, the
// receiver stand-in (tools/receiver) naming this machine's workplace, and
// Python clients: an EVENTS and MONITOR client of the shell link, an
// XML-RPC subscriber, a listener and a gateway subscriber. Each test
// asserts what a client or the device receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "platform/Text.h"
#include "tests/core/RealClient.h"
#include "tests/core/RealCore.h"
#include "tests/core/RealScriptHead.h"
#include "tests/model/ToolProcess.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/gateway/GatewayPy.h"

using namespace kes;
using namespace kes::core::testing;
using namespace std::chrono_literals;

namespace {

// The type query of the line protocol: a device becomes known by its answer.
constexpr std::uint8_t kTypeQuery = 0x0D;
constexpr std::uint8_t kStatusPoll = 1;
// The workplace the receiver names for this machine; the event replies of
// the core's own events name it.
constexpr int kOwnWorkplace = 7;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Eventually(const std::function<bool()>& done, std::chrono::seconds guard = 30s) {
  const auto limit = std::chrono::steady_clock::now() + guard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The computer list of the receiver: this machine (by the address the
// core finds for itself) as workplace 7.
std::string OwnComputerList() {
  std::string address = platform::LocalHostIPv4();
  return "[{\"ID\": " + std::to_string(kOwnWorkplace) +
         ", \"GIndex\": 1, \"Name\": \"АРМ оператора\", \"IP\": \"" + address + "\", \"Type\": 1}]";
}

// The fixture's installation into the core's folders: the tables with
// @HOME@ made the program folder, the parameter document beside them.
void UseRoadsInstallation(TRealCore& core) {
  const std::filesystem::path from =
      std::filesystem::path(KES_SOURCE_DIR) / "tests" / "fixtures" / "core" / "roads";
  std::filesystem::create_directories(core.ConfigDir());
  for (const auto& e : std::filesystem::directory_iterator(from / "config")) {
    std::string text = ReadText(e.path());
    for (std::size_t at; (at = text.find("@HOME@")) != std::string::npos;)
      text.replace(at, 6, core.Home().string());
    std::ofstream(core.ConfigDir() / e.path().filename(), std::ios::binary) << text;
  }
  core.WriteProgramFile("maraPrC.xml", ReadText(from / "maraPrC.xml"));
}

std::string Hex8(int v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
  return buf;
}

class RealRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    UseRoadsInstallation(core_);
    core_.AddCoreValues(
        "\"Password\"=\"pa55\"\r\n"
        "\"ReceiverPort\"=dword:" +
        Hex8(receiver_.Port()) + "\r\n");
    core_.AddRegistry(
        "[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS\\PORT1]\r\n"
        "\"TimeoutConstant\"=dword:0000003c\r\n"
        "\"CmdTimeoutConstant\"=dword:00000096\r\n"
        "\r\n[HKEY_LOCAL_MACHINE\\Software\\TARVEL\\KESTRA\\RS]\r\n"
        "\"DeviceTimeout\"=dword:00000003\r\n");
    line_ = &core_.Line(1);
  }
  void TearDown() override {
    if (!stopped_) {
      EXPECT_EQ(core_.Stop(), 0) << core_.Output();
    }
  }

  void Start() {
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    ASSERT_NE(core_.WaitFor("Окончание передачи данных:"), std::string::npos) << core_.Output();
  }

  std::unique_ptr<services::testing::TPythonPeer> Python(const std::string& script) {
    return RealPython(core_, port_, script);
  }

  // Started before the core: the registry names its port.
  model::testing::ToolProcess receiver_{"tools/receiver/receiver.py",
                                        {"--computers", OwnComputerList()}};
  TRealCore core_;
  rs485sim::TSimulator* line_ = nullptr;
  int port_ = 0;
  bool stopped_ = false;
};

// --- Presence at start ---------------------------------------------------------------------

// A configured device that answers from its first poll is asked its type at
// once and found: 251 to every kind of client, its loops and readers out of
// "no connection", and the device list shows it online. Device 3 answers
// from the start; device 5, added to the table, is silent until the clients
// are in, then answers for the first time.
TEST_F(RealRoads, ADeviceAnsweringFromItsFirstPollIsFoundAtOnce) {
  std::string devices = ReadText(core_.ConfigDir() / "T9.txt");
  devices +=
      "ID=2 ComPortID=0 PKUID=-1 GLineNo=5 DeviceType=16 DeviceVersion=110 GIndex=2 "
      "Name=\"Q715-2 склад\" IDDevice=2\n";
  core_.WriteTable(9, devices);
  line_->AddDevice(3, 16, 110);
  line_->AddDevice(5, 16, 110);
  line_->Misbehave(5, rs485sim::TMisbehaviour::Silent);
  Start();

  // Device 3: the type query on the line, the device found on the monitor.
  EXPECT_TRUE(line_->WaitFor([&] { return line_->CountRequests(3, kTypeQuery) >= 1; }, 30s))
      << core_.Output();
  EXPECT_NE(core_.WaitFor("1.0.3.0: Id:1\"Найдено новое устройство\" тип:16 версия: 110"),
            std::string::npos)
      << core_.Output();
  ASSERT_TRUE(line_->WaitFor([&] { return line_->CountRequests(5, kStatusPoll) >= 1; }, 30s));
  EXPECT_EQ(line_->CountRequests(5, kTypeQuery), 0);

  auto py = Python(R"PY(
ev = Events()
cb, gw = Callbacks(), Callbacks()
print(p.Subscribe(subscriber(cb.port, 1))['Result'])
g = sub(p, IPSERVER='127.0.0.1', PORTSERVER=gw.port, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS')
g = g['RESULTDATA']['GUID']
sys.stdin.readline()
def notes():
    return [n['EventData'] for m, (n,) in cb.calls(len(cb.bodies), 0)]
def gateway(method):
    return [a for m, (a,) in gw.calls(len(gw.bodies), 0) if m == method]
until(lambda: any(e['EventID'] == 251 and e['Address']['DevAddr'] == 5 for e in notes()))
print([(e['EventID'], e['Address']['DevAddr']) for e in notes() if e['EventID'] in (250, 251)])
until(lambda: any(a['DATAEVENTS']['EVENT'] == 251 for a in gateway('ONRSEVENT')))
print([(a['DATAEVENTS']['EVENT'], a['DATAEVENTS']['ADDRESS']) for a in gateway('ONRSEVENT')
       if a['DATAEVENTS']['EVENT'] in (250, 251)])
until(lambda: any(r[2] == 251 and r[0] == '1.0.5.0' for r in ev.of_type(10)))
print([r for r in ev.of_type(10) if r[2] == 251])
# The device list: both devices online, none of their zones without contact
# (type, element, state). A gateway client that lists is subscribed on its
# own connection.
lister = xmlrpc.client.ServerProxy(url)
g2 = sub(lister, SCRIBE=16 | 128, SCRIBEPORTS='SCRIBEALLPORTS')['RESULTDATA']['GUID']
def listed():
    d = lister.GetListDevice({'GUID': g2})['RESULTDATA']['DEVICES']
    return [(x['ADDRESS']['ADDRDEVICE'], x['STATE'],
             sorted((z['TYPE'], z['ADDRESS'].get('ADDRELEMENT'), z['STATE']) for z in x['ZONES']))
            for x in d]
until(lambda: all(s == 251 and all(st != 250 for t, e, st in z) for a, s, z in listed()))
print(listed())
)PY");
  ASSERT_EQ(py->Line(), "True") << core_.Output();
  line_->Misbehave(5, rs485sim::TMisbehaviour::None);
  py->Send("go");
  EXPECT_EQ(py->Line(), "[(251, 5)]") << core_.Output();
  EXPECT_EQ(py->Line(), "[(251, {'ADDRDEVICE': 5, 'ADDRPORT': 1})]");
  EXPECT_EQ(py->Line(), "[('1.0.5.0', 2, 251)]");
  // Loops 188 (contact back, their state asked again), readers and
  // outputs 251.
  const std::string zones =
      "[(3, 1, 188), (3, 2, 188), (8, 1, 251), (8, 2, 251), (9, 1, 251), (9, 2, 251)]";
  EXPECT_EQ(py->Line(), "[(3, 251, " + zones + "), (5, 251, " + zones + ")]");
  EXPECT_GE(line_->CountRequests(5, kTypeQuery), 1);
}

}  // namespace

namespace {

// What the clients of a running core keep: an EVENTS and MONITOR client of
// the shell link, an XML-RPC subscriber (distribution type 1), a listener
// and a gateway subscriber; `got` and `gateway` read what came.
constexpr const char* kClients = R"PY(
ev = Events()
cb, lst, gw = Callbacks(), Callbacks(), Callbacks()
print(p.Subscribe(subscriber(cb.port, 1))['Result'], p.EventNotifySign('127.0.0.1', lst.port, 'L'))
g = sub(p, IPSERVER='127.0.0.1', PORTSERVER=gw.port, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS')
g = g['RESULTDATA']['GUID']
def notes():
    return [n['EventData'] for m, (n,) in cb.calls(len(cb.bodies), 0)]
def listened():
    return [a for m, (a,) in lst.calls(len(lst.bodies), 0)]
def gateway(method):
    return [a for m, (a,) in gw.calls(len(gw.bodies), 0) if m == method]
def aggr(e):
    return (e['Address']['DevAddr'], e['Address']['AggrAddr'])
)PY";

class RealRoadsRunning : public RealRoads {
 protected:
  void SetUp() override {
    RealRoads::SetUp();
    line_->AddDevice(3, 16, 110);
    Start();
    ASSERT_NE(core_.WaitFor("1.0.3.0: Id:1\"Найдено новое устройство\""), std::string::npos)
        << core_.Output();
  }
};

// --- Loop events ----------------------------------------------------------------------------

// A loop's alarm from the line reaches every client as the loop's event,
// changes its partition's state and runs the scenario of its event reply;
// the loop's arming and disarming come through the same way, and loop 2's
// alarm, renamed by its element type, comes under its new number.
TEST_F(RealRoadsRunning, LoopEventsReachEveryClientRenamedWhereTheConfigurationSays) {
  auto py = Python(std::string(kClients) + R"PY(
sys.stdin.readline()
until(lambda: len([e for e in notes() if e['EventID'] in (3, 24, 109, 1300)]) >= 4)
print(sorted((e['EventID'], aggr(e)) for e in notes() if e['EventID'] in (3, 24, 109, 1300)))
until(lambda: len([a for a in listened() if a['event'] in (3, 24, 109, 1300)]) >= 4)
print(sorted((a['event'], a['objType'], int(a['objAddr'])) for a in listened()
             if a['event'] in (3, 24, 109, 1300)))
until(lambda: len([a for a in gateway('ONRSEVENT') if a['DATAEVENTS']['EVENT'] in (3, 24, 109, 1300)]) >= 4)
print(sorted((a['DATAEVENTS']['EVENT'], a['DATAEVENTS']['NAMEEVENT'], a['DATAEVENTS']['ADDRESS']['ADDRELEMENT'])
             for a in gateway('ONRSEVENT') if a['DATAEVENTS']['EVENT'] in (3, 24, 109, 1300)))
until(lambda: len([r for r in ev.of_type(10) if r[2] in (3, 24, 109, 1300)]) >= 4)
print(sorted((r[0], r[2]) for r in ev.of_type(10) if r[2] in (3, 24, 109, 1300)))
until(lambda: any('1.0.3.1' in l and '3' in l for l in ev.monitor))
print(any('1.0.3.1' in l for l in ev.monitor))
# The partition: its states announced to the shell (records of type 15:
# number, state), the alarm among them.
def partition_states():
    return [struct.unpack_from('<ii', r, 36) for r in list(ev.records)
            if struct.unpack_from('<I', r, 32)[0] == 15]
until(lambda: any(s == 3 for n, s in partition_states()))
print(sorted(set(partition_states())))
# The scenario of the alarm reported itself to the shell.
until(lambda: any(r[0] == 'ОТЧЁТ' and r[3] == 'тревога' for r in ev.requests()))
print([(r[0], r[3]) for r in ev.requests() if r[3] == 'тревога'])
)PY");
  ASSERT_EQ(py->Line(), "True ()") << core_.Output();
  const std::size_t mark = core_.Output().size();
  line_->QueueEvent(3, 4, {3, 1});
  line_->QueueEvent(3, 4, {24, 1});
  line_->QueueEvent(3, 4, {109, 1});
  line_->QueueEvent(3, 4, {3, 2});
  ASSERT_NE(core_.WaitFor("1.0.3.2 Событие №:1300", mark), std::string::npos) << core_.Output();
  py->Send("go");
  EXPECT_EQ(py->Line(), "[(3, (3, 1)), (24, (3, 1)), (109, (3, 1)), (1300, (3, 2))]")
      << core_.Output();
  EXPECT_EQ(py->Line(),
            "[(3, 3, 16777985), (24, 3, 16777985), (109, 3, 16777985), "
            "(1300, 3, 16777986)]");
  EXPECT_EQ(py->Line(),
            "[(3, 'Тревога', 1), (24, 'Взятие', 1), (109, 'Снятие', 1), "
            "(1300, 'Тревога склада', 2)]");
  EXPECT_EQ(py->Line(), "[('1.0.3.1', 3), ('1.0.3.1', 24), ('1.0.3.1', 109), ('1.0.3.2', 1300)]");
  EXPECT_EQ(py->Line(), "True");
  EXPECT_NE(py->Line(), "");
  EXPECT_EQ(py->Line(), "[('ОТЧЁТ', 'тревога')]");
  EXPECT_EQ(ReadText(core_.Home() / "alarm.txt"), platform::Utf8ToAnsi("тревога"));
}

// --- Core events ------------------------------------------------------------------------------

// The core's start runs its scenario on the core's own workplace once the
// first load has ended; its exit runs at the close (its report reaches the
// shell link's EVENTS client), and the close still ends with exit code 0.
// The close has freed the script built-ins before the exit event, so the
// exit scenario's file write reaches none.
TEST_F(RealRoadsRunning, TheCoresStartAndExitRunTheirScenarios) {
  ASSERT_TRUE(Eventually([&] { return !ReadText(core_.Home() / "start.txt").empty(); }))
      << core_.Output();
  EXPECT_EQ(ReadText(core_.Home() / "start.txt"), platform::Utf8ToAnsi("старт"));
  auto py = Python(R"PY(
ev = Events()
print('ready')
sys.stdin.readline()
until(lambda: any(r[3] == 'выход' for r in ev.requests()), 15)
print([(r[0], r[3]) for r in ev.requests() if r[3] == 'выход'])
)PY");
  ASSERT_EQ(py->Line(), "ready") << core_.Output();
  stopped_ = true;
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
  py->Send("");
  EXPECT_EQ(py->Line(), "[('ОТЧЁТ', 'выход')]") << core_.Output();
  EXPECT_EQ(ReadText(core_.Home() / "exit.txt"), "");
}

// A scenario at the core's start that throws, and one at its exit that never
// returns: the load still ends, the core still serves, and the close still
// ends with exit code 0 (the exit waits for its scenarios only so long).
TEST_F(RealRoads, AScenarioThatThrowsAtStartOrNeverReturnsAtExitStopsNothing) {
  std::string scenarios = ReadText(core_.ConfigDir() / "T31.txt");
  const auto replace = [&](const std::string& name, const std::vector<std::string>& lines) {
    const std::string head = "ID=";
    const std::size_t at = scenarios.find("Name=\"" + name + "\"");
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t begin = scenarios.rfind(head, at);
    const std::size_t end = scenarios.find('\n', at);
    std::string content = "<s><FullText>";
    for (const std::string& l : lines) content += "<l Text=\\\"" + l + "\\\"/>";
    content += "</FullText></s>";
    scenarios.replace(begin, end - begin,
                      scenarios.substr(begin, at - begin) + "Name=\"" + name +
                          "\" Config=0 Content=\"" + content + "\"");
  };
  replace("Старт",
          {"СЦЕНАРИЙ", "НАЧАЛОСЦЕНАРИЯ", " ВЫЗВАТЬИСКЛЮЧЕНИЕ(&quot;сбой&quot;);", "КОНЕЦСЦЕНАРИЯ"});
  replace("Выход",
          {"СЦЕНАРИЙ", "НАЧАЛОСЦЕНАРИЯ", " ПОКА ИСТИНА ЦИКЛ КОНЕЦЦИКЛА;", "КОНЕЦСЦЕНАРИЯ"});
  core_.WriteTable(31, scenarios);
  line_->AddDevice(3, 16, 110);
  Start();
  // The device is still found, and a client still served, after the throw.
  ASSERT_NE(core_.WaitFor("1.0.3.0: Id:1\"Найдено новое устройство\""), std::string::npos)
      << core_.Output();
  auto py = Python("print(len(p.GetDeviceList()['ComPortList']))\n");
  EXPECT_EQ(py->Line(), "1") << core_.Output();
  stopped_ = true;
  EXPECT_EQ(core_.Stop(), 0) << core_.Output();
  EXPECT_NE(core_.Output().find("kescore: stopped"), std::string::npos) << core_.Output();
}

// --- Workplaces ---------------------------------------------------------------------------

// A network namespace of its own with one veth pair to this one: the other
// workplace gets an address that is not this machine's, so the core counts
// it remote whatever port its kind fixes. Made with ip(8); Made() is false
// (and Why() says why) where namespaces cannot be made.
class TNetNamespace {
 public:
  TNetNamespace() {
    const int n = static_cast<int>(::getpid() % 250) + 1;
    name_ = "kes81-" + std::to_string(::getpid());
    outer_ = "k81o" + std::to_string(::getpid() % 100000);
    inner_ = "k81i" + std::to_string(::getpid() % 100000);
    ours_ = "10.231." + std::to_string(n) + ".1";
    theirs_ = "10.231." + std::to_string(n) + ".2";
    stranger_ = "10.231." + std::to_string(n) + ".3";
    const std::string in = "ip netns exec " + name_ + " ";
    for (const std::string& c :
         {"ip netns add " + name_, "ip link add " + outer_ + " type veth peer name " + inner_,
          "ip link set " + inner_ + " netns " + name_, "ip addr add " + ours_ + "/29 dev " + outer_,
          "ip link set " + outer_ + " up", in + "ip addr add " + theirs_ + "/29 dev " + inner_,
          in + "ip addr add " + stranger_ + "/29 dev " + inner_,
          in + "ip link set " + inner_ + " up", in + "ip link set lo up"}) {
      if (std::system((c + " 2>/dev/null").c_str()) != 0) {
        why_ = "\"" + c + "\" failed";
        return;
      }
      made_ = true;
    }
  }
  ~TNetNamespace() {
    std::system(("ip link del " + outer_ + " 2>/dev/null").c_str());
    std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
  }
  TNetNamespace(const TNetNamespace&) = delete;
  TNetNamespace& operator=(const TNetNamespace&) = delete;
  bool Made() const { return made_ && why_.empty(); }
  const std::string& Why() const { return why_; }
  const std::string& Name() const { return name_; }
  const std::string& Ours() const { return ours_; }
  const std::string& Theirs() const { return theirs_; }
  // A second address there that no computer list names.
  const std::string& Stranger() const { return stranger_; }

 private:
  std::string name_, outer_, inner_, ours_, theirs_, stranger_, why_;
  bool made_ = false;
};

// The monitor program of another computer (kind 0x100, port 8083) in a
// namespace of its own; the receiver names it as computer 8 beside this
// machine's workplace 7.
class RealWorkplaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!net_.Made()) GTEST_SKIP() << "network namespaces cannot be made here: " << net_.Why();
    other_ = std::make_unique<model::testing::ToolProcess>(
        "tools/workplace/workplace.py", std::vector<std::string>{"--netns", net_.Name(), "--host",
                                                                 net_.Theirs(), "--port", "8083"});
    receiver_ = std::make_unique<model::testing::ToolProcess>(
        "tools/receiver/receiver.py",
        std::vector<std::string>{"--computers",
                                 OwnComputerList().substr(0, OwnComputerList().size() - 1) +
                                     ", {\"ID\": 8, \"GIndex\": 2, \"Name\": \"АРМ дежурного\", "
                                     "\"IP\": \"" +
                                     net_.Theirs() + "\", \"Type\": 256}]"});
    UseRoadsInstallation(core_);
    // The scenario that calls the other workplace and writes its answer.
    std::string content = "<s><FullText>";
    const std::string file = core_.Home().string() + "/remote.txt";
    for (const std::string& l : std::vector<std::string>{
             "СЦЕНАРИЙ", "ПЕРЕМЕННЫЕ", " ПЕРЕМ я;", " ПЕРЕМ с;", " ПЕРЕМ т;", "НАЧАЛОСЦЕНАРИЯ",
             " я = СОЗДАТЬОБЪЕКТ(&quot;ЯДРО&quot;);", " с = я.КОМПЬЮТЕРЫ();",
             " с = с.ПОЛУЧИТЬПОИД(8);", " с = с.РабочиеМеста();",
             " с = с.ПОЛУЧИТЬПОТИПУСЕТЕВОГОМЕСТА(256);", " т = с.ОТВЕТЬ(&quot;привет&quot;);",
             " я.ЗАПИСЬВФАЙЛ(&quot;" + file + "&quot;, 0, т);", "КОНЕЦСЦЕНАРИЯ"})
      content += "<l Text=\\\"" + l + "\\\"/>";
    content += "</FullText></s>";
    std::ofstream(core_.ConfigDir() / "T31.txt", std::ios::app | std::ios::binary)
        << "ID=5 Name=\"Удалённый\" Config=0 Content=\"" << content << "\"\n";
    core_.AddCoreValues("\"ReceiverPort\"=dword:" + Hex8(receiver_->Port()) + "\r\n");
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    ASSERT_NE(core_.WaitFor("Окончание передачи данных:"), std::string::npos) << core_.Output();
  }
  void TearDown() override {
    if (core_.Pid() > 0) {
      EXPECT_EQ(core_.Stop(), 0) << core_.Output();
    }
  }

  TNetNamespace net_;
  std::unique_ptr<model::testing::ToolProcess> other_;
  std::unique_ptr<model::testing::ToolProcess> receiver_;
  TRealCore core_;
  int port_ = 0;
};

// A scenario calls a member on the other computer's workplace: the call goes
// there as the two requests of the protocol and the scenario gets its answer.
TEST_F(RealWorkplaces, AScenarioCallsAMemberOnAnotherWorkplaceAndGetsItsAnswer) {
  services::testing::TPythonPeer py(PythonProxy(port_) +
                                    "print(p.ExecuteScriptFromOpcClient('Удалённый'))\n");
  EXPECT_EQ(py.Line(), "True") << core_.Output();
  EXPECT_EQ(other_->Line(), "GETENTRY") << core_.Output();
  EXPECT_EQ(other_->Line(), "GETSCRIPTCOMMAND ОТВЕТЬ");
  ASSERT_TRUE(Eventually([&] { return !ReadText(core_.Home() / "remote.txt").empty(); }))
      << core_.Output();
  EXPECT_EQ(ReadText(core_.Home() / "remote.txt"), platform::Utf8ToAnsi("ОТВЕТЬ:привет"));
}

// The core serves the protocol to the computers of its list only: the other
// workplace's address is answered, a second address of the same machine that
// the list does not name is refused.
TEST_F(RealWorkplaces, OnlyACallerInTheComputerListIsServed) {
  const std::string url = "http://" + net_.Ours() + ":" + std::to_string(port_) + "/";
  for (const auto& [source, expected] :
       {std::pair<std::string, std::string>{net_.Theirs(), "ACTIONEXECUTE"},
        {net_.Stranger(),
         "ACTIONEXCEPTION Компьютер " + net_.Stranger() + " не в списке компьютеров"}}) {
    model::testing::ToolProcess caller("tools/workplace/workplace.py",
                                       {"--netns", net_.Name(), "--call", url, "--source", source});
    EXPECT_EQ(caller.Line(), expected) << source << "\n" << core_.Output();
  }
}
}  // namespace
