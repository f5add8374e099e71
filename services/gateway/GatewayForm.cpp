/*
 * Connects the main window's RPC server, RPC client and object events to the gateway. An incoming
 * call enters through one handler, which checks caller, name and parameters, passes it to the
 * subscription handler or the dispatch table, and turns a remaining error code into a fault.
 * Object events go the other way: a sender works out an address and the data, and one shared loop
 * calls the matching subscribers. The constructor installs callbacks holding a bare pointer to the
 * form, so the destructor has to take them back. An accepted configuration is also saved to disk,
 * from where it can be applied again.
 */
#include "services/gateway/GatewayForm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/window/KesCore.h"
#include "core/window/NetLog.h"
#include "core/events/RpcAddress.h"
#include "core/events/RpcEventStruct.h"
#include "devconf/RsCommands.h"
#include "model/base/AccessObjects.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "model/devices/Zones.h"
#include "model/params/StateNames.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "services/ClientServices.h"
#include "xmlrpc/RpcLog.h"

namespace kes::services {

using core::TRPCDiscription;
using platform::Format;
using rpc::PRpcStruct;
using rpc::TRpcFunction;
using rpc::TRpcParamList;
using rpc::TRpcStruct;

namespace {

// Not owned: the form's constructor sets it and the destructor clears it.
IRpcDoor* gatewaySettings_ = nullptr;

std::string NowText() {
  const platform::TFormatSettings& fs = platform::FormatSettings();
  return platform::FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, platform::Now());
}

// A file of the XMLLOGS folder in the program folder.
std::string XmlLogsFile(std::string_view name) {
  return platform::DesignPath(platform::ProgramFile("XMLLOGS\\" + std::string(name)));
}

// Replaces the file whole: written beside it and renamed over it, so a
// failure half way keeps the previous file. Owner only: a saved call may
// carry a subscriber's token.
bool ReplaceFile(const std::string& file, const std::string& text) {
  // The folder is made first, since the new file is written beside the old one.
  // WriteFileAtomically reports success as 0, which becomes true here.
  if (!platform::ForceDirectories(platform::ExtractFilePath(file))) return false;
  return platform::WriteFileAtomically(file, text, 0600) == 0;
}

}  // namespace

IRpcDoor* GatewaySettings() {
  return gatewaySettings_;
}

// --- Creation and shut-down -------------------------------------------------------------

