#include "xmlrpc/RpcServer.h"

#include <malloc.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/Convert.h"
#include "platform/IoReactor.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "xmlrpc/HttpSide.h"
#include "xmlrpc/HttpSlots.h"
#include "xmlrpc/RpcHttp.h"
#include "xmlrpc/RpcLog.h"

namespace kes::rpc {

using platform::AnsiToUtf8;
using platform::ESocketError;
using platform::Format;
using platform::HWND;
using platform::PostMessage;
using platform::SameText;
using platform::SendMessage;
using platform::TIoReactor;
using platform::TMessage;
using platform::TMessageWindow;
using platform::Trim;
using platform::TSocketAddress;
using platform::TSocketErrorKind;
using platform::TTcpConnection;
using platform::TTcpListener;

namespace {

// One line on stderr for what the server refuses or gives up, so that an
// operator can see why a peer got no answer.
void Diagnostic(const std::string& text) {
  std::fprintf(stderr, "kescore: xml-rpc server: %s\n", AnsiToUtf8(text).c_str());
}

std::string FaultReply(int code, const std::string& text) {
  TRpcFunction f;
  f.SetError(code, text);
  return f.GetResponseXML();
}

}  // namespace

// --- the method table -----------------------------------------------------------

std::string TXRMethod::DisplayName() const {
  return MethodName.empty() ? Format("MethodName%d", index_) : MethodName;
}

std::vector<std::string> TXRMethod::_ReadMe() const {
  return {std::string("Метод XML-RPC: имя метода (MethodName), описание (HelpString),"_w),
          std::string("сигнатура (Signature) и обработчик вызова (OnExecute)."_w)};
}

TXRMethod& TXRMethods::Add() {
  items_.push_back(std::make_unique<TXRMethod>(Count()));
  return *items_.back();
}

TXRMethod& TXRMethods::Items(int index) const {
  if (index < 0 || index >= Count()) throw EListError(index);
  return *items_[static_cast<std::size_t>(index)];
}

void TXRMethods::Assign(const TXRMethods& source) {
  if (&source == this) return;
  items_.clear();
  for (int i = 0; i < source.Count(); ++i) {
    TXRMethod& m = Add();
    const TXRMethod& s = source.Items(i);
    m.MethodName = s.MethodName;
    m.Name = s.Name;
    m.HelpString = s.HelpString;
    m.Signature = s.Signature;
    m.OnExecute = s.OnExecute;
  }
}

// --- the I/O side -----------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;

// Pending connections the system keeps for the listener.
constexpr int kListenBacklog = 512;
// Bodies up to this size are read whatever the budget holds, so that normal
// calls go on while large ones wait their turn; together they stay within
// MaxConnections times this.
constexpr std::size_t kSmallBody = 64 * 1024;
// Bytes taken from a socket per read while a head is read.
constexpr std::size_t kReadChunk = 64 * 1024;
// A read buffer grown past this (a long head, pipelined requests) is given
// back after its request.
constexpr std::size_t kKeptBuffer = 64 * 1024;
// After a request of at least this many bytes (body or reply), freed memory
// goes back to the system at once rather than staying in the heap.
constexpr std::size_t kTrimAfter = 1 << 20;
// A refusal of one kind is logged at most this often (ms), with the count of
// those not logged meanwhile, so a looping peer cannot flood the log.
constexpr int kRefusalLogIntervalMs = 10000;
// The listener rests this long (ms) when the process is out of descriptors.
constexpr int kAcceptPauseMs = 200;
// An answer written by the thread that handled its request is taken up by the
// I/O side when the connection next stirs, or within this long (ms) when it
// stays quiet: only the connection's idle deadline and its place among the
// idle ones wait on it, so a call costs the I/O thread no wake-up of its own.
constexpr int kNoticeWaitMs = 100;
// A peer often has its answer, and has written again, while the writer's
// system call still runs (on loopback the peer is woken inside it). The I/O
// thread, once the rest of its turn is done, then waits up to this long (µs)
// for the writer to finish rather than sleep and have the writer wake it: it
// is one system call's time, far below a wake-up.
constexpr int kWriterWaitUs = 200;

// A connection whose answer the main thread wrote stays with it for its next
// request this long (ms) at most: a peer that calls again soon wakes the main
// thread itself, not the I/O thread that would hand its request over. At
// most this many at once: beyond a few, the main thread is woken for each
// call of each, where the I/O thread hands it the calls of many in one batch.
constexpr int kKeptMs = 100;
constexpr std::size_t kMaxKept = 4;
// New connections that may wait for the kept ones to come back when every
// slot is taken; more are turned away at once.
constexpr std::size_t kMaxWaiting = 64;
// What the I/O thread watches on every connection.
constexpr std::uint32_t kConnEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;

class TRefusalLog {
 public:
  void Write(const std::string& text) {
    const auto now = Clock::now();
    if (logged_ && now - last_ < std::chrono::milliseconds(kRefusalLogIntervalMs)) {
      ++unlogged_;
      return;
    }
    Diagnostic(unlogged_ > 0 ? text + Format(" (%d more since the last report)", unlogged_) : text);
    logged_ = true;
    last_ = now;
    unlogged_ = 0;
  }

 private:
  bool logged_ = false;
  Clock::time_point last_{};
  int unlogged_ = 0;
};

enum class TRefusal {
  Connections,
  PerAddress,
  Accept,
  LongLine,
  ManyLines,
  LongBody,
  Framing,
  Origin,
  Count
};

}  // namespace

// Connection and listener numbers never repeat in the process, so an answer
// that comes back after a restart of the server cannot reach another
// connection.
std::atomic<std::uint64_t> lastId{0};
std::atomic<std::uint64_t> lastListener{0};

class TRpcServer::TListener {
 public:
  using TDeliver = std::function<void(std::vector<TRequest>&)>;

  TListener(const std::string& bindAddress, int port, const TRpcServerLimits& limits,
            TDeliver deliver, TRpcDirectMode direct = {},
            std::vector<std::shared_ptr<THttpSideListener>> sides = {})
      : socket_(bindAddress, static_cast<std::uint16_t>(port), kListenBacklog),
        limits_(limits),
        deliver_(std::move(deliver)),
        direct_(std::move(direct)),
        serial_(++lastListener),
        sides_(std::move(sides)) {
    rules_.MaxLine = limits_.MaxHeaderLine;
    rules_.MaxLines = limits_.MaxHeaderLines;
    reactor_.Watch(socket_.Handle(), EPOLLIN, [this](std::uint32_t) { AcceptAll(); });
    for (const auto& side : sides_) side->Attach(reactor_, limits_);
    reactor_.Start([this](Clock::time_point now) { return Turn(now); });
  }
  ~TListener() { Shutdown(); }

