// The remote workplace protocol over real XML-RPC: serving checked by
// Python's xmlrpc.client, two programs in one process calling each other's
// workplaces from scripts on the real script host, and the connection check
// against a peer whose server runs in a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "script/ScriptHost.h"
#include "tests/script/ScriptDoubles.h"
#include "tests/script/WorkPlaceDoubles.h"

using namespace kes::script;
using namespace kes::platform::literals;
using kes::platform::AnsiToUtf8;
using kes::platform::Utf8ToAnsi;
using kes::rpc::TRpcServer;
using wptest::FakeMainWindow;
using wptest::ListenOnWorkplacePort;
using wptest::PumpUntil;

namespace {

constexpr int kCorePort = 8080;
constexpr int kMonitorPort = 8083;

// Runs Debian's python3 on a program in a thread of its own while the main
// thread serves its messages; the program's output (UTF-8).
std::string RunPython(const std::string& program) {
  const std::string file = (std::filesystem::temp_directory_path() /
                            ("kes-workplace-" + std::to_string(::getpid()) + ".py"))
                               .string();
  std::ofstream(file) << program;
  std::string out;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    FILE* p = ::popen(("PYTHONIOENCODING=utf-8 /usr/bin/python3 " + file + " 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) ::pclose(p);
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  runner.join();
  std::filesystem::remove(file);
  return out;
}

// The Python side: one line per call, the answer in short.
constexpr const char* kPythonPeer = R"PY(
import http.client, xmlrpc.client as x
class FromAddress(x.Transport):
    def __init__(self, source):
        super().__init__()
        self.source = source
    def make_connection(self, host):
        self._connection = host, http.client.HTTPConnection(host, source_address=(self.source, 0))
        return self._connection[1]
def call(url, source, *params):
    t = FromAddress(source) if source else x.Transport()
    p = x.ServerProxy(url, encoding='windows-1251', transport=t)
    try:
        r = p.OnScriptExecuteRemoteComputers(*params)
    except x.Fault as f:
        return 'FAULT %d %s' % (f.faultCode, f.faultString)
    if not isinstance(r, dict):
        return repr(r)
    ap = r.get('ActionParam')
    if r.get('ActionResult') == 'ACTIONEXCEPTION':
        return 'ACTIONEXCEPTION|' + ap['ActionTextException']
    if ap is None:
        return r.get('ActionResult')
    if 'GuidEntryPoint' in ap:
        return 'GUID|' + ap['GuidEntryPoint']
    return 'LIST|' + ','.join(str(i['ScriptArgListItem'].get('ScriptArgItemValue'))
                              for i in ap['ScriptArgList'])
)PY";

// One program of the installation: its main window, computer collection,
// XML-RPC server and client, and its dialogs with their remote seam.
struct TProgram {
  explicit TProgram(const std::string& label)
      : host(label), computers(73, std::string("ЯДРО"_w), &host), dialogs(nullptr, false) {
    host.Computers = &computers;
    host.Server = &server;
    host.Client = &client;
    computers.SetRpcServer(&server);
    dialogs.SetRemoteAnswer(&answers);
    server.OnReceiveXML = [this](const std::string&, kes::rpc::TRpcStruct&) { ++requests; };
  }
  // Lists a computer with the program's own client, as the main window does.
  TKestraComputer* List(int32_t id, const std::string& address, int32_t mask) {
    TKestraComputer* c = computers.FindOrAddComputer(id);
    c->SetIndex(id);
    c->SetRpcClient(&client);
    c->SetName(host.Label + "-sees-" + std::to_string(id));
    c->SetNetAddress(address);
    c->SetWorkPlaceMask(mask);
    return c;
  }

  FakeMainWindow host;
  TCollWorkPlace computers;
  TRpcServer server;
  TRpcClient client;
  TRemoteAnswerSender answers;  // outlives the dialogs, which may still answer through it
  TOperatorDialogs dialogs;
  std::string address;
  int requests = 0;
};

// --- serving ----------------------------------------------------------------------

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = std::make_unique<TProgram>("S");
    program_->server.BindAddress = wptest::RandomLoopback();
    program_->server.SetListenPort(0);
    ASSERT_NO_THROW(program_->server.SetActive(true));
    program_->List(1, "10.20.30.40", 0x0181);
    program_->List(2, "127.0.0.1", 0x0080);  // this machine
    // A second server whose main window has no computer collection.
    bare_.Computers = nullptr;
    bareComputers_.SetRpcServer(&bareServer_);
    bareServer_.BindAddress = "127.0.0.1";
    bareServer_.SetListenPort(0);
    ASSERT_NO_THROW(bareServer_.SetActive(true));
  }
  std::string Url(TRpcServer& s) const {
    return "http://" + s.BindAddress + ":" + std::to_string(s.BoundPort()) + "/";
  }

