/*
 * Fans event notifications out to remote XML-RPC peers without making the producing thread wait
 * for a network call. For subscribers, Enqueue fills one queue, Execute empties it in batches and
 * Distribute pushes each struct to the peers' senders; listeners skip that stage, as Notify pushes
 * to their senders directly. Each sender's Run loop takes one struct at a time and hands it to a
 * delivery function, whose result decides whether the thread lives on. Removing a peer only
 * retires its sender; the join follows later, so removal does not wait for a call under way.
 */
#include "core/events/RpcNotifications.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Socket.h"
#include "platform/ThreadName.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/XmlRpcCommon.h"

namespace kes::core {

// No return value stands for an unknown kind: a null EventData struct ends in the same EAbort as
// another DataType, and Distribute turns that into a discarded notification.
int NotificationKind(const rpc::TRpcStruct& notification) {
  const rpc::PRpcStruct data = notification.GetItemByName("EventData").GetAsStruct();
  if (data && data->GetItemByName("DataType").GetAsString() == "OnEvent") return 1;
  throw platform::EAbort("not an event notification");
}

// --- One peer's queue and the thread that calls it --------------------------------------

TNotificationSender::TNotificationSender(std::string who, const char* threadName, std::size_t bound,
                                         TDeliver deliver)
    : who_(std::move(who)), threadName_(threadName), bound_(bound), deliver_(std::move(deliver)) {}

// Enough for a delivery that uses nothing of a derived class, such as the listeners'. A derived
// class must retire and join in its own destructor, because its members are gone when this one
// runs.
TNotificationSender::~TNotificationSender() {
  Retire();
  Join();
}

void TNotificationSender::Start() {
  thread_ = std::thread([this] { Run(); });
}

// The queue is swapped into a local outside the lock's scope, so the structs are released after
// the lock is. They do not enter the dropped count.
void TNotificationSender::Retire() {
  std::deque<rpc::PRpcStruct> dropped;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
}

// A thread cannot join itself, so a call from the sender's own thread returns at once, as does one
// before Start or after an earlier join.
void TNotificationSender::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// A full queue refuses the new notification and keeps the older ones. The pointer must not be
// null, since Run dereferences it.
void TNotificationSender::Push(const rpc::PRpcStruct& notification) {
  std::uint64_t report = 0, total = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A distributing pass may still hold a sender retired after its snapshot; what it pushes is
    // ignored and not counted.
    if (stop_) return;
    if (queue_.size() < bound_) {
      queue_.push_back(notification);
      // Run waits only on an empty queue, so the step from 0 to 1 is the one that needs a wake-up.
      if (queue_.size() == 1) wake_.notify_one();
      return;
    }
    ++dropped_;
    ++unlogged_;
    const std::uint64_t now = platform::GetTickCount64();
    // The first drop is reported at once, as lastLog_ is still 0: "1 dropped (1 in all)". If 500
    // more follow within 10 s they are only counted, and the next drop after that reports 501 (502
    // in all).
    if (lastLog_ == 0 || now - lastLog_ >= static_cast<std::uint64_t>(kDropLogIntervalMs)) {
      report = unlogged_;
      total = dropped_;
      unlogged_ = 0;
      lastLog_ = now;
    }
  }
  if (report != 0)
    std::fprintf(stderr,
                 "kescore: %s takes its calls too slowly: %llu notifications dropped for it "
                 "(%llu in all)\n",
                 who_.c_str(), static_cast<unsigned long long>(report),
                 static_cast<unsigned long long>(total));
}

std::size_t TNotificationSender::Queued() const {
  std::lock_guard<std::mutex> lock(lock_);
  return queue_.size();
}

std::uint64_t TNotificationSender::Dropped() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dropped_;
}

bool TNotificationSender::Stopping() const {
  std::lock_guard<std::mutex> lock(lock_);
  return stop_;
}