  int Port() const { return socket_.Port(); }

  // Any thread: answers of handed-over requests, to be written.
  void Answer(std::vector<TAnswer> answers) {
    if (reactor_.InLoopThread()) return Write(answers);
    reactor_.Post([this, a = std::move(answers)]() mutable { Write(a); });
  }

  // The thread that handled a request of this listener (not the I/O
  // thread), while the listener lives: writes the answer on the spot, so it
  // leaves without another thread's wake-up, and tells the I/O side, which
  // meanwhile neither reads nor closes the connection. What the socket does
  // not take now is handed to the I/O side to write. `keep`: when the answer
  // went out whole and the I/O side waits on nothing, the connection stays
  // with the caller, muted on the I/O side, and true is returned: the caller
  // then reads it with ReadKept.
  bool AnswerNow(TRequest& r, std::string reply, bool keep, bool writeHere = true) {
    if (r.Listener != serial_)
      return false;  // read by a listener that has gone, with its connection
    if (reactor_.InLoopThread()) {
      std::vector<TAnswer> one{TAnswer{r.Conn, std::move(reply)}};
      Write(one);
      return false;
    }
    if (!writeHere) {  // the I/O thread writes it all
      TNotice n;
      n.Conn = r.Conn;
      n.Muted = r.Muted;
      n.Head = AnswerHead(reply);
      n.Bytes = reply.size();
      n.Kind = TNotice::TKind::Rest;
      n.Reply = std::move(reply);
      Notice(std::move(n), true);
      return false;
    }
    keep = keep && !r.NoticeAtOnce && r.WatchKey != 0 && reply.size() < kTrimAfter;
    // Muted before the answer leaves, so that the peer's next request
    // cannot wake the I/O thread.
    if (keep && !r.Muted) {
      reactor_.Mute(r.Fd, r.WatchKey);
      r.Muted = true;
    }
    TNotice n;
    n.Conn = r.Conn;
    n.Muted = r.Muted;
    n.Head = AnswerHead(reply);
    writing_.store(r.Conn, std::memory_order_release);
    const std::size_t total = n.Head.size() + reply.size();
    try {
      while (n.Written < total) {
        const std::size_t w = TTcpConnection::WriteNow(
            r.Fd, Unwritten(n.Head, reply, n.Written),
            n.Written < n.Head.size() ? std::string_view(reply) : std::string_view());
        if (w == 0) break;  // the socket is full
        n.Written += w;
      }
    } catch (const ESocketError&) {
      n.Kind = TNotice::TKind::Failed;  // the peer went before its answer
    }
    n.Bytes = reply.size();
    if (n.Kind != TNotice::TKind::Failed && n.Written < total) {
      n.Kind = TNotice::TKind::Rest;
      n.Reply = std::move(reply);
    } else {
      n.Head = std::string();
      reply = std::string();  // freed before the I/O side may give memory back
    }
    const bool kept = keep && n.Kind == TNotice::TKind::Done;
    if (!kept) {
      const bool atOnce =
          r.NoticeAtOnce || n.Muted || n.Kind != TNotice::TKind::Done || n.Bytes >= kTrimAfter;
      Notice(std::move(n), atOnce);
    }
    std::uint64_t mine = r.Conn;  // another writer may have taken the mark meanwhile
    writing_.compare_exchange_strong(mine, 0, std::memory_order_release);
    return kept;
  }

  // The thread that keeps a connection (AnswerNow): its next request has
  // come (`readable`) or its time is up. A whole plain request that it can
  // handle itself is returned; anything else (time up, a request in parts,
  // one the I/O side must refuse, answer with a fault or close after, the
  // end of the connection) goes back to the I/O side with the bytes read,
  // which takes them up as if it had read them itself.
  std::optional<TRequest> ReadKept(const TRequest& k, bool readable) {
    if (k.Listener != serial_) return std::nullopt;
    TNotice back;
    back.Conn = k.Conn;
    back.Kind = TNotice::TKind::Back;
    back.Muted = true;
    if (readable) {
      std::string& in = back.In;
      char buffer[16 * 1024];
      try {
        // A plain request is at most a head and a small body; more is the
        // I/O side's to read, within its limits.
        while (in.size() <= kSmallBody + rules_.MaxLine) {
          const auto n = TTcpConnection::ReadNow(k.Fd, buffer, sizeof buffer);
          if (!n) break;
          if (*n == 0) {
            back.End = true;
            break;
          }
          in.append(buffer, *n);
          if (*n < sizeof buffer) break;
        }
      } catch (const ESocketError&) {
        back.Kind = TNotice::TKind::Failed;
      }
      if (back.Kind == TNotice::TKind::Back && !back.End) {
        if (auto r = PlainRequest(k, in)) return r;
      }
    }
    Notice(std::move(back), true);
    return std::nullopt;
  }

  // The main thread: whether the I/O side wants the kept connections back
  // (it needs a slot), asked once.
  bool Recalled() { return recall_.exchange(false, std::memory_order_acq_rel); }
  // The main thread, after giving back what it kept on a recall.
  void RecallAnswered() {
    TNotice n;
    n.Kind = TNotice::TKind::Recalled;
    Notice(std::move(n), true);
  }

  // The owner: ends the I/O thread, then every connection.
  void Shutdown() {
    reactor_.Stop();
    for (const auto& side : sides_) side->Detach();
    // Requests read whole go to the server still, as a waiting connection's did.
    if (!outbox_.empty()) deliver_(outbox_);
    outbox_.clear();
    waiting_.clear();
    conns_.clear();
    socket_.Close();
  }

 private:
  struct TConn {
    enum class TState {
      Head,        // reading a request head, or waiting for the next request
      Parked,      // the body waits until the budget has room
      Body,        // reading the body
      Dispatched,  // handed over: nothing more is read until the answer is written
      Writing,     // the answer is partly written
    };
    std::uint64_t id = 0;
    TTcpConnection sock;
    std::string ip;
    int port = 0;
    TState state = TState::Head;
    std::string in;           // bytes read and not yet taken
    std::size_t inStart = 0;  // first byte of `in` not yet taken
    std::optional<THttpHeadReader> head;
    std::string body;
    std::size_t length = 0;   // of the body
    std::size_t got = 0;      // bytes of the body read
    std::size_t held = 0;     // bytes of this request in the budget
    std::string out;          // the answer's head, or the whole help page
    std::string reply;        // the answer's body
    std::size_t written = 0;  // of out + reply
    bool closeAfter = false;
    bool handedOver = false;  // dispatched, its answer not yet come back
    bool early = false;       // on the list of connections that stirred before their answer
    bool readable = false;    // data, or the end, may wait in the socket
    bool inRequest = false;   // a byte of the current request has come
    Clock::time_point since{};   // idle since, or the request's first byte
    Clock::time_point lastIo{};  // the last byte read or written
  };
  using TState = TConn::TState;