  RegistryFixture registry_;
  std::unique_ptr<TProgram> program_;
  FakeMainWindow bare_{"bare"};
  TCollWorkPlace bareComputers_{73, std::string("ЯДРО"_w), &bare_};
  TRpcServer bareServer_;
};

TEST_F(ServingTest, EveryCheckAnswersItsTextAndTheGoodRequestsAnswerTheirValues) {
  TKestraWorkPlace* core = program_->computers.FindByKindAndAddress(0x0080, "10.20.30.40");
  ASSERT_NE(core, nullptr);
  const std::string guid = core->GUID();
  const std::string own = program_->computers.FindByKindAndAddress(0x0080, "127.0.0.1")->GUID();
  const std::string ap = "{'ActionName': 'GETENTRY', 'ActionParam': ";
  const std::string sc = "{'ActionName': 'GETSCRIPTCOMMAND', ";
  const std::string rp = "{'ActionName': 'GETRETURNPARAMFROMOPERATIONINPUT', ";
  const std::string list =
      "'ScriptArgList': [{'ScriptArgListItem': {'ScriptArgItemType': 1, "
      "'ScriptArgItemValue': 5}}]";
  const struct {
    std::string params;
    std::string answer;
  } cases[] = {
      {"", "ACTIONEXCEPTION|Неверное количество параметров"},
      {"5", "ACTIONEXCEPTION|Параметр метода не является структурой"},
      {"{}", "ACTIONEXCEPTION|Нет ключевого тега ActionName"},
      {"{'ActionName': 5}", "ACTIONEXCEPTION|Не верный тип тега в ActionName"},
      {"{'ActionName': 'GETENTRY'}", "ACTIONEXCEPTION|Нет ключевого тега ActionParam"},
      {ap + "1}", "ACTIONEXCEPTION|Не верный тип тега вActionParam"},
      {ap + "{}}", "ACTIONEXCEPTION|Не указан ключевой параметр ActionTypeWorkPlace"},
      {ap + "{'ActionTypeWorkPlace': '128'}}",
       "ACTIONEXCEPTION|Не верный тип тега в ActionTypeWorkPlace"},
      {ap + "{'ActionTypeWorkPlace': 128}}",
       "ACTIONEXCEPTION|Не указан ключевой параметр ActionIpAddress"},
      {ap + "{'ActionTypeWorkPlace': 128, 'ActionIpAddress': 1}}",
       "ACTIONEXCEPTION|Не верный тип тега в ActionIpAddress"},
      {ap + "{'ActionTypeWorkPlace': 128, 'ActionIpAddress': '10.9.9.9'}}",
       "ACTIONEXCEPTION|Не определено рабочее место "},
      {ap + "{'ActionTypeWorkPlace': 128, 'ActionIpAddress': '10.20.30.40'}}", "GUID|" + guid},
      {"{'ActionName': 'getentry', 'ActionParam': {'ActionTypeWorkPlace': 128, "
       "'ActionIpAddress': '10.20.30.40'}}",
       "()"},
      {rp + "'ObjectGUID': 'x'}", "ACTIONEXCEPTION|Нет ключевого тега ActionParam"},
      {rp + "'ActionParam': 1}", "ACTIONEXCEPTION|Не верный тип тега в ActionParam"},
      {rp + "'ActionParam': {}}", "ACTIONEXCEPTION|Нет списка параметров ScriptArgList"},
      {rp + "'ActionParam': {'ScriptArgList': 1}}",
       "ACTIONEXCEPTION|Не верный тип тега в ScriptArgList"},
      {rp + "'ActionParam': {'ScriptArgList': [{'ScriptArgListItem': {'ScriptArgItemType': 6, "
            "'ScriptArgItemValue': '{nobody}'}}]}}",
       "ACTIONEXCEPTION|Объект не найден "},
      {rp + "'ActionParam': {" + list + "}}", "()"},
      {sc + "'ObjectGUID': '" + guid + "'}", "ACTIONEXCEPTION|Нет ключевого тега ActionParam"},
      {sc + "'ActionParam': 1}", "ACTIONEXCEPTION|Не верный тип тега в ActionParam"},
      {sc + "'ActionParam': {}}", "ACTIONEXCEPTION|Нет ключевого тега ScriptCommand"},
      {sc + "'ActionParam': {'ScriptCommand': 1}}",
       "ACTIONEXCEPTION|Не верный тип тега в ScriptCommand"},
      {sc + "'ActionParam': {'ScriptCommand': 'НАЗВАНИЕ'}}",
       "ACTIONEXCEPTION|Нет ключевого тега ObjectGUID"},
      {sc + "'ActionParam': {'ScriptCommand': 'НАЗВАНИЕ'}, 'ObjectGUID': 1}",
       "ACTIONEXCEPTION|Не верный тип тега в ObjectGUID"},
      {sc + "'ActionParam': {'ScriptCommand': 'НАЗВАНИЕ'}, 'ObjectGUID': '{nobody}'}",
       "ACTIONEXCEPTION|Объект не найден "},
      {sc + "'ActionParam': {'ScriptCommand': 'НАЗВАНИЕ'}, 'ObjectGUID': '" + guid + "'}",
       "ACTIONEXCEPTION|Нет списка параметров ScriptArgList"},
      {sc + "'ActionParam': {'ScriptCommand': 'НАЗВАНИЕ', 'ScriptArgList': 1}, 'ObjectGUID': '" +
           guid + "'}",
       "ACTIONEXCEPTION|Не верный тип тега в ScriptArgList"},
      {sc +
           "'ActionParam': {'ScriptCommand': 'НАЗВАНИЕ', 'ScriptArgList': [{'ScriptArgListItem': "
           "{}}]}, 'ObjectGUID': '" +
           guid + "'}",
       "ACTIONEXCEPTION|Нет тега ScriptArgItemType в значении"},
      {sc + "'ActionParam': {'ScriptCommand': 'НАЗВАНИЕ', " + list + "}, 'ObjectGUID': '" + guid +
           "'}",
       "LIST|ЯДРО"},
      {sc +
           "'RpcRemoteWorkPlacePort': 4321, 'RpcRemoteWorkPlaceAddr': '127.0.0.44', "
           "'ActionParam': {'ScriptCommand': 'ЭХО', " +
           list + "}, 'ObjectGUID': '" + own + "'}",
       "LIST|5"},
      {"{'ActionName': 'CHECKCONNECTED'}", "ACTIONEXECUTE"},
      {"{'ActionName': 'NOSUCHACTION'}", "()"},
  };
  std::string program = kPythonPeer;
  std::string expected;
  for (const auto& c : cases) {
    program += "print(call('" + Url(program_->server) + "', None" +
               (c.params.empty() ? "" : ", " + c.params) + "))\n";
    expected += c.answer + "\n";
  }
  // Only listed computers and this machine may call (the refusal of another
  // host: tests/core/RealCallersTest.cpp); all of 127.0.0.0/8 is this machine.
  program += "print(call('" + Url(program_->server) +
             "', '127.0.0.9', {'ActionName': 'CHECKCONNECTED'}))\n";
  expected += "ACTIONEXECUTE\n";
  program += "print(call('" + Url(bareServer_) + "', None, " + ap +
             "{'ActionTypeWorkPlace': 128, 'ActionIpAddress': '10.20.30.40'}}))\n";
  expected += "ACTIONEXCEPTION|Не определена коллекция компьютеров \n";
  EXPECT_EQ(RunPython(program), expected);
  // The member ran through the own core with the caller's return address.
  ASSERT_EQ(program_->host.Calls.size(), 1u);
  EXPECT_EQ(program_->host.Calls[0].Context.RemoteHost, "127.0.0.44");
  EXPECT_EQ(program_->host.Calls[0].Context.RemotePort, 4321);
  EXPECT_EQ(program_->host.Calls[0].Context.RpcClient, &program_->client);
}

