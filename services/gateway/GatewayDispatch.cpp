/*
 * Checks and routes the gateway's requests by method name. A subscription is stored in the form's
 * client registry under an address and answered with a fresh GUID, which later requests must send
 * back. The general dispatcher finds the caller's record, compares the GUID, weighs the record's
 * Scribe bits against the table row and then runs the branch registered there. Refusals travel as
 * a code in the shared error object, where 1 means that nothing has failed. Closing a subscription
 * takes the credentials as well as the GUID, and may first call the client back.
 */
#include "services/gateway/GatewayDispatch.h"

#include "core/events/RpcAddress.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/CallbackPolicy.h"
#include "services/gateway/GatewayForm.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

using core::TRPCDiscription;
using rpc::PRpcStruct;
using rpc::TRpcCustomItem;
using rpc::TRpcFunction;
using rpc::TRpcStruct;

namespace {

// Borrowed, not owned: whoever sets it must put nullptr back before that client is destroyed.
rpc::TRpcClient* answerClient_ = nullptr;

// The values a client sends under these names.
constexpr std::string_view kScribeAllPorts = "SCRIBEALLPORTS";
constexpr std::string_view kScribeAllDevices = "SCRIBEALLDEVICES";
// The call-back methods' bits, kept only with a call-back address.
constexpr std::int32_t kEventBits = kScribeRsEvents | kScribeStateEvents;

// A member that is not a string counts as empty text.
std::string TextOf(const TRpcCustomItem* value) {
  return value != nullptr && value->IsString() ? value->GetAsString() : std::string();
}

// The address IPSERVER/PORTSERVER name when the request has both; the
// caller's otherwise (CallbackGiven 0).
TToolsClientRPC TargetOf(const TRpcStruct& request, const TToolsClientRPC& caller, bool& given) {
  // One of the two members alone is ignored, and the caller's own address is used.
  const TRpcCustomItem* ip = MemberOf(request, "IPSERVER");
  const TRpcCustomItem* port = MemberOf(request, "PORTSERVER");
  given = ip != nullptr && port != nullptr;
  if (!given) {
    TToolsClientRPC own = caller;
    own.CallbackGiven = 0;
    return own;
  }
  TToolsClientRPC target;
  target.IP = TextOf(ip);
  // A port of another kind, say the string "8080", gives Port 0 and CallbackGiven 0, yet given
  // stays true because both members were present.
  target.Port = port->IsInteger() ? port->GetAsInteger() : 0;
  target.CallbackGiven = port->IsInteger() ? 1 : 0;
  return target;
}

// LOGIN and PASSWORD against the configured pair. Without a configured
// password nobody logs in.
bool CheckCredentials(const TfrmRpcDoor& door, const TRpcStruct& request, TRPCObjError& error) {
  const TRpcCustomItem* login = MemberOf(request, "LOGIN");
  const TRpcCustomItem* password = MemberOf(request, "PASSWORD");
  if (login == nullptr || password == nullptr) {
    error.SetID(119);
    return false;
  }
  // The empty-password test comes first, so a request with an empty PASSWORD does not match an
  // unconfigured one. A wrong login and a wrong password give the same code 112.
  if (door.GetPassword().empty() || TextOf(login) != door.GetLogin() ||
      TextOf(password) != door.GetPassword()) {
    error.SetID(112);
    return false;
  }
  return true;
}

// The GUID of CloseScribe and OnCloseScribe: the caller's own record's.
bool CheckOwnGuid(TfrmRpcDoor& door, const TToolsClientRPC& caller, const TRpcStruct& request,
                  TRPCObjError& error) {
  const TRpcCustomItem* guid = MemberOf(request, "GUID");
  if (guid == nullptr) {
    error.SetID(119);
    return false;
  }
  // The lookup uses the connection's address, not IPSERVER/PORTSERVER. A caller without a record
  // gets 112, the same as for a wrong GUID.
  const TPRCClientHWSrv* own = door.Clients().FindClient(caller);
  if (own == nullptr || TextOf(guid) != own->Guid) {
    error.SetID(112);
    return false;
  }
  return true;
}

// Runs a branch; its refusals by exception become its code.
void RunBranch(const TGatewayBranch& branch, TGatewayRequest& r) {
  try {
    branch(r);
  } catch (const EXmlRpcError& e) {
    r.Fail(e.Code(), e.Error().DescriptionError());
  } catch (const rpc::ERPCStackFull& e) {
    r.Fail(127, e.what());
  }
}

}  // namespace

