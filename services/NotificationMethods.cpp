/*
 * Adds and removes two sorts of event receivers: subscribers kept by the notification thread and
 * listeners kept by the form. Subscribe and Unsubscribe read the same struct through
 * SubscriptionOf and turn failures into fault 1, while the two EventNotify methods use positional
 * parameters or the caller's IP and let exceptions out. Before a receiver is added its address
 * passes CheckTarget; the removing methods skip that step.
 */
#include "services/NotificationMethods.h"

#include <memory>
#include <string>

#include "core/window/KesCore.h"
#include "core/events/RpcNotifications.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/CallbackPolicy.h"
#include "services/ClientServices.h"
#include "services/FailureForms.h"

namespace kes::services {

namespace {

using platform::literals::operator""_w;
using rpc::TRpcStruct;

// Cuts by bytes to kMaxText. Subscribe and Unsubscribe both go through it, so an overlong name
// gives the same shortened text in both.
std::string Cut(std::string text) {
  if (text.size() > core::TRpcSubscriber::kMaxText) text.resize(core::TRpcSubscriber::kMaxText);
  return text;
}

// The subscription a Subscribe or Unsubscribe struct names; a missing
// parameter or member raises.
core::TRpcSubscriber SubscriptionOf(const TRpcCall& call) {
  if (call.Params.empty()) throw platform::Exception("Неверное количество параметров"_w);
  const TRpcStruct* request = call.FirstStruct();
  if (request == nullptr) throw platform::Exception("Неверное количество параметров"_w);
  core::TRpcSubscriber s;
  s.ClientIP = Cut(request->GetItemByName("ClientIP").GetAsString());
  s.ClientPort = request->GetItemByName("ClientPort").GetAsInteger();
  s.MethodName = Cut(request->GetItemByName("MethodName").GetAsString());
  // Keeps the low byte without an error: 257 becomes 1 and -1 becomes 255.
  s.DistributionType =
      static_cast<std::uint8_t>(request->GetItemByName("DistributionType").GetAsInteger() & 0xFF);
  return s;
}

// Events carry key codes and person IDs: they go only where call-backs may.
void CheckTarget(const TRpcCall& call, const std::string& host, int port) {
  // An empty result means the target is allowed; other text is the reason and goes into the
  // exception.
  const std::string why = CheckCallbackTarget({host, port, ""}, call.CallerIp());
  if (!why.empty()) throw platform::Exception(call.MethodName + ": " + why);
}

core::TTransmitEventThread& Notifications(TClientServices& s) {
  core::TTransmitEventThread* thread = s.Form().TransmitEvents();
  if (thread == nullptr) throw platform::Exception("the notification thread is not running");
  return *thread;
}

// False is an ordinary answer, {Result: false}; failures are exceptions and become fault 1 in the
// two callers.
void AnswerResult(TRpcCall& call, bool result) {
  auto answer = std::make_shared<TRpcStruct>();
  answer->AddItemBoolean("Result", result);
  call.Return.AddItemStruct(answer);
}

}  // namespace

void SubscribeExecute(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    auto subscriber = std::make_shared<core::TRpcSubscriber>(SubscriptionOf(call));
    // The target is checked before the subscriber is handed over; after the std::move below, the
    // pointer here is empty.
    CheckTarget(call, subscriber->ClientIP, subscriber->ClientPort);
    AnswerResult(call, Notifications(s).AddSubscriber(std::move(subscriber)));
  });
}

void UnsubscribeExecute(TClientServices& s, TRpcCall& call) {
  RunCode1(call,
           [&] { AnswerResult(call, Notifications(s).RemoveSubscriber(SubscriptionOf(call))); });
}

void EventNotifySignExecute(TClientServices& s, TRpcCall& call) {
  // No form of its own: a failure reaches the client as fault 1001.
  if (call.Params.size() < 3) throw platform::Exception("List index out of bounds (2)");
  core::TNotifyClient listener;
  listener.Host = call.Params[0]->GetAsString();
  listener.Port = call.Params[1]->GetAsInteger();
  listener.MethodName = call.Params[2]->GetAsString();
  CheckTarget(call, listener.Host, listener.Port);
  if (!s.Form().AddEventListener(std::move(listener)))
    throw platform::Exception(call.MethodName + ": at most " +
                              std::to_string(core::TfrmKesCore::kMaxEventListeners) + " listeners");
}

// Reads no parameters: the IP of the request's own connection is the key for the removal.
void EventNotifyUnsignExecute(TClientServices& s, TRpcCall& call) {
  s.Form().RemoveEventListener(call.CallerIp());
}

}  // namespace kes::services
