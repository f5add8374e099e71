// The main method table and the network log over real TCP, Python's
// xmlrpc.client on the other end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string_view>

#include "services/MainTable.h"
#include "tests/services/PythonPeer.h"
#include "tests/services/ServicesFixture.h"

using namespace kes;
using namespace kes::services;
using namespace kes::services::testing;

namespace {

class MainTable : public ServicesCore {};

// The table as the design gives it, written out: the method names in their
// order ("" for entry 43, which has none).
constexpr std::string_view kMethodNames[62] = {"Hello",
                                               "GetDeviceList",
                                               "ExecuteMethod",
                                               "GetComparedTimeList",
                                               "SetTimeWinOfID",
                                               "ClearTimeWinOfIndex",
                                               "WriteConfiguration",
                                               "GetComparedGroupList",
                                               "SetGroupOfID",
                                               "ClearGroupOfIndex",
                                               "GetPasswordListWithStatus",
                                               "ReadKeyCodeFromReader",
                                               "CancelReadKeyCodeFromReader",
                                               "GetKeyFullInformation",
                                               "SynchronizeOneKey",
                                               "ReadConfiguration",
                                               "SynchronizeKeys",
                                               "GetDeviceConfigurationStatus",
                                               "ReadDeviceKeyList",
                                               "DisarmObject",
                                               "ArmObject",
                                               "GetDeviceListWithDuplicates",
                                               "DeleteDuplicates",
                                               "ExecuteScript",
                                               "FillTable",
                                               "ConvertBaseIntoPKU",
                                               "ZeziDeda",
                                               "RefreshTablesData",
                                               "GetADCOfZone",
                                               "GetAllADC",
                                               "GetRzdsADC",
                                               "GetDeviceConfiguration",
                                               "GetDeviceListWithNotWantedKeys",
                                               "DeleteNotWantedKeys",
                                               "SendEventFromOpc",
                                               "ExecuteScriptFromOpcClient",
                                               "OPCGetDevList",
                                               "OPCExecCommand2",
                                               "OPCStop",
                                               "OPCPing",
                                               "EventNotifySign",
                                               "EventNotifyUnsign",
                                               "VideoCamEvent",
                                               "",
                                               "DeleteKeys",
                                               "EventGen",
                                               "GetDeviceParameters",
                                               "Subscribe",
                                               "Unsubscribe",
                                               "ControlZone",
                                               "GetZoneList",
                                               "GetVoltageOfDevice",
                                               "CalcCapacityBattery",
                                               "SetInfBoardText",
                                               "CreateZEBEvent",
                                               "LoadAccessData",
                                               "AddNewEventForRpc",
                                               "ControlAccess",
                                               "ControlRelay",
                                               "ArmDisarmShleif",
                                               "GetDeviceListAsync",
                                               "LoadBase"};

}  // namespace

// Checks the table twice, as the function returns it and as the server registered it, and then
// calls the unbuilt entries over the wire. The position counts as well as the name, because both
// are compared index by index.
TEST_F(MainTable, SixtyTwoEntriesInOrderTheUnbuiltAnsweringFault1001) {
  // The qualifier is needed: inside this test the plain name means the fixture class, not the
  // function.
  const auto& table = services::MainTable();
  ASSERT_EQ(table.size(), 62u);
  EXPECT_EQ(table[0].MethodName, "Hello");
  // Hello has no handler in the table, yet the script below gets an empty answer from it and not a
  // fault.
  EXPECT_EQ(table[0].Handler, nullptr);
  EXPECT_EQ(table[43].MethodName, "");
  // This entry has a name of its own but no method name, so it keeps its place in the order and
  // cannot be called as RewriteKeys.
  EXPECT_EQ(table[43].Name, "RewriteKeys");
  EXPECT_EQ(table[61].MethodName, "LoadBase");
  // At least, not exactly: the server may hold further methods, such as the SetSubscribe called in
  // the next test, but the table's entries must come first.
  ASSERT_GE(form_->RpcServer()->Methods.Count(), 62);
  for (int i = 0; i < 62; ++i) {
    EXPECT_EQ(table[static_cast<std::size_t>(i)].MethodName, kMethodNames[i]) << i;
    EXPECT_EQ(form_->RpcServer()->Methods.Items(i).MethodName, kMethodNames[i]) << i;
  }

  // Builds the text of a Python list, such as ['A','B',]. Python accepts the trailing comma, and
  // the list follows the table, so an entry that gains a handler drops out by itself.
  std::string unbuilt = "[";
  for (const auto& e : table)
    if (e.Handler == NotBuilt) unbuilt += "'" + std::string(e.MethodName) + "',";
  unbuilt += "]";
  // The loop prints only deviations, an answer or a fault with another code or text, so a correct
  // run adds no lines of its own. The call in small letters shows that method names are matched
  // without regard to case.
  TPythonPeer py(Proxy() + R"PY(
print(repr(p.Hello()), repr(p.hello()))
for name in )PY" +
                 unbuilt + R"PY(:
    try:
        getattr(p, name)({})
        print(name, 'answered')
    except xmlrpc.client.Fault as f:
        if f.faultCode != 1001 or f.faultString != name + ': not built yet':
            print(name, f.faultCode, f.faultString)
try:
    getattr(p, 'RewriteKeys')()
except xmlrpc.client.Fault as f:
    print(f.faultCode)
print('done')
)PY");
  // An empty tuple for both spellings of Hello, then fault 1000 for the name that is not
  // registered, then the end mark.
  EXPECT_EQ(py.Rest(), (std::vector<std::string>{"() ()", "1000", "done"}));
}

