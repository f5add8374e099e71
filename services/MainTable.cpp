/*
 * Maps XML-RPC method names to handler functions and hooks them into the server's method list.
 * RegisterMainTable walks the table once, in row order, and wraps a row's handler in a lambda. On
 * a request the lambda packs the method name, parameters, answer and caller into one TRpcCall,
 * asks the caller check of TClientServices, then runs the handler, which writes its answer into
 * the call's Return. An exception that a handler lets out passes through the lambda to the server.
 * The table is constant once built, and the lambdas share one TClientServices.
 */
#include "services/MainTable.h"

#include "platform/Exception.h"
#include "services/access/AccessDataLoader.h"
#include "services/access/AccessRefresh.h"
#include "services/BaseMethods.h"
#include "services/ClientServices.h"
#include "services/devices/ConsoleExport.h"
#include "services/ControlMethods.h"
#include "services/devices/DeviceMethods.h"
#include "services/access/KeyMethods.h"
#include "services/devices/Measurement.h"
#include "services/NotificationMethods.h"
#include "services/ScriptMethods.h"
#include "services/ZeziDeda.h"

namespace kes::services {

using rpc::TRpcFunction;
using rpc::TRpcParamList;
using rpc::TRpcStruct;

// A function-local static: the table is built on the first call and later calls get the same
// vector, so the returned reference stays valid for the life of the process. The names are views
// of string literals and need no owner. The counters at the row ends start from zero, so
// "LoadBase" is row 61; a row put in the middle would shift those after it.
const std::vector<TMainEntry>& MainTable() {
  // Comments name the family each handler belongs to.
  static const std::vector<TMainEntry> table = {
      {"Hello", "Hello", nullptr},                                                 // 0
      {"GetDeviceList", "GetDeviceList", GetDeviceListExecute},                    // device list
      {"ExecuteMethod", "ExecuteMethod", ExecuteMethodExecute},                    // device list
      {"GetComparedTimeList", "GetComparedTimeList", GetComparedTimeListExecute},  // time windows
      {"SetTimeWinOfID", "SetTimeWinOfID", SetTimeWinOfIDExecute},                 // time windows
      {"ClearTimeWinOfIndex", "ClearTimeWinOfIndex", ClearTimeWinOfIndexExecute},  // time windows
      {"WriteConfiguration", "WriteConfiguration", WriteConfigurationExecute},     // configuration
      {"GetComparedGroupList", "GetComparedGroupList",
       GetComparedGroupListExecute},                                         // access levels
      {"SetGroupOfID", "SetGroupOfID", SetGroupOfIDExecute},                 // access levels
      {"ClearGroupOfIndex", "ClearGroupOfIndex", ClearGroupOfIndexExecute},  // access levels
      {"GetPasswordListWithStatus", "GetPasswordListWithStatus",
       GetPasswordListWithStatusExecute},  // 10 key lists
      {"ReadKeyCodeFromReader", "ReadKeyCodeFromReader",
       ReadKeyCodeFromReaderExecute},  // key lists
      {"CancelReadKeyCodeFromReader", "CancelReadKeyCodeFromReader",
       CancelReadKeyCodeFromReaderExecute},  // key lists
      {"GetKeyFullInformation", "GetKeyFullInformation",
       GetKeyFullInformationExecute},                                        // key state
      {"SynchronizeOneKey", "SynchronizeOneKey", SynchronizeOneKeyExecute},  // key lists
      {"ReadConfiguration", "ReadConfiguration", ReadConfigurationExecute},  // configuration
      {"SynchronizeKeys", "SynchronizeKeys", SynchronizeKeysExecute},        // key lists
      {"GetDeviceConfigurationStatus", "GetDeviceConfigurationStatus",
       GetDeviceConfigurationStatusExecute},                                 // config.
      {"ReadDeviceKeyList", "ReadDeviceKeyList", ReadDeviceKeyListExecute},  // key lists
      {"DisarmObject", "DisarmObject", DisarmObject},                        // control
      {"ArmObject", "ArmObject", ArmObject},                                 // 20 control
      {"GetDeviceListWithDuplicates", "GetDeviceListWithDuplicates",
       GetDeviceListWithDuplicatesExecute},                                     // key lists
      {"DeleteDuplicates", "DeleteDuplicates", DeleteDuplicatesExecute},        // key lists
      {"ExecuteScript", "ExecuteScript", ExecuteScriptExecute},                 // scripts
      {"FillTable", "FillTable", FillTableExecute},                             // device list
      {"ConvertBaseIntoPKU", "ConvertBaseIntoPKU", ConvertBaseIntoPKUExecute},  // export
      {"ZeziDeda", "ZeziDeda", ZeziDeda},                                       // report
      {"RefreshTablesData", "RefreshTablesData", RefreshTablesDataExecute},     // access data
      {"GetADCOfZone", "GetADCOfZone", GetADCOfZone},                           // measurements
      {"GetAllADC", "GetAllADC", GetAllADC},                                    // measurements
      {"GetRzdsADC", "GetRzdsADC", GetRzdsADC},                                 // 30 measurements
      {"GetDeviceConfiguration", "GetDeviceConfiguration",
       GetDeviceConfigurationExecute},  // configuration
      {"GetDeviceListWithNotWantedKeys", "GetDeviceListWithNotWantedKeys",
       GetDeviceListWithNotWantedKeysExecute},                                     // keys
      {"DeleteNotWantedKeys", "DeleteNotWantedKeys", DeleteNotWantedKeysExecute},  // keys
      {"SendEventFromOpc", "SendEventFromOpc", SendEventFromOpcExecute},           // OPC
      {"ExecuteScriptFromOpcClient", "ExecuteScriptFromOpcClient",
       ExecuteScriptFromOpcClientExecute},                                   // OPC
      {"OPCGetDevList", "OPCGetDevList", OPCGetDevListExecute},              // OPC
      {"OPCExecCommand2", "OPCExecCommand2", OPCExecCommand2Execute},        // OPC
      {"OPCStop", "OPCStop", OPCStopExecute},                                // OPC
      {"OPCPing", "OPCPing", OPCPingExecute},                                // OPC
      {"EventNotifySign", "EventNotifySign", EventNotifySignExecute},        // 40 notifications
      {"EventNotifyUnsign", "EventNotifyUnsign", EventNotifyUnsignExecute},  // notifications
      {"VideoCamEvent", "VideoCamEvent", VideoCamEvent},                     // control
      // No method name: no request reaches it.
      {"", "RewriteKeys", Nothing},
      {"DeleteKeys", "DeleteKeys", DeleteKeysExecute},                             // key lists
      {"EventGen", "EventGen", EventGen},                                          // control
      {"GetDeviceParameters", "GetDeviceParameters", GetDeviceParametersExecute},  // device list
      {"Subscribe", "Subscribe", SubscribeExecute},                                // notifications
      {"Unsubscribe", "Unsubscribe", UnsubscribeExecute},                          // notifications
      {"ControlZone", "ControlZone", ControlZone},                                 // control
      {"GetZoneList", "GetZoneList", GetZoneList},                                 // 50 control
      {"GetVoltageOfDevice", "GetVoltageOfDevice", GetVoltageOfDevice},            // measurements
      {"CalcCapacityBattery", "CalcCapacityBattery", CalcCapacityBattery},         // measurements
      {"SetInfBoardText", "SetInfBoardText", SetInfBoardText},                     // control
      {"CreateZEBEvent", "CreateZEBEvent", CreateZEBEvent},                        // control
      {"LoadAccessData", "LoadAccessData", LoadAccessDataExecute},                 // access data
      {"AddNewEventForRpc", "AddNewEventForRpc", AddNewEventForRpcExecute},        // scripts
      {"ControlAccess", "ControlAccess", ControlAccess},                           // control
      {"ControlRelay", "ControlRelay", ControlRelay},                              // control
      {"ArmDisarmShleif", "ArmDisarmShleif", ArmDisarmShleif},                     // control
      {"GetDeviceListAsync", "GetDeviceListAsync", GetDeviceListAsyncExecute},     // 60 device list
      {"LoadBase", "LoadBase", LoadBaseExecute},  // configuration base
  };
  return table;
}

// Raises instead of writing a fault itself, so the message takes the way of an escaping exception.
// The name in it is the one the client sent, in the client's spelling of upper and lower case, not
// the table's.
void NotBuilt(TClientServices&, TRpcCall& call) {
  throw platform::Exception(call.MethodName + ": not built yet");
}

// Leaves Return as it is, so the call ends without values. A row with this handler differs from
// one with nullptr: it still gets an OnExecute, and its caller is still checked.
void Nothing(TClientServices&, TRpcCall&) {}

// The lambdas keep a reference to services, so services has to outlive the last request served
// through methods. The rows go behind whatever the list already holds, and a second call on the
// same list would add them again.
void RegisterMainTable(TClientServices& services, rpc::TXRMethods& methods) {
  for (const TMainEntry& entry : MainTable()) {
    rpc::TXRMethod& m = methods.Add();
    m.MethodName = entry.MethodName;
    m.Name = entry.Name;
    // The names are set before this test, so a row without a handler still takes its place in the
    // list. It gets no OnExecute, and the caller check below therefore does not apply to "Hello".
    if (entry.Handler == nullptr) continue;
    const TMainHandler handler = entry.Handler;
    m.OnExecute = [&services, handler](const std::string& method, TRpcParamList& params,
                                       TRpcFunction& result, TRpcStruct& caller) {
      // TRpcCall holds references to the server's objects, not copies, so it is good just until
      // the handler returns. A handler that answers later has to keep what it needs before then.
      TRpcCall call{method, params, result, caller};
      // The check comes before the handler, so a refused call does not start the handler's work;
      // result stays as Admits left it.
      if (!services.Callers().Admits(call)) return;
      // Nothing is caught here. A handler that needs its own failure shape catches inside its
      // body, through one of the Run forms or a try block.
      handler(services, call);
    };
  }
}

}  // namespace kes::services
