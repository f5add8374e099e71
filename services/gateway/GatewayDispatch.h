// The gateway's request dispatcher: the three subscription methods
// (SetSubscribe, CloseScribe, OnCloseScribe), the checks every other method
// passes (caller's address, subscription, GUID, Scribe bits) and the branch
// table by method name. A refused request ends with the fault (code,
// English text) of the error table's row.
//
// A branch is a function of TGatewayRequest, registered on the form
// (TfrmRpcDoor::SetBranch) for one row of the table:
//
//   void GetListDeviceBranch(TGatewayRequest& r) {
//     ... r.Return.AddItemStruct(answer);   // the builder's struct
//     // or a refusal: r.Fail(123);  (or throw EXmlRpcError(123))
//   }
//
// The dispatcher has checked the caller (a subscriber at that address whose
// GUID is right), bit 16 and the row's own bit (32 or 128) before the branch
// runs. A branch sets a code on r.Error (r.Fail) at its first failed check
// and returns, or raises EXmlRpcError with the code; rpc::ERPCStackFull
// counts as 127. A branch that succeeds without appending anything gets
// {RESULT: "METHOD IS EXECUTE"}. Any other exception (a member of the wrong
// kind, say) leaves the handler, and the server answers its generic fault.
//
// SetConfigurationHwSrv's branch also runs without a client when the saved
// configuration is re-applied at start (ApplyHwServerConfiguration): then
// r.Client is nullptr and nothing the branch returns goes anywhere.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "services/gateway/GatewayClients.h"
#include "services/gateway/GatewayErrors.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {
class TRpcClient;
}

namespace kes::services {

class TfrmRpcDoor;

// One gateway request as a branch sees it.
struct TGatewayRequest {
  TfrmRpcDoor& Door;               // the form: window, services, registry, pending table
  const TToolsClientRPC& Caller;   // the connection's address
  TPRCClientHWSrv* Client;         // the caller's record; nullptr at a re-apply
  const std::string& MethodName;   // as the client sent it
  rpc::TRpcParamList& Params;      // every parameter
  const rpc::TRpcStruct& Request;  // the first parameter
  rpc::TRpcFunction& Return;       // the answer
  TRPCObjError& Error;             // code 1 until a check fails

  // Sets the code of the first failed check (later ones are kept out).
  void Fail(std::int32_t code, std::string_view what = {});
  bool Failed() const { return Error.ID() != 1; }
};

using TGatewayBranch = std::function<void(TGatewayRequest&)>;

// One row of the dispatch table, tested in table order.
struct TGatewayBranchRow {
  std::string_view Method;
  std::int32_t Bits;  // Scribe bits the method needs; GetInfo needs none
  TGatewayBranch Branch;
};

inline constexpr std::size_t kGatewayBranchRows = 19;
using TGatewayBranchTable = std::array<TGatewayBranchRow, kGatewayBranchRows>;

// The table with every row unfilled.
TGatewayBranchTable EmptyBranchTable();
// The row of that method name (any case); nullptr when none.
TGatewayBranchRow* FindBranchRow(TGatewayBranchTable& table, std::string_view method);

// The answer of every method that succeeds without data of its own.
inline constexpr std::string_view kMethodIsExecute = "METHOD IS EXECUTE";
rpc::PRpcStruct ExecutedStruct();
// {RESULT "METHOD IS EXECUTE", RESULTDATA data}: the answer of a method
// that succeeds with data.
rpc::PRpcStruct ExecutedStruct(rpc::PRpcStruct data);

// The member of that name, nullptr when the struct has none.
const rpc::TRpcCustomItem* MemberOf(const rpc::TRpcStruct& s, std::string_view name);

// --- The operations -----------------------------------------------------------------

// The checks and the dispatch of every method other than SetSubscribe.
void DispatchHwServerRequest(TfrmRpcDoor& door, const TToolsClientRPC& caller,
                             const std::string& methodName, rpc::TRpcParamList& params,
                             rpc::TRpcFunction& result, TRPCObjError& error,
                             const rpc::TRpcStruct& request);
// SetSubscribe. Every check comes before the registry changes: a refused
// request leaves the registry as it was.
void HandleSetSubscribe(TfrmRpcDoor& door, const TToolsClientRPC& caller,
                        const rpc::TRpcStruct& request, rpc::TRpcFunction& result,
                        TRPCObjError& error);
void HandleCloseScribe(TfrmRpcDoor& door, const TToolsClientRPC& caller,
                       const rpc::TRpcStruct& request, TRPCObjError& error);
void HandleOnCloseScribe(TfrmRpcDoor& door, const TToolsClientRPC& caller,
                         const rpc::TRpcStruct& request, TRPCObjError& error,
                         rpc::TRpcClient* answerClient);
// The client component of the call-backs, which the entry handler sets on
// every request (the main window's); nullptr outside the gateway's life.
void SetAnswerClient(rpc::TRpcClient* client);
rpc::TRpcClient* AnswerClient();
// SetConfigurationHwSrv's branch on a saved configuration, with an error
// record of its own that is then discarded; false when the branch is
// unfilled or failed.
bool ApplyHwServerConfiguration(TfrmRpcDoor& door, const rpc::TRpcStruct& config);

}  // namespace kes::services