void TNotificationSender::Run() {
  platform::SetThreadName(threadName_);
  {
    // A client of the sender's own, with its own kept-alive connection:
    // the main window's client, its log and its failure handling stay in
    // the main thread.
    rpc::TRpcClient client;
    client.SetRaiseExceptions(true);
    client.ReadTimeoutMs = kReadTimeoutMs;
    client.ExchangeTimeoutMs = kExchangeTimeoutMs;
    for (;;) {
      rpc::PRpcStruct notification;
      {
        std::unique_lock<std::mutex> lock(lock_);
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // Tested before the queue is touched, because Retire also empties it and front() needs an
        // element.
        if (stop_) break;
        // Taken out under the lock but delivered without it, so Push does not wait for a call. The
        // notification under way no longer counts against the bound.
        notification = std::move(queue_.front());
        queue_.pop_front();
      }
      // Stays true when the delivery throws, so the loop goes on with the next notification.
      bool goOn = true;
      try {
        goOn = deliver_(*this, client, *notification);
      } catch (...) {
        // Any failure the delivery does not handle abandons the
        // notification for this peer.
      }
      if (!goOn) break;
    }
  }
  // Set once the client is destroyed, so a Join after Finished waits only for the thread's last
  // steps.
  finished_ = true;
}

// --- The subscribers ---------------------------------------------------------------------

// One subscriber's sender: the calls with the subscriber's retries, its
// removal after its last connection failure, and the log record of each
// successful call.
class TTransmitEventThread::TSender : public TNotificationSender {
 public:
  // The base is initialised first, so the name is formatted before subscriber is moved into the
  // member. The delivery captures this during construction, but nothing calls it until Start.
  TSender(TTransmitEventThread& owner, PRpcSubscriber subscriber)
      : TNotificationSender(
            platform::Format("subscriber %s:%d (%s)", subscriber->ClientIP.c_str(),
                             subscriber->ClientPort, subscriber->MethodName.c_str()),
            "rpc subscriber", kMaxQueuedPerSubscriber,
            [this](TNotificationSender&, rpc::TRpcClient& client,
                   const rpc::TRpcStruct& notification) { return Deliver(client, notification); }),
        Subscriber(std::move(subscriber)),
        owner_(owner) {}
  // Before the members the delivery reads go.
  ~TSender() override {
    Retire();
    Join();
  }

  const PRpcSubscriber Subscriber;

 private:
  // False: the sender ends (stopped, or the subscriber is gone).
  bool Deliver(rpc::TRpcClient& client, const rpc::TRpcStruct& notification) {
    TRpcSubscriber& s = *Subscriber;
    rpc::TRpcFunction call;
    auto copy = std::make_shared<rpc::TRpcStruct>();
    copy->Assign(notification);
    call.AddItemStruct(copy);
    call.SetObjectMethod(s.MethodName);
    // Built once, so each retry sends the same text.
    const std::string request = call.GetRequestXML();
    for (;;) {
      bool failed = false;
      try {
        rpc::IRpcResult result = client.ExecuteXML(request, false, s.ClientIP, s.ClientPort,
                                                   s.MethodName, owner_.EndPoint);
        // The fault of a server that could not be reached or answered nothing.
        failed = result && result->IsError() && result->GetErrorCode() == rpc::kFaultEmptyResponse;
      } catch (const platform::ESocketError&) {
        failed = true;
      }
      // A fault with any other code counts as delivered: it is not retried, and it is logged
      // below. An exception other than ESocketError leaves for Run, which abandons the
      // notification without a retry or a count.
      if (!failed) break;
      // A subscriber that does not answer may take a while each time: the
      // stop is not kept waiting for its remaining tries.
      if (Stopping()) return false;
      // The count is not reset by a success. If one notification fails twice and then gets
      // through, the next one has three tries: failures 3 and 4 repeat the call, and failure 5
      // drops the subscriber.
      if (++s.ErrorCount < kMaxConnectionFailures) continue;
      owner_.Drop(*this);
      return false;
    }
    // Several senders may enter OnCalled at the same time, each from its own thread. The record
    // holds its own copy of the notification and passes to the callback.
    if (owner_.OnCalled) {
      auto record = std::make_unique<TNotificationLogRecord>();
      record->Call = std::make_unique<rpc::TRpcFunction>();
      record->Call->SetObjectMethod(s.MethodName);
      auto logged = std::make_shared<rpc::TRpcStruct>();
      logged->Assign(notification);
      record->Call->AddItemStruct(logged);
      record->Host = s.ClientIP;
      record->Port = s.ClientPort;
      owner_.OnCalled(std::move(record));
    }
    return true;
  }

  TTransmitEventThread& owner_;
};

TTransmitEventThread::~TTransmitEventThread() {
  Stop();
}

