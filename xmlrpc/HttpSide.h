// THttpSideListener: a listener of its own (another port) whose plain HTTP
// requests the XML-RPC server's I/O thread reads and answers, in that
// thread, through a handler: for small fixed services beside XML-RPC (the
// SOAP interface) that read nothing of the model and so need no main thread.
//
// The socket is bound when the object is made, so a port that is taken
// fails at once and the port is known before the server starts; the server
// watches it on its I/O thread while it is active (TRpcServer::
// AddSideListener). Requests are read within the server's limits (a head or
// body over them closes the connection, as a request that stalls past its
// time does); connections stay open between requests unless the peer asks
// otherwise. The handler runs in the I/O thread, one request at a time, and
// must not block; an exception that leaves it is answered with 500.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/Socket.h"
#include "xmlrpc/HttpSlots.h"
#include "xmlrpc/RpcHttp.h"
#include "xmlrpc/RpcServer.h"

namespace kes::platform {
class TIoReactor;
}

namespace kes::rpc {

// One request whole, as the handler sees it.
struct THttpCall {
  std::string Method;  // "GET", "POST", ... as sent
  std::string Path;    // the request target without its query
  std::string Query;   // what follows the target's "?" (without a "#" part)
  std::string Host;    // the Host header's value, as sent; empty without one
  std::string Head;    // every header line, each followed by CR LF
  std::string Body;
  std::string LocalHost;  // the address and port the request came to
  int LocalPort = 0;
  std::string PeerIp;
  int PeerPort = 0;
};

struct THttpReply {
  int Status = 200;
  std::string ContentType = "text/xml; charset=utf-8";
  std::string Body;
  // Further header lines, each followed by CR LF ("Cache-Control: ...\r\n").
  std::string Headers;
};

using THttpHandler = std::function<THttpReply(const THttpCall&)>;

class THttpSideListener {
 public:
  // Connections served at once; a new one beyond them takes the place of one
  // still in its head or the longest-idle one (xmlrpc/HttpSlots.h), or is
  // closed when there is none such. A side service answers a handful of
  // small fixed requests: it needs few, and cannot take the descriptors the
  // XML-RPC server needs.
  static constexpr std::size_t kMaxConnections = 64;
  // Connections one remote address other than loopback holds; more are
  // closed at accept, so one host cannot take every slot.
  static constexpr std::size_t kMaxPerAddress = 16;
  // A side speaks a few small fixed documents: its request bodies stay far
  // below what the XML-RPC server takes (the I/O thread scans them, and
  // every connection may hold one).
  static constexpr std::int64_t kMaxBodyBytes = 1 << 20;
  // The listener rests this long (ms) when the process is out of descriptors.
  static constexpr int kAcceptPauseMs = 200;

  // Binds now (ESocketError when it cannot); port 0: one the system picks.
  THttpSideListener(const std::string& bindAddress, int port, THttpHandler handler);
  ~THttpSideListener();
  THttpSideListener(const THttpSideListener&) = delete;
  THttpSideListener& operator=(const THttpSideListener&) = delete;

  int Port() const { return socket_.Port(); }

  // The server's listener, before its reactor starts: the socket and the
  // connections are watched by `reactor` from then on.
  void Attach(platform::TIoReactor& reactor, const TRpcServerLimits& limits);
  // After that reactor has stopped: every connection closes; the socket
  // stays bound for the next Attach.
  void Detach();

 private:
  using Clock = std::chrono::steady_clock;
  struct TConn {
    enum class TState { Head, Body, Writing };
    std::uint64_t id = 0;
    platform::TTcpConnection sock;
    std::string peerIp, localIp;
    int peerPort = 0, localPort = 0;
    TState state = TState::Head;
    std::string in;  // bytes read and not yet taken
    std::optional<THttpHeadReader> head;
    std::string requestLine;
    std::string body;
    std::size_t length = 0;
    std::string out;
    std::size_t written = 0;
    bool closeAfter = false;
    bool readable = false;
    bool inRequest = false;  // a byte of the current request has come
    Clock::time_point since{}, lastIo{};
  };

  void AcceptAll();
  void OnEvents(std::uint64_t id, std::uint32_t events);
  void ReadAvailable(TConn& c);
  // Takes what `in` holds; false when the connection was closed.
  bool Advance(TConn& c);
  bool OnHead(TConn& c);
  void Complete(TConn& c);
  // Writes what the socket takes; false when the connection was closed.
  bool Flush(TConn& c);
  void NextRequest(TConn& c);
  void Close(std::uint64_t id);
  void OnTimer();
  void Rearm();
  Clock::time_point Deadline(const TConn& c) const;

  platform::TTcpListener socket_;
  THttpHandler handler_;
  platform::TIoReactor* reactor_ = nullptr;
  TRpcServerLimits limits_;
  THttpHeadRules rules_;
  int timer_ = -1;  // timerfd of the deadlines
  bool acceptPaused_ = false;
  Clock::time_point resumeAccept_{};
  std::unordered_map<std::uint64_t, std::unique_ptr<TConn>> conns_;
  THttpSlots slots_{kMaxPerAddress};
  std::uint64_t lastId_ = 0;
};

}  // namespace kes::rpc