  // --- connections ---

  void AcceptAll() {
    for (int i = 0; i < 64; ++i) {
      std::optional<TTcpConnection> sock;
      try {
        sock = socket_.TryAccept();
      } catch (const std::exception& e) {
        // Out of descriptors, say: the listener rests, so the loop does not spin.
        Refuse(TRefusal::Accept, std::string("accept failed: ") + e.what());
        reactor_.Change(socket_.Handle(), 0);
        acceptPaused_ = true;
        resumeAccept_ = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
        Schedule(resumeAccept_);
        return;
      }
      if (!sock) return;
      if (const std::string ip = sock->Peer().Host; !slots_.MayAccept(ip)) {
        Refuse(TRefusal::PerAddress,
               Format("more than %d connections from %s; a new one is closed",
                      limits_.MaxPerAddress, ip.c_str()));
        continue;
      }
      if (static_cast<int>(conns_.size()) >= limits_.MaxConnections) {
        // A connection still in its head, else the longest-idle one, makes
        // room; with none the new one is turned away. Answers written
        // meanwhile count.
        TakeNotices();
        if (slots_.Victim() == 0) {
          if (handedOver_ > 0 && waiting_.size() < kMaxWaiting) {
            // Some of those out of this thread's hands may only be kept by
            // the main thread, idle: it is asked for them, and the new one
            // waits for its answer.
            waiting_.push_back(std::move(*sock));
            Recall();
            continue;
          }
          RefuseConnection();
          continue;
        }
        Close(slots_.Victim());
      }
      Adopt(std::move(*sock));
    }
  }

  void RefuseConnection() {
    Refuse(TRefusal::Connections,
           Format("more than %d connections; a new one is closed", limits_.MaxConnections));
  }

  void Recall() {
    if (recalling_) return;
    recalling_ = true;
    recall_.store(true, std::memory_order_release);
    std::vector<TRequest> none;
    deliver_(none);  // wakes the main thread
  }

  // New connections that waited for the main thread's kept ones: each gets
  // a slot, the longest-idle connection making room; `final`: the main
  // thread has given back what it kept, so those still without one go.
  void AdmitWaiting(bool final) {
    while (!waiting_.empty()) {
      if (static_cast<int>(conns_.size()) >= limits_.MaxConnections) {
        if (slots_.Victim() == 0) {
          if (!final) return;
          RefuseConnection();
          waiting_.pop_front();
          continue;
        }
        Close(slots_.Victim());
      }
      TTcpConnection sock = std::move(waiting_.front());
      waiting_.pop_front();
      Adopt(std::move(sock));
    }
  }

  void Adopt(TTcpConnection sock) {
    auto c = std::make_unique<TConn>();
    c->id = ++lastId;
    sock.SetNoDelay();
    const TSocketAddress peer = sock.Peer();
    c->ip = peer.Host.substr(0, 40);
    c->port = peer.Port;
    const int fd = sock.Handle();
    c->sock = std::move(sock);
    TConn& conn = *c;
    conns_.emplace(conn.id, std::move(c));
    const std::uint64_t id = conn.id;
    slots_.Add(id, conn.ip);
    try {
      reactor_.Watch(fd, kConnEvents, [this, id](std::uint32_t events) { OnEvents(id, events); });
    } catch (const std::exception& e) {
      Diagnostic(std::string("cannot serve a connection: ") + e.what());
      slots_.Remove(id);
      conns_.erase(id);
      return;
    }
    NewRequest(conn);
  }

  TConn* Find(std::uint64_t id) {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second.get();
  }