void TTransmitEventThread::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    // Cleared before the thread starts, or Execute would return at its first check.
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
  // Joined before the senders are retired, so no pass is still distributing to them.
  if (thread_.joinable()) thread_.join();
  std::vector<PSender> all;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    // Copied so that the joins below run without listLock_: a sender ending through Drop needs
    // that lock, and joining it under the lock would deadlock.
    all = senders_;
    all.insert(all.end(), retired_.begin(), retired_.end());
  }
  // All are told to stop before the first join, so their calls end side by side: three that need 5
  // s each take about 5 s, not 15.
  for (const PSender& s : all) s->Retire();
  for (const PSender& s : all) s->Join();
}

bool TTransmitEventThread::AddSubscriber(PRpcSubscriber subscriber) {
  if (!subscriber) return false;
  PSender sender;
  {
    std::lock_guard<std::mutex> lock(listLock_);
    for (const PSender& s : senders_)
      if (s->Subscriber->SameAs(*subscriber)) return false;
    // Senders that have ended are joined at once; the others stay until
    // their last call is over.
    std::erase_if(retired_, [](const PSender& s) {
      // Only a finished sender may be joined under listLock_; a running one may be waiting for
      // this lock in Drop.
      if (!s->Finished()) return false;
      s->Join();
      return true;
    });
    sender = std::make_shared<TSender>(*this, std::move(subscriber));
    senders_.push_back(sender);
  }
  // Execute may push to the listed sender before its thread runs; Run checks the queue before it
  // waits, so nothing is missed.
  sender->Start();
  return true;
}

bool TTransmitEventThread::RemoveSubscriber(const TRpcSubscriber& subscriber) {
  std::lock_guard<std::mutex> lock(listLock_);
  for (auto it = senders_.begin(); it != senders_.end(); ++it)
    if ((*it)->Subscriber->SameAs(subscriber)) {
      (*it)->Retire();
      // Kept rather than released, since releasing the last reference would join in the destructor
      // and wait for the call under way.
      retired_.push_back(*it);
      senders_.erase(it);
      return true;
    }
  return false;
}

// Runs in the sender's own thread, which cannot join itself. The retired list keeps the object
// alive while that thread is still returning through it.
void TTransmitEventThread::Drop(const TSender& sender) {
  std::lock_guard<std::mutex> lock(listLock_);
  auto it = std::find_if(senders_.begin(), senders_.end(),
                         [&](const PSender& s) { return s.get() == &sender; });
  if (it == senders_.end()) return;  // unsubscribed meanwhile: already retired
  retired_.push_back(*it);
  senders_.erase(it);
}

std::vector<PRpcSubscriber> TTransmitEventThread::Snapshot() const {
  std::lock_guard<std::mutex> lock(listLock_);
  std::vector<PRpcSubscriber> out;
  out.reserve(senders_.size());
  for (const PSender& s : senders_) out.push_back(s->Subscriber);
  return out;
}

bool TTransmitEventThread::HasSubscribers() const {
  std::lock_guard<std::mutex> lock(listLock_);
  return !senders_.empty();
}

// The shared reference keeps the sender alive if it is removed while the caller reads its
// counters.
TTransmitEventThread::PSender TTransmitEventThread::SenderOf(
    const TRpcSubscriber& subscriber) const {
  std::lock_guard<std::mutex> lock(listLock_);
  for (const PSender& s : senders_)
    if (s->Subscriber->SameAs(subscriber)) return s;
  return nullptr;
}

std::size_t TTransmitEventThread::QueuedFor(const TRpcSubscriber& subscriber) const {
  const PSender s = SenderOf(subscriber);
  return s ? s->Queued() : 0;
}

std::uint64_t TTransmitEventThread::DroppedFor(const TRpcSubscriber& subscriber) const {
  const PSender s = SenderOf(subscriber);
  return s ? s->Dropped() : 0;
}

// Queues first and sets pending_ second, while Execute clears pending_ first and takes the queue
// second. A notification arriving in between is therefore either in the batch taken or leaves
// pending_ set for the next pass.
bool TTransmitEventThread::Enqueue(rpc::PRpcStruct notification) {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.size() >= kMaxQueued) return false;
    queue_.push_back(std::move(notification));
  }
  {
    std::lock_guard<std::mutex> lock(wakeLock_);
    if (pending_) return true;
    pending_ = true;
  }
  wake_.notify_one();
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
  // Declared before the lock and so destroyed after it, which frees the structs without blocking
  // Enqueue.
  std::deque<rpc::PRpcStruct> dropped;
  std::lock_guard<std::mutex> lock(queueLock_);
  dropped.swap(queue_);
}

