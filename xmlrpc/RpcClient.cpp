#include "xmlrpc/RpcClient.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/Guid.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "xmlrpc/RpcHttp.h"
#include "xmlrpc/RpcLog.h"

namespace kes::rpc {

using platform::CreateGuidString;
using platform::ESocketError;
using platform::Format;
using platform::FormatDateTime;
using platform::FormatSettings;
using platform::GetTickCount64;
using platform::LPARAM;
using platform::Now;
using platform::PostRecord;
using platform::ProcessMessages;
using platform::SendMessage;
using platform::TFormatSettings;
using platform::TMessage;
using platform::TMessageWindow;
using platform::TSocketErrorKind;
using platform::TTcpConnection;
using platform::TThread;

namespace {

// What the peer made of a call that went out, for the log: " HTTP <status>",
// and ", fault <code>: <text>" when its answer is a fault.
std::string PeerOutcome(int status, const std::string& answer) {
  std::string out = " HTTP " + (status != 0 ? std::to_string(status) : std::string("-"));
  if (answer.find("<fault>") == std::string::npos) return out;
  try {
    TRpcClientParser parser;
    parser.Parse(answer);
    const IRpcResult result = parser.GetResult();
    if (result && result->IsError())
      out += ", fault " + std::to_string(result->GetErrorCode()) + ": " + result->GetErrorMsg();
  } catch (const std::exception&) {
    // An answer that cannot be read says nothing more.
  }
  return out;
}

// Reply header lines longer than this are a transport error.
constexpr std::size_t kMaxReplyHeaderLine = 80;
// A reply header of more lines is a transport error: a peer must not hold the
// caller with a header that never ends.
constexpr int kMaxReplyHeaderLines = 100;
// The last group of a braced GUID text: where it starts, its hex digits.
constexpr int kGuidNodeAt = 25;
constexpr int kGuidNodeDigits = 12;
// The worker looks at its queue this often when it is empty (ms).
constexpr int kWorkerPollMs = 40;

// Blanks and control characters at the end.
void TrimRightInPlace(std::string& s) {
  std::size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  s.resize(n);
}

}  // namespace

// What the worker posts to the client's window.
struct TRpcClient::TNotice {
  std::string guid, method, host, request, answer;
  int port = 0;
  bool hasAnswer = false;
};

// --- the worker -------------------------------------------------------------------

class TRpcClient::TClientTread : public TThread {
 public:
  explicit TClientTread(TRpcClient& owner) : owner_(owner) {}
  ~TClientTread() override {
    Terminate();
    Wake();
    WaitFor();
  }
  void Wake() {
    std::lock_guard<std::mutex> lock(m_);
    wake_ = true;
    cv_.notify_all();
  }

 protected:
  void Execute() override {
    while (!Terminated()) {
      bool worked = false;
      try {
        worked = owner_.WorkerTurn();
      } catch (...) {
        // Anything else that goes wrong in a turn: the loop goes on.
      }
      if (worked) continue;
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait_for(lock, std::chrono::milliseconds(kWorkerPollMs),
                   [&] { return wake_ || Terminated(); });
      wake_ = false;
    }
  }

 private:
  TRpcClient& owner_;
  std::mutex m_;
  std::condition_variable cv_;
  bool wake_ = false;
};

// --- the client --------------------------------------------------------------------

TRpcClient::TRpcClient() : guidBase_(CreateGuidString()) {
  guidNode_ = std::stoull(guidBase_.substr(kGuidNodeAt, kGuidNodeDigits), nullptr, 16);
  wnd_ = TMessageWindow([this](TMessage& msg) { WndProc(msg); });
  worker_ = std::make_unique<TClientTread>(*this);
}

TRpcClient::~TRpcClient() {
  // No further entry is taken; a running exchange ends within its time-outs.
  worker_->Terminate();
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    queue_.clear();
    handlers_.clear();
  }
  worker_.reset();
}

std::string TRpcClient::LastGuid() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return lastGuid_;
}
std::size_t TRpcClient::QueueLength() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return queue_.size();
}
std::uint64_t TRpcClient::RefusedCalls() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return refused_;
}
std::string TRpcClient::HostName() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return hostName_;
}
int TRpcClient::HostPort() const {
  std::lock_guard<std::mutex> lock(stateLock_);
  return hostPort_;
}
void TRpcClient::SetHostName(const std::string& host) {
  std::lock_guard<std::mutex> lock(stateLock_);
  hostName_ = host;
}
void TRpcClient::SetHostPort(int port) {
  std::lock_guard<std::mutex> lock(stateLock_);
  hostPort_ = port;
}