// The result points at the struct's own item, so it must not be kept longer than the struct.
const rpc::TRpcCustomItem* MemberOf(const TRpcStruct& s, std::string_view name) {
  const int i = s.IndexOfName(name);
  return i < 0 ? nullptr : &s.GetItem(i);
}

void TGatewayRequest::Fail(std::int32_t code, std::string_view what) {
  Error.SetID(code);
  if (!what.empty()) Error.SetErrorExecuteMethod(what);
}

// Rows hold name and bits; the branches are filled in later on the form's table. The number of
// rows must match kGatewayBranchRows: with fewer, the array ends in rows with an empty name and
// zero bits, and the dispatcher skips the rights checks for a row with zero bits. Give a new
// method at least the core bit unless every subscriber may call it.
TGatewayBranchTable EmptyBranchTable() {
  constexpr std::int32_t m = kScribeCoreMethods;
  return {{
      {"GetInfo", 0, {}},
      {"GetListDevice", m, {}},
      {"GetListError", m | kScribeLists, {}},
      {"GetListMethods", m | kScribeLists, {}},
      {"GetListRsCommand", m | kScribeLists, {}},
      {"SetConfigurationHwSrv", m | kScribeControl, {}},
      {"GetConfigurationHwServer", m | kScribeControl, {}},
      {"GetDevice", m, {}},
      {"GetStateElements", m, {}},
      {"GetListDevices", m, {}},
      {"RsCommand", m, {}},
      {"TranslateRightsObjects", m, {}},
      {"ControlObjects", m, {}},
      {"TranslateStatusObjects", m, {}},
      {"TranslateRSEvent", m, {}},
      {"GetKeyListFromDevice", m, {}},
      {"SetKey", m, {}},
      {"CloseScribe", m, {}},
      {"OnCloseScribe", m, {}},
  }};
}

// The pointer leads into the caller's table, so a branch can be set through it. With duplicate
// names the first row wins.
TGatewayBranchRow* FindBranchRow(TGatewayBranchTable& table, std::string_view method) {
  for (TGatewayBranchRow& row : table)
    if (platform::SameText(row.Method, method)) return &row;
  return nullptr;
}

PRpcStruct ExecutedStruct() {
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemString("RESULT", kMethodIsExecute);
  return s;
}

PRpcStruct ExecutedStruct(PRpcStruct data) {
  PRpcStruct s = ExecutedStruct();
  s->AddItemStruct("RESULTDATA", std::move(data));
  return s;
}

void SetAnswerClient(rpc::TRpcClient* client) {
  answerClient_ = client;
}

rpc::TRpcClient* AnswerClient() {
  return answerClient_;
}

// --- Dispatcher ------------------------------------------------------------------------