void TTransmitEventThread::Execute() {
  platform::SetThreadName("rpc events");
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wakeLock_);
      wake_.wait_for(lock, std::chrono::milliseconds(kPeriodMs),
                     [this] { return terminated_ || pending_; });
      if (terminated_) return;
      pending_ = false;
    }
    std::vector<PSender> senders;
    {
      std::lock_guard<std::mutex> lock(listLock_);
      senders = senders_;
    }
    if (senders.empty()) {
      // With nobody subscribed the queue would otherwise fill to its bound and Enqueue would start
      // to refuse.
      ClearQueue();
      continue;
    }
    std::deque<rpc::PRpcStruct> taken;
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      // The swap empties the queue in one step, so producers have the whole bound again while the
      // batch is handed on.
      taken.swap(queue_);
    }
    for (const rpc::PRpcStruct& notification : taken) Distribute(notification, senders);
  }
}

void TTransmitEventThread::Distribute(const rpc::PRpcStruct& notification,
                                      const std::vector<PSender>& senders) {
  int kind = 0;
  try {
    kind = NotificationKind(*notification);
  } catch (...) {
    return;  // not an event notification: nobody's
  }
  for (const PSender& s : senders)
    if (kind == 1 && s->Subscriber->DistributionType == kEventDistribution) s->Push(notification);
}

// --- The listeners ------------------------------------------------------------------------

TEventListeners::~TEventListeners() {
  Clear();
  for (const PSender& s : retired_) s->Join();
}

// Equal listeners are accepted and each is called. Erasing a finished sender joins it through its
// destructor.
void TEventListeners::Add(TNotifyClient listener) {
  // Senders that have ended are joined at once; the others stay until their
  // last call is over.
  std::erase_if(retired_, [](const PSender& s) { return s->Finished(); });
  const std::string host = listener.Host, method = listener.MethodName;
  const std::int32_t port = listener.Port;
  auto sender = std::make_unique<TNotificationSender>(
      platform::Format("listener %s:%d (%s)", host.c_str(), port, method.c_str()), "rpc listener",
      kMaxQueuedPerListener,
      [host, method, port](TNotificationSender&, rpc::TRpcClient& client,
                           const rpc::TRpcStruct& record) {
        rpc::TRpcFunction function;
        function.SetObjectMethod(method);
        auto copy = std::make_shared<rpc::TRpcStruct>();
        copy->Assign(record);
        function.AddItemStruct(copy);
        try {
          client.ExecuteXML(function.GetRequestXML(), false, host, port, method);
        } catch (const std::exception&) {
          // An unreachable listener is not the event's concern.
        }
        // No retry and no failure count: an unreachable listener stays listed until it is removed.
        return true;
      });
  sender->Start();
  list_.push_back(std::move(listener));
  senders_.push_back(std::move(sender));
}

void TEventListeners::Retire(PSender sender) {
  sender->Retire();
  retired_.push_back(std::move(sender));
}

// Both vectors lose the same index, so a position keeps meaning the same listener in each. With
// hosts A, B, A, removing A leaves B, A.
bool TEventListeners::RemoveFirstOf(const std::string& host) {
  for (std::size_t i = 0; i < list_.size(); ++i)
    if (list_[i].Host == host) {
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
      Retire(std::move(senders_[i]));
      senders_.erase(senders_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  return false;
}

void TEventListeners::Clear() {
  list_.clear();
  for (PSender& s : senders_) Retire(std::move(s));
  // The moves left null pointers behind, which Notify would dereference.
  senders_.clear();
}

void TEventListeners::Notify(const rpc::PRpcStruct& call) {
  for (const PSender& s : senders_) s->Push(call);
}

std::size_t TEventListeners::QueuedFor(std::size_t position) const {
  return position < senders_.size() ? senders_[position]->Queued() : 0;
}

std::uint64_t TEventListeners::DroppedFor(std::size_t position) const {
  return position < senders_.size() ? senders_[position]->Dropped() : 0;
}

}  // namespace kes::core