std::vector<std::string> TRpcClient::_ReadMe() const {
  return {std::string("Клиент XML-RPC: Execute - синхронный или асинхронный вызов;"_w),
          std::string("результаты асинхронных вызовов приходят в главном потоке по LastGuid."_w)};
}

int TRpcClient::GetLocalIP(std::string& ip) {
  ip = platform::LocalHostIPv4();
  return ip.empty() ? -1 : 0;
}

IRpcResult TRpcClient::Execute(TRpcFunction* function, bool ASYNC, const std::string& host,
                               int port, const std::string& endPoint, bool keep) {
  if (!function) return nullptr;
  if (OnBeforeExecute) OnBeforeExecute(*function, ASYNC, host, port);
  IRpcResult result = ExecuteXML(function->GetRequestXML(), ASYNC, host, port,
                                 function->GetObjectMethod(), endPoint, keep);
  if (result) function->Clear();
  return result;
}

IRpcResult TRpcClient::ExecuteXML(const std::string& request, bool ASYNC, const std::string& host,
                                  int port, const std::string& methodName,
                                  const std::string& endPoint, bool) {
  if (ASYNC) {
    QueueCall(request, host, port, methodName, endPoint, nullptr);
    return nullptr;
  }
  if (OnSendXML) OnSendXML(request);
  // Calls already queued go first: wait until the worker has worked them off.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      if (!busy_ && queue_.empty()) break;
    }
    ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string answer;
  try {
    std::lock_guard<std::recursive_mutex> exchange(exchangeLock_);
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      if (!host.empty() && port != 0) {
        hostName_ = host;
        hostPort_ = port;
      }
      if (!endPoint.empty()) EndPoint = endPoint;
    }
    answer = Exchange(request, false);
  } catch (const std::exception&) {
    // Told at once, in the window's thread, then handed to the caller.
    TNotice notice;
    notice.guid = "{00000000-0000-0000-0000-000000000000}";
    notice.host = host.empty() ? HostName() : host;
    notice.port = port == 0 ? HostPort() : port;
    SendMessage(wnd_.Handle(), WM_RPC_ASYNC_ERROR, 0, reinterpret_cast<LPARAM>(&notice));
    if (raiseExceptions_) throw;
    answer.clear();
  }
  if (OnReceiveXML) OnReceiveXML(answer);
  TRpcClientParser parser;
  parser.Parse(answer);
  return parser.GetResult();
}

std::string TRpcClient::ExecuteAsync(const std::string& request, const std::string& host, int port,
                                     const std::string& methodName, TASYNCHResultPlus handler,
                                     const std::string& endPoint) {
  return QueueCall(request, host, port, methodName, endPoint, std::move(handler));
}

std::string TRpcClient::QueueCall(const std::string& request, const std::string& host, int port,
                                  const std::string& methodName, const std::string& endPoint,
                                  TASYNCHResultPlus handler) {
  if (OnSendXML) OnSendXML(request);
  TQueued q;
  q.host = host;
  q.port = port;
  q.endPoint = endPoint;
  q.request = request;
  q.guid = NextCallGuid();
  q.method = methodName;
  const std::string guid = q.guid;
  if (Enqueue(std::move(q), std::move(handler))) return guid;
  // The queue is full (a server that does not answer): this call fails as
  // a transport failure would, so its caller still hears of it.
  auto error = std::make_unique<TNotice>();
  error->guid = guid;
  error->method = methodName;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    error->host = host.empty() ? hostName_ : host;
    error->port = port == 0 ? hostPort_ : port;
  }
  auto result = std::make_unique<TNotice>(*error);
  PostRecord(wnd_.Handle(), WM_RPC_ASYNC_ERROR, 0, std::move(error));
  PostRecord(wnd_.Handle(), WM_RPC_ASYNC_RESULT, 0, std::move(result));
  return guid;
}

bool TRpcClient::ExecuteOneWay(TRpcFunction& function, const std::string& host, int port,
                               const std::string& endPoint) {
  if (OnBeforeExecute) OnBeforeExecute(function, true, host, port);
  TQueued q;
  q.request = function.GetRequestXML();
  if (OnSendXML) OnSendXML(q.request);
  q.host = host;
  q.port = port;
  q.endPoint = endPoint;
  q.method = function.GetObjectMethod();
  q.oneWay = true;
  return Enqueue(std::move(q), nullptr);
}