// --- two programs in one process ------------------------------------------------------

// A on one loopback address and B on another, both cores on port 8080, each
// listing both computers; every call is asynchronous, so the one main
// thread serves both programs.
class TwoProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = std::make_unique<TProgram>("A");
    b_ = std::make_unique<TProgram>("B");
    for (TProgram* p : {a_.get(), b_.get()}) {
      p->address = ListenOnWorkplacePort(p->server, kCorePort);
      if (p->address.empty()) GTEST_SKIP() << "port 8080 is held on the wildcard address";
      p->client.LocalAddress = p->address;
    }
    for (TProgram* p : {a_.get(), b_.get()}) {
      p->List(1, a_->address, 0x0080);
      p->List(2, b_->address, 0x0080);
    }
    // B's functions: an object of B, and a question to B's operator.
    b_->host.OnFunction = [this](std::string_view name, TCoreProcArgList&,
                                 TCoreProcRetValueList& results, const TEvRunningScript& context) {
      if (kes::platform::SameText(name, "ОБЪЕКТ"_w)) {
        results.Add().SetObject(b_->computers.FindOrAddComputer(2));
      } else if (kes::platform::SameText(name, "ВОПРОС"_w)) {
        auto cell = std::make_shared<TASMDataItem>();
        cell->Tag = dtPending;
        cell->Wait.TimeOut = 60;
        b_->dialogs.ShowQuestion(cell, context, "?", "?", 60, 6);
        results.AddShared(cell);
      }
    };
  }
  TKestraWorkPlace* BCoreSeenByA() {
    return a_->computers.FindByKindAndAddress(0x0080, b_->address);
  }
  // Runs a script on A's script host and serves both programs until it ends.
  std::vector<std::string> RunInA(const std::string& body,
                                  const std::function<void()>& meanwhile = {}) {
    TScriptHostOptions options;
    options.TimerMs = 0;
    TScriptObject scripts(&a_->host, {}, options);
    const std::string text =
        "СЦЕНАРИЙ\nПЕРЕМЕННЫЕ\n  ПЕРЕМ к;\n  ПЕРЕМ р;\n  ПЕРЕМ о;\n  ПЕРЕМ о2;\nНАЧАЛОСЦЕНАРИЯ\n"
        "  к = СОЗДАТЬОБЪЕКТ(\"КОМПЬЮТЕРЫ\");\n"
        "  р = к.ПОЛУЧИТЬПОТИПУИСЕТЕВОМУАДРЕСУ(128, \"" +
        b_->address + "\");\n" + body + "  СООБЩИТЬ(\"END\", 0);\nКОНЕЦСЦЕНАРИЯ\n";
    scripts.RunScript(RScriptInfo{"remote", Utf8ToAnsi(text), 0}, {});
    if (meanwhile) meanwhile();
    EXPECT_TRUE(PumpUntil([&] { return a_->host.Ended(); })) << a_->host.AllLog();
    return a_->host.Messages();
  }

  RegistryFixture registry_;
  std::unique_ptr<TProgram> a_, b_;
};