  // `trim`: a large answer has just been freed elsewhere.
  void Close(std::uint64_t id, bool trim = false) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    TConn& c = *it->second;
    slots_.Remove(id);
    AnswerBack(c);
    const bool large = trim || c.held >= kTrimAfter;
    Release(c);
    reactor_.Unwatch(c.sock.Handle());
    conns_.erase(it);
    if (large) ::malloc_trim(0);
    AdmitParked();
  }


  // Ready for the next request on the connection.
  void NewRequest(TConn& c) {
    c.state = TState::Head;
    c.head.emplace(rules_);
    c.inRequest = false;
    c.closeAfter = false;
    c.since = Clock::now();
    slots_.SetIdle(c.id);
    Schedule(c.since + std::chrono::milliseconds(limits_.IdleTimeoutMs));
  }

  // --- reading ---

  void OnEvents(std::uint64_t id, std::uint32_t events) {
    TConn* c = Find(id);
    if (!c) return;
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->readable = true;
    if (c->state == TState::Dispatched && c->readable && c->handedOver) {
      // The peer stirs while its answer is out of this thread's hands: the
      // answer has most likely been written; if its notice has not come, the
      // writer is asked to wake this thread with it.
      TakeNotices(id);
      if (!(c = Find(id))) return;
    }
    if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) && c->state == TState::Writing) {
      if (!Flush(*c)) return;
    }
    if (c->readable) ReadAvailable(*c, (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0);
  }

  // Reads what the socket holds while the connection is reading. `toTheEnd`:
  // the peer has closed or failed, so reading goes on until that is seen.
  void ReadAvailable(TConn& c, bool toTheEnd) {
    const std::uint64_t id = c.id;
    while (c.state == TState::Head || c.state == TState::Body) {
      char* into;
      std::size_t want;
      if (c.state == TState::Body) {
        into = c.body.data() + c.got;
        want = c.length - c.got;
      } else {
        into = chunk_;
        want = sizeof chunk_;
      }
      std::size_t n = 0;
      try {
        const auto r = c.sock.ReadNow(into, want);
        if (!r) {  // nothing more now
          c.readable = false;
          return;
        }
        n = *r;
      } catch (const ESocketError&) {
        return Close(id);  // reset by the peer
      }
      if (n == 0) return Close(id);  // the peer has gone; a begun request is not answered
      Took(c);
      if (c.state == TState::Body) {
        c.got += n;
      } else {
        c.in.append(into, n);
      }
      if (!Advance(c)) return;  // closed
      if (n < want && !toTheEnd) {
        // The socket is drained: the next byte brings a new edge.
        c.readable = false;
        return;
      }
    }
  }

  // A byte of the request has come now.
  void Took(TConn& c) {
    c.lastIo = Clock::now();
    if (!c.inRequest) {
      c.inRequest = true;
      c.since = c.lastIo;
      slots_.SetInHead(c.id);
      Schedule(std::min({c.since + std::chrono::milliseconds(limits_.HeadTimeoutMs),
                         c.since + std::chrono::milliseconds(limits_.RequestTimeoutMs),
                         c.lastIo + std::chrono::milliseconds(limits_.IoTimeoutMs)}));
    }
  }

  // Takes what `in` holds as far as the request goes; false when the
  // connection was closed.
  bool Advance(TConn& c) {
    const std::uint64_t id = c.id;
    for (;;) {
      if (c.state == TState::Head) {
        const std::size_t lf = c.in.find('\n', c.inStart);
        if (lf == std::string::npos) {
          if (c.in.size() - c.inStart > rules_.MaxLine + 1) return LongLine(c);  // +1: a CR
          Compact(c);
          return true;
        }
        std::size_t end = lf;
        if (end > c.inStart && c.in[end - 1] == '\r') --end;
        if (end - c.inStart > rules_.MaxLine) return LongLine(c);
        const std::string line = c.in.substr(c.inStart, end - c.inStart);
        c.inStart = lf + 1;
        const THeadStep step = c.head->Line(line);
        if (step == THeadStep::TooManyLines) {
          Refuse(TRefusal::ManyLines,
                 Format("more than %d header lines from %s:%d; connection closed", rules_.MaxLines,
                        c.ip.c_str(), c.port));
          Close(id);
          return false;
        }
        if (step == THeadStep::Done && !OnHead(c)) return false;
        continue;
      }
      if (c.state == TState::Body) {
        const std::size_t take = std::min(c.in.size() - c.inStart, c.length - c.got);
        c.in.copy(c.body.data() + c.got, take, c.inStart);
        c.inStart += take;
        c.got += take;
        Compact(c);
        if (c.got < c.length) return true;
        Complete(c);
        return Find(id) != nullptr;
      }
      Compact(c);
      return true;
    }
  }

  // Drops the bytes already taken from `in`.
  static void Compact(TConn& c) {
    if (c.inStart == 0) return;
    c.in.erase(0, c.inStart);
    c.inStart = 0;
  }

  bool LongLine(TConn& c) {
    Refuse(TRefusal::LongLine, Format("header line over %zu bytes from %s:%d; connection closed",
                                      rules_.MaxLine, c.ip.c_str(), c.port));
    Close(c.id);
    return false;
  }

  // The head is whole: what the request is to be. False when closed.
  bool OnHead(TConn& c) {
    const std::uint64_t id = c.id;
    const THttpHeadReader& h = *c.head;
    slots_.SetBusy(id);
    if (h.AmbiguousBody()) {
      // Where its body ends is not known, so nothing after the head can be read.
      Refuse(TRefusal::Framing,
             Format("Transfer-Encoding or two different Content-Length headers from %s:%d; "
                    "connection closed",
                    c.ip.c_str(), c.port));
      Close(id);
      return false;
    }
    c.closeAfter = h.WantsClose();
    const std::int64_t length = h.ContentLength();
    if (length <= 0) {
      if (!h.Url().empty()) {
        c.closeAfter = true;
        c.state = TState::Dispatched;
        if (!RefuseFromAPage(c)) SendHelp(c);
        return Find(id) != nullptr;
      }
      Close(id);
      return false;
    }
    if (length > limits_.MaxContentLength) {
      Refuse(
          TRefusal::LongBody,
          Format("Content-Length %lld from %s:%d over the limit of %lld bytes; connection closed",
                 static_cast<long long>(length), c.ip.c_str(), c.port,
                 static_cast<long long>(limits_.MaxContentLength)));
      Close(id);
      return false;
    }
    c.length = static_cast<std::size_t>(length);
    c.got = 0;
    if (!Admit(c)) {
      c.state = TState::Parked;
      parked_.push_back(c.id);
      return true;
    }
    return StartBody(c);
  }

  // The body may come now. False when the connection was closed.
  bool StartBody(TConn& c) {
    c.body.resize(c.length);
    c.state = TState::Body;
    if (c.head->ExpectsContinue() && c.inStart == c.in.size()) {
      // The peer waits for this before it sends the body.
      constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      std::size_t n = 0;
      try {
        n = c.sock.WriteNow(kContinue);
      } catch (const ESocketError&) {
      }
      if (n != kContinue.size()) {
        Close(c.id);
        return false;
      }
    }
    return true;
  }

  // --- the budget ---

  bool Admit(TConn& c) {
    if (c.length > kSmallBody && held_ + c.length > static_cast<std::size_t>(limits_.MaxHeldBytes))
      return false;
    c.held += c.length;
    held_ += c.length;
    return true;
  }

  void Release(TConn& c) {
    held_ -= c.held;
    c.held = 0;
  }

  // Lets waiting bodies in, in the order they came, while they fit.
  void AdmitParked() {
    while (!parked_.empty()) {
      TConn* c = Find(parked_.front());
      if (!c || c->state != TState::Parked) {
        parked_.pop_front();
        continue;
      }
      if (!Admit(*c)) return;
      parked_.pop_front();
      if (!StartBody(*c)) continue;
      c->lastIo = Clock::now();
      Schedule(c->lastIo + std::chrono::milliseconds(limits_.IoTimeoutMs));
      resume_.push_back(c->id);
    }
  }

  // --- the request whole ---

  void Complete(TConn& c) {
    c.state = TState::Dispatched;
    const std::string& body = c.body;
    std::size_t nul = body.find('\0');
    if (nul != std::string::npos) {
      // Never dispatched: the text up to the NUL is not the request that was sent.
      return Reply(c, FaultReply(kFaultException, Format("Request body holds a NUL byte at offset "
                                                         "%zu of %zu bytes",
                                                         nul, body.size())));
    }
    if (RefuseFromAPage(c)) return;
    const std::string& md5 = c.head->Md5();
    if (!md5.empty()) {
      const std::string computed = TCalcMd5Class::CalcMd5(body);
      if (computed != md5)
        return Reply(c, FaultReply(kFaultChecksum,
                                   "Checksum MD5 error of client request \r\n"
                                   "Should be: " +
                                       md5 + " contains: " + computed + "\r\n"));
    }
    if (direct_.Handler) return Reply(c, HandleDirect(c));
    TRequest r{c.id, std::move(c.body), c.ip, c.port};
    r.Listener = serial_;
    r.Fd = c.sock.Handle();
    // The I/O side has work waiting on this answer: closing, giving back a
    // large body's share of the budget, or a next request already read.
    r.NoticeAtOnce = c.closeAfter || c.held > kSmallBody || c.inStart < c.in.size();
    r.WatchKey = reactor_.WatchKey(r.Fd);
    outbox_.push_back(std::move(r));
    c.body = std::string();
    c.handedOver = true;
    ++handedOver_;
  }

  // A whole request in `in`, exactly, that needs nothing of the I/O side:
  // its head within the limits, a small body of the announced length, no
  // framing doubt, no close, no interim answer, no GET, no NUL byte, a
  // matching checksum. Anything else is nothing, for the I/O side to take
  // up from the same bytes.
  std::optional<TRequest> PlainRequest(const TRequest& k, const std::string& in) const {
    THttpHeadReader head(rules_);
    std::size_t at = 0;
    for (;;) {
      const std::size_t lf = in.find('\n', at);
      if (lf == std::string::npos) return std::nullopt;
      std::size_t end = lf;
      if (end > at && in[end - 1] == '\r') --end;
      if (end - at > rules_.MaxLine) return std::nullopt;
      const THeadStep step = head.Line(in.substr(at, end - at));
      at = lf + 1;
      if (step == THeadStep::TooManyLines) return std::nullopt;
      if (step == THeadStep::Done) break;
    }
    const std::int64_t length = head.ContentLength();
    if (head.AmbiguousBody() || head.WantsClose() || head.ExpectsContinue() || head.HasOrigin() ||
        !head.Url().empty() || length <= 0 || static_cast<std::size_t>(length) > kSmallBody ||
        in.size() - at != static_cast<std::size_t>(length))
      return std::nullopt;
    TRequest r = k;
    r.Body = in.substr(at);
    if (r.Body.find('\0') != std::string::npos) return std::nullopt;
    if (!head.Md5().empty() && TCalcMd5Class::CalcMd5(r.Body) != head.Md5()) return std::nullopt;
    return r;
  }

  std::string HandleDirect(const TConn& c) {
    try {
      return direct_.Handler(c.body, c.ip, c.port);
    } catch (const std::exception& e) {
      return FaultReply(kFaultException, e.what());
    } catch (...) {
      return FaultReply(kFaultException, "Unknown exception");
    }
  }

  // --- writing ---

  void Write(std::vector<TAnswer>& answers) {
    for (TAnswer& a : answers) {
      TConn* c = Find(a.Conn);
      if (!c || c->state != TState::Dispatched) continue;  // the peer went meanwhile
      AnswerBack(*c);
      Reply(*c, std::move(a.Reply));
    }
  }

  void Reply(TConn& c, std::string reply) {
    c.held += reply.size();
    held_ += reply.size();
    c.out = AnswerHead(reply);
    c.reply = std::move(reply);
    StartWriting(c);
  }

  // The head of an answer whose body is `reply` (any thread).
  std::string AnswerHead(const std::string& reply) const {
    std::string head;
    head.reserve(200);
    head += "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: ";
    head += std::to_string(reply.size());
    head += "\r\nContent-Type: text/xml\r\nContent-MD5: ";
    head += TCalcMd5Class::CalcMd5(reply);
    if (direct_.Handler) {
      head += "\r\nServer: ";
      head += direct_.ReplyServer;
    } else {
      head += "\r\nServer:  ";
      head += kServerProduct;
    }
    head += "\r\n\r\n";
    return head;
  }

  // What of head + body is still to be written after `written` bytes.
  static std::string_view Unwritten(const std::string& head, const std::string& body,
                                    std::size_t written) {
    return written < head.size() ? std::string_view(head).substr(written)
                                 : std::string_view(body).substr(written - head.size());
  }

  // --- answers written by the handling thread ---

  // What became of an answer that the handling thread wrote itself.
  struct TNotice {
    enum class TKind {
      Done,      // written whole
      Rest,      // the socket took only `Written` bytes: the I/O side writes the rest
      Failed,    // the connection failed
      Back,      // a kept connection comes back, with bytes read meanwhile
      Recalled,  // every kept connection has come back (Conn 0)
    };
    std::uint64_t Conn = 0;
    TKind Kind = TKind::Done;
    std::string Head, Reply;  // Rest only
    std::size_t Written = 0;  // bytes of Head + Reply written
    std::size_t Bytes = 0;    // of the reply
    bool Muted = false;       // the I/O side hears the connection again only once told
    std::string In;           // Back: bytes of the next request read meanwhile
    bool End = false;         // Back: the peer has closed
  };

  // Handling thread: hands the notice over; the I/O thread is woken for it
  // only when it has work waiting on it, or has seen the connection stir
  // before it came.
  void Notice(TNotice n, bool atOnce) {
    bool wake = false;
    {
      std::lock_guard lock(noticeLock_);
      auto e = std::find(early_.begin(), early_.end(), n.Conn);
      if (e != early_.end()) {
        early_.erase(e);
        atOnce = true;
      }
      notices_.push_back(std::move(n));
      if (atOnce && !noticePosted_) wake = noticePosted_ = true;
    }
    if (wake) reactor_.Post([this] { TakeNotices(); });
  }

  // I/O thread: takes up the answers written meanwhile. With `stirred`, that
  // connection has stirred: when its notice is not among them, its writer
  // is to wake this thread when it comes.
  void TakeNotices(std::uint64_t stirred = 0) {
    {
      std::lock_guard lock(noticeLock_);
      taken_.swap(notices_);
      noticePosted_ = false;
      if (stirred != 0 && std::none_of(taken_.begin(), taken_.end(),
                                       [stirred](const TNotice& n) { return n.Conn == stirred; })) {
        if (TConn* c = Find(stirred); c && !c->early) {
          early_.push_back(stirred);
          c->early = true;
        }
        if (writing_.load(std::memory_order_acquire) == stirred) stirred_ = stirred;
      }
    }
    for (TNotice& n : taken_) TakeNotice(n);
    taken_.clear();
  }

  // While the connection's answer is being written, waits (briefly) until
  // the writer has handed its notice over.
  void AwaitWriter(std::uint64_t id) const {
    if (writing_.load(std::memory_order_acquire) != id) return;
    const auto until = Clock::now() + std::chrono::microseconds(kWriterWaitUs);
    for (unsigned i = 1; writing_.load(std::memory_order_acquire) == id; ++i) {
      if (i % 64 != 0) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        continue;
      }
      if (Clock::now() >= until) return;  // the clock now and then only
      // On a busy machine the writer may wait for this very processor (the
      // scheduler keeps threads that wake each other together): it runs now.
      std::this_thread::yield();
    }
  }

  void TakeNotice(TNotice& n) {
    if (n.Kind == TNotice::TKind::Recalled) {
      recalling_ = false;
      recallAnswered_ = true;
      return;
    }
    TConn* c = Find(n.Conn);
    if (!c || c->state != TState::Dispatched) return;
    AnswerBack(*c);
    // Heard again; what is ready now is reported at once.
    if (n.Muted && n.Kind != TNotice::TKind::Failed) reactor_.Change(c->sock.Handle(), kConnEvents);
    switch (n.Kind) {
      case TNotice::TKind::Done:
        c->lastIo = Clock::now();
        Written(*c, n.Bytes);
        return;
      case TNotice::TKind::Back:
        c->lastIo = Clock::now();
        c->in.append(n.In);
        if (n.End) c->readable = true;
        Written(*c);
        return;
      case TNotice::TKind::Rest: {
        const std::size_t rest = n.Head.size() + n.Reply.size() - n.Written;
        c->held += rest;
        held_ += rest;
        c->out = std::move(n.Head);
        c->reply = std::move(n.Reply);
        StartWriting(*c, n.Written);
        return;
      }
      case TNotice::TKind::Failed:
        Close(c->id);
        return;
      case TNotice::TKind::Recalled:  // taken above
        return;
    }
  }

  // The connection's answer has come back to the I/O side, or never will.
  void AnswerBack(TConn& c) {
    if (c.handedOver) {
      c.handedOver = false;
      --handedOver_;
    }
    if (c.early) {
      c.early = false;
      std::lock_guard lock(noticeLock_);
      std::erase(early_, c.id);
    }
  }

  // A browser names the page a request comes from, and no peer of this server
  // does: such a request, the help page's too, is answered here, before the
  // main thread sees it, so nothing of it runs.
  bool RefuseFromAPage(TConn& c) {
    if (!limits_.RefuseOrigin || !c.head->HasOrigin()) return false;
    const std::string origin = c.head->Origin().substr(0, 200);
    Refuse(TRefusal::Origin, Format("request with Origin \"%s\" from %s:%d refused",
                                    origin.c_str(), c.ip.c_str(), c.port));
    Reply(c, FaultReply(kFaultNotAllowed,
                        Format("Requests from web pages (Origin: %s) are not served; caller %s",
                               origin.c_str(), c.ip.c_str())));
    return true;
  }

  void SendHelp(TConn& c) {
    const std::string text =
        "Tarvel XML RPC Server received the following request without a XML RPC command:\r\n\r\n" +
        c.head->Text() + "\r\n\r\nCurrent URL is: " + c.head->Url() +
        "\r\n\r\nFor information about web-service use XML RPC calls system.listMethods\r\n"
        "  system.methodSignature and system.methodHelp\r\nIn web browser use /wsdl in URL";
    if (direct_.Handler)
      c.out = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nServer: " + direct_.HelpServer +
              "\r\n\r\n" + text;
    else
      c.out = "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: " +
              std::to_string(text.size()) +
              "\r\nContent-Type: text/plain\r\nServer: " + std::string(kServerProduct) +
              "\r\n\r\n" + text;
    c.reply.clear();
    c.closeAfter = true;
    c.state = TState::Dispatched;
    StartWriting(c);
  }

  void StartWriting(TConn& c, std::size_t written = 0) {
    c.state = TState::Writing;
    c.written = written;
    c.lastIo = Clock::now();
    Schedule(c.lastIo + std::chrono::milliseconds(limits_.IoTimeoutMs));
    Flush(c);
  }

  // Writes what the socket takes; false when the connection was closed.
  bool Flush(TConn& c) {
    const std::uint64_t id = c.id;
    for (;;) {
      const std::size_t total = c.out.size() + c.reply.size();
      std::size_t n;
      try {
        n = c.sock.WriteNow(Unwritten(c.out, c.reply, c.written), c.written < c.out.size()
                                                                      ? std::string_view(c.reply)
                                                                      : std::string_view());
      } catch (const ESocketError&) {
        Close(id);  // the peer went before its answer
        return false;
      }
      if (n == 0) return true;  // the socket is full: on with the next edge
      c.written += n;
      c.lastIo = Clock::now();
      if (c.written < total) continue;
      Written(c);
      return Find(id) != nullptr;
    }
  }

  // The answer is out: the connection is ready for its next request.
  // `replyBytes`: of an answer written by the handling thread, which the
  // budget did not count.
  void Written(TConn& c, std::size_t replyBytes = 0) {
    const std::uint64_t id = c.id;
    if (c.closeAfter) {
      Close(id, replyBytes >= kTrimAfter);
      return;
    }
    const bool large = c.held + replyBytes >= kTrimAfter;
    Release(c);
    c.out = std::string();
    c.reply = std::string();
    c.body = std::string();
    if (c.in.capacity() > kKeptBuffer) c.in.shrink_to_fit();
    NewRequest(c);
    if (large) ::malloc_trim(0);
    AdmitParked();
    // A next request that came with this one, or bytes waiting in the socket,
    // are taken up in the turn, not from inside this one's writing.
    if (c.inStart < c.in.size() || c.readable) resume_.push_back(c.id);
  }

  // Goes on reading connections that were held (answered, or let in by the budget).
  void Resume() {
    std::vector<std::uint64_t> now;
    now.swap(resume_);
    for (std::uint64_t id : now) {
      TConn* c = Find(id);
      if (!c || (c->state != TState::Head && c->state != TState::Body)) continue;
      if (c->inStart < c->in.size()) {
        Took(*c);
        if (!Advance(*c)) continue;
      }
      if (TConn* still = Find(id); still && still->readable) ReadAvailable(*still, false);
    }
  }

  // --- the turn: hand-over and deadlines ---

  void Schedule(Clock::time_point when) {
    if (when < nextScan_) nextScan_ = when;
  }

  Clock::time_point Turn(Clock::time_point now) {
    TakeNotices();
    if (!waiting_.empty()) AdmitWaiting(std::exchange(recallAnswered_, false));
    Resume();
    if (!outbox_.empty()) {
      deliver_(outbox_);
      outbox_.clear();
    }
    // A connection stirred before its answer's notice came, its writer in
    // the middle of writing: with the rest of the turn done, the thread waits
    // for that writer rather than sleep and be woken by it.
    if (stirred_ != 0) {
      AwaitWriter(std::exchange(stirred_, 0));
      TakeNotices();
      // Its next request is read now, not after another look at the sockets.
      Resume();
      if (!outbox_.empty()) {
        deliver_(outbox_);
        outbox_.clear();
      }
    }
    // Held connections still to be taken up: the next turn comes at once;
    // answers out of this thread's hands: it looks again within a while.
    const Clock::time_point soon = !resume_.empty() ? now
                                   : handedOver_ > 0
                                       ? now + std::chrono::milliseconds(kNoticeWaitMs)
                                       : Clock::time_point::max();
    if (now < nextScan_) return std::min(soon, nextScan_);
    nextScan_ = Clock::time_point::max();
    if (acceptPaused_) {
      if (now >= resumeAccept_) {
        acceptPaused_ = false;
        reactor_.Change(socket_.Handle(), EPOLLIN);
      } else {
        Schedule(resumeAccept_);
      }
    }
    std::vector<std::uint64_t> expired;
    for (auto& [id, c] : conns_) {
      const auto deadline = DeadlineOf(*c);
      if (deadline <= now)
        expired.push_back(id);
      else
        Schedule(deadline);
    }
    for (std::uint64_t id : expired) Close(id);
    return std::min(soon, nextScan_);
  }

  Clock::time_point DeadlineOf(const TConn& c) const {
    using std::chrono::milliseconds;
    switch (c.state) {
      case TState::Head:
        if (!c.inRequest) return c.since + milliseconds(limits_.IdleTimeoutMs);
        return std::min({c.since + milliseconds(limits_.HeadTimeoutMs),
                         c.since + milliseconds(limits_.RequestTimeoutMs),
                         c.lastIo + milliseconds(limits_.IoTimeoutMs)});
      case TState::Body:
        return std::min(c.since + milliseconds(limits_.RequestTimeoutMs),
                        c.lastIo + milliseconds(limits_.IoTimeoutMs));
      case TState::Writing:
        return c.lastIo + milliseconds(limits_.IoTimeoutMs);
      default:
        return Clock::time_point::max();  // waiting for the server, not the peer
    }
  }

  void Refuse(TRefusal kind, const std::string& text) {
    refusals_[static_cast<int>(kind)].Write(text);
  }

  TTcpListener socket_;
  TRpcServerLimits limits_;
  THttpHeadRules rules_;
  TDeliver deliver_;
  const TRpcDirectMode direct_;
  const std::uint64_t serial_;  // this listener among all of the process
  TIoReactor reactor_;
  // Served by the same I/O thread, from before it starts until it stops.
  std::vector<std::shared_ptr<THttpSideListener>> sides_;
  std::mutex noticeLock_;  // the three below
  std::vector<TNotice> notices_;
  std::vector<std::uint64_t> early_;  // stirred before their notice: wake the I/O thread
  bool noticePosted_ = false;         // a task to take the notices is on its way
  // The connection whose answer a handling thread is writing now; 0: none.
  std::atomic<std::uint64_t> writing_{0};
  // Everything below belongs to the I/O thread.
  std::unordered_map<std::uint64_t, std::unique_ptr<TConn>> conns_;
  THttpSlots slots_{static_cast<std::size_t>(limits_.MaxPerAddress)};  // who goes when slots run short
  std::deque<std::uint64_t> parked_;    // bodies waiting for the budget, in order
  std::vector<TRequest> outbox_;        // requests whole, handed over at the end of the turn
  std::vector<std::uint64_t> resume_;   // held connections to read on in the turn
  std::deque<TTcpConnection> waiting_;  // new connections waiting for a recall
  bool recalling_ = false;              // the main thread is asked for its kept connections
  bool recallAnswered_ = false;         // and has given them back
  std::atomic<bool> recall_{false};     // the ask, for the main thread
  std::size_t held_ = 0;                // bytes of bodies and answers held
  std::vector<TNotice> taken_;          // notices being taken up
  int handedOver_ = 0;                  // connections whose answer has not come back
  std::uint64_t stirred_ = 0;           // stirred while its answer was being written
  Clock::time_point nextScan_ = Clock::time_point::max();
  bool acceptPaused_ = false;
  Clock::time_point resumeAccept_{};
  TRefusalLog refusals_[static_cast<int>(TRefusal::Count)];
  char chunk_[kReadChunk];
};

