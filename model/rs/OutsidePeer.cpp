#include "model/rs/OutsidePeer.h"

#include <exception>

namespace kes::model {

TOutsidePeer::TOutsidePeer(std::string host, int port) : host_(std::move(host)), port_(port) {
  client_.MaxQueueLength = kMaxQueuedCalls;
  client_.ConnectTimeoutMs = kConnectTimeoutMs;
  client_.ReadTimeoutMs = kReadTimeoutMs;
  client_.ExchangeTimeoutMs = kConnectTimeoutMs + 2 * kReadTimeoutMs;
  client_.SetRaiseExceptions(false);
}

bool TOutsidePeer::Post(rpc::TRpcFunction& call) {
  try {
    client_.Execute(&call, true, host_, port_);
    return true;
  } catch (const std::exception&) {
    return false;  // the peer's failures are its own affair
  }
}

}  // namespace kes::model