TfrmRpcDoor::TfrmRpcDoor(TClientServices& services, core::TfrmKesCore& form)
    : services_(services), form_(form), pending_(kPendingGrowth), branches_(EmptyBranchTable()) {
  devconf::TClassSetParameters::SetErrorList(this);
  gatewaySettings_ = this;
  // Handlers are looked up when a message arrives, so SetMessageHandler can add or replace one at
  // any time. A message without a handler is ignored.
  wnd_ = platform::TMessageWindow([this](platform::TMessage& m) {
    const auto h = messageHandlers_.find(m.Msg);
    if (h != messageHandlers_.end()) h->second(m);
  });
  // No device bytes are involved here, hence status 0 and an empty answer; the request id is what
  // ties the call to its pending request.
  messageHandlers_[WM_GATEWAY_DEVICE_ANSWER] = [this](platform::TMessage& m) {
    if (const auto* r = m.Record<TGatewayAnswerRecord>())
      HandleDeviceAnswer(r->Object.Resolve(), 0, std::string(), r->RequestId);
  };

  // The gateway's methods follow the core's own table on the server.
  rpc::TRpcServer& server = *form_.RpcServer();
  // The destructor finds the gateway's entries by position from here. With 40 entries already
  // present, the first gateway entry is number 40, so entries must not be inserted or removed in
  // front of it later.
  firstEntry_ = server.Methods.Count();
  const TCollectRPCMethods& catalogue = Catalogue();
  for (int i = 0; i < catalogue.Count(); ++i) {
    const TRPCMethod* entry = catalogue.GetItem(i);
    // Event calls go out to subscribers and are not offered as methods. Because they are skipped,
    // entryCount_ counts the entries really added and can be smaller than the catalogue.
    if (entry == nullptr || entry->Kind == kEventCallKind) continue;
    rpc::TXRMethod& m = server.Methods.Add();
    m.MethodName = entry->Name();
    m.Signature = entry->ShortText;
    m.HelpString = entry->Description;
    // One handler serves every entry, and the method name passed in tells the calls apart.
    m.OnExecute = [this](const std::string& name, TRpcParamList& params, TRpcFunction& result,
                         TRpcStruct& caller) { OnGatewayMethod(name, params, result, caller); };
    ++entryCount_;
  }

  // These hooks capture the bare form pointer, so each one added here needs its reset in the
  // destructor.
  form_.OnGatewayEvent = [this](core::TRPCRSENEMTS& event) { SendRSEvent(event); };
  form_.OnGatewayState = [this](script::TAbstractRSObj* object) { SendStateChange(object); };
  form_.OnGatewayNewDevice = [this](model::TRSDevice* device) { SendNewDeviceEvent(device); };
  form_.OnGatewayInitiative = [this](script::TAbstractRSObj* device, const std::string& message,
                                     bool& handled) {
    SendInitiativeEvent(device, message, handled);
  };
  form_.OnLoadLastConfiguration = [this] { LoadLastConfiguration(); };

  // Every call of the main window's client from here on reaches the
  // network log, and a failed one ends the subscription at that address.
  if (rpc::TRpcClient* client = RpcClient()) {
    client->OnSendXML = {};
    client->OnReceiveXML = {};
    client->OnBeforeExecute = [this](TRpcFunction& call, bool, const std::string& host, int port) {
      ClientBeforeExecute(call, host, port);
    };
    client->OnError = [this](const std::exception*, const std::string&, const std::string&,
                             const std::string& host, int port, int) { ClientError(port, host); };
  }
  server.OnReceiveXML = {};
  server.OnSendXML = {};

  // The subscription methods and the two table lists are the form's own.
  SetBranch("GetListError", [](TGatewayRequest& r) {
    r.Return.AddItemStruct(BuildErrorList(r.Door.GetErrors(), r.MethodName));
  });
  SetBranch("GetListMethods", [](TGatewayRequest& r) {
    r.Return.AddItemStruct(BuildMethodList(r.Door.Catalogue(), r.MethodName));
  });
  SetBranch("CloseScribe",
            [](TGatewayRequest& r) { HandleCloseScribe(r.Door, r.Caller, r.Request, r.Error); });
  // AnswerClient() is read when the branch runs, not now; OnGatewayMethod sets it before it
  // dispatches.
  SetBranch("OnCloseScribe", [](TGatewayRequest& r) {
    HandleOnCloseScribe(r.Door, r.Caller, r.Request, r.Error, AnswerClient());
  });

  lastBasePath_ = XmlLogsFile(kLastBaseFile);
  // Runs after login_ has its default, which ReadSettings either replaces or writes to the
  // registry.
  ReadSettings();
  OutstandingCount = 0;
  WriteLog(Format("запущен rs драйвер %s"_w.data(), NowText().c_str()));
}

TfrmRpcDoor::~TfrmRpcDoor() {
  // The server's entries stay (the server goes with the window), answering
  // nothing from here on.
  if (rpc::TRpcServer* server = form_.RpcServer()) {
    // Only the handlers are dropped. The count is checked again for each entry, so a collection
    // that has become shorter is not indexed past its end.
    for (int i = 0; i < entryCount_; ++i)
      if (firstEntry_ + i < server->Methods.Count())
        server->Methods.Items(firstEntry_ + i).OnExecute = nullptr;
  }
  form_.OnGatewayEvent = nullptr;
  form_.OnGatewayState = nullptr;
  form_.OnGatewayNewDevice = nullptr;
  form_.OnGatewayInitiative = nullptr;
  form_.OnLoadLastConfiguration = nullptr;
  if (rpc::TRpcClient* client = RpcClient()) {
    client->OnBeforeExecute = nullptr;
    client->OnError = nullptr;
  }
  // Cleared only while the link still names this form, so a list set by someone else in the
  // meantime stays in place. The same holds for gatewaySettings_ below.
  if (devconf::TClassSetParameters::ErrorList() == this)
    devconf::TClassSetParameters::SetErrorList(nullptr);
  if (gatewaySettings_ == this) gatewaySettings_ = nullptr;
  SetAnswerClient(nullptr);
  Clients().Clear();
  WriteLog(Format("остановлен rs драйвер %s"_w.data(), NowText().c_str()));
}