TEST_F(TwoProgramsTest, AScriptInACallsMembersOfBsCoreAndItsObjects) {
  const auto messages = RunInA(
      "  СООБЩИТЬ(р.КТО(), 0);\n"
      "  СООБЩИТЬ(р.ЭХО(65536 * 65536 + 5), 0);\n"
      "  СООБЩИТЬ(р.ЭХО(-1), 0);\n"
      "  о = р.ОБЪЕКТ();\n"
      "  о2 = р.ОБЪЕКТ();\n"
      "  СООБЩИТЬ(о.НАЗВАНИЕ(), 0);\n"
      "  СООБЩИТЬ(о2.СетевойАдрес(), 0);\n");
  EXPECT_EQ(messages, (std::vector<std::string>{"B", "5", "-1", "B-sees-2", b_->address}))
      << a_->host.AllLog();
  // Every function ran in B (A and B share the registry), with A's server as
  // the return address; none ran in A.
  ASSERT_EQ(b_->host.Calls.size(), 5u);
  for (const auto& call : b_->host.Calls) {
    EXPECT_TRUE(call.ContextSet);
    EXPECT_EQ(call.Context.RemoteHost, a_->address);
    EXPECT_EQ(call.Context.RemotePort, kCorePort);
    EXPECT_EQ(call.Context.RpcClient, &b_->client);
  }
  EXPECT_TRUE(a_->host.Calls.empty());
  // The same GUID gave the same proxy.
  EXPECT_EQ(BCoreSeenByA()->RemoteObjects().CountAssigned(), 1);
  auto* proxy = dynamic_cast<TRemoteWorkPlaceObject*>(BCoreSeenByA()->RemoteObjects().GetItem(0));
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->RemoteGUID(), b_->computers.FindOrAddComputer(2)->GUID());
  EXPECT_EQ(BCoreSeenByA()->PendingCount(), 0);
}