bool TRpcClient::ExecuteOneWay(const std::string& methodName, TRpcParameters parameters,
                               const std::string& host, int port, const std::string& endPoint) {
  if (!parameters) return false;
  if (OnBeforeExecute || OnSendXML) {
    TRpcFunction function;
    function.SetObjectMethod(methodName);
    try {
      parameters(function);
    } catch (...) {
      return false;  // dropped, as in the worker
    }
    return ExecuteOneWay(function, host, port, endPoint);
  }
  TQueued q;
  q.host = host;
  q.port = port;
  q.endPoint = endPoint;
  q.method = methodName;
  q.oneWay = true;
  q.parameters = std::move(parameters);
  return Enqueue(std::move(q), nullptr);
}

bool TRpcClient::Enqueue(TQueued&& q, TASYNCHResultPlus handler) {
  bool start = false, wake = false;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (q.host.empty()) q.host = hostName_;
    if (q.port == 0) q.port = hostPort_;
    if (q.endPoint.empty()) q.endPoint = EndPoint;
    if (!q.guid.empty()) lastGuid_ = q.guid;
    if (handler) handlers_[q.guid] = std::move(handler);
    if (queue_.size() >= MaxQueueLength) {
      ++refused_;
      return false;
    }
    q.seq = nextSeq_++;
    queue_.push_back(std::move(q));
    start = !workerStarted_;
    workerStarted_ = true;
    wake = workerIdle_;
    workerIdle_ = false;
  }
  if (start) worker_->Resume();
  // The worker marks itself idle under the lock before it waits, and the wake
  // flag outlives a wait not yet begun, so no entry is left waiting for the
  // next poll.
  if (wake) worker_->Wake();
  return true;
}

std::string TRpcClient::NextCallGuid() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::uint64_t node = guidNode_ + guidCount_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::string guid = guidBase_;
  for (int i = kGuidNodeDigits - 1; i >= 0; --i, node >>= 4)
    guid[kGuidNodeAt + i] = kHex[node & 15];
  return guid;
}

void TRpcClient::Log(const std::string& text) {
  TLogFile::Write("rpc.log", text);
}

