// The gateway's requests over real TCP with Python as the client: the
// subscription (login, token, rights, renewal), the checks before every
// other method, the branch table and its default answer, the faults of the
// error table, and the two unsubscribe methods with their call-back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "devconf/RsCommands.h"
#include "services/gateway/GatewayForm.h"
#include "tests/services/gateway/GatewayFixture.h"
#include "tests/services/PythonPeer.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

TEST_F(GatewayCore, SubscriberIsKnownByItsConnectionAndItsNewestToken) {
  // A row emptied again answers as one never filled.
  Door().SetBranch("GetInfo", {});
  TPythonPeer py(Py() + R"PY(
g1 = sub(p, SCRIBE=176)['RESULTDATA']['GUID']
import re
print(bool(re.fullmatch(r'\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}', g1)))
m = call(p.GetListMethods, {'GUID': g1})
print(m['RESULT'], m['RESULTDATA']['METHODNAME'], len(m['RESULTDATA']['METHODS']))
e = call(p.GetListError, {'GUID': g1})
print(len(e['RESULTDATA']['ERRORS']), e['RESULTDATA']['ERRORS'][-1]['CODEERROR'])
other = xmlrpc.client.ServerProxy(url)
print(call(other.GetListMethods, {'GUID': g1}))
g2 = sub(p, SCRIBE=176)['RESULTDATA']['GUID']
print(g1 != g2, call(p.GetListMethods, {'GUID': g1}), len(call(p.getlistmethods, {'GUID': g2})['RESULTDATA']['METHODS']))
for name in ['SearchDevice', 'GetInfo', 'TranslateRSEvent', 'GetDevice', 'RsCommand']:
    r = call(getattr(p, name), {'GUID': g2})
    print(name, r if isinstance(r, tuple) else list(r))
)PY");
  EXPECT_EQ(py.Line(), "True");
  EXPECT_EQ(py.Line(), "METHOD IS EXECUTE GetListMethods 28");
  EXPECT_EQ(py.Line(), "33 258");
  EXPECT_EQ(py.Line(), "(113, 'Client has to be subscribed')");
  EXPECT_EQ(py.Line(), "True (128, 'GUID is not correct') 28");
  // Rows no folder has filled yet answer as a method nobody serves.
  EXPECT_EQ(py.Line(), "SearchDevice (114, 'Unknown method')");
  EXPECT_EQ(py.Line(), "GetInfo (114, 'Unknown method')");
  // Filled rows run their branch once the checks passed.
  EXPECT_EQ(py.Line(), "TranslateRSEvent (119, 'Obligatory parameter required')");
  EXPECT_EQ(py.Line(), "GetDevice (122, 'Server port and address unknown')");
  EXPECT_EQ(py.Line(), "RsCommand ['RESULT', 'RESULTDATA']");
  EXPECT_EQ(services_.GatewayClients().Count(), 1);
  EXPECT_EQ(form_->GatewaySubscriberCount(), 1);
}

TEST_F(GatewayCore, RefusedSubscriptionsAnswerTheirFaultAndLeaveTheRegistryAsItWas) {
  TPythonPeer py(Py() + R"PY(
g = sub(p, SCRIBE=16)['RESULTDATA']['GUID']
cases = [
    "p.SetSubscribe()",
    "p.SetSubscribe(5)",
    "p.SetSubscribe({'PASSWORD': 'pa55'})",
    "p.SetSubscribe({'LOGIN': 'ADMINISTRATOR'})",
    "p.SetSubscribe({'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 'PA55'})",
    "p.SetSubscribe({'LOGIN': 'administrator', 'PASSWORD': 'pa55'})",
    "p.SetSubscribe({'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 7})",
    "sub(p, SCRIBE=-5)",
    "sub(p, PORTS=[{'NUMBERPORT': {'ADDRPORT': 2}}])",
    "sub(p, IPSERVER='192.0.2.7', PORTSERVER=9000, SCRIBE=3)",
    "sub(p, IPSERVER='127.0.0.1', PORTSERVER=0, SCRIBE=3)",
    "sub(p, IPSERVER=5, PORTSERVER=9000, SCRIBE=3)",
]
for c in cases:
    r = call(lambda: eval(c))
    print(r[0] if isinstance(r, tuple) else r)
# The first token still holds: nothing above changed the registry.
print(call(p.ControlObjects, {'GUID': g}))
)PY");
  const std::vector<std::string> expected = {"111", "115", "119", "119", "112", "112", "112",
                                             // A negative SCRIBE and a port entry without
                                             // SCRIBEDEVICES: the server's generic fault.
                                             "1001", "1001",
                                             // A call-back address the policy refuses, one without
                                             // a port, one without a host.
                                             "112", "112", "112"};
  for (const std::string& code : expected) EXPECT_EQ(py.Line(), code);
  EXPECT_EQ(py.Line(), "(115, 'Unknown attribute type')")
      << "the token passed the checks: the branch ran and missed its OBJECTS";
  ASSERT_EQ(services_.GatewayClients().Count(), 1);
  EXPECT_EQ(services_.GatewayClients().GetItem(0)->Scribe, 16);
}

