// Who may call the running program, and what slow peers can do to others:
// build/kescore listens on every address; a "stranger" calls it from a
// network namespace of its own, joined to this one by a veth pair, so the
// program sees a peer address that is neither loopback nor one of its own.
// The namespace needs root (or a user namespace with network rights); where
// it cannot be made, those tests skip and say why.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/core/RealClient.h"
#include "tests/core/RealCore.h"
#include "tests/core/ShellTool.h"
#include "tests/core/TransferBuilder.h"
#include "tests/services/PythonPeer.h"

using namespace kes;
using namespace kes::core::testing;
using services::testing::TPythonPeer;

namespace {

// Shared by the simulator's device, the record the core is loaded with and the frames
// RelayFrames() counts. The Prelude's relay() script spells the same 3 out by hand, so a change
// here has to be made there too.
constexpr int kDeviceAddress = 3;

// A network namespace with a veth pair: this side HostAddress(), the
// namespace's side StrangerAddress(); Python() runs python3 inside it. The
// names and the /30 come from the process id, so tests that run at once
// never share them.
class TStrangerNet {
 public:
  // Leaves the object usable or with a reason in Why(), and does not fail the test itself, so that
  // the caller can skip.
  TStrangerNet() {
    const long pid = static_cast<long>(::getpid());
    ns_ = "kes" + std::to_string(pid);
    hostIf_ = "kv" + std::to_string(pid) + "h";
    nsIf_ = "kv" + std::to_string(pid) + "s";
    const long block = pid % 16384;
    const std::string net = "10.250." + std::to_string(block / 64) + ".";
    host_ = net + std::to_string((block % 64) * 4 + 1);
    stranger_ = net + std::to_string((block % 64) * 4 + 2);
    // An earlier process with the same id may have left its namespace or link behind, which would
    // make the add steps below fail. Usually there is nothing to delete, so the results are
    // ignored.
    Run("ip netns del " + ns_);
    Run("ip link del " + hostIf_);
    // The order matters: the peer end must be inside the namespace before it gets its address and
    // is brought up, because moving an interface to another namespace drops both.
    const std::vector<std::string> steps = {
        "ip netns add " + ns_,
        "ip link add " + hostIf_ + " type veth peer name " + nsIf_,
        "ip link set " + nsIf_ + " netns " + ns_,
        "ip addr add " + host_ + "/30 dev " + hostIf_,
        "ip link set " + hostIf_ + " up",
        "ip netns exec " + ns_ + " ip addr add " + stranger_ + "/30 dev " + nsIf_,
        "ip netns exec " + ns_ + " ip link set " + nsIf_ + " up",
        "ip netns exec " + ns_ + " ip link set lo up",
    };
    // The first step that fails ends the setup, and its command becomes part of the skip message.
    for (const std::string& step : steps) {
      if (Run(step) != 0) {
        why_ = "cannot make a network namespace (\"" + step +
               "\" failed; it needs root or a user namespace with network rights)";
        return;
      }
    }
    created_ = true;
    dir_ = std::filesystem::temp_directory_path() / ("kescore-" + ns_);
    std::filesystem::create_directories(dir_);
    python_ = (dir_ / "python-in-ns").string();
    // TPythonPeer is given the program to run as one name, so this small script stands in for
    // python3 and enters the namespace first. "$@" hands the arguments on unchanged. The stream is
    // a temporary, closed at the end of the statement, so the script is complete before anyone
    // runs it.
    std::ofstream(python_) << "#!/bin/sh\nexec ip netns exec " << ns_ << " python3 \"$@\"\n";
    // A file written through a stream is not executable; without this the script could not be
    // started.
    std::filesystem::permissions(python_, std::filesystem::perms::owner_all);
  }
  // Deleting the link separately covers a setup that stopped after making the pair but before
  // finishing. Errors are ignored, as the link normally vanishes with the namespace that holds its
  // other end.
  ~TStrangerNet() {
    if (created_) Run("ip netns del " + ns_);
    Run("ip link del " + hostIf_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // A copy would delete the same namespace and folder a second time.
  TStrangerNet(const TStrangerNet&) = delete;
  TStrangerNet& operator=(const TStrangerNet&) = delete;

  bool Usable() const { return created_; }
  const std::string& Why() const { return why_; }
  const std::string& HostAddress() const { return host_; }
  const std::string& StrangerAddress() const { return stranger_; }
  const std::string& Python() const { return python_; }

 private:
  // Returns 0 only when the command ran and succeeded. The output is thrown away, so the command
  // text in Why() is what tells a reader which step failed.
  static int Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
  }

  std::string ns_, hostIf_, nsIf_, host_, stranger_, python_, why_;
  // Stays empty until all network steps succeeded, which is how the destructor knows whether there
  // is a folder to remove.
  std::filesystem::path dir_;
  bool created_ = false;
};

// Python lines of every script here: ADDR and PORT, SOAP (the SOAP port),
// `p` a proxy of the core at ADDR, soap(op) one SOAP operation's status.
std::string Prelude(const std::string& address, int port, int soapPort) {
  // The output is set to UTF-8 because some answers hold Cyrillic text and the namespace's locale
  // may not print it. The socket time-out of 20 seconds turns a core that does not answer into a
  // failed script instead of a test that hangs.
  return "sys.stdout.reconfigure(encoding='utf-8')\n"
         "import http.client\n"
         "socket.setdefaulttimeout(20)\n"
         "ADDR = '" +
         address + "'\nPORT = " + std::to_string(port) +
         "\nSOAP = " + std::to_string(soapPort) + R"PY(
p = xmlrpc.client.ServerProxy('http://%s:%d/' % (ADDR, PORT))
def soap(op):
    c = http.client.HTTPConnection(ADDR, SOAP, timeout=20)
    body = ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope '
            'xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:n="urn:IKesCoreInterfaceIntf-IIKesCoreInterface"><s:Body><n:%s/>'
            '</s:Body></s:Envelope>' % op)
    c.request('POST', '/soap/IIKesCoreInterface', body.encode(), {'Content-Type': 'text/xml'})
    r = c.getresponse()
    r.read()
    return r.status
def relay():
    return p.ControlRelay({'ComPort': 1, 'DeviceAddress': 3, 'AggregateAddress': 1, 'Command': 1,
                           'WaitTime': 2, 'ControlTime': 10, 'MaskNumber': 3})
def base(n):
    return p.LoadBase([xmlrpc.client.Binary(b'<x/>') for i in range(n)])
)PY";
}

