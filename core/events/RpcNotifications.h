// The XML-RPC notifications of the core's events: the subscribers of
// Subscribe, called from a thread of their own with every "OnEvent"
// notification, and the listeners of EventNotifySign, called with every new
// and old event record; each peer has a sender of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {
class TRpcClient;
}

namespace kes::core {

// One subscription. Shared: the sending thread's snapshot keeps a record the
// main thread removed alive until the snapshot is gone.
struct TRpcSubscriber {
  // The texts keep at most this many characters (the stored record's width).
  static constexpr std::size_t kMaxText = 255;

  std::string ClientIP;
  std::int32_t ClientPort = 0;
  std::string MethodName;
  std::uint8_t DistributionType = 0;
  // Connection failures over the subscriber's whole life; only the sending
  // thread counts them.
  int ErrorCount = 0;

  // The four values compared exactly; the error count is not.
  bool SameAs(const TRpcSubscriber& other) const {
    return ClientIP == other.ClientIP && ClientPort == other.ClientPort &&
           MethodName == other.MethodName && DistributionType == other.DistributionType;
  }
};
using PRpcSubscriber = std::shared_ptr<TRpcSubscriber>;

// The record of one successful notification call, handed to the main window
// (code 224), which logs it as an outgoing call of its own client.
struct TNotificationLogRecord {
  std::unique_ptr<rpc::TRpcFunction> Call;
  std::string Host;
  std::int32_t Port = 0;
};

// The queue of notifications for one peer and the thread that calls the peer
// with them, in order, through a client of its own (its own kept-alive
// connection). The queue has a bound: what a full queue cannot take is
// dropped, counted and logged (on stderr, at most every kDropLogIntervalMs,
// with the count). So a peer that is slow, never answers or drops its
// connections holds back nobody but itself.
class TNotificationSender {
 public:
  // A peer that takes a call and never answers fails it after this long
  // (ms), one that trickles its answer after the second limit, and the
  // shut-down waits for at most that long.
  static constexpr int kReadTimeoutMs = 5000;
  static constexpr int kExchangeTimeoutMs = 10000;
  // Drops are logged at most this often (ms), with their count since the
  // last line.
  static constexpr int kDropLogIntervalMs = 10000;

  // Calls the peer with one notification, in the sender's thread; false ends
  // the sender. What it raises abandons that notification.
  using TDeliver = std::function<bool(TNotificationSender& sender, rpc::TRpcClient& client,
                                      const rpc::TRpcStruct& notification)>;

  // `who` names the peer in the log ("subscriber 10.0.0.5:8000 (Ev)").
  TNotificationSender(std::string who, const char* threadName, std::size_t bound, TDeliver deliver);
  virtual ~TNotificationSender();
  TNotificationSender(const TNotificationSender&) = delete;
  TNotificationSender& operator=(const TNotificationSender&) = delete;

  void Start();
  // Ends the sender after the call under way; what is queued is dropped.
  void Retire();
  void Join();
  bool Finished() const { return finished_; }
  bool Stopping() const;

  // The notification is shared and must not change from here on.
  void Push(const rpc::PRpcStruct& notification);
  std::size_t Queued() const;
  std::uint64_t Dropped() const;

 private:
  void Run();

  const std::string who_;
  const char* const threadName_;
  const std::size_t bound_;
  const TDeliver deliver_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<rpc::PRpcStruct> queue_;
  bool stop_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t unlogged_ = 0;
  std::uint64_t lastLog_ = 0;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

// The sending thread with its subscriber list and notification queue, each
// under its own lock; neither lock is held while the other is taken, and no
// lock is held during a call.
//
// The thread hands each notification on to a queue of every subscriber it is
// for; each subscriber has a sender of its own (a thread with its own client
// and kept-alive connection), which calls it with its queue in order. So
// subscribers are called side by side, and one that is slow, never answers
// or drops its connections holds back nobody but itself (TNotificationSender).
class TTransmitEventThread {
 public:
  // Notifications held at most; one more is not queued.
  static constexpr std::size_t kMaxQueued = 65535;
  // Notifications waiting for one subscriber at most (they are shared, so
  // this bounds the memory a stuck subscriber holds: about 6 kB each); one
  // more is dropped for it and counted.
  static constexpr std::size_t kMaxQueuedPerSubscriber = 10000;
  // A subscriber goes at this many connection failures over its life.
  static constexpr int kMaxConnectionFailures = 5;
  // The thread looks at the queue at least this often (ms); a notification
  // queued while it waits wakes it at once.
  static constexpr int kPeriodMs = 100;
  // Only subscribers of this distribution type receive "OnEvent".
  static constexpr std::uint8_t kEventDistribution = 1;