TEST_F(GatewayCore, ScribeKeepsTheEventBitsOnlyWithACallbackAddress) {
  struct TCase {
    const char* members;
    std::int32_t scribe;
    std::int32_t callbackGiven;
  };
  const TCase cases[] = {
      {"SCRIBE=3", 0, 0},
      {"SCRIBE=19", 16, 0},
      {"SCRIBE=3, IPSERVER='127.0.0.1', PORTSERVER=cb.port", 3, 1},
      {"SCRIBE=531, IPSERVER='127.0.0.1', PORTSERVER=cb.port", 531, 1},
      {"SCRIBE='16'", 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.members);
    services_.GatewayClients().Clear();
    TPythonPeer py(Py() + "cb = Callbacks()\nprint(sub(p, " + c.members + ")['RESULT'])\n");
    EXPECT_EQ(py.Line(), "METHOD IS EXECUTE");
    ASSERT_EQ(services_.GatewayClients().Count(), 1);
    const TPRCClientHWSrv& record = *services_.GatewayClients().GetItem(0);
    EXPECT_EQ(record.Scribe, c.scribe);
    EXPECT_EQ(record.ClientAddress.CallbackGiven, c.callbackGiven);
  }
}

TEST_F(GatewayCore, PortsAndDevicesOfTheSubscriptionChooseTheAddressesItReceives) {
  TPythonPeer py(Py() + R"PY(
print(sub(p, SCRIBEPORTS='x', PORTS=[{'NUMBERPORT': {'ADDRPORT': 2, 'ADDRPULT': 3}, 'SCRIBEDEVICES': 'SCRIBEALLDEVICES'},
                                   {'NUMBERPORT': {'ADDRPORT': 4}, 'SCRIBEDEVICES': 'no'}, 7, {'SCRIBEDEVICES': 'SCRIBEALLDEVICES'}],
          DEVICES=[{'ADDRPORT': 1, 'ADDRDEVICE': 7}, 'x'])['RESULT'])
)PY");
  EXPECT_EQ(py.Line(), "METHOD IS EXECUTE");
  ASSERT_EQ(services_.GatewayClients().Count(), 1);
  const TPRCClientHWSrv& r = *services_.GatewayClients().GetItem(0);
  EXPECT_EQ(r.ScribePorts, "x");
  // A port entry keeps the whole NUMBERPORT address, so it matches no event.
  ASSERT_EQ(r.Ports.size(), 1u);
  EXPECT_FALSE(r.IsSubscribed(0x02030405));
  ASSERT_EQ(r.Devices.size(), 1u);
  EXPECT_TRUE(r.IsSubscribed(0x01000709));
  EXPECT_FALSE(r.IsSubscribed(0x01010709));

  // SCRIBEALLPORTS ignores both lists.
  TPythonPeer all(Py() + R"PY(
print(sub(p, SCRIBEPORTS='SCRIBEALLPORTS', PORTS=[{'NUMBERPORT': {'ADDRPORT': 2}}], DEVICES=[{'ADDRPORT': 1}])['RESULT'])
)PY");
  EXPECT_EQ(all.Line(), "METHOD IS EXECUTE");
  ASSERT_EQ(services_.GatewayClients().Count(), 2);
  const TPRCClientHWSrv& a = *services_.GatewayClients().GetItem(1);
  EXPECT_TRUE(a.Ports.empty());
  EXPECT_TRUE(a.Devices.empty());
  EXPECT_TRUE(a.IsSubscribed(0x7F000000));
}