TCollectRPCClient& TfrmRpcDoor::Clients() const {
  return services_.GatewayClients();
}

const TCollectRPCMethods& TfrmRpcDoor::Catalogue() const {
  return services_.Catalogue();
}

rpc::TRpcClient* TfrmRpcDoor::RpcClient() const {
  return form_.RpcClient();
}

void TfrmRpcDoor::SetMessageHandler(platform::UINT msg,
                                    std::function<void(platform::TMessage&)> handler) {
  if (handler)
    messageHandlers_[msg] = std::move(handler);
  else
    messageHandlers_.erase(msg);
}

void TfrmRpcDoor::SetBranch(std::string_view method, TGatewayBranch branch) {
  TGatewayBranchRow* row = FindBranchRow(branches_, method);
  if (row == nullptr)
    throw platform::Exception("the gateway's dispatch table has no row " + std::string(method));
  // A second registration for the same method replaces the first.
  row->Branch = std::move(branch);
}

PRpcStruct TfrmRpcDoor::ErrorStruct(std::int32_t code) {
  // Looks only in the form's own table and returns nullptr for a code without a row, unlike
  // ErrorRecord, which falls back to 258.
  const TRPCObjError* row = errors_.FindByCode(code);
  return row != nullptr ? row->BuildErrorStruct() : nullptr;
}

bool TfrmRpcDoor::SendDeviceRequest(script::TAbstractRSObj* object, const std::string& methodName,
                                    const TRpcStruct* commandRequest, const TRpcStruct* returnData,
                                    TPRCClientHWSrv* answerClient,
                                    const std::string& resultMethod) {
  if (!OnSendDeviceRequest) return false;
  return OnSendDeviceRequest(object, methodName, commandRequest, returnData, answerClient,
                             resultMethod);
}

void TfrmRpcDoor::HandleDeviceAnswer(script::TAbstractRSObj* object, std::uint8_t status,
                                     const std::string& answer, std::int64_t requestId) {
  if (OnHandleDeviceAnswer) OnHandleDeviceAnswer(object, status, answer, requestId);
}

void TfrmRpcDoor::ReadSettings() {
  platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
  // If the key cannot be opened, login_ stays "ADMINISTRATOR" and password_ stays empty.
  if (!reg.OpenKey(rpc::kCoreRegistryKey, true)) return;
  if (reg.ValueExists("LOGIN"))
    login_ = reg.ReadString("LOGIN");
  else
    reg.WriteString("LOGIN", login_);
  // No default: an installation without a password lets nobody in.
  if (reg.ValueExists("Password")) password_ = reg.ReadString("Password");
}

void TfrmRpcDoor::WriteLog(std::string_view text) {
  rpc::TLogFile::Write(kLogFile, text);
}

// --- Entry handler -------------------------------------------------------------------------

