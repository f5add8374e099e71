// TRpcServer: the XML-RPC server component. It speaks HTTP/1.1 itself over
// TCP, keeps connections open between calls, checks the request's
// Content-MD5 and signs every answer, answers a GET with a plain-text help
// page, and dispatches every call in the thread that created the server (the
// main thread) to the built-in introspection methods and to the items of
// `Methods`.
//
// Threads: one I/O thread serves every connection (an epoll loop): it reads a
// request whole, hands it to the main thread, reads nothing more from that
// connection until the answer is written. Requests go to the main thread in
// batches, woken by one posted message (3729) per batch; the main thread
// writes each answer itself as soon as it is made (what the socket does not
// take at once goes back to the I/O thread), and the I/O thread takes that up
// when the connection next stirs, so a call wakes each thread at most once.
// A few connections whose answer went out whole stay with the main thread a
// short while: its loop, when idle, waits for their next request itself and
// handles a whole plain one at once (anything else goes back to the I/O
// thread unchanged), so a peer that calls again soon wakes only the main
// thread.
// Create, configure, activate and destroy the server in the main thread,
// which must run its message loop. Handlers and events (OnReceiveXML,
// OnBeforeExecute, OnExecute, OnAfterExecute, OnAsyncResult, OnSendXML) all
// run there, one request at a time.
//
// A handler reads ParametersList (owned by the server, valid during the
// call), writes its answer into Return (AddItem..., or SetError for a fault)
// and may read CallerInfoStruct {"IP": string, "Port": integer}. Any
// exception that leaves a handler or event turns the answer into fault 1001
// with the exception's message; what the handler had added is discarded.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Messages.h"
#include "xmlrpc/XmlRpcCommon.h"
#include "xmlrpc/XmlRpcParser.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {

using platform::HWND;
using platform::TMessage;
using platform::TMessageWindow;
using platform::UINT;

// Posted to the server's window when requests wait for the main thread.
inline constexpr UINT WM_RPC_REQUEST = 3729;
// Sent once after construction, only to make the window exist; not handled.
inline constexpr UINT WM_RPC_CREATEWINDOW = 3728;

using TRPCMethod = std::function<void(const std::string& MethodName, TRpcParamList& ParametersList,
                                      TRpcFunction& Return, TRpcStruct& CallerInfoStruct)>;
using TRPCMethodBeforeExecute = std::function<void(
    const std::string& MethodName, TRpcParamList& ParametersList, TRpcFunction& Return,
    TRpcStruct& CallerInfoStruct, const std::string& Request)>;
using TRPCAsyncMethod =
    std::function<void(const std::string& AsyncMethodName, TRpcParamList& ParametersList,
                       TRpcFunction& Return, TRpcStruct& CallerInfoStruct)>;
using TRpcXMLInfo = std::function<void(const std::string& XML, TRpcStruct& CallerInfoStruct)>;

// One entry of the method table.
class TXRMethod {
 public:
  explicit TXRMethod(int index) : index_(index) {}
  std::string MethodName;  // the XML-RPC name; dispatch compares it without regard to case
  std::string Name;        // component-style name, not used in dispatch
  std::string HelpString;
  std::string Signature;
  TRPCMethod OnExecute;  // may stay empty: the entry then only marks the call handled

  int Index() const { return index_; }
  // MethodName, or "MethodName%d" with the index when it is empty.
  std::string DisplayName() const;
  void SetDisplayName(const std::string& name) { MethodName = name; }
  // Copies MethodName only.
  void Assign(const TXRMethod& source) { MethodName = source.MethodName; }
  std::vector<std::string> _ReadMe() const;

 private:
  int index_;
};

class TXRMethods {
 public:
  // Appends a new empty entry; the reference stays valid while the
  // collection lives.
  TXRMethod& Add();
  TXRMethod& Items(int index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  // Copies the entries of another collection (names, texts and handlers).
  void Assign(const TXRMethods& source);
  void Clear() { items_.clear(); }

 private:
  std::deque<std::unique_ptr<TXRMethod>> items_;
};

// A built-in entry.
struct TRpcMethodHandler {
  std::string Name;
  TRPCMethod Method;
  std::string Help;
  std::string Signature;
};

// Limits the server sets where HTTP sets none; each exists so that peers
// cannot hold memory, slots or the I/O thread without bound.
struct TRpcServerLimits {
  std::size_t MaxHeaderLine = 8 * 1024;        // bytes of one header line
  int MaxHeaderLines = 100;                    // lines of one request header
  std::int64_t MaxContentLength = 64ll << 20;  // bytes of one request body
  // A kept-alive connection waits this long for its next request (ms).
  int IdleTimeoutMs = 5 * 60 * 1000;
  // The longest pause within a request, or while its answer is written (ms).
  int IoTimeoutMs = 30 * 1000;
  // A whole request from its first byte (ms), so a peer that sends a byte
  // now and then cannot keep a slot for ever.
  int RequestTimeoutMs = 30 * 1000;
  // A request's head from its first byte (ms): a client sends its head at
  // once, so one still coming after this is a peer holding a slot.
  int HeadTimeoutMs = 10 * 1000;
  // Connections served at once. When all are taken, one that has begun a
  // head and not ended it is closed for a new one (the one begun longest
  // ago), else the one idle longest between requests; with none such the
  // new one is closed (xmlrpc/HttpSlots.h).
  int MaxConnections = 1024;
  // Connections one remote address other than loopback holds at once; more
  // are closed at accept, so one host cannot take every slot. The core's
  // peers keep one or a few each.
  int MaxPerAddress = 32;
  // Bytes of request bodies and answers held at once: a large body that
  // would pass it waits, unread, until others are done.
  std::int64_t MaxHeldBytes = 256ll << 20;
  // A request with an "Origin:" header comes from a web page in a browser
  // (no XML-RPC peer sends one, a browser always does): it gets fault
  // kFaultNotAllowed and is never dispatched, so a page open on this
  // machine cannot work the core through its browser, whatever the caller
  // policy lets in from loopback.
  bool RefuseOrigin = true;
};

class THttpSideListener;

// A server that answers in its I/O thread instead of the main thread (the
// call-back server of a line link, whose waiting thread may be the main
// thread itself): each request whole goes at once to Handler, and what it
// returns is the reply. The replies and the help page carry the peer's
// expected headers; the help page is HTTP/1.0 without Content-Length and the
// connection closes after it. There is no introspection: Handler sees every
// call. Content-MD5 is checked as by any server.
struct TRpcDirectMode {
  std::function<std::string(const std::string& body, const std::string& ip, int port)> Handler;
  std::string ReplyServer;  // the Server header of replies
  std::string HelpServer;   // the Server header of the help page
};

class TRpcServer {
 public:
  // In the thread that is to dispatch (the main thread).
  TRpcServer();
  ~TRpcServer();
  TRpcServer(const TRpcServer&) = delete;
  TRpcServer& operator=(const TRpcServer&) = delete;