// Each test starts the core itself, because the registry lines must be in place before the start
// and differ between tests. A test may also leave core_ unstarted and run a core of its own.
class RealCallers : public ::testing::Test {
 protected:
  // The program with `registry` lines in its key and the gateway's
  // password; `configured`: a controller at address 3 of COM1, loaded
  // and polled before the test goes on.
  void StartCore(const std::string& registry, bool configured) {
    // The device is on the line before the core starts. Without `configured`, line_ stays null, so
    // such a test must not call RelayFrames().
    if (configured) {
      line_ = &core_.Line(1);
      line_->AddDevice(kDeviceAddress, 4, 7);
    }
    core_.AddCoreValues("\"Password\"=\"pa55\"\r\n" + registry);
    core_.Start();
    port_ = core_.PortOf("XML-RPC");
    ASSERT_NE(port_, 0) << core_.Output();
    soapPort_ = core_.PortOf("SOAP");
    ASSERT_NE(soapPort_, 0) << core_.Output();
    if (!configured) return;
    // The configuration goes in as the shell would send it: a greeting, a header naming the
    // tables, the records, then the end. Each step must be acknowledged before the next is sent.
    TShellTool shell((core_.Home() / "kescore-shell.sock").string());
    ASSERT_EQ(shell.Line("hello 1"), "client 1");
    const std::vector<std::pair<int, std::string>> records = {
        {9, tb::Device{.ID = 15,
                       .ComPortID = 0,
                       .GLineNo = kDeviceAddress,
                       .DeviceType = 4,
                       .Name = "Q4",
                       .DeviceVersion = 7}
                .Bytes()},
        {11, tb::Port{.ID = 1, .Number = 1}.Bytes()},
    };
    // Both tables carry a single record, hence 0 for each. The map has one entry per table, so a
    // second record of the same table would fall on the same key.
    std::map<int, std::int32_t> last;
    for (const auto& [table, bytes] : records) last[table] = 0;
    ASSERT_EQ(shell.Run("copydata 25700 " + HexOf(TransferHeader(last))).back(), "reply 0 -");
    for (const auto& [table, bytes] : records) {
      // The table number is added to the header's message number: the device record of table 9
      // goes as 25709, the port record of table 11 as 25711.
      ASSERT_EQ(shell.Run("copydata " + std::to_string(25700 + table) + " " + HexOf(bytes)).back(),
                "reply 0 -");
    }
    ASSERT_EQ(shell.Run("end").back(), "reply 0 -");
    ASSERT_NE(core_.WaitFor("Загрузка завершена:"), std::string::npos) << core_.Output();
    // The end of the load does not yet mean that the device is being talked to. Waiting for a
    // second request shows that the polling goes on, so that a later relay command meets a working
    // line.
    ASSERT_TRUE(line_->WaitFor([&] { return line_->CountRequests(kDeviceAddress, 1) >= 2; },
                               std::chrono::seconds(30)))
        << core_.Output();
  }
  void TearDown() override {
    // A test that skipped before the start has port_ 0 and no core to stop. Any test that starts
    // core_ must leave port_ nonzero, or the exit code goes unchecked.
    if (port_ != 0) {
      EXPECT_EQ(core_.Stop(), 0) << core_.Output();
    }
  }