bool TRpcClient::WorkerTurn() {
  TQueued entry;
  std::size_t queued = 0;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (queue_.empty()) {
      busy_ = false;
      workerIdle_ = !restAfterFailure_;
      restAfterFailure_ = false;
      return false;
    }
    busy_ = true;
    // The entry stays queued (a synchronous call waits for it) without its
    // text, which only the exchange needs.
    TQueued& front = queue_.front();
    entry.host = front.host;
    entry.port = front.port;
    entry.endPoint = front.endPoint;
    entry.guid = front.guid;
    entry.method = front.method;
    entry.seq = front.seq;
    entry.oneWay = front.oneWay;
    entry.request = std::move(front.request);
    entry.parameters = std::move(front.parameters);
    hostName_ = entry.host;
    hostPort_ = entry.port;
    EndPoint = entry.endPoint;
    queued = queue_.size();
  }
  if (entry.parameters) {
    bool written = true;
    try {
      TRpcFunction function;
      function.SetObjectMethod(entry.method);
      entry.parameters(function);
      entry.request = function.GetRequestXML();
    } catch (...) {
      written = false;  // nothing to send: the call ends here
    }
    entry.parameters = nullptr;
    if (!written) {
      std::lock_guard<std::mutex> lock(stateLock_);
      if (!queue_.empty() && queue_.front().seq == entry.seq) queue_.pop_front();
      return true;
    }
  }
  const bool logging = TLogFile::Enabled();
  std::string t1;
  if (logging) {
    const TFormatSettings& fs = FormatSettings();
    t1 = Format("%s Размер буфера:%d "_w.data(),
                FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, Now()).c_str(),
                static_cast<int>(queued)) +
         "\r\n" + Format("Телеграмма:%s %d"_w.data(), entry.host.c_str(), entry.port) + "\r\n" +
         Format("Данных:%d"_w.data(), static_cast<int>(entry.request.size()));
    Log(t1);
  }
  const uint64_t started = GetTickCount64();
  std::string answer;
  int status = 0;
  try {
    std::lock_guard<std::recursive_mutex> exchange(exchangeLock_);
    answer = Exchange(entry.request, true);
    status = lastStatus_;
  } catch (const std::exception& e) {
    if (logging) Log(Format("Ошибка:%s"_w.data(), e.what()));
    // Every call queued for the same server fails now, the failed one first;
    // calls for other servers stay queued. They leave the queue under the
    // lock; their notices are posted and their texts freed after it, so the
    // callers queueing meanwhile are not held. One-way calls go without a notice.
    std::deque<TQueued> failed;
    int port = 0;
    {
      std::lock_guard<std::mutex> lock(stateLock_);
      port = hostPort_;
      restAfterFailure_ = true;
      auto same = [&](const TQueued& q) { return q.host == entry.host && q.port == entry.port; };
      if (std::all_of(queue_.begin(), queue_.end(), same)) {
        failed.swap(queue_);
      } else {
        std::deque<TQueued> kept;
        for (TQueued& q : queue_) (same(q) ? failed : kept).push_back(std::move(q));
        queue_.swap(kept);
      }
    }
    for (TQueued& q : failed) {
      if (q.oneWay) continue;
      auto error = std::make_unique<TNotice>();
      error->guid = q.guid;
      error->method = q.method;
      error->host = q.host;
      error->port = port;
      error->request = q.seq == entry.seq ? entry.request : q.request;
      auto result = std::make_unique<TNotice>(*error);
      PostRecord(wnd_.Handle(), WM_RPC_ASYNC_ERROR, 0, std::move(error));
      PostRecord(wnd_.Handle(), WM_RPC_ASYNC_RESULT, 0, std::move(result));
      if (logging) Log("отсылка результата:"_w.data());
    }
    return true;
  }
  if (logging) {
    const uint64_t took = GetTickCount64() - started;
    // Sent whatever the peer answered; what it answered is said here, so
    // that a wrong path (404) or a refusing peer (a fault) shows.
    Log(t1 + "Выслано!"_w.data() + PeerOutcome(status, answer));
    Log(t1 + Format("Выполнялось:%d:%d "_w.data(), static_cast<int>(took / 1000),
                    static_cast<int>(took % 1000)));
  }
  if (!entry.oneWay) {
    auto notice = std::make_unique<TNotice>();
    notice->guid = std::move(entry.guid);
    notice->method = std::move(entry.method);
    notice->host = entry.host;
    notice->port = entry.port;
    notice->request = std::move(entry.request);
    notice->answer = std::move(answer);
    notice->hasAnswer = true;
    PostRecord(wnd_.Handle(), WM_RPC_ASYNC_RESULT, 0, std::move(notice));
    if (logging) Log("отсылка результата:"_w.data());
  }
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!queue_.empty() && queue_.front().seq == entry.seq) queue_.pop_front();
  return true;
}

void TRpcClient::WndProc(TMessage& msg) {
  if (msg.Msg == WM_RPC_ASYNC_ERROR) {
    // Posted by the worker (a record of the message), or sent by a
    // synchronous call (the caller's own record).
    TNotice* n = msg.Record<TNotice>();
    if (!n) n = reinterpret_cast<TNotice*>(msg.LParam);
    if (n && OnError) {
      try {
        OnError(nullptr, n->guid, n->method, n->host, n->port, 0);
      } catch (...) {
      }
    }
    return;
  }
  if (msg.Msg == WM_RPC_ASYNC_RESULT) {
    if (TNotice* n = msg.Record<TNotice>()) Deliver(*n);
  }
}

void TRpcClient::Deliver(TNotice& n) {
  TASYNCHResultPlus handler;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    auto it = handlers_.find(n.guid);
    if (it != handlers_.end()) {
      handler = std::move(it->second);
      handlers_.erase(it);
    }
  }
  IRpcResult result;
  try {
    if (OnReceiveXML) OnReceiveXML(n.answer);
  } catch (...) {
  }
  try {
    TRpcClientParser parser;
    parser.Parse(n.hasAnswer ? n.answer : std::string());
    result = parser.GetResult();
  } catch (const std::exception& e) {
    // An answer that cannot be read still completes its call.
    result = std::make_shared<TRpcResult>();
    result->SetError(kFaultInvalidPayload, e.what());
  }
  result->SetPort(n.port);
  try {
    if (OnGetASYNCHResult) OnGetASYNCHResult(n.guid, n.method, n.host, result);
  } catch (...) {
  }
  try {
    if (OnGetASYNCHResultPlus)
      OnGetASYNCHResultPlus(*this, n.guid, n.method, n.host, result, n.port);
  } catch (...) {
  }
  try {
    if (handler) handler(*this, n.guid, n.method, n.host, result, n.port);
  } catch (...) {
  }
}

