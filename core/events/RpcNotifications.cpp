#include "core/events/RpcNotifications.h"

#include <algorithm>
#include <chrono>

#include "platform/Exception.h"
#include "platform/Socket.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/XmlRpcCommon.h"

namespace kes::core {

int NotificationKind(const rpc::TRpcStruct& notification) {
  const rpc::PRpcStruct data = notification.GetItemByName("EventData").GetAsStruct();
  if (data && data->GetItemByName("DataType").GetAsString() == "OnEvent") return 1;
  throw platform::EAbort("not an event notification");
}

TTransmitEventThread::~TTransmitEventThread() {
  Stop();
}

void TTransmitEventThread::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    terminated_ = false;
  }
  thread_ = std::thread([this] { Execute(); });
}

void TTransmitEventThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    terminated_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool TTransmitEventThread::AddSubscriber(PRpcSubscriber subscriber) {
  if (!subscriber) return false;
  std::lock_guard<std::mutex> lock(listLock_);
  for (const PRpcSubscriber& s : subscribers_)
    if (s->SameAs(*subscriber)) return false;
  subscribers_.push_back(std::move(subscriber));
  return true;
}

bool TTransmitEventThread::RemoveSubscriber(const TRpcSubscriber& subscriber) {
  std::lock_guard<std::mutex> lock(listLock_);
  for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it)
    if ((*it)->SameAs(subscriber)) {
      subscribers_.erase(it);
      return true;
    }
  return false;
}

std::vector<PRpcSubscriber> TTransmitEventThread::Snapshot() const {
  std::lock_guard<std::mutex> lock(listLock_);
  return subscribers_;
}

bool TTransmitEventThread::HasSubscribers() const {
  std::lock_guard<std::mutex> lock(listLock_);
  return !subscribers_.empty();
}

bool TTransmitEventThread::Enqueue(rpc::PRpcStruct notification) {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (queue_.size() >= kMaxQueued) return false;
  queue_.push_back(std::move(notification));
  return true;
}

bool TTransmitEventThread::QueueFull() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queue_.size() >= kMaxQueued;
}

std::size_t TTransmitEventThread::QueueLength() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queue_.size();
}

void TTransmitEventThread::ClearQueue() {
  std::deque<rpc::PRpcStruct> dropped;
  std::lock_guard<std::mutex> lock(queueLock_);
  dropped.swap(queue_);
}

void TTransmitEventThread::Execute() {
  // A client of the thread's own: the main window's client, its log and its
  // failure handling stay in the main thread.
  rpc::TRpcClient client;
  client.SetRaiseExceptions(true);
  client.EndPoint = EndPoint;
  for (;;) {
    if (Stopping()) return;
    std::vector<PRpcSubscriber> snapshot = Snapshot();
    if (snapshot.empty()) ClearQueue();
    for (;;) {
      rpc::PRpcStruct notification;
      {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (queue_.empty()) break;
        notification = queue_.front();
      }
      if (Stopping()) return;
      try {
        Transmit(client, *notification, snapshot);
      } catch (...) {
        // Any failure but a connection's abandons the notification for the
        // subscribers still to come.
      }
      std::lock_guard<std::mutex> lock(queueLock_);
      if (!queue_.empty() && queue_.front() == notification) queue_.pop_front();
    }
    std::unique_lock<std::mutex> lock(wakeLock_);
    wake_.wait_for(lock, std::chrono::milliseconds(kPeriodMs), [this] { return terminated_; });
  }
}

bool TTransmitEventThread::Stopping() {
  std::lock_guard<std::mutex> lock(wakeLock_);
  return terminated_;
}

void TTransmitEventThread::Transmit(rpc::TRpcClient& client, const rpc::TRpcStruct& notification,
                                    std::vector<PRpcSubscriber>& snapshot) {
  const int kind = NotificationKind(notification);
  rpc::TRpcFunction call;
  auto copy = std::make_shared<rpc::TRpcStruct>();
  copy->Assign(notification);
  call.AddItemStruct(copy);
  for (auto it = snapshot.begin(); it != snapshot.end();) {
    TRpcSubscriber& s = **it;
    if (kind != 1 || s.DistributionType != kEventDistribution) {
      ++it;
      continue;
    }
    call.SetObjectMethod(s.MethodName);
    const std::string request = call.GetRequestXML();
    bool removed = false;
    for (;;) {
      bool failed = false;
      try {
        rpc::IRpcResult result =
            client.ExecuteXML(request, false, s.ClientIP, s.ClientPort, s.MethodName, EndPoint);
        // The fault of a server that could not be reached or answered nothing.
        failed = result && result->IsError() && result->GetErrorCode() == rpc::kFaultEmptyResponse;
      } catch (const platform::ESocketError&) {
        failed = true;
      }
      if (!failed) break;
      // A subscriber that does not answer may take a while each time: the
      // stop is not kept waiting for its remaining tries.
      if (Stopping()) return;
      if (++s.ErrorCount < kMaxConnectionFailures) continue;
      // Its last failure: gone from the list and from this snapshot.
      {
        std::lock_guard<std::mutex> lock(listLock_);
        auto listed = std::find(subscribers_.begin(), subscribers_.end(), *it);
        if (listed != subscribers_.end()) subscribers_.erase(listed);
      }
      it = snapshot.erase(it);
      removed = true;
      break;
    }
    if (removed) continue;
    if (OnCalled) {
      auto record = std::make_unique<TNotificationLogRecord>();
      record->Call = std::make_unique<rpc::TRpcFunction>();
      record->Call->SetObjectMethod(s.MethodName);
      auto logged = std::make_shared<rpc::TRpcStruct>();
      logged->Assign(notification);
      record->Call->AddItemStruct(logged);
      record->Host = s.ClientIP;
      record->Port = s.ClientPort;
      OnCalled(std::move(record));
    }
    ++it;
  }
}

}  // namespace kes::core