TEST_F(TwoProgramsTest, APendingAnswerOfBWaitsAndIsFilledByTheOperatorsAnswer) {
  TRemoteWorkPlaceObject* waiting = nullptr;
  const auto messages = RunInA("  СООБЩИТЬ(р.ВОПРОС(), 0);\n", [&] {
    ASSERT_TRUE(PumpUntil([&] {
      return b_->dialogs.OpenCount() == 1 && a_->computers.RemoteObjects().CountAssigned() == 1;
    }));
    waiting = dynamic_cast<TRemoteWorkPlaceObject*>(a_->computers.RemoteObjects().GetItem(0));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->Kind(), 7);
    ASSERT_NE(waiting->ResultCell(), nullptr);
    EXPECT_EQ(waiting->ResultCell()->Wait.TimeOut, kRemotePendingWaitSeconds);
    EXPECT_EQ(b_->answers.OpenCount(), 1);
    EXPECT_TRUE(b_->dialogs.Press(1, TDialogButton::dbYes));
  });
  EXPECT_EQ(messages, (std::vector<std::string>{"6"})) << a_->host.AllLog();
  EXPECT_EQ(b_->answers.OpenCount(), 0);
}

TEST_F(TwoProgramsTest, AnExceptionToGetEntrySendsNothingMore) {
  b_->List(2, b_->address, 0x0101);  // B itself has no core in its own list
  TKestraWorkPlace* core = BCoreSeenByA();
  TCoreProcArgList args;
  TCoreProcRetValueList results;
  core->ExecuteScriptCommand(nullptr, "КТО"_w, args, results, {});
  ASSERT_EQ(results.Count(), 1);
  EXPECT_EQ(results[0].Tag, dtPending);
  EXPECT_EQ(results[0].Wait.TimeOut, kPlaceholderWaitSeconds);
  ASSERT_EQ(core->PendingCount(), 1);
  EXPECT_EQ(core->PendingAt(0)->Action, "GETENTRY");
  ASSERT_TRUE(PumpUntil([&] { return core->PendingCount() == 0; }));
  // Dropped: no second request was queued, the placeholder stays pending.
  EXPECT_EQ(b_->requests, 1);
  EXPECT_EQ(results.Count(), 1);
  EXPECT_EQ(results[0].Wait.Done(), 0);
  EXPECT_TRUE(b_->host.Calls.empty());
}

