#include "services/MainTable.h"

#include "platform/Exception.h"
#include "services/ClientServices.h"

namespace kes::services {

using rpc::TRpcFunction;
using rpc::TRpcParamList;
using rpc::TRpcStruct;

const std::vector<TMainEntry>& MainTable() {
  // Comments name the family each handler belongs to.
  static const std::vector<TMainEntry> table = {
      {"Hello", "Hello", nullptr},                                                 // 0
      {"GetDeviceList", "GetDeviceList", NotBuilt},                                // device list
      {"ExecuteMethod", "ExecuteMethod", NotBuilt},                                // device list
      {"GetComparedTimeList", "GetComparedTimeList", NotBuilt},                    // time windows
      {"SetTimeWinOfID", "SetTimeWinOfID", NotBuilt},                              // time windows
      {"ClearTimeWinOfIndex", "ClearTimeWinOfIndex", NotBuilt},                    // time windows
      {"WriteConfiguration", "WriteConfiguration", NotBuilt},                      // configuration
      {"GetComparedGroupList", "GetComparedGroupList", NotBuilt},                  // access levels
      {"SetGroupOfID", "SetGroupOfID", NotBuilt},                                  // access levels
      {"ClearGroupOfIndex", "ClearGroupOfIndex", NotBuilt},                        // access levels
      {"GetPasswordListWithStatus", "GetPasswordListWithStatus", NotBuilt},        // 10 key lists
      {"ReadKeyCodeFromReader", "ReadKeyCodeFromReader", NotBuilt},                // key lists
      {"CancelReadKeyCodeFromReader", "CancelReadKeyCodeFromReader", NotBuilt},    // key lists
      {"GetKeyFullInformation", "GetKeyFullInformation", NotBuilt},                // key state
      {"SynchronizeOneKey", "SynchronizeOneKey", NotBuilt},                        // key lists
      {"ReadConfiguration", "ReadConfiguration", NotBuilt},                        // configuration
      {"SynchronizeKeys", "SynchronizeKeys", NotBuilt},                            // key lists
      {"GetDeviceConfigurationStatus", "GetDeviceConfigurationStatus", NotBuilt},  // config.
      {"ReadDeviceKeyList", "ReadDeviceKeyList", NotBuilt},                        // key lists
      {"DisarmObject", "DisarmObject", NotBuilt},                                  // control
      {"ArmObject", "ArmObject", NotBuilt},                                        // 20 control
      {"GetDeviceListWithDuplicates", "GetDeviceListWithDuplicates", NotBuilt},    // key lists
      {"DeleteDuplicates", "DeleteDuplicates", NotBuilt},                          // key lists
      {"ExecuteScript", "ExecuteScript", NotBuilt},                                // scripts
      {"FillTable", "FillTable", NotBuilt},                                        // device list
      {"ConvertBaseIntoPKU", "ConvertBaseIntoPKU", NotBuilt},                      // export
      {"ZeziDeda", "ZeziDeda", NotBuilt},                                          // report
      {"RefreshTablesData", "RefreshTablesData", NotBuilt},                        // access data
      {"GetADCOfZone", "GetADCOfZone", NotBuilt},                                  // measurements
      {"GetAllADC", "GetAllADC", NotBuilt},                                        // measurements
      {"GetRzdsADC", "GetRzdsADC", NotBuilt},                          // 30 measurements
      {"GetDeviceConfiguration", "GetDeviceConfiguration", NotBuilt},  // configuration
      {"GetDeviceListWithNotWantedKeys", "GetDeviceListWithNotWantedKeys", NotBuilt},  // keys
      {"DeleteNotWantedKeys", "DeleteNotWantedKeys", NotBuilt},                        // keys
      {"SendEventFromOpc", "SendEventFromOpc", NotBuilt},                              // OPC
      {"ExecuteScriptFromOpcClient", "ExecuteScriptFromOpcClient", NotBuilt},          // OPC
      {"OPCGetDevList", "OPCGetDevList", NotBuilt},                                    // OPC
      {"OPCExecCommand2", "OPCExecCommand2", NotBuilt},                                // OPC
      {"OPCStop", "OPCStop", NotBuilt},                                                // OPC
      {"OPCPing", "OPCPing", NotBuilt},                                                // OPC
      {"EventNotifySign", "EventNotifySign", NotBuilt},      // 40 notifications
      {"EventNotifyUnsign", "EventNotifyUnsign", NotBuilt},  // notifications
      {"VideoCamEvent", "VideoCamEvent", NotBuilt},          // control
      // No method name: no request reaches it.
      {"", "RewriteKeys", Nothing},
      {"DeleteKeys", "DeleteKeys", NotBuilt},                    // key lists
      {"EventGen", "EventGen", NotBuilt},                        // control
      {"GetDeviceParameters", "GetDeviceParameters", NotBuilt},  // device list
      {"Subscribe", "Subscribe", NotBuilt},                      // notifications
      {"Unsubscribe", "Unsubscribe", NotBuilt},                  // notifications
      {"ControlZone", "ControlZone", NotBuilt},                  // control
      {"GetZoneList", "GetZoneList", NotBuilt},                  // 50 control
      {"GetVoltageOfDevice", "GetVoltageOfDevice", NotBuilt},    // measurements
      {"CalcCapacityBattery", "CalcCapacityBattery", NotBuilt},  // measurements
      {"SetInfBoardText", "SetInfBoardText", NotBuilt},          // control
      {"CreateZEBEvent", "CreateZEBEvent", NotBuilt},            // control
      {"LoadAccessData", "LoadAccessData", NotBuilt},            // access data
      {"AddNewEventForRpc", "AddNewEventForRpc", NotBuilt},      // scripts
      {"ControlAccess", "ControlAccess", NotBuilt},              // control
      {"ControlRelay", "ControlRelay", NotBuilt},                // control
      {"ArmDisarmShleif", "ArmDisarmShleif", NotBuilt},          // control
      {"GetDeviceListAsync", "GetDeviceListAsync", NotBuilt},    // 60 device list
      {"LoadBase", "LoadBase", NotBuilt},                        // configuration base
  };
  return table;
}

void NotBuilt(TClientServices&, TRpcCall& call) {
  throw platform::Exception(call.MethodName + ": not built yet");
}

void Nothing(TClientServices&, TRpcCall&) {}

void RegisterMainTable(TClientServices& services, rpc::TXRMethods& methods) {
  for (const TMainEntry& entry : MainTable()) {
    rpc::TXRMethod& m = methods.Add();
    m.MethodName = entry.MethodName;
    m.Name = entry.Name;
    if (entry.Handler == nullptr) continue;
    const TMainHandler handler = entry.Handler;
    m.OnExecute = [&services, handler](const std::string& method, TRpcParamList& params,
                                       TRpcFunction& result, TRpcStruct& caller) {
      TRpcCall call{method, params, result, caller};
      handler(services, call);
    };
  }
}

}  // namespace kes::services