  bool EnableIntrospect = true;
  // The address the listener binds; every local address by default.
  std::string BindAddress = "0.0.0.0";
  bool SSLEnable = false;  // never switched on in this system
  std::string SSLRootCertFile, SSLCertFile, SSLKeyFile, SSLKeyFilePassword;
  TXRMethods Methods;
  TRpcServerLimits Limits;  // read at Start
  // Set before Active; empty Handler: requests go to the main thread.
  TRpcDirectMode Direct;

  TRPCMethodBeforeExecute OnBeforeExecute;
  TRPCMethod OnAfterExecute;
  TRPCAsyncMethod OnAsyncResult;
  TRpcXMLInfo OnReceiveXML;
  TRpcXMLInfo OnSendXML;

  int ListenPort() const { return listenPort_; }
  // A different port stops the server, changes the port and restores the
  // former Active state.
  void SetListenPort(int port);
  bool Active() const { return active_; }
  // True starts listening (ESocketError when the port cannot be opened; the
  // server stays inactive); false stops it and ends its connections.
  void SetActive(bool active);
  // The port listened on while active: ListenPort, or the one the system
  // chose for port 0; 0 while inactive.
  int BoundPort() const;
  void SetMethods(const TXRMethods& methods) { Methods.Assign(methods); }
  // A listener of its own (xmlrpc/HttpSide.h) that this server's I/O thread
  // serves while the server is active; kept until removed. An active server
  // restarts to take it up or let it go (its connections end).
  void AddSideListener(std::shared_ptr<THttpSideListener> side);
  void RemoveSideListener(const THttpSideListener* side);
  const std::vector<TRpcMethodHandler>& BuiltIns() const { return builtIns_; }
  std::vector<std::string> _ReadMe() const;
  HWND Handle() const { return wnd_.Handle(); }

  // The dotted IPv4 text of the local host name's first address; empty on
  // any failure.
  static std::string GetLocalIP();

  class TListener;  // the I/O side (internal)

  // A request whole, handed from the I/O side to the thread that handles it,
  // and its answer going back; Conn names the connection.
  struct TRequest {
    std::uint64_t Conn = 0;
    std::string Body;
    std::string Ip;
    int Port = 0;
    // Where the answer goes when the handling thread writes it itself: the
    // listener that read the request, its connection's descriptor, and
    // whether the I/O side must hear of the answer at once (it has work
    // waiting on it) rather than when it next looks.
    std::uint64_t Listener = 0;
    int Fd = -1;
    bool NoticeAtOnce = false;
    // Set when the handling thread may keep the connection after its answer
    // and read the next request itself: the I/O side's name of the
    // connection's watch (to mute it meanwhile), and whether it is muted.
    std::uint64_t WatchKey = 0;
    bool Muted = false;
  };
  struct TAnswer {
    std::uint64_t Conn = 0;
    std::string Reply;
  };

 private:
  void Start();
  void Stop();
  void WndProc(TMessage& msg);
  // I/O thread: appends requests for the main thread, waking it when needed.
  void Deliver(std::vector<TRequest>& batch);
  // Main thread: handles every request handed over so far.
  void TakeRequests();
  // Main thread: handles a request and writes its answer; `keep`: the
  // connection may stay with the main thread for its next request.
  void Serve(TRequest& r, bool keep, bool last = true);
  // Main thread: waits, while idle, for the next request of a connection
  // whose answer it wrote, and reads and handles it itself, so a peer that
  // calls again soon costs the I/O thread nothing.
  void Keep(const TRequest& r);
  void OnKept(const TRequest& r, bool readable);
  // Main thread: the whole handling of one request body; the reply text.
  std::string HandleRequest(const std::string& body, const std::string& ip, int port);
  void RegisterBuiltIns();

  TMessageWindow wnd_;
  TRpcServerParser parser_;
  std::vector<TRpcMethodHandler> builtIns_;
  std::unique_ptr<TListener> listener_;
  std::vector<std::shared_ptr<THttpSideListener>> sides_;
  int listenPort_ = 8080;
  bool active_ = false;

  std::mutex inboxLock_;  // the requests handed over and the wake flag
  std::vector<TRequest> inbox_;
  bool wakePosted_ = false;     // a 3729 is queued and has not taken the inbox yet
  std::vector<TRequest> kept_;  // main thread: the connections it keeps (no bodies)
};

}  // namespace kes::rpc