void DispatchHwServerRequest(TfrmRpcDoor& door, const TToolsClientRPC& caller,
                             const std::string& methodName, rpc::TRpcParamList& params,
                             TRpcFunction& result, TRPCObjError& error, const TRpcStruct& request) {
  // The order of the checks decides which code a client sees: address 118, subscription 113, GUID
  // missing 119, of the wrong kind 115, different 128. Rights are looked at only after these.
  if (caller.Port == 0 || caller.IP.empty()) return error.SetID(118);
  TPRCClientHWSrv* client = door.Clients().FindClient(caller);
  if (client == nullptr) return error.SetID(113);
  const TRpcCustomItem* guid = MemberOf(request, "GUID");
  if (guid == nullptr) return error.SetID(119);
  if (!guid->IsString()) return error.SetID(115);
  if (guid->GetAsString() != client->Guid) return error.SetID(128);

  const TGatewayBranchRow* row = FindBranchRow(door.Branches(), methodName);
  // GetInfo is every subscriber's, whatever its rights.
  const bool info = row != nullptr && row->Bits == 0;
  // Tested before the unknown-method check, so a subscriber without the core bit gets 112 for an
  // unknown name too, not 114.
  if (!info && (client->Scribe & kScribeCoreMethods) == 0) return error.SetID(112);
  if (row == nullptr) return error.SetID(114);
  // All bits of the row must be present, not just one. With a row needing 16 and 32 (48), a client
  // holding only 16 gives 16 & 48 = 16, which is not 48, and is refused.
  if ((client->Scribe & row->Bits) != row->Bits) return error.SetID(112);
  // A known row without a branch is answered like an unknown method. Calling an empty
  // std::function would throw.
  if (!row->Branch) return error.SetID(114);
  // The request holds references only, so a branch must not keep it after it returns.
  TGatewayRequest r{door, caller, client, methodName, params, request, result, error};
  RunBranch(row->Branch, r);
  // The default answer is added only on success and only when the branch appended nothing; a
  // failed branch leaves its code to speak.
  if (error.ID() == 1 && result.GetCount() == 0) result.AddItemStruct(ExecutedStruct());
}

// --- Subscription -----------------------------------------------------------------------

void HandleSetSubscribe(TfrmRpcDoor& door, const TToolsClientRPC& caller, const TRpcStruct& request,
                        TRpcFunction& result, TRPCObjError& error) {
  if (caller.Port == 0 || caller.IP.empty()) return error.SetID(118);
  bool given = false;
  // The key is the address the subscription is filed under, which may differ from the
  // connection's.
  const TToolsClientRPC key = TargetOf(request, caller, given);
  if (!CheckCredentials(door, request, error)) return;
  // Event calls carry key codes and person IDs: they go only where a
  // call-back may go (the caller itself, this machine, listed hosts).
  if (given && !CheckCallbackTarget({key.IP, key.Port, {}}, caller.IP).empty())
    return error.SetID(112);

  // The whole subscription is read before the registry changes.
  std::int32_t scribe = 0;
  // A missing or non-integer SCRIBE leaves 0, a subscription without rights. Without a call-back
  // address the event bits are masked out and the other bits stay.
  if (const TRpcCustomItem* v = MemberOf(request, "SCRIBE"); v != nullptr && v->IsInteger()) {
    scribe = given ? v->GetAsInteger() : v->GetAsInteger() & ~kEventBits;
    // Thrown before the registry is touched, so an earlier subscription survives.
    if (scribe < 0) throw platform::Exception("SetSubscribe: SCRIBE may not be negative");
  }
  std::string scribePorts;
  if (const TRpcCustomItem* v = MemberOf(request, "SCRIBEPORTS"); v != nullptr && v->IsString())
    scribePorts = v->GetAsString();
  std::vector<PRpcStruct> ports, devices;
  // The comparison is exact, including case. With all ports chosen, PORTS and DEVICES are not read
  // and both lists stay empty.
  if (scribePorts != kScribeAllPorts) {
    if (const TRpcCustomItem* v = MemberOf(request, "PORTS"); v != nullptr && v->IsArray()) {
      const rpc::PRpcArray list = v->GetAsArray();
      for (int i = 0; list && i < list->GetCount(); ++i) {
        const TRpcCustomItem& e = list->GetItem(i);
        // Malformed entries are skipped one by one; they do not refuse the request.
        if (!e.IsStruct() || !e.GetAsStruct()) continue;
        const TRpcStruct& element = *e.GetAsStruct();
        const TRpcCustomItem* number = MemberOf(element, "NUMBERPORT");
        if (number == nullptr || !number->IsStruct()) continue;
        const std::int64_t address = TRPCDiscription::StructToAddress(number->GetAsStruct().get());
        const std::string all =
            rpc::TagValueToString(rpc::ReadTagValue("SCRIBEDEVICES", element, rpc::kTagString));
        // A port is kept only when its SCRIBEDEVICES is exactly SCRIBEALLDEVICES. Single devices
        // are subscribed through DEVICES instead.
        if (all == kScribeAllDevices) ports.push_back(TRPCDiscription::AddressToStruct(address));
      }
    }
    if (const TRpcCustomItem* v = MemberOf(request, "DEVICES"); v != nullptr && v->IsArray()) {
      const rpc::PRpcArray list = v->GetAsArray();
      for (int i = 0; list && i < list->GetCount(); ++i)
        if (list->GetItem(i).IsStruct()) devices.push_back(list->GetItem(i).GetAsStruct());
    }
  }

  // Subscribing again under the same address reuses the record and replaces its contents.
  TPRCClientHWSrv& record = door.Clients().FindOrAddClient(key);
  // The address is the latest subscription's: events go where it said.
  record.ClientAddress.CallbackGiven = key.CallbackGiven;
  record.NewGuid();
  // Must come before the assignments below, which it would otherwise wipe.
  record.ResetSubscription();
  record.Scribe = scribe;
  record.ScribePorts = scribePorts;
  record.SetPorts(ports);
  record.SetDevices(devices);

  auto data = std::make_shared<TRpcStruct>();
  data->AddItemString("GUID", record.Guid);
  result.AddItemStruct(ExecutedStruct(data));
}

