// A TRpcServer run in a thread of its own that plays the main thread, and a
// raw HTTP peer for byte-level checks.
#pragma once

#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "platform/Messages.h"
#include "platform/Socket.h"
#include "xmlrpc/RpcServer.h"

namespace xrtest {

using kes::platform::HWND;
using kes::platform::TTcpConnection;
using kes::rpc::TRpcFunction;
using kes::rpc::TRpcServer;

class ServerThread {
 public:
  // `setup` runs in the server's thread before it is activated on
  // 127.0.0.1 and a port the system picks.
  explicit ServerThread(std::function<void(TRpcServer&)> setup);
  ~ServerThread();
  int Port() const { return port_; }
  // Runs `f` in the server's thread and waits for it.
  void Run(const std::function<void(TRpcServer&)>& f);

 private:
  std::thread thread_;
  HWND control_ = 0;
  int port_ = 0;
  TRpcServer* server_ = nullptr;
};

struct HttpReply {
  std::string status;
  std::map<std::string, std::string> headers;  // names as written
  std::string body;
};

// Connects with TCP_NODELAY and the given read time-out.
TTcpConnection Connect(int port, int timeoutMs = 10000);
// A POST with Content-Length (and the extra header lines, each ending in CR LF).
std::string PostRequest(const std::string& body, const std::string& extraHeaders = "");
// Reads one reply: status line, header up to the empty line, then the body
// of its Content-Length.
HttpReply ReadReply(TTcpConnection& conn);
// True when the peer closes the connection within the time-out (reading
// nothing more).
bool ClosedByPeer(TTcpConnection& conn, int timeoutMs = 10000);
// A methodCall document of our own writer.
std::string CallXml(const std::string& method,
                    const std::function<void(TRpcFunction&)>& params = {});

}  // namespace xrtest
