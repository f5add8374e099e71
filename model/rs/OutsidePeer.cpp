/*
 * Sets the limits of its own XML-RPC client once, then passes calls to it, turning standard
 * exceptions into a false result.
 */
#include "model/rs/OutsidePeer.h"

#include <exception>

namespace kes::model {

TOutsidePeer::TOutsidePeer(std::string host, int port) : host_(std::move(host)), port_(port) {
  client_.MaxQueueLength = kMaxQueuedCalls;
  client_.ConnectTimeoutMs = kConnectTimeoutMs;
  client_.ReadTimeoutMs = kReadTimeoutMs;
  // Allows for one connect and two full read waits: 2000 + 2 * 5000 = 12000 ms.
  client_.ExchangeTimeoutMs = kConnectTimeoutMs + 2 * kReadTimeoutMs;
  client_.SetRaiseExceptions(false);
}

bool TOutsidePeer::Post(rpc::TRpcFunction& call) {
  try {
    return client_.ExecuteOneWay(call, host_, port_);
  } catch (const std::exception&) {
    return false;  // the peer's failures are its own affair
  }
}

bool TOutsidePeer::Post(const std::string& methodName, rpc::TRpcParameters parameters) {
  try {
    // The parameters are moved, so the caller's object must not be relied on afterwards, even when
    // false is returned.
    return client_.ExecuteOneWay(methodName, std::move(parameters), host_, port_);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace kes::model
