// TRpcClient: the XML-RPC client component. One persistent TCP connection,
// the HTTP/1.1 request written with its Content-MD5, the reply read with the
// response reader.
//
// Synchronous calls (Execute/ExecuteXML with ASYNC false) run in the calling
// thread and return the result. Asynchronous calls are queued for the
// client's worker thread, which works the queue every 40 ms, and sooner when
// a call finds it waiting (but not in the wait that follows a failed
// exchange: calls for a dead server gather and fail together instead of
// waking it one by one); their results and transport failures come back as
// events in the thread that created the client (the main thread), in the
// order the worker finished them. That thread must run its message loop.
// One-way calls (ExecuteOneWay) share the queue and its order but raise no
// event.
//
// Events: OnGetASYNCHResult / OnGetASYNCHResultPlus for every asynchronous
// result (fault 600 after a transport failure, 601 when the answer cannot be
// read), OnError for every transport failure, and, on top of them, the
// handler given to the call itself (ExecuteAsync), found by the call's GUID.
//
// No wait on the peer is without limit: connecting takes at most
// ConnectTimeoutMs, every read and write ReadTimeoutMs, and the whole of one
// exchange (request out, reply in) ExchangeTimeoutMs, so a peer that trickles
// its reply cannot hold the worker and every call queued behind it. A call is sent again
// at most once, and only when it went out on a reused kept-alive connection
// and no byte of a reply came back, so a peer never executes a call twice
// because of the client.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Messages.h"
#include "platform/Socket.h"
#include "xmlrpc/XmlRpcParser.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::rpc {

using platform::HWND;
using platform::TMessage;
using platform::TMessageWindow;
using platform::TTcpConnection;
using platform::UINT;

// Worker -> client window: a result (with or without answer), a failure.
inline constexpr UINT WM_RPC_ASYNC_RESULT = 3730;
inline constexpr UINT WM_RPC_ASYNC_ERROR = 3732;

class TRpcClient;

using TASYNCHResult = std::function<void(const std::string& guid, const std::string& MethodName,
                                         const std::string& HostName, IRpcResult AResult)>;
using TASYNCHResultPlus =
    std::function<void(TRpcClient& owner, const std::string& guid, const std::string& MethodName,
                       const std::string& HostName, IRpcResult AResult, int Port)>;
using TOnActionExecute = std::function<void(TRpcFunction& Value, bool ASYNC,
                                            const std::string& PHostName, int PHostPort)>;
// Error is always null: failures reach the window as notifications.
using TOnErrorException = std::function<void(const std::exception* Error, const std::string& guid,
                                             const std::string& MethodName,
                                             const std::string& HostName, int HostPort, int ErrId)>;
using TRpcXML = std::function<void(const std::string& XML)>;
// Fills in the parameters of a call.
using TRpcParameters = std::function<void(TRpcFunction& call)>;

class TRpcClient {
 public:
  // In the thread that is to receive the asynchronous results.
  TRpcClient();
  ~TRpcClient();
  TRpcClient(const TRpcClient&) = delete;
  TRpcClient& operator=(const TRpcClient&) = delete;

  std::string EndPoint = "/xml-rpc";
  // The local address calls go out from (the peer sees it as the caller);
  // empty: the system chooses. Set before the first call.
  std::string LocalAddress;
  bool SSLEnable = false;  // never switched on in this system
  std::string SSLRootCertFile, SSLCertFile, SSLKeyFile;
  // Limits of the waits on a peer, in ms.
  int ConnectTimeoutMs = 5000;
  int ReadTimeoutMs = 30000;
  int ExchangeTimeoutMs = 120000;
  // Larger replies are not read (the answer stays empty: fault 600).
  std::size_t MaxReplyLength = 64u << 20;
  // Calls waiting in the queue; more are failed at once (fault 600 and
  // OnError for them), never dropped in silence.
  std::size_t MaxQueueLength = 10000;

  TRpcXML OnSendXML;
  TRpcXML OnReceiveXML;
  TASYNCHResult OnGetASYNCHResult;
  TASYNCHResultPlus OnGetASYNCHResultPlus;
  TASYNCHResult OnGetStorASYNCHResult;  // never raised in this system
  TOnActionExecute OnBeforeExecute;
  TOnErrorException OnError;

  std::string LastGuid() const;
  // Calls waiting in the queue (the one in its exchange among them).
  std::size_t QueueLength() const;
  // Asynchronous calls failed at once because the queue was full.
  std::uint64_t RefusedCalls() const;
  std::string HostName() const;
  int HostPort() const;
  // A different value closes an open connection first.
  void SetHostName(const std::string& host);
  void SetHostPort(int port);
  bool RaiseExceptions() const { return raiseExceptions_; }
  void SetRaiseExceptions(bool value) { raiseExceptions_ = value; }

