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
class TTransmitEventThread {
 public:
  // Notifications held at most; one more is not queued.
  static constexpr std::size_t kMaxQueued = 65535;
  // A subscriber goes at this many connection failures over its life.
  static constexpr int kMaxConnectionFailures = 5;
  // The thread looks at the queue this often (ms).
  static constexpr int kPeriodMs = 100;
  // Only subscribers of this distribution type receive "OnEvent".
  static constexpr std::uint8_t kEventDistribution = 1;

  // `onCalled` runs in the sending thread after each successful call.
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
  // Ends the thread and waits for it (a call under way finishes first).
  void Stop();

  // False when an equal subscriber is already listed.
  bool AddSubscriber(PRpcSubscriber subscriber);
  // Removes the first equal subscriber; false when none was.
  bool RemoveSubscriber(const TRpcSubscriber& subscriber);
  std::vector<PRpcSubscriber> Snapshot() const;
  bool HasSubscribers() const;

  // Appends a notification ({ServerIP, ServerPort, EventData}); false when
  // the queue is full. The struct is the thread's from here on.
  bool Enqueue(rpc::PRpcStruct notification);
  bool QueueFull() const;
  std::size_t QueueLength() const;

 private:
  void Execute();
  // Whether Stop has been asked for.
  bool Stopping();
  // Sends one notification to the snapshot's subscribers; removes those at
  // their last failure from the list and the snapshot.
  void Transmit(rpc::TRpcClient& client, const rpc::TRpcStruct& notification,
                std::vector<PRpcSubscriber>& snapshot);
  void ClearQueue();

  mutable std::mutex listLock_;
  std::vector<PRpcSubscriber> subscribers_;

  mutable std::mutex queueLock_;
  std::deque<rpc::PRpcStruct> queue_;

  std::mutex wakeLock_;
  std::condition_variable wake_;
  bool terminated_ = false;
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