TEST_F(GatewayCore, ChecksBeforeAnyBranchRunInTheirOrder) {
  services_.Gateway()->SetBranch("GetInfo", [](TGatewayRequest& r) {
    auto s = std::make_shared<rpc::TRpcStruct>();
    s->AddItemString("INFO", r.MethodName);
    r.Return.AddItemStruct(s);
  });
  TPythonPeer py(Py() + R"PY(
print(call(p.GetListMethods), call(p.GetListMethods, 3), call(p.GetListMethods, {}))
print(call(p.GetListMethods, {'GUID': 5}), call(p.NoSuchMethod, {}))
g = sub(p)['RESULTDATA']['GUID']
# Scribe 0: only GetInfo.
print(call(p.GetInfo, {'GUID': g}), call(p.GetListMethods, {'GUID': g}), call(p.SearchDevice, {'GUID': g}))
print(call(p.GetListMethods, {}), call(p.GetListMethods, {'GUID': 5}))
g = sub(p, SCRIBE=16)['RESULTDATA']['GUID']
print(call(p.GetListMethods, {'GUID': g}), call(p.GetConfigurationHwServer, {'GUID': g}), call(p.SearchDevice, {'GUID': g}))
print(call(p.VideoCamEvent, {'GUID': g}))
)PY");
  // Before the subscription check: the parameter's form; then the caller.
  EXPECT_EQ(py.Line(),
            "(111, 'Wrong parameters') (115, 'Unknown attribute type') "
            "(113, 'Client has to be subscribed')");
  EXPECT_EQ(py.Line(),
            "(113, 'Client has to be subscribed') (1000, 'Requested method was not registered on "
            "the server: NoSuchMethod')");
  EXPECT_EQ(py.Line(), "{'INFO': 'GetInfo'} (112, 'Not enough rights') (112, 'Not enough rights')");
  EXPECT_EQ(py.Line(), "(119, 'Obligatory parameter required') (115, 'Unknown attribute type')");
  EXPECT_EQ(py.Line(),
            "(112, 'Not enough rights') (112, 'Not enough rights') (114, 'Unknown method')");
  // The core's own VideoCamEvent runs first; the gateway's fault replaces
  // its answer.
  EXPECT_EQ(py.Line(), "(114, 'Unknown method')");
}

TEST_F(GatewayCore, ABranchAnswersItsStructItsCodeOrTheDefaultAnswer) {
  struct TCase {
    const char* method;
    TGatewayBranch branch;
    const char* answer;
  };
  const std::vector<TCase> cases = {
      {"GetListDevice", [](TGatewayRequest&) {}, "{'RESULT': 'METHOD IS EXECUTE'}"},
      {"GetStateElements", [](TGatewayRequest& r) { r.Fail(123); },
       "(123, 'Device is unknown for HwServer')"},
      {"RsCommand", [](TGatewayRequest&) { throw EXmlRpcError(124); },
       "(124, 'Port is not active')"},
      {"GetDevice", [](TGatewayRequest&) { throw rpc::ERPCStackFull(); },
       "(127, 'Query can not be completed')"},
      // The last code set is the answer; what was appended before is not.
      {"ControlObjects",
       [](TGatewayRequest& r) {
         r.Return.AddItemInteger(1);
         r.Fail(387);
         r.Fail(386);
       },
       "(386, 'Controlled device is not subscribed')"},
      // A member of the wrong kind: the server's generic fault.
      {"TranslateRSEvent",
       [](TGatewayRequest& r) { rpc::ReadTagValue("NOPE", r.Request, rpc::kTagInteger); }, "1001"},
      {"GetKeyListFromDevice",
       [](TGatewayRequest& r) {
         auto s = std::make_shared<rpc::TRpcStruct>();
         s->AddItemString("CALLER", r.Caller.IP);
         s->AddItemInteger("SCRIBE", r.Client->Scribe);
         r.Return.AddItemStruct(s);
       },
       "{'CALLER': '127.0.0.1', 'SCRIBE': 16}"},
  };
  std::string script = Py() + "g = sub(p, SCRIBE=16)['RESULTDATA']['GUID']\n";
  for (const TCase& c : cases) {
    services_.Gateway()->SetBranch(c.method, c.branch);
    script += std::string("r = call(p.") + c.method +
              ", {'GUID': g})\nprint(r[0] if isinstance(r, tuple) and r[0] == 1001 else r)\n";
  }
  TPythonPeer py(script);
  for (const TCase& c : cases) EXPECT_EQ(py.Line(), c.answer) << c.method;
  EXPECT_THROW(services_.Gateway()->SetBranch("SearchDevice", {}), platform::Exception);
}