  // The script's lines, run here (`python` "python3") or in the namespace.
  std::vector<std::string> Python(const std::string& address, const std::string& script,
                                  const std::string& python = "python3") {
    // The ports are written into the script, so StartCore() must have run. The tests index the
    // result by line, one for each print.
    TPythonPeer py(Prelude(address, port_, soapPort_) + script, python);
    return py.Rest();
  }

  // Relay commands (command byte 21) the controller got.
  std::size_t RelayFrames() const {
    // Counts from the simulator's last ClearRequests(). The command is the byte at index 3, so
    // shorter frames are passed over by the length check.
    std::size_t n = 0;
    for (const auto& r : line_->Requests())
      if (r.address == kDeviceAddress && r.plain.Length() >= 4 && r.plain[3] == 21) ++n;
    return n;
  }
  // A base of one document lands in table slot 0, and data0.xml is its file.
  bool BaseFileWritten() const { return std::filesystem::exists(core_.Home() / "data0.xml"); }

  TRealCore core_;
  // Points into core_, which owns the simulator.
  rs485sim::TSimulator* line_ = nullptr;
  // port_ also serves as the mark that core_ was started; see TearDown().
  int port_ = 0, soapPort_ = 0;
};

// Covers both sides of the caller policy on one running core: first the stranger's calls, which
// must leave no trace, then the same calls from loopback, which must take effect. The order is
// needed, since the loopback part writes the file whose absence is checked first.
TEST_F(RealCallers, AStrangerIsRefusedTheCoresMethodsButHelloTheGatewayAndSoapAnswerIt) {
  TStrangerNet net;
  if (!net.Usable()) GTEST_SKIP() << net.Why();
  StartCore("", true);
  ASSERT_NE(core_.Output().find("XML-RPC methods served to loopback"), std::string::npos)
      << core_.Output();
  // From here on RelayFrames() counts only what the calls below cause.
  line_->ClearRequests();

  const auto stranger = Python(net.HostAddress(), R"PY(
print(fault(relay))
print(fault(p.LoadAccessData, {}))
print(fault(base, 1))
print(repr(p.Hello()), len(p.system.listMethods()) > 60, soap('Testing'))
# The remote workplace method asks the same policy.
r = p.OnScriptExecuteRemoteComputers({'ActionName': 'CHECKCONNECTED'})
print(r['ActionResult'], r['ActionParam']['ActionTextException'])
# The gateway: its password lets the stranger subscribe, and the
# subscription its methods, on the same connection.
print(fault(p.GetListDevice, {'GUID': '{00000000-0000-0000-0000-000000000000}'}))
s = p.SetSubscribe({'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 'pa55', 'SCRIBE': 16})
print(s['RESULT'])
print(p.GetListDevice({'GUID': s['RESULTDATA']['GUID']})['RESULT'])
)PY",
                               net.Python());
  const std::string refused = "403 Method %s is not served to the caller " +
                              net.StrangerAddress() +
                              ": add the caller to the registry value RpcClients of the core "
                              "to allow it";
  // Puts the method's name in place of %s. The script's base() must be refused under the name
  // LoadBase, the method it calls.
  auto refusal = [&](const std::string& method) {
    std::string text = refused;
    text.replace(text.find("%s"), 2, method);
    return text;
  };
  ASSERT_EQ(stranger.size(), 8u) << ::testing::PrintToString(stranger) << core_.Output();
  EXPECT_EQ(stranger[0], refusal("ControlRelay"));
  EXPECT_EQ(stranger[1], refusal("LoadAccessData"));
  EXPECT_EQ(stranger[2], refusal("LoadBase"));
  // Open to any caller: Hello answers with an empty value, the method list has more than 60 names,
  // and SOAP returns status 200.
  EXPECT_EQ(stranger[3], "() True 200");
  // This method is not refused with a fault: it answers normally and carries the refusal inside
  // its result.
  EXPECT_EQ(stranger[4],
            "ACTIONEXCEPTION Компьютер " + net.StrangerAddress() + " не в списке компьютеров");
  // The gateway's methods depend on the subscription, not on the address: the same GetListDevice
  // fails with 113 before SetSubscribe and is executed after it.
  EXPECT_EQ(stranger[5], "113 Client has to be subscribed");
  EXPECT_EQ(stranger[6], "METHOD IS EXECUTE");
  EXPECT_EQ(stranger[7], "METHOD IS EXECUTE");
  // Nothing reached the line or the disk; the refusal is logged with the address.
  EXPECT_EQ(RelayFrames(), 0u);
  EXPECT_FALSE(BaseFileWritten());
  EXPECT_NE(core_.WaitFor("caller policy: refused ControlRelay from " + net.StrangerAddress()),
            std::string::npos)
      << core_.Output();

  // The same calls from loopback are served; a base of more documents than
  // table slots is refused before anything is written.
  const auto local = Python("127.0.0.1", R"PY(
print(p.OnScriptExecuteRemoteComputers({'ActionName': 'CHECKCONNECTED'})['ActionResult'])
print(relay())
print(fault(base, 35))
print(fault(base, 1))
)PY");
  ASSERT_EQ(local.size(), 4u) << ::testing::PrintToString(local) << core_.Output();
  EXPECT_EQ(local[0], "ACTIONEXECUTE");
  EXPECT_EQ(local[1], "{'Result': True}");
  // There are 34 slots, so 35 documents is the smallest count over the limit.
  EXPECT_EQ(local[2],
            "1001 LoadBase: 35 documents, at most 34 (table slots 0..33); nothing written");
  EXPECT_EQ(local[3], "no fault");
  EXPECT_TRUE(BaseFileWritten());
  // The caller's True is no proof that the frame went out, so the line is watched until it
  // arrives.
  EXPECT_TRUE(line_->WaitFor([&] { return RelayFrames() >= 1; }, std::chrono::seconds(30)));
}

TEST_F(RealCallers, RpcClientsLetsTheStrangerInByAddressOrByNetwork) {
  TStrangerNet net;
  if (!net.Usable()) GTEST_SKIP() << net.Why();
  // The address as given, and its /16.
  const std::string network = net.StrangerAddress().substr(0, 7) + "0.0/16";
  for (const std::string& listed : {net.StrangerAddress(), "192.0.2.7; " + network}) {
    SCOPED_TRACE(listed);
    // The value is set before the start, so each round needs a fresh core and an empty home
    // folder. The fixture's core_ is not started here.
    TRealCore core;
    core.AddCoreValues("\"RpcClients\"=\"" + listed + "\"\r\n");
    core.Start();
    const int port = core.PortOf("XML-RPC");
    ASSERT_NE(port, 0) << core.Output();
    EXPECT_NE(core.Output().find("and RpcClients " + listed.substr(0, 9)), std::string::npos)
        << core.Output();
    // The SOAP port is 0 because this script makes no SOAP call.
    TPythonPeer py(Prelude(net.HostAddress(), port, 0) + "print(fault(base, 1))\n", net.Python());
    EXPECT_EQ(py.Rest(), std::vector<std::string>{"no fault"}) << core.Output();
    EXPECT_TRUE(std::filesystem::exists(core.Home() / "data0.xml"));
    EXPECT_EQ(core.Stop(), 0) << core.Output();
  }
}

TEST_F(RealCallers, StarIsAnnouncedLoudly) {
  core_.AddCoreValues("\"RpcClients\"=\"*\"\r\n");
  core_.Start();
  EXPECT_NE(core_.WaitFor("WARNING: the registry value RpcClients is \"*\": EVERY HOST"),
            std::string::npos)
      << core_.Output();
  // This test does not go through StartCore(), so port_ is still 0. Any nonzero value makes
  // TearDown() stop the core; the number is not used as a port.
  port_ = 1;
}

TEST_F(RealCallers, ARequestWithAnOriginHeaderIsRefusedFromLoopbackToo) {
  StartCore("", false);
  // The requests are built by hand so that the Origin header can be set, left empty or left out.
  // page() sends a GET: a fault in the body is printed as such, and any body that is not XML-RPC
  // by its first line.
  const auto out = Python("127.0.0.1", R"PY(
def call(method, origin):
    c = http.client.HTTPConnection(ADDR, PORT, timeout=20)
    headers = {'Content-Type': 'text/plain'}
    if origin is not None:
        headers['Origin'] = origin
    c.request('POST', '/', xmlrpc.client.dumps((), method).encode(), headers)
    try:
        return xmlrpc.client.loads(c.getresponse().read())[0]
    except xmlrpc.client.Fault as e:
        return '%d %s' % (e.faultCode, e.faultString)
def page(origin):
    c = http.client.HTTPConnection(ADDR, PORT, timeout=20)
    c.request('GET', '/', headers={} if origin is None else {'Origin': origin})
    body = c.getresponse().read()
    try:
        xmlrpc.client.loads(body)
        return 'no fault'
    except xmlrpc.client.Fault as e:
        return '%d %s' % (e.faultCode, e.faultString)
    except Exception:
        return body.split(b'\r\n')[0].decode()
print(call('Hello', 'http://evil.example'))
print(call('system.listMethods', ''))
print(call('Hello', None))
print(fault(base, 1))
print(page('http://evil.example'))
print(page(None))
)PY");
  ASSERT_EQ(out.size(), 6u) << ::testing::PrintToString(out) << core_.Output();
  EXPECT_EQ(out[0],
            "403 Requests from web pages (Origin: http://evil.example) are not served; caller "
            "127.0.0.1");
  // An empty Origin is refused as well: the header's presence decides, not its value.
  EXPECT_EQ(out[1], "403 Requests from web pages (Origin: ) are not served; caller 127.0.0.1");
  EXPECT_EQ(out[2], "()");
  EXPECT_EQ(out[3], "no fault");
  // The help page too: nothing a browser sends on behalf of a page is answered.
  EXPECT_EQ(out[4],
            "403 Requests from web pages (Origin: http://evil.example) are not served; caller "
            "127.0.0.1");
  // Without the header the GET reaches the help page, which shows that the refusal above came from
  // the header and not from the GET.
  EXPECT_EQ(out[5], "Tarvel XML RPC Server received the following request without a XML RPC "
                    "command:");
  EXPECT_NE(core_.WaitFor("request with Origin \"http://evil.example\" from 127.0.0.1:"),
            std::string::npos)
      << core_.Output();
}

// One host other than loopback keeps a bounded share of each port's
// connections; the rest are closed as they come.
TEST_F(RealCallers, OneHostHoldsABoundedShareOfTheConnections) {
  TStrangerNet net;
  if (!net.Usable()) GTEST_SKIP() << net.Why();
  StartCore("", false);
  // share() opens n connections and sends nothing. A socket that turns readable with no data, or
  // with an error, was closed by the core. It stops once n - bound are closed or after 20 seconds,
  // and its last value tells whether exactly the latest ones were closed, so that the earlier
  // connections kept their places.
  const auto out = Python(net.HostAddress(), R"PY(
import select
def share(port, n, bound):
    socks = [socket.create_connection((ADDR, port), timeout=5) for i in range(n)]
    closed = set()
    end = time.time() + 20
    while time.time() < end:
        for i, s in enumerate(socks):
            if i not in closed and select.select([s], [], [], 0)[0]:
                try:
                    if s.recv(1) == b'':
                        closed.add(i)
                except OSError:
                    closed.add(i)
        if len(closed) >= n - bound:
            break
        time.sleep(0.05)
    return n - len(closed), len(closed), sorted(closed) == list(range(bound, n))
print(*share(PORT, 40, 32))
print(*share(SOAP, 40, 16))
)PY",
                          net.Python());
  // Of 40 connections the XML-RPC port keeps 32 and closes 8; the SOAP port keeps 16 and closes
  // 24.
  EXPECT_EQ(out, (std::vector<std::string>{"32 8 True", "16 24 True"})) << core_.Output();
  EXPECT_NE(core_.WaitFor("more than 32 connections from " + net.StrangerAddress()),
            std::string::npos)
      << core_.Output();
}

