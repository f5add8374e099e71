// The XML-RPC messaging folder: read this first.
//
//   XmlRpcTypes.h   values: TRpcCustomItem, TRpcStruct, TRpcArray, TRpcFunction
//                   (a call or response), TRpcResult (IRpcResult = shared_ptr)
//   XmlRpcParser.h  TRpcServerParser (methodCall), TRpcClientParser (methodResponse)
//   XmlRpcCommon.h  the fault codes, the server's product text, entity
//                   escaping, the date form, FixEmptyString, doubles
//   RpcHttp.h       (inside the folder) the HTTP head reader of the server
//                   and the client
//   RpcLog.h        TCalcMd5Class (Content-MD5), TLogFile, MaskSecrets
//   RpcServer.h     TRpcServer with its method table TXRMethods
//   HttpSlots.h     (inside the folder) who goes when connection slots run
//                   short, and the per-address bound, of every listener
//   RpcClient.h     TRpcClient, synchronous and queued asynchronous calls
//   RpcStack.h      TRPCStack (pending long operations), ReadTagValue,
//                   GetAnswerMethodName
//
// Threads: values are not synchronised; one thread builds or reads a message
// at a time. The server dispatches, and the client delivers asynchronous
// results, in the thread that created them (the main thread, which runs its
// message loop). Text everywhere is Windows-1251; every document written
// declares that encoding; doubles are written with '.'.
//
// A method handler (TRPCMethod) of the server:
//   void(const std::string& MethodName, TRpcParamList& ParametersList,
//        TRpcFunction& Return, TRpcStruct& CallerInfoStruct)
// reads ParametersList[i]->GetAs...() (ReadTagValue for struct members),
// answers with Return.AddItem...() or Return.SetError(code, text), and may
// throw: any exception becomes fault 1001 with its message.
//
// A caller of the client:
//   IRpcResult r = client.Execute(&function, false, host, port);  // waits
//   if (r->IsError()) ... r->GetErrorCode(), r->GetErrorMsg();
//   client.ExecuteAsync(request, host, port, method, handler);   // queued;
//   // handler(client, guid, method, host, result, port) runs in the main thread.
#pragma once

#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcLog.h"
#include "xmlrpc/RpcServer.h"
#include "xmlrpc/RpcStack.h"
#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcParser.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {}  // namespace kes::rpc
