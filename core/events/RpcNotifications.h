// The XML-RPC notifications of the core's events: the subscribers of
// Subscribe, called from a thread of their own with every "OnEvent"
// notification, and the listeners of EventNotifySign, called from the main
// thread with every new and old event record.
#pragma once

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

// The sending thread with its subscriber list and notification queue, each
// under its own lock; neither lock is held while the other is taken, and no
// lock is held during a call.
//
// The thread hands each notification on to a queue of every subscriber it is
// for; each subscriber has a sender of its own (a thread with its own client
// and kept-alive connection), which calls it with its queue in order. So
// subscribers are called side by side, and one that is slow, never answers
// or drops its connections holds back nobody but itself: its queue has a
// bound, and what it cannot take is counted and logged at a limited rate.
class TTransmitEventThread {
 public:
  // Notifications held at most; one more is not queued.
  static constexpr std::size_t kMaxQueued = 65535;
  // Notifications waiting for one subscriber at most (they are shared, so
  // this bounds the memory a stuck subscriber holds: about 6 kB each); one
  // more is dropped for it and counted.
  static constexpr std::size_t kMaxQueuedPerSubscriber = 10000;
  // A subscriber's drops are logged at most this often (ms), with their
  // count since the last line.
  static constexpr int kDropLogIntervalMs = 10000;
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

}  // namespace kes::core