// The numbers are chosen to stop right before the list starts over: 1 Hello, 1 SetSubscribe and
// 499 more Hello make 501 calls. The script then waits on its input, so the log can be examined in
// that state before call 502 is made.
TEST_F(MainTable, EveryCallIsLoggedAndFiledByNumberWithItsSecretsMasked) {
  TPythonPeer py(Proxy() + R"PY(
p.Hello()
try:
    p.SetSubscribe({'LOGIN': 'op', 'PASSWORD': 'hunter2', 'CodeP': '0012AB'})
except xmlrpc.client.Fault:
    pass
for i in range(499):
    p.Hello()
print('501')
sys.stdin.readline()
p.Hello()
print('done')
)PY");
  // The mark is printed after call 501 has been answered, so no call is under way while the files
  // and the list are read.
  ASSERT_EQ(py.Line(), "501");
  // The files go through the network log's writer thread.
  ASSERT_TRUE(core::FlushXmlLog(10000));
  // Each call is filed under its number, so the first Hello is in 1.txt and SetSubscribe in 2.txt.
  const std::filesystem::path incoming = Dir() / "XMLLOGS" / "INCOMING";
  const std::string first = core::testing::ReadFile(incoming / "1.txt");
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // file begins with the server's port and the caller's address, followed by the XML.
  EXPECT_EQ(first.rfind("Port=" + std::to_string(Port()) + " IP=127.0.0.1 <?xml", 0), 0u) << first;
  const std::string subscribe = core::testing::ReadFile(incoming / "2.txt");
  EXPECT_NE(subscribe.find("SetSubscribe"), std::string::npos);
  EXPECT_NE(subscribe.find("op"), std::string::npos);
  // The secrets must be gone from the file, while the method name and the login stay readable.
  EXPECT_EQ(subscribe.find("hunter2"), std::string::npos) << subscribe;
  EXPECT_EQ(subscribe.find("0012AB"), std::string::npos) << subscribe;
  struct stat st {};
  ASSERT_EQ(::stat((incoming / "2.txt").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(form_->NetLog().Counter(), 501);
  EXPECT_EQ(form_->NetLog().Lines().back().Caption, "501:Hello");
  // The list counts from 0 and the captions from 1, so index 1 holds call 2.
  EXPECT_EQ(form_->NetLog().Lines()[1].Caption, "2:SetSubscribe");
  EXPECT_EQ(form_->NetLog().Lines()[1].Ip, "127.0.0.1");
  EXPECT_EQ(form_->NetLog().Lines()[1].Image, 1);
  // Any line will do: it ends the script's wait on its input and lets it make call 502.
  py.Send("go");
  ASSERT_EQ(py.Line(), "done");
  // Flushed again, because the comparison of 2.txt below proves something only once the writer has
  // finished with the last call.
  ASSERT_TRUE(core::FlushXmlLog(10000));
  // The 502nd call found 501 lines: the list starts again at 1.
  EXPECT_EQ(form_->NetLog().Counter(), 1);
  ASSERT_EQ(form_->NetLog().Lines().size(), 1u);
  EXPECT_EQ(form_->NetLog().Lines()[0].Caption, "1:Hello");
  EXPECT_EQ(core::testing::ReadFile(incoming / "2.txt"), subscribe)
      << "number 2 is not written again yet";
}
