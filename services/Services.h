// The client services folder: read this first.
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
//   GatewayErrors.h   the 33-row error table, TRPCObjError, EXmlRpcError,
//                     SetGatewayFault
//   GatewayMethods.h  the 28-entry gateway catalogue and the list answers
//   GatewayClients.h  the gateway's subscribers (TCollectRPCClient)
//   CallbackPolicy.h  where a call-back to a client-given address may go
//   CallerPolicy.h    who may call the core's own methods (RpcClients); every
//                     main-table entry asks it before its handler runs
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
#include "services/CallerPolicy.h"
#include "services/ClientServices.h"
#include "services/FailureForms.h"
#include "services/gateway/GatewayClients.h"
#include "services/gateway/GatewayErrors.h"
#include "services/gateway/GatewayMethods.h"
#include "services/MainTable.h"
#include "services/RpcCall.h"

namespace kes::services {}  // namespace kes::services