  // `onCalled` runs in a sender's thread after each successful call.
  using TOnCalled = std::function<void(std::unique_ptr<TNotificationLogRecord>)>;

  TTransmitEventThread() = default;
  ~TTransmitEventThread();
  TTransmitEventThread(const TTransmitEventThread&) = delete;
  TTransmitEventThread& operator=(const TTransmitEventThread&) = delete;

  // Set before Start.
  TOnCalled OnCalled;
  // The end point of the subscribers' servers.
  std::string EndPoint = "/xml-rpc";

  void Start();
  // Ends the thread and the senders and waits for them (a call under way
  // finishes first).
  void Stop();

  // False when an equal subscriber is already listed.
  bool AddSubscriber(PRpcSubscriber subscriber);
  // Removes the first equal subscriber; false when none was. What was queued
  // for it is dropped.
  bool RemoveSubscriber(const TRpcSubscriber& subscriber);
  std::vector<PRpcSubscriber> Snapshot() const;
  bool HasSubscribers() const;

  // Appends a notification ({ServerIP, ServerPort, EventData}); false when
  // the queue is full. The struct is the thread's from here on.
  bool Enqueue(rpc::PRpcStruct notification);
  bool QueueFull() const;
  std::size_t QueueLength() const;
  // Notifications waiting for the subscriber, and those dropped for it since
  // it subscribed (0 for one not listed).
  std::size_t QueuedFor(const TRpcSubscriber& subscriber) const;
  std::uint64_t DroppedFor(const TRpcSubscriber& subscriber) const;

 private:
  class TSender;
  using PSender = std::shared_ptr<TSender>;

  void Execute();
  // Hands one notification on to the senders of the snapshot's subscribers
  // it is for.
  void Distribute(const rpc::PRpcStruct& notification, const std::vector<PSender>& senders);
  void ClearQueue();
  // Takes the sender of a subscriber at its last failure out of the list.
  void Drop(const TSender& sender);
  PSender SenderOf(const TRpcSubscriber& subscriber) const;

  mutable std::mutex listLock_;
  std::vector<PSender> senders_;  // one per listed subscriber, in the list's order
  std::vector<PSender> retired_;  // removed ones whose threads Stop still joins

  mutable std::mutex queueLock_;
  std::deque<rpc::PRpcStruct> queue_;

  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool terminated_ = false;
  bool pending_ = false;  // something was queued since the thread last looked
  std::thread thread_;
};

// The kind of a notification: 1 for "OnEvent"; any other DataType raises
// EAbort.
int NotificationKind(const rpc::TRpcStruct& notification);

// A listener of EventNotifySign.
struct TNotifyClient {
  std::string Host;
  std::string MethodName;
  std::int32_t Port = 0;
};

// The listeners of EventNotifySign, in the order they were added, each with
// a sender of its own: the main thread only queues each event record's
// struct, and a listener that is stuck or gone holds back no other listener
// and not the main thread. Main thread only (the senders are theirs).
class TEventListeners {
 public:
  // Calls waiting for one listener at most; one more is dropped and counted.
  static constexpr std::size_t kMaxQueuedPerListener = 10000;

  TEventListeners() = default;
  // Waits for the senders (a call under way ends within its time-outs).
  ~TEventListeners();
  TEventListeners(const TEventListeners&) = delete;
  TEventListeners& operator=(const TEventListeners&) = delete;

  void Add(TNotifyClient listener);
  // The first listener with that host goes; false when none has it.
  bool RemoveFirstOf(const std::string& host);
  // Every listener goes; their senders end after the call under way.
  void Clear();
  const std::vector<TNotifyClient>& List() const { return list_; }
  std::size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }

  // Each listener is called with the struct under its method name, one
  // way: a failed call is not the event's concern.
  void Notify(const rpc::PRpcStruct& call);
  // Calls waiting for the listener at that position, and those dropped for
  // it (0 outside the list).
  std::size_t QueuedFor(std::size_t position) const;
  std::uint64_t DroppedFor(std::size_t position) const;

 private:
  using PSender = std::unique_ptr<TNotificationSender>;
  // Senders of removed listeners still in their last call; joined once done.
  void Retire(PSender sender);

  std::vector<TNotifyClient> list_;
  std::vector<PSender> senders_;  // one per listener, in the list's order
  std::vector<PSender> retired_;
};

}  // namespace kes::core