void TfrmRpcDoor::OnGatewayMethod(const std::string& methodName, TRpcParamList& params,
                                  TRpcFunction& result, TRpcStruct& callerInfo) {
  // ID 1 stands for success. The checks and handlers below report a failure by changing it, and
  // the end of the method turns whatever is left into the answer.
  TRPCObjError error(1);
  // Has to come before the dispatch, because branches such as OnCloseScribe take their client from
  // AnswerClient().
  SetAnswerClient(RpcClient());
  const TRpcStruct* request = nullptr;
  // The lambda lets any check leave early and still reach the shared code after it, which saves
  // the configuration or sets the fault.
  [&] {
    const int ip = callerInfo.IndexOfName("IP");
    const int port = callerInfo.IndexOfName("Port");
    // A missing field is refused with 111, whereas a field of the wrong type passes on as an empty
    // IP or port 0.
    if (ip < 0 || port < 0) return error.SetID(111);
    TToolsClientRPC caller;
    caller.IP = callerInfo.GetItem(ip).IsString() ? callerInfo.GetItem(ip).GetAsString() : "";
    caller.Port =
        callerInfo.GetItem(port).IsInteger() ? callerInfo.GetItem(port).GetAsInteger() : 0;
    // The name is checked before the parameters, so an unknown method answers 114 even when its
    // parameters are wrong too.
    if (Catalogue().FindByName(methodName) == nullptr) return error.SetID(114);
    // The core's own table answers ReadConfiguration; the gateway adds nothing.
    if (platform::SameText(methodName, "ReadConfiguration")) return;
    if (params.empty() || !params[0]) return error.SetID(111);
    // An absent parameter gave 111 above; one that is present but no struct gives 115.
    if (!params[0]->IsStruct() || !params[0]->GetAsStruct()) return error.SetID(115);
    // A plain pointer into the first parameter, usable only while params holds that struct. It
    // stays null when an earlier check returned.
    request = params[0]->GetAsStruct().get();
    if (platform::SameText(methodName, "SetSubscribe"))
      HandleSetSubscribe(*this, caller, *request, result, error);
    else
      DispatchHwServerRequest(*this, caller, methodName, params, result, error, *request);
  }();
  // Runs after the dispatch, so a configuration refused with an error code does not replace the
  // saved one.
  if (error.ID() == 1 && params.size() == 1 && request != nullptr &&
      platform::SameText(methodName, "SetConfigurationHwSrv"))
    SaveCallDocument(methodName, request, {}, kLastBaseFile);
  if (error.ID() != 1) {
    // The form's own table is asked first; ErrorRecord supplies the texts for a code missing
    // there. Code 114, for example, leaves as fault 114 with "Unknown method".
    const TRPCObjError* row = errors_.FindByCode(error.ID());
    const TRPCObjError texts = row != nullptr ? *row : ErrorRecord(error.ID());
    error.SetNameError(texts.NameError());
    error.SetDescriptionError(texts.DescriptionError());
    result.SetError(error.ID(), error.NameError());
  }
}

// --- Files -----------------------------------------------------------------------------------

std::string TfrmRpcDoor::CallDocument(std::string_view methodName, const TRpcStruct& params) {
  TRpcFunction call;
  call.SetObjectMethod(methodName);
  // AddItemStruct takes a shared pointer while params belongs to the caller, so the call gets a
  // struct of its own.
  auto copy = std::make_shared<TRpcStruct>();
  copy->Assign(params);
  call.AddItemStruct(copy);
  return call.GetRequestXML();
}

bool TfrmRpcDoor::SaveCallDocument(std::string_view methodName, const TRpcStruct* params,
                                   std::string_view document, std::string_view fileName) {
  std::string text;
  try {
    if (document.empty()) {
      if (params == nullptr) return false;
      text = CallDocument(methodName, *params);
    } else {
      TRpcFunction call;
      // Parsing and writing out again doubles as a check: text that is no valid call throws, is
      // logged below, and leaves the previous file untouched.
      call.ParseRequestXML(document);
      text = call.GetRequestXML();
    }
  } catch (const std::exception& e) {
    WriteLog(std::string("XMLLOGS\\") + std::string(fileName) + ": " + e.what());
    return false;
  }
  return ReplaceFile(XmlLogsFile(fileName), text);
}

PRpcStruct TfrmRpcDoor::ReadCallDocument(std::string_view fileName, std::string& methodName) {
  std::string text;
  // An unreadable file gives nullptr without a log line; only a failure while parsing is logged.
  if (platform::ReadWholeFile(XmlLogsFile(fileName), text) != 0) return nullptr;
  try {
    TRpcFunction call;
    call.ParseRequestXML(text);
    // Set before the parameter check, so the caller can receive a method name together with a
    // nullptr result.
    methodName = call.GetObjectMethod();
    if (call.GetCount() == 0 || !call.GetItem(0).IsStruct()) return nullptr;
    // Shared ownership keeps the struct alive after the local call is gone.
    return call.GetItem(0).GetAsStruct();
  } catch (const std::exception& e) {
    WriteLog(std::string("XMLLOGS\\") + std::string(fileName) + ": " + e.what());
    return nullptr;
  }
}

bool TfrmRpcDoor::LoadLastConfiguration() {
  if (!platform::FileExists(lastBasePath_)) return false;
  std::string method;
  const PRpcStruct config = ReadCallDocument(kLastBaseFile, method);
  if (!config) return false;
  // The true returned next says that the document was read and handed over; the outcome of
  // applying it is not looked at.
  ApplyHwServerConfiguration(*this, *config);
  return true;
}

// --- The main window's client ---------------------------------------------------------------