// --- the server -------------------------------------------------------------------------------

TRpcServer::TRpcServer() {
  wnd_ = TMessageWindow([this](TMessage& msg) { WndProc(msg); });
  SendMessage(wnd_.Handle(), WM_RPC_CREATEWINDOW);
}

TRpcServer::~TRpcServer() {
  Stop();
}

void TRpcServer::SetActive(bool active) {
  if (active == active_) return;
  if (active)
    Start();
  else
    Stop();
}

void TRpcServer::SetListenPort(int port) {
  if (port == listenPort_) return;
  bool was = active_;
  Stop();
  listenPort_ = port;
  SetActive(was);
}

int TRpcServer::BoundPort() const {
  return listener_ ? listener_->Port() : 0;
}

void TRpcServer::Start() {
  // A value from the registry or a peer, never cut down to 16 bits in silence.
  if (listenPort_ < 0 || listenPort_ > 65535)
    throw ESocketError("listen", 0, TSocketErrorKind::Other,
                       Format("port %d is outside 0..65535", listenPort_));
  if (EnableIntrospect && !Direct.Handler) RegisterBuiltIns();
  listener_ = std::make_unique<TListener>(
      BindAddress, listenPort_, Limits, [this](std::vector<TRequest>& batch) { Deliver(batch); },
      Direct, sides_);
  active_ = true;
}