TEST_F(TwoProgramsTest, LateAnswersAreDropped) {
  TKestraWorkPlace* core = BCoreSeenByA();
  TCoreProcArgList args;
  // The script stopped waiting before the entry came back.
  auto gone = std::make_unique<TCoreProcRetValueList>();
  core->ExecuteScriptCommand(nullptr, "КТО"_w, args, *gone, {});
  gone.reset();
  ASSERT_TRUE(PumpUntil([&] { return core->PendingCount() == 0; }));
  EXPECT_EQ(b_->requests, 1);  // nothing followed the dropped entry
  // It stops waiting while B carries out the command: the answer comes late.
  auto late = std::make_unique<TCoreProcRetValueList>();
  int cellsWhenServed = 0;
  b_->host.OnFunction = [&](std::string_view, TCoreProcArgList&, TCoreProcRetValueList& results,
                            const TEvRunningScript&) {
    cellsWhenServed = late->Count();
    EXPECT_EQ(core->PendingCount(), 1);
    late.reset();
    results.Add().SetString("late");
  };
  core->ExecuteScriptCommand(nullptr, "ПОЗДНО"_w, args, *late, {});
  ASSERT_TRUE(PumpUntil([&] { return !late && core->PendingCount() == 0; }));
  EXPECT_EQ(cellsWhenServed, 2);  // the released entry placeholder and the command's
  EXPECT_EQ(b_->host.Calls.size(), 1u);
}

TEST_F(TwoProgramsTest, ACallThatWouldReachThisProgramIsNotSent) {
  // A's monitor on A's own computer, with A's server taken to listen on 8083.
  TKestraComputer* here = a_->List(1, a_->address, 0x0181);
  TKestraWorkPlace* monitor = here->WorkPlaces().FindByKind(0x0100);
  a_->host.ListenPort = kMonitorPort;
  TCoreProcArgList args;
  TCoreProcRetValueList results;
  monitor->ExecuteScriptCommand(nullptr, "КТО"_w, args, results, {});
  EXPECT_EQ(results.Count(), 0);
  EXPECT_EQ(monitor->PendingCount(), 0);
  // Otherwise the monitor of this machine is called over XML-RPC on its port.
  a_->host.ListenPort = -1;
  monitor->ExecuteScriptCommand(nullptr, "КТО"_w, args, results, {});
  ASSERT_EQ(results.Count(), 1);
  ASSERT_TRUE(PumpUntil([&] { return monitor->PendingCount() == 0; }));
  EXPECT_EQ(a_->client.HostName(), a_->address);
  EXPECT_EQ(a_->client.HostPort(), kMonitorPort);
  // The same for a computer listed as 127.0.0.1: its monitor is local, yet called.
  TKestraWorkPlace* loopbackMonitor =
      a_->List(3, "127.0.0.1", 0x0181)->WorkPlaces().FindByKind(0x0100);
  TCoreProcRetValueList more;
  loopbackMonitor->ExecuteScriptCommand(nullptr, "КТО"_w, args, more, {});
  ASSERT_EQ(more.Count(), 1);
  EXPECT_EQ(more[0].Tag, dtPending);
  ASSERT_TRUE(PumpUntil([&] { return loopbackMonitor->PendingCount() == 0; }));
  EXPECT_EQ(a_->client.HostName(), "127.0.0.1");
  EXPECT_EQ(a_->client.HostPort(), kMonitorPort);
}

