/*
 * Ties the core's client services together: it installs the method table, the window operations
 * and the timer, owns the gateway form, the measurements and the SOAP bridge, and delivers answers
 * that come later than their call. PushRequest stores a call's parameters and its caller's address
 * under an id. When a device reports, SendAsyncAnswer finds the entry by that id, reads the
 * call-back target from the stored parameters and sends through SendCallback, which asks the
 * call-back policy first. RegisterMainMethods must run before anything that uses Form() or
 * Pending(); DestroyGateway ends that period by clearing form_.
 */
#include "services/ClientServices.h"
#include "services/access/AccessRefresh.h"
#include "services/devices/DeviceMethods.h"
#include "services/access/KeyMethods.h"

#include "access/Mark.h"
#include "core/window/KesCore.h"
#include "core/window/NetLog.h"
#include "core/window/WorkHours.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "devconf/RsCommands.h"
#include "devconf/kesent.h"
#include "model/devices/RSDevice.h"
#include "model/devices/RequestRecord.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "services/ControlMethods.h"
#include "services/FailureForms.h"
#include "services/gateway/GatewayConfig.h"
#include "services/gateway/GatewayControl.h"
#include "services/gateway/GatewayDevices.h"
#include "services/gateway/GatewayForm.h"
#include "services/gateway/GatewayRequests.h"
#include "services/MainTable.h"
#include "services/devices/Measurement.h"
#include "services/ScriptMethods.h"
#include "services/soap/SoapInterface.h"
#include "services/ZeziDeda.h"
#include "xmlrpc/RpcLog.h"