void TRpcServer::AddSideListener(std::shared_ptr<THttpSideListener> side) {
  if (!side) return;
  const bool was = active_;
  Stop();
  sides_.push_back(std::move(side));
  SetActive(was);
}

void TRpcServer::RemoveSideListener(const THttpSideListener* side) {
  const auto it =
      std::find_if(sides_.begin(), sides_.end(), [side](const auto& s) { return s.get() == side; });
  if (it == sides_.end()) return;
  const bool was = active_;
  Stop();
  sides_.erase(it);
  SetActive(was);
}

void TRpcServer::Stop() {
  active_ = false;
  if (!listener_) return;
  // The kept connections close with the rest.
  for (const TRequest& r : kept_) platform::UnwatchWhileIdle(r.Fd);
  kept_.clear();
  listener_->Shutdown();
  std::unique_ptr<TListener> gone = std::move(listener_);
  // Requests handed over before the end are still handled, as the waiting
  // connections' always were; their answers have nowhere to go.
  TakeRequests();
}

void TRpcServer::Deliver(std::vector<TRequest>& batch) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(inboxLock_);
    if (inbox_.empty()) {
      inbox_.swap(batch);
    } else {
      for (TRequest& r : batch) inbox_.push_back(std::move(r));
    }
    wake = !wakePosted_;
    wakePosted_ = true;
  }
  if (wake) PostMessage(wnd_.Handle(), WM_RPC_REQUEST);
}