void TfrmRpcDoor::ClientBeforeExecute(TRpcFunction& call, const std::string& host, int port) {
  rpc::TRpcClient* client = RpcClient();
  // An empty host or a port of 0 means the client's own target, so the log shows the address
  // really used. A value that was given is kept: host "" with port 8080 logs the client's host
  // name and 8080.
  const std::string ip = host.empty() && client != nullptr ? client->HostName() : host;
  const int p = port == 0 && client != nullptr ? client->HostPort() : port;
  const std::string time = platform::FormatDateTime("hh:nn:ss", platform::Now());
  const std::int32_t number =
      form_.NetLog().AddLine(call.GetObjectMethod(), core::TNetLog::kOutgoing, time, ip, p);
  // The number from the network log goes along, which lets a reader match the log line with the
  // saved XML.
  core::WriteXmlLog(false, number, Format("Port=%d IP=%s ", p, ip.c_str()), call.GetRequestXML());
}

void TfrmRpcDoor::ClientError(int port, const std::string& host) {
  TToolsClientRPC address;
  address.Port = port;
  address.IP = host;
  Clients().RemoveClient(address);
}

// --- Event calls ------------------------------------------------------------------------------

void TfrmRpcDoor::SendToSubscribers(
    std::int32_t bit, std::int64_t address, std::string_view method,
    const std::function<PRpcStruct(const std::string& guid)>& build) {
  TCollectRPCClient& clients = Clients();
  for (int i = 0; i < clients.Count(); ++i) {
    TPRCClientHWSrv* record = clients.GetItem(i);
    // All the conditions must hold. The event bit is tested by mask: a Scribe of 5 (binary 101)
    // matches bit 4 but not bit 2. The address is tested separately by the record itself.
    if (record == nullptr || record->ClientAddress.CallbackGiven != 1 ||
        (record->Scribe & bit) == 0 || !record->IsSubscribed(address))
      continue;
    if (record->Active == 0) continue;
    // A new call for each subscriber, since the struct inside carries that subscriber's GUID.
    TRpcFunction call;
    call.SetObjectMethod(method);
    try {
      call.AddItemStruct(build(record->Guid));
      record->CallClient(RpcClient(), call);
    } catch (const std::exception&) {
      // A failure in building or sending ends only this subscriber's turn. The record is passed
      // over while Active is 0, and the loop goes on with the next one.
      record->Active = 0;
    }
  }
}

void TfrmRpcDoor::SendRSEvent(core::TRPCRSENEMTS& event) {
  if (event.Source() == nullptr) return;
  const auto* addressed = dynamic_cast<const model::TCoreKesObj*>(event.Source());
  // The cast through 32 unsigned bits keeps the widened address from going negative: a stored -1
  // becomes 4294967295. A source that is no TCoreKesObj is sent under address 0.
  const std::int64_t address =
      addressed != nullptr ? static_cast<std::uint32_t>(addressed->RSAddress) : 0;
  // Built once, before the loop; only the GUID differs from one subscriber to the next.
  const PRpcStruct data = event.BuildRpcStruct();
  SendToSubscribers(kScribeRsEvents, address, "ONRSEVENT", [&](const std::string& guid) {
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemString("GUID", guid);
    s->AddItemStruct("DATAEVENTS", data);
    return s;
  });
  // Called after the loop, so that records marked inactive by failed calls are cleared out once no
  // position is in use.
  Clients().PurgeInactive();
}

void TfrmRpcDoor::SendStateChange(script::TAbstractRSObj* object) {
  if (object == nullptr) return;
  const auto* owned = dynamic_cast<const model::TCoreKesObj*>(object);
  const std::int64_t address = owned != nullptr ? static_cast<std::uint32_t>(owned->RSAddress) : 0;
  // At most one of these two supplies STATE, with the TRSCoreKesObj tried first. An object that is
  // neither is sent without a STATE field, so a receiver cannot count on it.
  const auto* rs = dynamic_cast<const model::TRSCoreKesObj*>(object);
  const auto* logical = dynamic_cast<const model::TPartitionView*>(object);
  SendToSubscribers(
      kScribeStateEvents, address, "ONCHANGESTATEELEMENTS", [&](const std::string& guid) {
        auto s = std::make_shared<TRpcStruct>();
        s->AddItemString("GUID", guid);
        s->AddItemStruct("ADDRESS", TRPCDiscription::AddressToStruct(address));
        s->AddItemInteger("TYPE", object->ObjectType());
        s->AddItemString("NAMETYPE", object->GetObjectTypeName());
        if (rs != nullptr)
          s->AddItemInteger("STATE", rs->State);
        else if (logical != nullptr)
          s->AddItemInteger("STATE", logical->State);
        s->AddItemString("NAMESTATE", model::TConvertToSTRClass::GetObjectStateName(object));
        // Left out when there is no positive master ID; the field is not sent as 0.
        if (owned != nullptr && owned->GetMasterID() > 0)
          s->AddItemInteger("IDPERSON", owned->GetMasterID());
        if (rs != nullptr && rs->StateReceived) s->AddItemInteger("STATEEVENT", 1);
        return s;
      });
}