// --- the HTTP exchange ------------------------------------------------------------------

std::string TRpcClient::Exchange(const std::string& request, bool connectFailureRaises) {
  lastStatus_ = 0;
  std::string host, endPoint, source;
  int port;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    host = hostName_;
    port = hostPort_;
    endPoint = EndPoint;
    source = LocalAddress;
  }
  const std::string message =
      "POST " + endPoint + " HTTP/1.1\r\nUser-Agent: TCP-RPC-XML client\r\nHost: " + host +
      "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(request.size()) +
      "\r\nContent-MD5: " + TCalcMd5Class::CalcMd5(request) + "\r\n\r\n" + request;
  for (int attempt = 0;; ++attempt) {
    // A kept connection that the peer has closed (or that holds stray bytes)
    // is dropped before anything is sent on it.
    if (conn_.IsOpen() && (connHost_ != host || connPort_ != port || conn_.WaitReadable(0)))
      conn_.Close();
    bool reused = conn_.IsOpen();
    if (!reused) {
      try {
        if (port < 1 || port > 65535)
          throw ESocketError("connect", 0, TSocketErrorKind::Unreachable,
                             Format("port %d is outside 1..65535", port));
        conn_ = TTcpConnection::Connect(host, static_cast<std::uint16_t>(port), ConnectTimeoutMs,
                                        source);
      } catch (const ESocketError&) {
        if (connectFailureRaises) throw;
        return std::string();  // not reachable: the empty answer, fault 600
      }
      conn_.SetNoDelay();
      connHost_ = host;
      connPort_ = port;
    }
    conn_.SetReadTimeout(ReadTimeoutMs);
    conn_.SetWriteTimeout(ReadTimeoutMs);
    conn_.SetDeadline(ExchangeTimeoutMs);
    // Sending again is safe only when nothing of a reply came back on a
    // connection the peer may have closed while it was idle.
    const bool mayRepeat = reused && attempt == 0;
    try {
      conn_.Write(message);
    } catch (const ESocketError& e) {
      conn_.Close();
      if (mayRepeat &&
          (e.Kind() == TSocketErrorKind::Reset || e.Kind() == TSocketErrorKind::Closed))
        continue;
      throw;
    }
    THttpHeadRules rules;
    rules.MaxLine = kMaxReplyHeaderLine;
    rules.MaxLines = kMaxReplyHeaderLines;
    rules.SkipInterim = true;
    THttpHeadReader head(rules);
    bool gotBytes = false;
    try {
      for (;;) {
        const std::string line = conn_.ReadLine(rules.MaxLine);
        gotBytes = true;
        const THeadStep step = head.Line(line);
        if (step == THeadStep::Done) break;
        if (step == THeadStep::TooManyLines)
          throw ESocketError("read", 0, TSocketErrorKind::TooLong,
                             Format("reply header of more than %d lines", rules.MaxLines));
      }
    } catch (const ESocketError& e) {
      // Part of a line counts: the peer has begun to answer, so it has run the call.
      const bool replyBegun = gotBytes || conn_.Buffered() > 0;
      conn_.Close();
      if (!replyBegun && mayRepeat &&
          (e.Kind() == TSocketErrorKind::Closed || e.Kind() == TSocketErrorKind::Reset))
        continue;
      throw;
    }
    lastStatus_ = head.StatusCode();
    const std::int64_t length = head.ContentLength();
    const std::string& md5 = head.Md5();
    if (length < 1 || static_cast<std::uint64_t>(length) > MaxReplyLength) {
      // Nothing usable; what may follow is not ours to read on the next call.
      conn_.Close();
      return std::string();
    }
    std::string answer;
    try {
      answer = conn_.ReadExact(static_cast<std::size_t>(length));
    } catch (const ESocketError&) {
      conn_.Close();
      throw;
    }
    std::size_t nul = answer.find('\0');
    if (nul != std::string::npos) answer.resize(nul);
    const std::string computed = TCalcMd5Class::CalcMd5(answer);
    if (computed != md5) answer += "Checksum Error from Server response: " + computed + ", " + md5;
    TrimRightInPlace(answer);
    return answer;
  }
}

}  // namespace kes::rpc