void TRpcServer::TakeRequests() {
  std::vector<TRequest> batch;
  {
    std::lock_guard<std::mutex> lock(inboxLock_);
    batch.swap(inbox_);
    wakePosted_ = false;
  }
  if (listener_ && listener_->Recalled()) {
    // The I/O side needs slots: what is kept goes back to it first.
    std::vector<TRequest> kept;
    kept.swap(kept_);
    for (const TRequest& r : kept) {
      platform::UnwatchWhileIdle(r.Fd);
      listener_->ReadKept(r, false);
    }
    listener_->RecallAnswered();
  }
  // Calls that waited together mean the main thread is the bottleneck: the
  // answers of all but the last go to the I/O thread to write, so that this
  // thread spends its time on handling. The last is written here at once.
  for (std::size_t i = 0; i < batch.size(); ++i) Serve(batch[i], true, i + 1 == batch.size());
}

void TRpcServer::Serve(TRequest& r, bool keep, bool last) {
  std::string reply = HandleRequest(r.Body, r.Ip, r.Port);
  r.Body = std::string();  // a large body goes before the next is handled
  // Each answer leaves as soon as it is made. A handler may have stopped
  // the server meanwhile (or restarted it): its answers are dropped.
  if (!listener_) return;
  if (listener_->AnswerNow(r, std::move(reply), keep && last && kept_.size() < kMaxKept, last))
    Keep(r);
}