namespace kes::services {

using platform::Format;
using rpc::PRpcStruct;
using rpc::ReadTagValue;
using rpc::TagValueToString;
using rpc::TLogFile;
using rpc::TRpcFunction;
using rpc::TRpcParamList;
using rpc::TRpcStruct;

namespace {

// The files of the asynchronous answers' log lines.
constexpr std::string_view kAsyncLog = "asynch.txt";
constexpr std::string_view kAnswerLog = "get_key_from_reader.txt";
constexpr std::string_view kCommandLog = "test.txt";

std::uintptr_t constexpr kTimerId = 1;
// The path of a call-back whose client named none.
constexpr const char* kDefaultEndPoint = "/xml-rpc";

std::string TimeText() {
  return platform::FormatDateTime("hh:nn:ss", platform::Now());
}

}  // namespace

// --- TRpcCall and the failure forms --------------------------------------------------

std::string CallerIpOf(const TRpcStruct& caller) {
  // A missing or non-string IP gives an empty address, which the caller policy refuses and the
  // call-back policy does not match with any host.
  const int i = caller.IndexOfName("IP");
  return i >= 0 && caller.GetItem(i).IsString() ? caller.GetItem(i).GetAsString() : std::string();
}

int CallerPortOf(const TRpcStruct& caller) {
  const int i = caller.IndexOfName("Port");
  return i >= 0 && caller.GetItem(i).IsInteger() ? caller.GetItem(i).GetAsInteger() : 0;
}

std::string TRpcCall::CallerIp() const {
  return CallerIpOf(Caller);
}

int TRpcCall::CallerPort() const {
  return CallerPortOf(Caller);
}

// The pointer is borrowed: it does not keep the struct alive, so it must not be used after the
// call's parameters are gone. Callers have to expect null, as an empty list, a null parameter and
// a parameter of another kind all give it.
TRpcStruct* TRpcCall::FirstStruct() const {
  if (Params.empty() || !Params[0] || !Params[0]->IsStruct()) return nullptr;
  return Params[0]->GetAsStruct().get();
}

void SetCode1Fault(TRpcFunction& result, std::string_view message) {
  result.SetError(1, message);
}

void SetCode1MethodFault(TRpcFunction& result, std::string_view method, std::string_view message) {
  // The views are copied into strings because %s needs a terminating zero, which a string_view
  // does not promise.
  result.SetError(1, Format("Ошибка выполнения метода %s: %s"_w.data(), std::string(method).c_str(),
                            std::string(message).c_str()));
}

// The casts are tried in order and the first match decides. An EXmlRpcError keeps its own code,
// ERPCStackFull gives 127, and ERPCTagValueError gives 119 only if the caller asked for that;
// whatever is left ends as 258.
void SetGatewayFaultOf(const std::exception& e, TRpcFunction& result, bool missingMemberIs119) {
  if (const auto* x = dynamic_cast<const EXmlRpcError*>(&e))
    SetGatewayFault(x->Code(), result, x->Error().DescriptionError());
  else if (dynamic_cast<const rpc::ERPCStackFull*>(&e))
    SetGatewayFault(127, result, e.what());
  else if (missingMemberIs119 && dynamic_cast<const rpc::ERPCTagValueError*>(&e))
    SetGatewayFault(119, result, e.what());
  else
    SetGatewayFault(258, result, e.what());
}

// --- Lifetime ---------------------------------------------------------------------------

TClientServices::TClientServices() = default;

TClientServices::~TClientServices() = default;

void TClientServices::CreateSoapBridge(core::TfrmKesCore& form) {
  soap_ = std::make_unique<TSoapBridge>(*form.RpcServer(), SoapPortSetting());
}

// 0 stands for "no bridge", before CreateSoapBridge as well as after DestroySoapBridge.
int TClientServices::SoapPort() const {
  return soap_ ? soap_->Port() : 0;
}

// The form must already have its RPC server, which is dereferenced at once. The hooks installed
// here capture `this`, so this object has to outlive every use the form and the server make of
// them.
void TClientServices::RegisterMainMethods(core::TfrmKesCore& form) {
  form_ = &form;
  rpc::TRpcServer& server = *form.RpcServer();
  RegisterMainTable(*this, server.Methods);
  InstallDeviceOperations(*this, form);
  InstallKeyOperations(*this, form);
  InstallRefreshOperations(*this, form);
  InstallScriptOperations(form);
  server.OnBeforeExecute = [this](const std::string& method, TRpcParamList& params,
                                  TRpcFunction& result, TRpcStruct& caller,
                                  const std::string& request) {
    BeforeExecute(method, params, result, caller, request);
  };
  timerWindow_ = platform::TMessageWindow([this](platform::TMessage& m) {
    if (m.Msg == platform::WM_TIMER && m.WParam == kTimerId) TimerTick();
  });
  platform::SetTimer(timerWindow_.Handle(), kTimerId, kTimerMs);
  // The work-hour limit is a step of the main timer, which also delivers the
  // devices' queued answers.
  form.OnCheckWorkHours = [this] {
    // DestroyGateway leaves this hook installed, so a later step of the main timer must find form_
    // null and do nothing.
    if (form_ == nullptr) return;
    core::CheckWorkHours(form_->Model(), form_->RSLines(), form_->Params().MaxHourInWork,
                         platform::Now());
  };
  form.SetOperationHandler(core::kOpZeziDedaReport,
                           [this](platform::TMessage&) { RequestZeziDedaReport(*this); });
  form.SetOperationHandler(core::kOpGetZoneList, [this](platform::TMessage& m) {
    // The request travels inside the message; one without a TPostedRequest record is ignored.
    if (const auto* posted = m.Record<TPostedRequest>()) AnswerGetZoneList(*this, *posted);
  });
  measurements_ = std::make_unique<TMeasurements>(*this, form);
}

void TClientServices::CreateGateway(core::TfrmKesCore& form) {
  door_ = std::make_unique<TfrmRpcDoor>(*this, form);
  // The folders that build gateway answers fill their branches here.
  InstallDeviceBranches(*door_);
  InstallConfigBranches(*door_);
  InstallRequestBranches(*door_);
  InstallControlBranches(*door_);
}

// form_ is cleared last, so Form() still answers while the gateway form and the measurements are
// torn down. From then on Form() throws, and TimerTick and the work-hour hook return at once.
void TClientServices::DestroyGateway() {
  door_.reset();
  measurements_.reset();
  // KillTimer needs the window's handle, so it has to come before Reset.
  if (timerWindow_.Handle()) platform::KillTimer(timerWindow_.Handle(), kTimerId);
  timerWindow_.Reset();
  form_ = nullptr;
}

void TClientServices::DestroySoapBridge() {
  soap_.reset();
}

// Throws instead of answering null, so code that can run after DestroyGateway has to test for the
// form first, as the device call-backs below do.
core::TfrmKesCore& TClientServices::Form() const {
  if (form_ == nullptr) throw platform::Exception("the client services have no main window");
  return *form_;
}

rpc::TRPCStack& TClientServices::Pending() const {
  rpc::TRPCStack* stack = Form().RpcStack();
  if (stack == nullptr) throw platform::Exception("the main window has no pending-request table");
  return *stack;
}

// --- Before-execute log -------------------------------------------------------------------

void TClientServices::BeforeExecute(const std::string& method, TRpcParamList&, TRpcFunction&,
                                    TRpcStruct& caller, const std::string& request) {
  core::TfrmKesCore& form = Form();
  const std::string ip = CallerIpOf(caller);
  const int port = form.GetRpcListenPort();
  // The number that AddLine returns goes into the XML log too, so the two entries can be matched.
  // The port in both is the core's listening port, while the address is the caller's.
  const std::int32_t number =
      form.NetLog().AddLine(method, core::TNetLog::kIncoming, TimeText(), ip, port);
  core::WriteXmlLog(true, number, Format("Port=%d IP=%s ", port, ip.c_str()) + request);
}

// --- Asynchronous answers ---------------------------------------------------------------------

std::int64_t TClientServices::PushRequest(const TRpcCall& call) {
  // The caller's address is kept with the parameters because the call-back policy needs it as the
  // peer when the answer is finally sent, long after this call has ended.
  return Pending().Push(&call.Params, -1, call.MethodName, call.CallerIp());
}

bool TClientServices::SendCallback(const TCallbackTarget& target, std::string_view peerIp,
                                   TRpcFunction& call) {
  // The target comes from the client's own parameters, so it is checked at each sending and not
  // once when the request is stored. False means that nothing was queued; true means only that the
  // client component took the call, not that it arrived.
  const std::string refusal = CheckCallbackTarget(target, peerIp);
  if (!refusal.empty()) {
    Form().AddToLog(Format("call-back %s to %s:%d not sent: %s", call.GetObjectMethod().c_str(),
                           target.Host.c_str(), target.Port, refusal.c_str()));
    return false;
  }
  // An empty end point is the client's default path, never the path the
  // client component kept from an earlier call to another client.
  // Nobody waits for the call-back's own answer; a full client queue drops
  // it, and that must not be reported as sent.
  if (!Form().RpcClient()->ExecuteOneWay(
          call, target.Host, target.Port,
          target.EndPoint.empty() ? kDefaultEndPoint : target.EndPoint)) {
    Form().AddToLog(Format("call-back %s to %s:%d not sent: the client queue is full",
                           call.GetObjectMethod().c_str(), target.Host.c_str(), target.Port));
    return false;
  }
  return true;
}

// One stored request may hold several parameter structs, each naming its own target, so a single
// answer can go out more than once. `remove` marks the last answer to a request; progress reports
// pass false to keep the entry for those that follow. `result` becomes the answer's Result member.
void TClientServices::SendAsyncAnswer(model::TRSDevice* device, std::string_view methodName,
                                      PRpcStruct data, bool remove, bool result,
                                      std::int64_t requestId) {
  // A device's late answer after the gateway went away has nobody to go to.
  if (!HasForm()) return;
  rpc::TRPCStack& pending = Pending();
  const int index = pending.IndexOf(requestId);
  // Id 0 means "no request" throughout these methods and is refused even if the table should know
  // it. Another id may be absent because TimerTick dropped the expired entry or an earlier final
  // answer removed it.
  if (index < 0 || requestId == 0) {
    const std::string line = std::string("RPC команда не найдена:"_w) + std::to_string(requestId);
    TLogFile::Write(kAsyncLog, line);
    devconf::WriteLogLine(kAnswerLog, line, false);
    return;
  }
  // The item is held by value, so the loop does not depend on the index staying right while
  // call-backs are sent.
  const rpc::TRpcStackItem item = pending.GetItem(index);
  if (!item.Params) {
    devconf::WriteLogLine(kAnswerLog, "данные ответа не высланы!!! Params is nil!!!"_w, false);
  } else {
    std::string ownIp;
    rpc::TRpcClient::GetLocalIP(ownIp);
    for (const auto& param : item.Params->Results) {
      // Parameters that are not structs cannot name a target and are passed over without a log
      // line.
      if (!param || !param->IsStruct() || !param->GetAsStruct()) continue;
      const TRpcStruct& request = *param->GetAsStruct();
      TCallbackTarget target;
      target.Host = TagValueToString(ReadTagValue("IPSERVER", request, rpc::kTagString, 0, true));
      const auto port = ReadTagValue("PORTSERVER", request, rpc::kTagInteger, 0, true);
      // std::get would throw if the tag did not come back as an integer; such a port becomes 0
      // instead and is turned down by the test below.
      target.Port = std::holds_alternative<std::int32_t>(port) ? std::get<std::int32_t>(port) : 0;
      target.EndPoint =
          TagValueToString(ReadTagValue("ENDPOINT", request, rpc::kTagString, 0, true));
      const std::string answerName =
          TagValueToString(ReadTagValue("MethodNameForAnswer", request, rpc::kTagString, 0, true));
      TLogFile::Write(kAsyncLog, "IP=" + target.Host);
      TLogFile::Write(kAsyncLog, "Port=" + std::to_string(target.Port));
      TLogFile::Write(kAsyncLog, "MethodName=" + std::string(methodName));
      TLogFile::Write(kAsyncLog, "MethodNameForAnswer=" + answerName);
      // An incomplete target loses only its own call-back. The test stands before `data` is used
      // up, so if the first struct is incomplete and the second is not, the second still receives
      // the data members.
      if (target.Host.empty() || target.Port == 0 || methodName.empty() || answerName.empty()) {
        devconf::WriteLogLine(kAnswerLog,
                              Format("данные ответа не высланы!!! IP=%s Port=%d, MethodName=%s, "
                                     "MethodNameForAnswer=%s"_w.data(),
                                     target.Host.c_str(), target.Port,
                                     std::string(methodName).c_str(), answerName.c_str()),
                              false);
        continue;
      }
      auto answer = std::make_shared<TRpcStruct>();
      // The data members go with the first call-back only.
      if (data) {
        answer->Assign(*data);
        // This drops only the local reference; a caller that still holds the struct keeps it.
        data.reset();
      }
      answer->AddItemString("IPSERVER", ownIp);
      answer->AddItemString("MethodName", methodName);
      answer->AddItemBoolean("Result", result);
      // Only successful answers get the fixed type. SendCommentAnswer passes `result` as false and
      // brings a MessageType of its own in the data, which would otherwise be there twice or be
      // replaced.
      if (result) answer->AddItemInteger("MessageType", 2);
      // The request goes back to the client in a struct of its own, so that the client can tell
      // which call is being answered.
      auto query = std::make_shared<TRpcStruct>();
      query->Assign(request);
      answer->AddItemStruct("Query", query);
      if (device != nullptr) {
        // Each part is one byte of the address: 0x02050C01 gives ComPort 2, PKUAddress 5 and
        // DeviceAddress 12. The lowest byte, here 1, and anything above bit 31 are not sent.
        const std::uint64_t a = device->RSAddress;
        answer->AddItemInteger("ComPort", static_cast<std::int32_t>((a >> 24) & 0xFF));
        answer->AddItemInteger("PKUAddress", static_cast<std::int32_t>((a >> 16) & 0xFF));
        answer->AddItemInteger("DeviceAddress", static_cast<std::int32_t>((a >> 8) & 0xFF));
        answer->AddItemInteger("ID", device->ID());
      }
      TRpcFunction call;
      call.SetObjectMethod(answerName);
      call.AddItemStruct(answer);
      TLogFile::Write(kAsyncLog, "before RPC execute");
      // PeerIp is the address the request came from, which lets the policy admit a client that
      // names itself as target. The result is not needed: SendCallback has logged a failure
      // already, and the next target is tried regardless.
      SendCallback(target, item.PeerIp, call);
      TLogFile::Write(kAsyncLog, "after RPC execute");
    }
  }
  // This runs whether or not a call-back went out, so a final answer frees the entry even when its
  // parameters were null or no target was usable.
  if (remove)
    pending.Remove(requestId);
  else
    pending.Touch(requestId);
}

// --- Device call-backs ---------------------------------------------------------------------------

void TClientServices::SendCommentAnswer(model::TRSDevice* device, const std::string& comment,
                                        std::int32_t id, const std::string& methodName,
                                        std::int32_t messageType, std::uint64_t requestId) {
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemString("Comment", comment);
  data->AddItemInteger("ID", id);
  // Only the low byte is sent: 258 (0x102) goes out as 2 and -1 as 255.
  data->AddItemInteger("MessageType", messageType & 0xFF);
  // The request stays in the table, since a comment is not its final answer.
  SendAsyncAnswer(device, methodName, data, false, false, static_cast<std::int64_t>(requestId));
}

std::int32_t TClientServices::GetPendingCommandCount(std::uint64_t requestId) {
  // Pending() throws without a form or a table, so both are tested before it is called. A result
  // of 0 therefore covers no form, no table, id 0 and an unknown id as well as a request without
  // commands.
  if (form_ == nullptr || form_->RpcStack() == nullptr) return 0;
  const int index = Pending().IndexOf(static_cast<std::int64_t>(requestId));
  return index < 0 || requestId == 0 ? 0 : Pending().GetCommandCount(index);
}

// Does two independent pieces of bookkeeping for a finished command: the mark named by KeyID has
// one command fewer outstanding, and the pending request has one more completed. Either is skipped
// when its object cannot be found, and a null command leaves only log lines.
void TClientServices::CommandDone(model::TRequestRecord* command, const std::string&) {
  TLogFile::Write(kCommandLog, Format("%s  30", TimeText().c_str()));
  if (command != nullptr && command->KeyID > 0 && form_ != nullptr) {
    const int k = form_->Model().IndexOfMark(command->KeyID);
    if (k >= 0) {
      TLogFile::Write(kCommandLog, Format("%s  31", TimeText().c_str()));
      // The model's list may hold an entry that is not an access::TMark; the cast then gives null
      // and its count is left alone.
      if (auto* mark = dynamic_cast<access::TMark*>((*form_->Model().Marks)[k]))
        mark->SetRSCommandCount(mark->RSCommandCount - 1);
    }
  }
  if (command != nullptr && form_ != nullptr && form_->RpcStack() != nullptr) {
    TLogFile::Write(kCommandLog, Format("%s  32", TimeText().c_str()));
    // The command's Tag carries the id of the pending request it belongs to.
    Pending().IncCompletedCount(static_cast<std::int64_t>(command->Tag));
  }
  TLogFile::Write(kCommandLog, Format("%s  33", TimeText().c_str()));
}

void TClientServices::SendConfigurationProgress(model::TRSDevice* device, std::int32_t percent,
                                                std::uint64_t requestId) {
  // Without a request id there is no client to inform, so the report ends here rather than as a
  // "not found" line in the log.
  if (device == nullptr || requestId == 0 || !HasForm()) return;
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemInteger("ID", device->ID());
  data->AddItemInteger("Value", percent);
  SendAsyncAnswer(device, "ShowConfigurationProgress", data, false, true,
                  static_cast<std::int64_t>(requestId));
}

void TClientServices::SendKeysProgress(model::TRSDevice* device, std::int32_t percent,
                                       std::uint64_t requestId) {
  if (device == nullptr || requestId == 0 || !HasForm()) return;
  // The count stays 0 when the device has no configuration or the configuration has no key list;
  // the progress itself is still sent.
  double keys = 0;
  if (devconf::TDeviceConf* conf = device->Configuration())
    if (devconf::TKeysTouchMemory* list = conf->KeyList()) keys = list->GetCount();
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemInteger("ID", device->ID());
  data->AddItemInteger("Value", percent);
  data->AddItemDouble("KeysCount", keys);
  SendAsyncAnswer(device, "ShowKeysProgress", data, false, true,
                  static_cast<std::int64_t>(requestId));
}

void TClientServices::ConfigurationTransferDone(model::TRSDevice* device, bool remove,
                                                std::uint64_t requestId) {
  if (device == nullptr) return;
  const devconf::TDeviceConf* conf = device->Configuration();
  // Any operation other than kOperationReadAll, and a device without a configuration, is reported
  // as WriteConfiguration. Id 0 is not filtered here, so SendAsyncAnswer logs it as not found.
  const bool read = conf != nullptr && conf->Operation() == devconf::kOperationReadAll;
  SendAsyncAnswer(device, read ? "ReadConfiguration" : "WriteConfiguration", nullptr, remove, true,
                  static_cast<std::int64_t>(requestId));
}

// --- Gateway caller check
// -----------------------------------------------------------------------------

std::int32_t TClientServices::GatewayInitiativeReceivers(std::uint64_t address) const {
  // The initiative call goes out only through the gateway form, decoded by
  // the command catalogue; without either nobody would hear of the key.
  if (!door_ || devconf::RSCommandCatalogue() == nullptr) return 0;
  // The step through uint32 cuts off the upper half and keeps the value from turning negative:
  // 0xFFFFFFFF becomes 4294967295, not -1.
  const auto device = static_cast<std::int64_t>(static_cast<std::uint32_t>(address));
  std::int32_t count = 0;
  for (int i = 0; i < clients_.Count(); ++i) {
    const TPRCClientHWSrv* record = clients_.GetItem(i);
    if (record != nullptr && record->ClientAddress.CallbackGiven == 1 && record->Active != 0 &&
        (record->Scribe & kScribeInitiatives) != 0 && record->IsSubscribed(device))
      ++count;
  }
  return count;
}

// True lets the handler go on. A request without a GUID passes because it does not claim to come
// from a gateway client. On false the fault is already set in call.Return: 113 when no client is
// found for the address, 128 when the GUID differs, 112 when the subscription does not cover the
// core's methods.
bool TClientServices::CheckGatewayCaller(const TRpcCall& call, const TRpcStruct* request) {
  if (request == nullptr || !request->ItemExists("GUID")) return true;
  TToolsClientRPC address;
  address.IP = call.CallerIp();
  address.Port = call.CallerPort();
  const TPRCClientHWSrv* client = clients_.FindClient(address);
  if (client == nullptr) {
    SetGatewayFault(113, call.Return);
    return false;
  }
  const std::string guid =
      TagValueToString(ReadTagValue("GUID", *request, rpc::kTagString, 0, true));
  // The GUID is compared with the record found for the caller's address, so one that belongs to
  // another client's record is not enough.
  if (guid != client->Guid) {
    SetGatewayFault(128, call.Return);
    return false;
  }
  if ((client->Scribe & kScribeCoreMethods) == 0) {
    SetGatewayFault(112, call.Return);
    return false;
  }
  return true;
}

// --- Timer
// -----------------------------------------------------------------------------------------------

void TClientServices::TimerTick() {
  if (form_ == nullptr) return;
  // The gateway's device requests whose device never answered go the same way.
  if (door_)
    for (const rpc::TRpcStackItem& item : door_->PendingRequests().RemoveExpired())
      form_->AddToLog(Format(
          "gateway request %lld dropped: no answer for %llu s", static_cast<long long>(item.Id),
          static_cast<unsigned long long>(rpc::TRPCStack::kPendingLifetimeMs / 1000)));
  // The gateway's own table is swept before this test, so its requests expire even when the form
  // has no pending-request table.
  if (form_->RpcStack() == nullptr) return;
  // The client is not told: an expired request leaves just this log line. If the device answers
  // after all, SendAsyncAnswer no longer finds the id and logs that instead of sending.
  for (const rpc::TRpcStackItem& item : Pending().RemoveExpired())
    form_->AddToLog(
        Format("pending request %lld (%s) dropped: no answer for %llu s",
               static_cast<long long>(item.Id), item.MethodName.c_str(),
               static_cast<unsigned long long>(rpc::TRPCStack::kPendingLifetimeMs / 1000)));
}

}  // namespace kes::services