TEST_F(GatewayCore, CloseScribeRemovesTheTargetOnlyWithTheCallersOwnToken) {
  TPythonPeer py(Py() + R"PY(
cb = Callbacks()
ga = sub(p, SCRIBE=16)['RESULTDATA']['GUID']
other = xmlrpc.client.ServerProxy(url)
gb = sub(other, SCRIBE=16, IPSERVER='127.0.0.1', PORTSERVER=cb.port)['RESULTDATA']['GUID']
cred = {'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 'pa55'}
def req(**kw):
    r = dict(cred); r.update(kw); return r
print(call(p.CloseScribe, {'GUID': ga, 'LOGIN': 'ADMINISTRATOR'}))
print(call(p.CloseScribe, req(GUID=ga, IPSERVER='127.0.0.1', PORTSERVER=1)))
print(call(p.CloseScribe, req(GUID=gb, IPSERVER='127.0.0.1', PORTSERVER=cb.port)))
print(call(p.CloseScribe, req(IPSERVER='127.0.0.1', PORTSERVER=cb.port, GUID=ga, PASSWORD='x')))
print(call(p.CloseScribe, req(GUID=ga, IPSERVER='127.0.0.1', PORTSERVER=cb.port)))
print(call(other.GetListError, {'GUID': gb}))
print(call(p.CloseScribe, req(GUID=ga)))
print(call(p.CloseScribe, req(GUID=ga)))
)PY");
  // The dispatcher's GUID check comes first: a request without GUID is 119.
  EXPECT_EQ(py.Line(), "(119, 'Obligatory parameter required')");
  EXPECT_EQ(py.Line(), "(113, 'Client has to be subscribed')");
  // The target's token is not the caller's.
  EXPECT_EQ(py.Line(), "(128, 'GUID is not correct')");
  EXPECT_EQ(py.Line(), "(112, 'Not enough rights')");
  EXPECT_EQ(py.Line(), "{'RESULT': 'METHOD IS EXECUTE'}");
  // The other subscriber was the target: it is gone, the caller is not.
  EXPECT_EQ(py.Line(), "(113, 'Client has to be subscribed')");
  EXPECT_EQ(py.Line(), "{'RESULT': 'METHOD IS EXECUTE'}");
  EXPECT_EQ(py.Line(), "(113, 'Client has to be subscribed')");
  EXPECT_EQ(services_.GatewayClients().Count(), 0);
}

TEST_F(GatewayCore, OnCloseScribeCallsTheTargetBackThenRemovesIt) {
  TPythonPeer py(Py() + R"PY(
cb = Callbacks()
g = sub(p, SCRIBE=16, IPSERVER='127.0.0.1', PORTSERVER=cb.port)['RESULTDATA']['GUID']
own = sub(p, SCRIBE=16)['RESULTDATA']['GUID']
cred = {'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 'pa55', 'GUID': own, 'IPSERVER': '127.0.0.1', 'PORTSERVER': cb.port}
def req(**kw):
    r = dict(cred); r.update(kw); return r
print(call(p.OnCloseScribe, req()), call(p.OnCloseScribe, req(RESULTRETURNMETHOD=3)))
print(call(p.OnCloseScribe, req(RESULTRETURNMETHOD='Bye')))
for method, params in cb.calls(1):
    print(method, params)
)PY");
  EXPECT_EQ(py.Line(), "(119, 'Obligatory parameter required') (115, 'Unknown attribute type')");
  EXPECT_EQ(py.Line(), "{'RESULT': 'METHOD IS EXECUTE'}");
  EXPECT_EQ(py.Line(), "Bye ({'RESULT': 'METHOD IS EXECUTE'},)");
  // The caller's own record (its connection) stays.
  ASSERT_EQ(services_.GatewayClients().Count(), 1);
  EXPECT_EQ(services_.GatewayClients().GetItem(0)->ClientAddress.CallbackGiven, 0);
}

// Without a configured password nobody logs in, and the core writes none.
class GatewayWithoutPassword : public GatewayCore {
 protected:
  std::string CoreValues() const override { return ""; }
};

TEST_F(GatewayWithoutPassword, EveryLoginFailsAndOnlyTheLoginIsWritten) {
  TPythonPeer py(Py() + R"PY(
print(call(p.SetSubscribe, {'LOGIN': 'ADMINISTRATOR', 'PASSWORD': ''}))
print(call(p.SetSubscribe, {'LOGIN': 'ADMINISTRATOR', 'PASSWORD': 'pa55'}))
)PY");
  EXPECT_EQ(py.Line(), "(112, 'Not enough rights')");
  EXPECT_EQ(py.Line(), "(112, 'Not enough rights')");
  platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey(rpc::kCoreRegistryKey, false));
  EXPECT_EQ(reg.ReadString("LOGIN"), "ADMINISTRATOR");
  EXPECT_FALSE(reg.ValueExists("Password"));
}

// A key presented at a device is left to the gateway only while some
// subscriber would hear of it: the initiatives bit, a call-back address, the
// device among its addresses, and the catalogue that decodes the frame.
TEST_F(GatewayCore, OnlySubscribersThatHearOfAKeyTakeTheDecisionFromTheCore) {
  devconf::CreateRSCommandCatalogue();
  struct Case {
    const char* subscription;
    std::int32_t receivers;
  };
  const std::vector<Case> cases = {
      // Its own calling connection only: no event calls reach it.
      {"sub(p, SCRIBE=16 | 512, SCRIBEPORTS='SCRIBEALLPORTS')", 0},
      // Watching events and states, not initiatives.
      {"sub(p, IPSERVER='127.0.0.1', PORTSERVER=cb.port, SCRIBE=3, SCRIBEPORTS='SCRIBEALLPORTS')", 0},
      // Initiatives of line 2 only; the device is on line 1.
      {"sub(p, IPSERVER='127.0.0.1', PORTSERVER=cb.port, SCRIBE=512, PORTS=[{'NUMBERPORT': "
       "{'ADDRPORT': 2, 'ADDRPULT': 0, 'ADDRDEVICE': 0, 'ADDRELEMENT': 0}, 'SCRIBEDEVICES': "
       "'SCRIBEALLDEVICES'}])",
       0},
      {"sub(p, IPSERVER='127.0.0.1', PORTSERVER=cb.port, SCRIBE=512, SCRIBEPORTS='SCRIBEALLPORTS')", 1},
  };
  std::string script = Py() + "cb = Callbacks()\nimport sys\n";
  for (const Case& c : cases)
    script += std::string("print(") + c.subscription + "['RESULT'])\nsys.stdin.readline()\n";
  TPythonPeer py(script);
  const std::uint64_t device = (1u << 24) | (3u << 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subscription);
    ASSERT_EQ(py.Line(), "METHOD IS EXECUTE");
    EXPECT_EQ(services_.GatewayInitiativeReceivers(device), c.receivers);
    // The last three share their call-back address: each replaced the one
    // before, so the count is the case's own.
    py.Send("");
  }
  // Without the catalogue the call could not be decoded for anyone.
  devconf::FreeRSCommandCatalogue();
  EXPECT_EQ(services_.GatewayInitiativeReceivers(device), 0);
}

