// An outside program the model calls over XML-RPC without waiting for an
// answer (the OPC bridge, the video server, the running-text display): its
// host, its port and an XML-RPC client of its own, so one slow or dead peer
// never holds the calls to another. Made and used in the main thread.
#pragma once

#include <cstddef>
#include <string>

#include "xmlrpc/RpcClient.h"

namespace kes::model {

class TOutsidePeer {
 public:
  // Calls waiting for a peer that does not take them: more are failed at
  // once by the client, so a dead peer never grows the queue without limit.
  static constexpr std::size_t kMaxQueuedCalls = 1000;
  // A peer that does not answer is given up on this soon, in ms, so the
  // calls behind it are reached again.
  static constexpr int kConnectTimeoutMs = 2000;
  static constexpr int kReadTimeoutMs = 5000;

  TOutsidePeer(std::string host, int port);
  TOutsidePeer(const TOutsidePeer&) = delete;
  TOutsidePeer& operator=(const TOutsidePeer&) = delete;

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  // Queues the call; no answer or failure is looked at. False when the
  // call could not even be queued.
  bool Post(rpc::TRpcFunction& call);
  // The same, the call's parameters filled in (and its text written) by the
  // client's thread: the caller pays only for what `parameters` captured,
  // which it must own.
  bool Post(const std::string& methodName, rpc::TRpcParameters parameters);
  rpc::TRpcClient& Client() { return client_; }

 private:
  std::string host_;
  int port_;
  rpc::TRpcClient client_;
};

}  // namespace kes::model
