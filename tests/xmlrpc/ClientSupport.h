// Peers for the client tests: Python's SimpleXMLRPCServer in a child
// process, and a raw TCP fake that answers by a script.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace xrtest {

using kes::platform::TTcpConnection;
using kes::platform::TTcpListener;

// SimpleXMLRPCServer on 127.0.0.1 and a port it picks, keeping connections
// alive; methods add(a, b), echo(v), fail() (Fault 42 "bad <x>").
class PythonServer {
 public:
  PythonServer();
  ~PythonServer();
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

struct FakeRequest {
  std::vector<std::string> lines;  // header lines without CR LF, the request line first
  std::string body;
};

// Accepts connections one after another; `serve` runs for each with the
// connection's number (0, 1, ...). Reads are limited to a few seconds.
class FakePeer {
 public:
  using Serve = std::function<void(TTcpConnection& conn, int number, FakePeer& peer)>;
  explicit FakePeer(Serve serve);
  ~FakePeer();
  int Port() const { return listener_.Port(); }

  // Reads one request (header and Content-Length body) and records it.
  FakeRequest Read(TTcpConnection& conn);
  std::vector<FakeRequest> Requests();
  int Connections() const { return connections_; }

 private:
  TTcpListener listener_{"127.0.0.1", 0};
  Serve serve_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex m_;
  std::vector<FakeRequest> requests_;
};

// An HTTP reply of our own server's form around an XML body.
std::string ReplyWith(const std::string& xml, bool withMd5 = true);
// A port where nothing listens (bound once, then closed).
int DeadPort();
// Serves the calling thread's messages until `done` or a generous guard;
// false when the guard ran out.
bool PumpUntil(const std::function<bool()>& done);

}  // namespace xrtest