// 1,100 connections that sent one byte of a head each, from loopback and
// from the stranger, against the XML-RPC and the SOAP port: a new client is
// answered all the same (its socket's time-out is the guard).
TEST_F(RealCallers, SlowHeadsFromOneHostDoNotLockOthersOut) {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  // The limit is inherited by child processes, so it must be raised before the core and the Python
  // clients start. The soft limit can go up only as far as the hard one allows.
  if (files.rlim_cur < 4096 && files.rlim_max >= 4096) {
    files.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Twice 1,100 sockets is 2,200; the bound leaves some room above that for the files and pipes a
  // process holds anyway.
  if (files.rlim_cur < 2400)
    GTEST_SKIP() << "the descriptor limit (" << files.rlim_cur << ") is below 2,400";
  TStrangerNet net;
  // The namespace is not required here: without it the two loopback cases still run, and only the
  // stranger's are passed over.
  StartCore("", false);
  struct TCase {
    bool fromStranger;
    bool soap;
  };
  for (const TCase c : {TCase{false, false}, TCase{false, true}, TCase{true, false},
                        TCase{true, true}}) {
    if (c.fromStranger && !net.Usable()) {
      std::cout << "[ SKIPPED  ] from the stranger: " << net.Why() << "\n";
      continue;
    }
    SCOPED_TRACE(std::string(c.fromStranger ? "stranger" : "loopback") +
                 (c.soap ? " SOAP" : " XML-RPC"));
    // The holder must stay alive while the new client calls. Its list keeps the sockets from being
    // closed, and it waits on its input until told to end. Connections that fail are kept in the
    // list too, so "held 1100" counts attempts, not connections the core accepted.
    TPythonPeer holder(Prelude(c.fromStranger ? net.HostAddress() : "127.0.0.1", port_,
                               soapPort_) +
                           "target = " + (c.soap ? "SOAP" : "PORT") + R"PY(
held = []
for i in range(1100):
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect((ADDR, target))
        s.send(b'P')
    except OSError:
        pass
    held.append(s)
print('held', len(held))
sys.stdin.readline()
)PY",
                       c.fromStranger ? net.Python() : "python3");
    ASSERT_EQ(holder.Line(), "held 1100") << core_.Output();
    // The new client calls from loopback in all four cases, also when the stranger holds the
    // connections.
    const auto out = Python("127.0.0.1", c.soap ? "print(soap('Testing'))\n" : "print(repr(p.Hello()))\n");
    EXPECT_EQ(out, std::vector<std::string>{c.soap ? "200" : "()"}) << core_.Output();
    // Ends the holder's wait, so its script finishes and its sockets close before the next case.
    holder.Send("");
  }
}

}  // namespace
