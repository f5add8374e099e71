// The client services (kes::services): read this first. The XML-RPC methods
// of the main table, SOAP, and the hardware-server gateway. One library and
// one layer with its sub-folders, which include each other freely.
//
// May include: every folder below it (platform/ .. core/). Never app/. The
// main window reaches this folder only through core/window/IClientServices.h,
// which TClientServices implements; app/main.cpp makes it.
//
//   ClientServices.h  TClientServices, the IClientServices object main.cpp
//                     makes: the main table's registration, the asynchronous
//                     answers (SendAsyncAnswer, SendCallback), the device
//                     call-backs, CheckGatewayCaller, the one-second timer
//   MainTable.h       the 62 entries of the main XML-RPC table, in order;
//                     each row names its handler (NotBuilt until built)
//   RpcCall.h         TRpcCall (one call as a handler sees it), TMainHandler
//   FailureForms.h    RunCode1, RunCode1Method, RunGateway, RunValues,
//                     RunSwallowed: the one failure form of each handler
//   CallbackPolicy.h  where a call-back to a client-given address may go
//   SlotArray.h       owned records in slots, found and made by ID
//   BaseMethods.h     LoadBase: a base's table documents stored as files
//   ControlMethods.h  arm/disarm, zone, loop, relay and access commands
//   NotificationMethods.h  Subscribe/Unsubscribe, EventNotifySign/-Unsign
//   ScriptMethods.h   ExecuteScript, the OPC bridge's methods, AddNewEventForRpc
//   ZeziDeda.h        the report service's answer of employees' positions
//
// devices/ (device list, configurations, measurements, console export)
//   DeviceList.h      the device list, the RS address of a request, statuses
//   DeviceMethods.h   configuration reads and writes with their DevConf cache
//   DeviceImage.h     the controllers' windows and groups against the base's
//   Measurement.h     a loop's analogue value, voltages, battery tests
//   ConsoleExport.h   the installation exported into a central console's
//                     image; ConsoleExportMethod.cpp, ConvertBaseIntoPKU
//
// access/ (access-control data and keys)
//   AccessDataLoader.h LoadAccessData: the whole access data in one call
//   AccessRefresh.h   RefreshTablesData: item by item
//   KeyMethods.h      keys against the controllers' key memories
//   KeyState.h        what a controller should hold for a key, and holds
//
// soap/
//   SoapInterface.h   the SOAP interface's four operations and its WSDL
//
// gateway/ (the hardware-server gateway; docs/gateway.md)
//   GatewayForm.h     TfrmRpcDoor, the gateway's window: settings, methods,
//                     event calls, the outgoing network log
//   GatewayMethods.h  the 28-entry catalogue and the list answers
//   GatewayErrors.h   the 33-row error table, TRPCObjError, EXmlRpcError
//   GatewayClients.h  the subscribers (TCollectRPCClient)
//   GatewayDispatch.h SetSubscribe, CloseScribe, OnCloseScribe, the checks
//   GatewayConfig.h   SetConfigurationHwSrv: the lines a client configures
//   GatewayOperations.h what the answer builders do to the model
//   GatewayDevices.h  device lists and element states for a subscriber
//   GatewayControl.h  ControlObjects, TranslateRSEvent and the others
//   GatewayRequests.h requests a device answers later, with call-backs
//   GatewayRsCommands.h RsCommand and its three sub-requests
//
// A handler of the table:
//   void Handler(TClientServices& s, TRpcCall& call) {
//     RunCode1(call, [&] { ... call.Return.AddItemStruct(...); });
//   }
// A long one keeps the request (s.PushRequest(call), raising
// rpc::ERPCStackFull when the table is full, which its form answers), answers
// at once, and later answers with s.SendAsyncAnswer(device, name, data,
// remove, result, id). Every call-back to an address a client named goes
// through s.SendCallback, which applies the policy.
//
// Threads: everything here runs in the main thread.
#pragma once

#include "services/CallbackPolicy.h"
#include "services/ClientServices.h"
#include "services/FailureForms.h"
#include "services/gateway/GatewayClients.h"
#include "services/gateway/GatewayErrors.h"
#include "services/gateway/GatewayMethods.h"
#include "services/MainTable.h"
#include "services/RpcCall.h"

namespace kes::services {}  // namespace kes::services