  // Sends the function's request. Synchronous: the result (after a result
  // came back the function is cleared: the call has consumed it).
  // Asynchronous: null; the result comes later under LastGuid. An empty host
  // or port 0 means HostName / HostPort, an empty end point EndPoint.
  // Synchronous transport failures raise ESocketError when RaiseExceptions
  // is on (after OnError), else give fault 600.
  IRpcResult Execute(TRpcFunction* function, bool ASYNC, const std::string& host = "", int port = 0,
                     const std::string& endPoint = "", bool keep = false);
  IRpcResult ExecuteXML(const std::string& request, bool ASYNC, const std::string& host, int port,
                        const std::string& methodName, const std::string& endPoint = "",
                        bool keep = false);
  // Queues a call whose result also goes to `handler` (in the main thread);
  // returns its GUID. Safe when several threads share the client.
  std::string ExecuteAsync(const std::string& request, const std::string& host, int port,
                           const std::string& methodName, TASYNCHResultPlus handler,
                           const std::string& endPoint = "");
  // Queues a call whose answer nobody waits for (an update published to an
  // outside program): no GUID, no result or failure notice to the window, so
  // it costs its caller only the request and a place in the queue. It keeps
  // its place in the order of every other call, the queue's bound, and the
  // failures of its server (written to the log only). False when the queue
  // was full and the call was dropped. OnBeforeExecute and OnSendXML run in
  // the calling thread as for Execute.
  // The function stays the caller's.
  bool ExecuteOneWay(TRpcFunction& function, const std::string& host = "", int port = 0,
                     const std::string& endPoint = "");
  // The same, the call's parameters filled in by the worker just before it
  // writes the request text, so the caller pays only for queueing what it
  // captured. `parameters` must own everything it uses (it runs in the
  // worker's thread). When OnBeforeExecute or OnSendXML must see the call,
  // it is filled in and written in the calling thread instead. A call whose
  // parameters raise is dropped (false when that happens in the calling thread).
  bool ExecuteOneWay(const std::string& methodName, TRpcParameters parameters,
                     const std::string& host = "", int port = 0, const std::string& endPoint = "");

  // 0 and the dotted IPv4 text of the local host name's first address; an
  // error code and the empty text on failure.
  static int GetLocalIP(std::string& ip);
  std::vector<std::string> _ReadMe() const;
  HWND Handle() const { return wnd_.Handle(); }

  class TClientTread;  // the worker (internal)

 private:
  struct TQueued {
    std::string host;
    int port = 0;
    std::string endPoint, request, guid, method;
    std::uint64_t seq = 0;  // the entry's place, to find it again after the exchange
    bool oneWay = false;    // no notice of its result or failure
    // A one-way call whose parameters and request text the worker makes.
    TRpcParameters parameters;
  };
  struct TNotice;

  std::string QueueCall(const std::string& request, const std::string& host, int port,
                        const std::string& methodName, const std::string& endPoint,
                        TASYNCHResultPlus handler);
  // Appends the entry (host, port and end point filled from the current ones
  // where not given); false when the queue is full. Wakes the worker only
  // when it waits for work: a worker in an exchange takes the entry next.
  bool Enqueue(TQueued&& entry, TASYNCHResultPlus handler);
  // The HTTP exchange with the current server; the answer text ("" when the
  // reply had no usable length). Raises on transport errors; a server that
  // cannot be reached gives "" too, or raises when `connectFailureRaises`
  // (the worker: every call queued for that server then fails at once).
  // Caller holds exchangeLock_. The reply's HTTP status goes to
  // lastStatus_ (0 when no reply head came).
  std::string Exchange(const std::string& request, bool connectFailureRaises);
  void WndProc(TMessage& msg);
  void Deliver(TNotice& notice);
  void Log(const std::string& text);
  // The GUID of a new asynchronous call.
  std::string NextCallGuid();
  // One turn of the worker: false when the queue was empty.
  bool WorkerTurn();

  TMessageWindow wnd_;

  mutable std::mutex stateLock_;  // host, port, end point, LastGuid, queue, handlers
  std::string hostName_ = "127.0.0.1";
  int hostPort_ = 8080;
  std::string lastGuid_;
  std::deque<TQueued> queue_;
  std::uint64_t nextSeq_ = 0;
  std::uint64_t refused_ = 0;
  // Call GUIDs only tell this client's calls apart inside the process (no
  // peer sees them): a random GUID drawn once, its last twelve hex digits
  // counted on per call, instead of a random draw (several system calls) each.
  std::string guidBase_;
  std::uint64_t guidNode_ = 0;
  std::atomic<std::uint64_t> guidCount_{0};
  bool busy_ = false;
  bool workerStarted_ = false;
  bool workerIdle_ = true;  // the worker found the queue empty and waits
  // The last exchange failed: the worker's next wait runs its full poll
  // period, so a caller queueing for a dead server never pays for a wake
  // (the calls gather and fail together at the next turn).
  bool restAfterFailure_ = false;
  std::map<std::string, TASYNCHResultPlus> handlers_;
  bool raiseExceptions_ = true;

  std::recursive_mutex exchangeLock_;  // the connection; one exchange at a time
  int lastStatus_ = 0;                 // under exchangeLock_
  TTcpConnection conn_;
  std::string connHost_;
  int connPort_ = 0;

  std::unique_ptr<TClientTread> worker_;
};

}  // namespace kes::rpc