// A peer that answers the entry and then a command whose cell lacks its type:
// the caller drops that answer, appends nothing and leaves the placeholder waiting.
TEST(MalformedAnswerTest, ACellWithoutItsTypeDropsTheWholeAnswer) {
  RegistryFixture registry;
  FakeMainWindow host("M");
  TCollWorkPlace computers(73, std::string("ЯДРО"_w), &host);
  TRpcClient client;
  TRpcServer peer;
  int served = 0;
  kes::rpc::TXRMethod& m = peer.Methods.Add();
  m.MethodName = std::string(kRemoteMethod);
  m.OnExecute = [&](const std::string&, kes::rpc::TRpcParamList&, kes::rpc::TRpcFunction& ret,
                    kes::rpc::TRpcStruct&) {
    auto param = std::make_shared<kes::rpc::TRpcStruct>();
    if (served++ == 0) {
      param->AddItemString("GuidEntryPoint", "{ENTRY}");
    } else {
      auto cell = std::make_shared<kes::rpc::TRpcStruct>();
      cell->AddItemString("ScriptArgItemValue", "no type");
      auto item = std::make_shared<kes::rpc::TRpcStruct>();
      item->AddItemStruct("ScriptArgListItem", cell);
      auto list = std::make_shared<kes::rpc::TRpcArray>();
      list->AddItemStruct(item);
      param->AddItemArray("ScriptArgList", list);
    }
    auto answer = std::make_shared<kes::rpc::TRpcStruct>();
    answer->AddItemString("ActionResult", "ACTIONEXECUTE");
    answer->AddItemStruct("ActionParam", param);
    ret.AddItemStruct(answer);
  };
  const std::string address = ListenOnWorkplacePort(peer, kCorePort);
  if (address.empty()) GTEST_SKIP() << "port 8080 is held on the wildcard address";
  TKestraComputer* computer = computers.FindOrAddComputer(1);
  computer->SetRpcClient(&client);
  computer->SetNetAddress(address);
  computer->SetWorkPlaceMask(0x0080);
  TKestraWorkPlace* core = computer->WorkPlaces().FindByKind(0x0080);
  TCoreProcArgList args;
  TCoreProcRetValueList results;
  core->ExecuteScriptCommand(nullptr, "КТО"_w, args, results, {});
  ASSERT_TRUE(PumpUntil([&] { return served == 2 && core->PendingCount() == 0; }));
  EXPECT_EQ(core->RemoteEntryGUID(), "{ENTRY}");
  ASSERT_EQ(results.Count(), 2);
  EXPECT_EQ(results[0].Wait.Take().AnswerType, kReleasedAnswerType);
  EXPECT_EQ(results[1].Tag, dtPending);
  EXPECT_EQ(results[1].Wait.Done(), 0);
}

// --- the connection check ---------------------------------------------------------------

// A workplace peer whose server runs in a thread of its own with its own
// loop: the check is a synchronous call from the main thread, which a server
// in that thread could not answer.
class PeerThread {
 public:
  explicit PeerThread(int port) {
    thread_ = std::thread([this, port] {
      TRpcServer server;
      kes::rpc::TXRMethod& m = server.Methods.Add();
      m.MethodName = std::string(kRemoteMethod);
      m.OnExecute = [](const std::string&, kes::rpc::TRpcParamList&, kes::rpc::TRpcFunction& ret,
                       kes::rpc::TRpcStruct&) {
        auto answer = std::make_shared<kes::rpc::TRpcStruct>();
        answer->AddItemString("ActionResult", "ACTIONEXECUTE");
        ret.AddItemStruct(answer);
      };
      address_ = ListenOnWorkplacePort(server, port);
      ready_ = true;
      while (!address_.empty() && !stop_) kes::platform::ProcessMessages(20);
    });
    while (!ready_) std::this_thread::yield();
  }
  ~PeerThread() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Address() const { return address_; }