void TRpcServer::Keep(const TRequest& r) {
  kept_.push_back(r);
  platform::WatchWhileIdle(r.Fd, Clock::now() + std::chrono::milliseconds(kKeptMs),
                           [this, r](bool readable) { OnKept(r, readable); });
}

void TRpcServer::OnKept(const TRequest& r, bool readable) {
  std::erase_if(kept_, [&](const TRequest& k) { return k.Fd == r.Fd; });
  if (!listener_) return;
  if (auto next = listener_->ReadKept(r, readable)) Serve(*next, true);
}

std::vector<std::string> TRpcServer::_ReadMe() const {
  return {std::string("Сервер XML-RPC: методы регистрируются в Methods; каждый вызов"_w),
          std::string("выполняется в главном потоке. Порт - ListenPort, запуск - Active."_w)};
}

void TRpcServer::WndProc(TMessage& msg) {
  if (msg.Msg == WM_RPC_REQUEST) TakeRequests();
}

std::string TRpcServer::HandleRequest(const std::string& body, const std::string& ip, int port) {
  TRpcStruct caller;
  caller.AddItemString("IP", ip);
  caller.AddItemInteger("Port", port);
  TRpcFunction answer;
  std::string reply;
  try {
    if (OnReceiveXML) OnReceiveXML(body, caller);
    if (TLogFile::Enabled()) TLogFile::Write("xmlrpcdata.txt", MaskSecrets(body));
    try {
      parser_.Parse(body);
      TRpcParamList params = parser_.GetParameters();
      const std::string method = parser_.MethodName();
      bool handled = false;
      if (method == "AsyncResult") {
        if (params.empty())
          answer.SetError(kFaultAsyncTooFew, "Too few parameters in AsyncResult");
        else if (!params[0]->IsString())
          answer.SetError(kFaultAsyncNotString, "First parameter should be async method name");
        else {
          handled = true;
          if (OnAsyncResult) OnAsyncResult(params[0]->GetAsString(), params, answer, caller);
        }
      }
      if (OnBeforeExecute) OnBeforeExecute(method, params, answer, caller, body);
      for (std::size_t i = 0; i < builtIns_.size(); ++i) {
        if (builtIns_[i].Name != method) continue;
        handled = true;
        if (builtIns_[i].Method) builtIns_[i].Method(method, params, answer, caller);
        if (OnAfterExecute) OnAfterExecute(method, params, answer, caller);
      }
      // By index: a handler may add entries while the table is walked. The
      // names are compared folded as UpperCase folds them, without a copy of
      // each (the core's table has some ninety entries).
      for (int i = 0; i < Methods.Count(); ++i) {
        TXRMethod& m = Methods.Items(i);
        if (!SameText(m.MethodName, method)) continue;
        handled = true;
        if (m.OnExecute) m.OnExecute(method, params, answer, caller);
        if (OnAfterExecute) OnAfterExecute(method, params, answer, caller);
      }
      params.clear();
      if (!handled && answer.GetErrorCode() < 1)
        answer.SetError(kFaultUnknownMethod,
                        "Requested method was not registered on the server: " + method);
      reply = answer.GetResponseXML();
    } catch (const std::exception& e) {
      answer.SetError(kFaultException, e.what());
      reply = answer.GetResponseXML();
    } catch (...) {
      answer.SetError(kFaultException, "Unknown exception");
      reply = answer.GetResponseXML();
    }
    if (OnSendXML) OnSendXML(reply, caller);
  } catch (const std::exception& e) {
    // An event outside the guard failed: the client still gets an answer.
    Diagnostic(std::string("event handler failed: ") + e.what());
    if (reply.empty()) reply = FaultReply(kFaultException, e.what());
  } catch (...) {
    if (reply.empty()) reply = FaultReply(kFaultException, "Unknown exception");
  }
  return reply;
}

void TRpcServer::RegisterBuiltIns() {
  builtIns_.clear();
  builtIns_.push_back({"system.listMethods",
                       [this](const std::string&, TRpcParamList&, TRpcFunction& ret, TRpcStruct&) {
                         auto names = std::make_shared<TRpcArray>();
                         for (const auto& b : builtIns_) names->AddItemString(b.Name);
                         for (int i = 0; i < Methods.Count(); ++i)
                           if (!Methods.Items(i).MethodName.empty())
                             names->AddItemString(Methods.Items(i).MethodName);
                         ret.AddItemArray(names);
                       },
                       "Returns a list  of all methods registered with the server",
                       "array (no params)"});
  builtIns_.push_back(
      {"system.methodHelp",
       [this](const std::string&, TRpcParamList& params, TRpcFunction& ret, TRpcStruct&) {
         if (params.empty()) throw EListError(0);
         const std::string name = Trim(params[0]->GetAsString());
         std::string help;
         for (const auto& b : builtIns_)
           if (b.Name == name) help = b.Help;
         for (int i = 0; i < Methods.Count(); ++i)
           if (Methods.Items(i).MethodName == name) help = Methods.Items(i).HelpString;
         ret.AddItemString(help);
       },
       "Returns any help text supplied for this method", "string (string method_name)"});
  builtIns_.push_back(
      {"system.methodSignature",
       [this](const std::string&, TRpcParamList& params, TRpcFunction& ret, TRpcStruct&) {
         if (params.empty()) throw EListError(0);
         const std::string name = Trim(params[0]->GetAsString());
         auto inner = std::make_shared<TRpcArray>();
         for (const auto& b : builtIns_)
           if (b.Name == name) inner->AddItemString(b.Signature);
         for (int i = 0; i < Methods.Count(); ++i)
           if (Methods.Items(i).MethodName == name)
             inner->AddItemString(Methods.Items(i).Signature);
         auto outer = std::make_shared<TRpcArray>();
         outer->AddItemArray(inner);
         ret.AddItemArray(outer);
       },
       "Returns a array of know signatures for this method",
       "array of arrays (string method_name)"});
}

std::string TRpcServer::GetLocalIP() {
  return platform::LocalHostIPv4();
}

}  // namespace kes::rpc