void TfrmRpcDoor::SendNewDeviceEvent(model::TRSDevice* device) {
  if (device == nullptr) return;
  const std::int64_t address = static_cast<std::uint32_t>(device->RSAddress);
  // The zones once for every subscriber.
  auto zones = std::make_shared<rpc::TRpcArray>();
  // A device without a zone list still sends ZONES, as an empty array.
  if (const model::TRSCollectZone* list = device->Zones()) {
    for (int i = 0; i < list->Count(); ++i) {
      const model::TRSZone* zone = list->Zone(i);
      if (zone == nullptr) continue;
      const model::TRSComponentDevice* part = zone->Component();
      auto z = std::make_shared<TRpcStruct>();
      z->AddItemStruct("ADDRESS",
                       TRPCDiscription::AddressToStruct(
                           part != nullptr ? static_cast<std::uint32_t>(part->RSAddress) : 0));
      // A zone with a component is described by that component's address, type and name. One
      // without falls back to address 0 and its own kind and type name.
      z->AddItemInteger("TYPE", part != nullptr ? part->ObjectType() : zone->Kind());
      z->AddItemString("NAMETYPE",
                       part != nullptr ? part->GetObjectTypeName() : zone->GetObjectTypeName());
      zones->AddItemStruct(z);
    }
  }
  const std::string typeName =
      platform::UpperCase(model::TConvertToSTRClass::GetDeviceTypeName(device->DevType));
  // Uses the same subscription bit as state changes, so whoever asked for those also hears of new
  // devices at a matching address.
  SendToSubscribers(kScribeStateEvents, address, "ONNEWDEVICE", [&](const std::string& guid) {
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemString("GUID", guid);
    s->AddItemStruct("ADDRESS", TRPCDiscription::AddressToStruct(address));
    s->AddItemString("NAMETYPE", device->GetObjectTypeName());
    s->AddItemInteger("TYPE", device->DevType);
    s->AddItemString("NAMEDEVICE", typeName);
    s->AddItemInteger("VERSION", device->Version);
    s->AddItemArray("ZONES", zones);
    return s;
  });
}

void TfrmRpcDoor::SendInitiativeEvent(script::TAbstractRSObj* device, const std::string& message,
                                      bool& handled) {
  // Set before any check, so the caller sees the message as handled even when it cannot be decoded
  // and nobody is called.
  handled = true;
  devconf::TCollectRSCmd* commands = devconf::RSCommandCatalogue();
  if (device == nullptr || commands == nullptr) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  // The bytes are only viewed, not copied, so message must stay unchanged during this call. A null
  // result means that nothing was decoded, and no subscriber hears of it.
  const PRpcStruct decoded = commands->TakeAnswer({bytes, message.size()}, 0);
  if (!decoded) return;
  const auto* owned = dynamic_cast<const model::TCoreKesObj*>(device);
  const std::int64_t address = owned != nullptr ? static_cast<std::uint32_t>(owned->RSAddress) : 0;
  SendToSubscribers(kScribeInitiatives, address, "ONINITIATIVE", [&](const std::string& guid) {
    // The wrapper is made per subscriber, while the message itself was decoded once for all of
    // them.
    auto readers = std::make_shared<TRpcStruct>();
    readers->AddItemStruct("ADDRESS", TRPCDiscription::AddressToStruct(address));
    readers->AddItemStruct("RSCOMMINITIATIVE", decoded);
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemString("GUID", guid);
    s->AddItemStruct("READERS", readers);
    return s;
  });
  Clients().PurgeInactive();
}

}  // namespace kes::services