 private:
  std::thread thread_;
  std::string address_;
  std::atomic<bool> ready_{false}, stop_{false};
};

TEST(ConnectionCheckTest, AnswersWhetherTheWorkplaceProgramAnswers) {
  RegistryFixture registry;
  FakeMainWindow host("C");
  TCollWorkPlace computers(73, std::string("ЯДРО"_w), &host);
  TRpcClient client;
  client.ConnectTimeoutMs = 2000;
  PeerThread peer(kMonitorPort);
  if (peer.Address().empty()) GTEST_SKIP() << "port 8083 is held on the wildcard address";
  TKestraComputer* computer = computers.FindOrAddComputer(1);
  computer->SetRpcClient(&client);
  computer->SetNetAddress(peer.Address());
  computer->SetWorkPlaceMask(0x0101);
  TKestraWorkPlace* monitor = computer->WorkPlaces().FindByKind(0x0100);
  TCoreProcArgList args;
  TCoreProcRetValueList results;
  monitor->ExecuteScriptCommand(nullptr, "ЕстьСоединение"_w, args, results, {});
  ASSERT_EQ(results.Count(), 1);
  EXPECT_TRUE(results[0].Flag);
  peer.Stop();  // nobody listens there any more
  results.Clear();
  monitor->ExecuteScriptCommand(nullptr, "ЕстьСоединение"_w, args, results, {});
  ASSERT_EQ(results.Count(), 1);
  EXPECT_FALSE(results[0].Flag);
}

// --- the wire form of cells ---------------------------------------------------------------

TEST(CellWireTest, NumbersTravelAsTheirLow32BitsAndComeBackSignExtended) {
  const struct {
    int64_t sent;
    int64_t received;
  } cases[] = {{(int64_t{1} << 32) + 5, 5}, {-1, -1}, {0xFFFFFFFFll, -1}, {INT32_MIN, INT32_MIN}};
  for (const auto& c : cases) {
    TASMDataItem cell;
    cell.SetNumber(c.sent);
    EXPECT_EQ(CellFromWire(*CellToWire(cell)).Number, c.received) << c.sent;
  }
  // Tags to kinds and back: a real is kind 4, a pending cell kind 6 with its
  // GUID in the text and its wait record; an object arrives as a GUID (tag 6).
  TASMDataItem real;
  real.SetReal(2.5);
  EXPECT_EQ(CellToWire(real)->GetItemByName("ScriptArgItemType").GetAsInteger(), 4);
  EXPECT_EQ(CellFromWire(*CellToWire(real)).Real, 2.5);
  TASMDataItem pending;
  pending.Tag = dtPending;
  pending.Text = "{G}";
  pending.Wait.TimeOut = 60;
  TWaitAnswer answer;
  answer.AnswerType = dtString;
  answer.TextAnswer = "да"_w;
  pending.Wait.Answer(answer, 1);
  const TASMDataItem back = CellFromWire(*CellToWire(pending));
  EXPECT_EQ(back.Tag, dtPending);
  EXPECT_EQ(back.Text, "{G}");
  EXPECT_EQ(back.Wait.TimeOut, 60);
  EXPECT_EQ(back.Wait.Done(), 1);
  EXPECT_EQ(back.Wait.Take().AnswerType, dtString);
  EXPECT_EQ(back.Wait.Take().TextAnswer, "да"_w);
  RegistryFixture registry;
  TKestraComputer object(nullptr);
  TASMDataItem held;
  held.SetObject(&object);
  const TASMDataItem guid = CellFromWire(*CellToWire(held));
  EXPECT_EQ(guid.Tag, 6);
  EXPECT_EQ(guid.Text, object.GUID());
  kes::rpc::TRpcStruct bare;
  EXPECT_THROW(CellFromWire(bare), std::exception);
}

}  // namespace