void HandleCloseScribe(TfrmRpcDoor& door, const TToolsClientRPC& caller, const TRpcStruct& request,
                       TRPCObjError& error) {
  bool given = false;
  const TToolsClientRPC target = TargetOf(request, caller, given);
  // A named address without a record is refused with 113 before the credentials are looked at.
  if (given && door.Clients().FindClient(target) == nullptr) return error.SetID(113);
  if (!CheckCredentials(door, request, error) || !CheckOwnGuid(door, caller, request, error))
    return;
  door.Clients().RemoveClient(target);
}

void HandleOnCloseScribe(TfrmRpcDoor& door, const TToolsClientRPC& caller,
                         const TRpcStruct& request, TRPCObjError& error,
                         rpc::TRpcClient* answerClient) {
  bool given = false;
  const TToolsClientRPC target = TargetOf(request, caller, given);
  if (!CheckCredentials(door, request, error) || !CheckOwnGuid(door, caller, request, error))
    return;
  const TRpcCustomItem* method = MemberOf(request, "RESULTRETURNMETHOD");
  // The method name is checked before anything is sent or removed, so a refusal leaves the
  // subscription in place.
  if (method == nullptr) return error.SetID(119);
  if (!method->IsString()) return error.SetID(115);
  // Only a named address can lack a record here, since the caller's own was found by the GUID
  // check. Then no call is made and no error is set.
  if (const TPRCClientHWSrv* record = door.Clients().FindClient(target)) {
    TRpcFunction call;
    call.SetObjectMethod(method->GetAsString());
    call.AddItemStruct(ExecutedStruct());
    record->CallClient(answerClient, call);
  }
  // Removal comes last because the call above still uses the record.
  door.Clients().RemoveClient(target);
}

bool ApplyHwServerConfiguration(TfrmRpcDoor& door, const TRpcStruct& config) {
  const TGatewayBranchRow* row = FindBranchRow(door.Branches(), "SetConfigurationHwSrv");
  if (row == nullptr || !row->Branch) return false;
  TRPCObjError error(1);
  // These are named locals because the request keeps references to them, so they must outlive the
  // branch.
  const TToolsClientRPC none;
  const std::string method = "SetConfigurationHwSrv";
  rpc::TRpcParamList params;
  TRpcFunction discarded;
  TGatewayRequest r{door, none, nullptr, method, params, config, discarded, error};
  try {
    // Called directly, without the dispatcher's address, GUID and rights checks, as there is no
    // client. Refusals come back as a code, not logged here; other standard exceptions reach the
    // handler below.
    RunBranch(row->Branch, r);
  } catch (const std::exception& e) {
    // At start nobody waits for an answer: the reason goes to the monitor.
    door.WriteLog(std::string("SetConfigurationHwSrv (LastBase.xml): ") + e.what());
    return false;
  }
  return error.ID() == 1;
}

}  // namespace kes::services