// A subscription is keyed by its call-back address when it gives one, so
// a client calls on the connection of a subscription made without one, and
// receives its event calls through a second subscription with its address.
TEST_F(GatewayCore, AClientCallsOnItsOwnSubscriptionAndHearsThroughItsCallbackOne) {
  TPythonPeer py(Py() + R"PY(
cb = Callbacks()
heard = sub(p, IPSERVER='127.0.0.1', PORTSERVER=cb.port, SCRIBE=16 | 128 | 512,
            SCRIBEPORTS='SCRIBEALLPORTS')['RESULTDATA']['GUID']
print(call(p.GetListMethods, {'GUID': heard}))
calling = sub(p, SCRIBE=16 | 128)['RESULTDATA']['GUID']
print(call(p.GetListMethods, {'GUID': calling})['RESULT'])
other = xmlrpc.client.ServerProxy(url)
print(call(other.GetListMethods, {'GUID': calling}))
)PY");
  EXPECT_EQ(py.Line(), "(113, 'Client has to be subscribed')");
  EXPECT_EQ(py.Line(), "METHOD IS EXECUTE");
  // Another connection comes from another port: another caller.
  EXPECT_EQ(py.Line(), "(113, 'Client has to be subscribed')");
  EXPECT_EQ(services_.GatewayClients().Count(), 2);
}
