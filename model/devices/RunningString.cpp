#include "model/devices/RunningString.h"

#include <exception>
#include <memory>

#include "platform/Convert.h"
#include "platform/Text.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::model {

using platform::literals::operator""_w;

namespace {

// An argument as the text a script means by it.
std::string ArgumentText(const script::TASMDataItem& cell) {
  switch (cell.Tag) {
    case script::dtString:
      return cell.Text;
    case script::dtNumber:
      return std::to_string(cell.Number);
    case script::dtBoolean:
      return platform::BoolToStr(cell.Flag);
    case script::dtReal:
      return platform::FloatToStr(cell.Real);
    default:
      return {};
  }
}

// The client's own fault for an exchange that brought nothing back.
constexpr int32_t kClientNoAnswer = 600;

}  // namespace

TRSRunningString::TRSRunningString(std::string host, int port)
    : host_(std::move(host)), port_(port) {}

TRSRunningString::~TRSRunningString() = default;

int32_t TRSRunningString::PortNumber() const {
  return static_cast<int32_t>((RSAddress >> 24) & 0xFF);
}

int32_t TRSRunningString::DeviceNumber() const {
  return static_cast<int32_t>((RSAddress >> 8) & 0xFF);
}

rpc::TRpcClient& TRSRunningString::Client() {
  if (!peer_) {
    peer_ = std::make_unique<TOutsidePeer>(host_, port_);
    rpc::TRpcClient& client = peer_->Client();
    // The calls are waited for, so a service that takes the call and never
    // answers costs the caller at most the read time-out.
    client.ExchangeTimeoutMs = client.ReadTimeoutMs;
    // A failed exchange is told by exception, with its reason.
    client.SetRaiseExceptions(true);
  }
  return peer_->Client();
}

bool TRSRunningString::SendText(std::string_view first, std::string_view second,
                                rpc::TRpcFunction* response) {
  const int32_t port = PortNumber();
  try {
    rpc::TRpcClient& client = Client();
    auto call = [&](std::string_view method, auto&& fill) {
      rpc::TRpcFunction function;
      function.SetObjectMethod(method);
      fill(function);
      // Waited for: a queued call could not tell that the service is down.
      const rpc::IRpcResult result = client.Execute(&function, false, host_, port_);
      if (result && result->IsError() && result->GetErrorCode() == kClientNoAnswer)
        throw platform::Exception(result->GetErrorMsg());
    };
    call(kOpenMethod, [&](rpc::TRpcFunction& f) { f.AddItemInteger(port); });
    call(kTextMethod, [&](rpc::TRpcFunction& f) {
      f.AddItemInteger(port);
      f.AddItemInteger(DeviceNumber());
      f.AddItemString(platform::UpperCase(first));
      f.AddItemString(second);
    });
    call(kCloseMethod, [&](rpc::TRpcFunction& f) { f.AddItemInteger(port); });
  } catch (const std::exception& e) {
    if (response) response->SetError(kSendFault, e.what());
    return false;
  }
  if (response) {
    auto answer = std::make_shared<rpc::TRpcStruct>();
    answer->AddItemBoolean("Result", true);
    response->AddItemStruct(answer);
  }
  return true;
}

bool TRSRunningString::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                      const script::TEvRunningScript& Event,
                                      script::TCoreProcRetValueList& Results,
                                      script::TCoreProcArgList& Args) {
  if (TRSDevice::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  if (!platform::SameText(Name, "ВыслатьТекст"_w)) return false;
  if (Args.Count() < 2) return true;
  const bool sent = SendText(ArgumentText(Args[0]), ArgumentText(Args[1]));
  Results.Add().SetBoolean(sent);
  return true;
}

}  // namespace kes::model
