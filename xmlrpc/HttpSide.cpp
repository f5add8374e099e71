/*
 * Answers plain HTTP requests on its own port, driven by the callbacks of a reactor instead of
 * threads. Each connection cycles through three states: head lines are gathered, the body is
 * filled to its announced length, then the handler's reply is written and the cycle restarts or
 * the connection closes. Input left over after a request stays buffered, so pipelined requests are
 * answered one at a time and in order. One timer serves the deadlines of all connections as well
 * as the pause after a failed accept. Attach must come before any event, and Detach only once the
 * reactor no longer calls back.
 */
#include "xmlrpc/HttpSide.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/Convert.h"
#include "platform/IoReactor.h"

namespace kes::rpc {

using platform::ESocketError;
using platform::TTcpConnection;

namespace {

constexpr int kListenBacklog = 64;
// What the I/O thread watches on every connection (edge-triggered: each
// wake reads until the socket is empty).
constexpr std::uint32_t kConnEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
constexpr std::size_t kReadChunk = 16 * 1024;

// Codes not listed get a neutral word; the number before it is what a client goes by.
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// A value from the registry, never cut down to 16 bits in silence.
std::uint16_t CheckedPort(int port) {
  // Without this check the cast would wrap: 65616 would listen on port 80, and 65536 on port 0,
  // which asks the system for any free port.
  if (port < 0 || port > 65535)
    throw ESocketError("listen", 0, platform::TSocketErrorKind::Other,
                       platform::Format("port %d is outside 0..65535", port));
  return static_cast<std::uint16_t>(port);
}

}  // namespace

THttpSideListener::THttpSideListener(const std::string& bindAddress, int port, THttpHandler handler)
    : socket_(bindAddress, CheckedPort(port), kListenBacklog), handler_(std::move(handler)) {
  timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_ < 0)
    throw ESocketError("timerfd_create", errno, platform::TSocketErrorKind::Other,
                       "no timer for the side listener");
}

THttpSideListener::~THttpSideListener() {
  Detach();
  if (timer_ >= 0) ::close(timer_);
}

// The watches capture this object, so it has to stay alive and in place until the reactor has
// stopped.
void THttpSideListener::Attach(platform::TIoReactor& reactor, const TRpcServerLimits& limits) {
  reactor_ = &reactor;
  limits_ = limits;
  // The configured limit can only lower the body size; kMaxBodyBytes stays the ceiling.
  limits_.MaxContentLength = std::min(limits.MaxContentLength, kMaxBodyBytes);
  rules_.MaxLine = limits.MaxHeaderLine;
  rules_.MaxLines = limits.MaxHeaderLines;
  acceptPaused_ = false;
  reactor.Watch(socket_.Handle(), EPOLLIN, [this](std::uint32_t) { AcceptAll(); });
  reactor.Watch(timer_, EPOLLIN, [this](std::uint32_t) { OnTimer(); });
}

void THttpSideListener::Detach() {
  // The reactor has stopped (or was never there): nothing is watched any more.
  conns_.clear();
  slots_.Clear();
  reactor_ = nullptr;
  if (timer_ >= 0) {
    // An all-zero time disarms a timerfd, so no old deadline is left running for a later Attach.
    itimerspec none{};
    ::timerfd_settime(timer_, 0, &none, nullptr);
  }
}

void THttpSideListener::AcceptAll() {
  // At most 64 accepts per wake, so a flood of new peers cannot keep the loop from the connections
  // it already has.
  for (int i = 0; i < 64; ++i) {
    std::optional<TTcpConnection> sock;
    try {
      sock = socket_.TryAccept();
    } catch (const std::exception& e) {
      // Out of descriptors, say: the listener rests, so the loop does not spin.
      std::fprintf(stderr, "kescore: side listener on port %d: accept failed: %s\n", Port(),
                   e.what());
      // With no events asked for, the waiting peers stay in the backlog; OnTimer asks for EPOLLIN
      // again once resumeAccept_ has passed.
      reactor_->Change(socket_.Handle(), 0);
      acceptPaused_ = true;
      resumeAccept_ = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
      Rearm();
      return;
    }
    if (!sock) return;
    const platform::TSocketAddress peer = sock->Peer();
    if (!slots_.MayAccept(peer.Host)) continue;  // one host holds its share already
    if (conns_.size() >= kMaxConnections) {
      // A connection still in its head, else the longest-idle one, makes
      // room, as on the XML-RPC server, so slow or idle peers cannot lock
      // the service out; with none such the new one is closed as it goes.
      const std::uint64_t victim = slots_.Victim();
      if (victim == 0) continue;
      Close(victim);
    }
    auto c = std::make_unique<TConn>();
    c->id = ++lastId_;
    sock->SetNoDelay();
    const platform::TSocketAddress local = sock->Local();
    c->peerIp = peer.Host;
    c->peerPort = peer.Port;
    c->localIp = local.Host;
    c->localPort = local.Port;
    c->sock = std::move(*sock);
    c->head.emplace(rules_);
    c->since = c->lastIo = Clock::now();
    // The id and descriptor are copied out here because c is moved into the map before the watch
    // is set.
    const std::uint64_t id = c->id;
    const int fd = c->sock.Handle();
    slots_.Add(id, c->peerIp);
    conns_.emplace(id, std::move(c));
    try {
      // The callback holds the id, not a pointer: an event that comes after the connection was
      // closed finds no entry in OnEvents and is dropped. If the watch fails, the slot and the map
      // entry made just before are taken back.
      reactor_->Watch(fd, kConnEvents, [this, id](std::uint32_t events) { OnEvents(id, events); });
    } catch (const std::exception&) {
      slots_.Remove(id);
      conns_.erase(id);
    }
  }
  Rearm();
}

void THttpSideListener::OnEvents(std::uint64_t id, std::uint32_t events) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  TConn& c = *it->second;
  // A hang-up or error counts as readable too, so that the next read reports it and closes the
  // connection. While an answer is being written the flag is only remembered: the edge will not be
  // reported again, and the answer still goes out to a peer that has merely finished sending.
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c.readable = true;
  if (c.state == TConn::TState::Writing && (events & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
    // Once the answer is out, what came with its request is taken up.
    if (!Flush(c) || (c.state != TConn::TState::Writing && !Advance(c))) return Rearm();
  }
  if (c.readable && c.state != TConn::TState::Writing) ReadAvailable(c);
  Rearm();
}

void THttpSideListener::ReadAvailable(TConn& c) {
  const std::uint64_t id = c.id;
  char chunk[kReadChunk];
  // Reading stops as soon as an answer is pending, which keeps a peer that sends without reading
  // from growing the input buffer. The readable flag stays set, so OnEvents resumes here after the
  // flush.
  while (c.state != TConn::TState::Writing) {
    std::optional<std::size_t> n;
    try {
      n = c.sock.ReadNow(chunk, sizeof chunk);
    } catch (const ESocketError&) {
      return Close(id);
    }
    if (!n) {
      c.readable = false;
      return;
    }
    if (*n == 0) return Close(id);  // the peer has gone; a begun request is not answered
    c.lastIo = Clock::now();
    // The first byte starts the clock of the whole request; later bytes move only lastIo.
    if (!c.inRequest) {
      c.inRequest = true;
      c.since = c.lastIo;
      slots_.SetInHead(c.id);
    }
    c.in.append(chunk, *n);
    if (!Advance(c)) return;
  }
}

// Takes as many steps as the buffered input allows. False means the connection was closed and c no
// longer exists, so a caller must not touch it again; true means it waits for more input or for
// the answer to go.
bool THttpSideListener::Advance(TConn& c) {
  const std::uint64_t id = c.id;
  for (;;) {
    if (c.state == TConn::TState::Head) {
      const std::size_t lf = c.in.find('\n');
      if (lf == std::string::npos) {
        // With MaxLine 100, 101 bytes without a line feed may still be a full line and its CR; 102
        // cannot be.
        if (c.in.size() > rules_.MaxLine + 1) return Close(id), false;  // +1: a CR
        return true;
      }
      std::size_t end = lf;
      if (end > 0 && c.in[end - 1] == '\r') --end;
      if (end > rules_.MaxLine) return Close(id), false;
      std::string line = c.in.substr(0, end);
      c.in.erase(0, lf + 1);
      // Empty lines before a request are passed over, as HTTP allows.
      if (c.requestLine.empty()) {
        if (line.empty()) continue;
        c.requestLine = line;
      }
      const THeadStep step = c.head->Line(line);
      if (step == THeadStep::TooManyLines) return Close(id), false;
      if (step == THeadStep::Done && !OnHead(c)) return false;
      continue;
    }
    if (c.state == TConn::TState::Body) {
      // With a length of 10 and 4 bytes buffered, all 4 are taken and the rest is awaited. If 8
      // more come, 6 complete the body and 2 stay in the buffer as the start of the next request.
      // A length of 0 completes at once.
      const std::size_t take = std::min(c.in.size(), c.length - c.body.size());
      c.body.append(c.in, 0, take);
      c.in.erase(0, take);
      if (c.body.size() < c.length) return true;
      Complete(c);
      // Complete may have closed the connection while flushing and returns nothing, so the id is
      // looked up before c is used again.
      if (conns_.count(id) == 0) return false;
      continue;  // a request that came with this one (pipelined) is taken up next
    }
    return true;  // writing: the rest waits for the answer to go
  }
}

bool THttpSideListener::OnHead(TConn& c) {
  const THttpHeadReader& h = *c.head;
  slots_.SetBusy(c.id);
  // Where its body ends is not known, so nothing after the head can be read.
  if (h.AmbiguousBody()) return Close(c.id), false;
  const std::int64_t length = h.ContentLength();
  // Checked on the announced length, before any of the body is stored.
  if (length > limits_.MaxContentLength) return Close(c.id), false;
  c.closeAfter = h.WantsClose();
  c.length = length > 0 ? static_cast<std::size_t>(length) : 0;
  c.body.clear();
  c.state = TConn::TState::Body;
  // If part of the body is already here, the peer did not wait and needs no interim answer.
  if (c.length > 0 && h.ExpectsContinue() && c.in.empty()) {
    // The peer waits for this before it sends the body.
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    try {
      // A partial write is not resumed, since the out buffer belongs to the final answer; the
      // connection is closed instead.
      if (c.sock.WriteNow(kContinue) != kContinue.size()) return Close(c.id), false;
    } catch (const ESocketError&) {
      return Close(c.id), false;
    }
  }
  return true;
}

void THttpSideListener::Complete(TConn& c) {
  THttpCall call;
  // "METHOD target HTTP/x.y"
  const std::size_t sp1 = c.requestLine.find(' ');
  // A missing first space is passed on as npos, because npos + 1 would wrap to 0 and search from
  // the start.
  const std::size_t sp2 = sp1 == std::string::npos ? sp1 : c.requestLine.find(' ', sp1 + 1);
  THttpReply reply;
  if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0 || sp2 == sp1 + 1) {
    reply.Status = 400;
    reply.ContentType = "text/plain; charset=utf-8";
    reply.Body = "malformed request line\r\n";
    c.closeAfter = true;
  } else {
    call.Method = c.requestLine.substr(0, sp1);
    call.Path = c.requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // The fragment goes first, so a '?' inside it is not taken for a query: "/a?x=1#f" becomes
    // "/a?x=1", then path "/a" and query "x=1".
    const std::size_t fragment = call.Path.find('#');
    if (fragment != std::string::npos) call.Path.erase(fragment);
    const std::size_t query = call.Path.find('?');
    if (query != std::string::npos) {
      call.Query = call.Path.substr(query + 1);
      call.Path.erase(query);
    }
    const std::string& text = c.head->Text();
    call.Head = text;
    // The first Host line wins. After a last line without CRLF, at lands beyond the text and the
    // loop ends.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      std::string value;
      if (HeaderValue(text.substr(at, end - at), "Host:", value)) {
        call.Host = value;
        break;
      }
      at = end + 2;
    }
    call.Body = std::move(c.body);
    call.LocalHost = c.localIp;
    call.LocalPort = c.localPort;
    call.PeerIp = c.peerIp;
    call.PeerPort = c.peerPort;
    try {
      // The handler runs inside the event callback, so the other connections wait until it
      // returns. Whatever it throws becomes a 500 answer and does not reach the reactor.
      reply = handler_(call);
    } catch (const std::exception& e) {
      reply = THttpReply{500, "text/plain; charset=utf-8", std::string(e.what()) + "\r\n", {}};
    } catch (...) {
      reply = THttpReply{500, "text/plain; charset=utf-8", "unknown failure\r\n", {}};
    }
  }
  c.body = std::string();
  std::string& out = c.out;
  out = platform::Format("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\n",
                         reply.Status, Reason(reply.Status), reply.ContentType.c_str(),
                         reply.Body.size());
  // Appended as it is: each extra header line has to end in CRLF, or the Connection line would run
  // into it.
  out += reply.Headers;
  out += c.closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  out += reply.Body;
  c.written = 0;
  c.state = TConn::TState::Writing;
  Flush(c);
}

// False means the connection was closed and c is gone. True means either that bytes are left and
// the state is still Writing, or that the answer is out and the state is Head again.
bool THttpSideListener::Flush(TConn& c) {
  const std::uint64_t id = c.id;
  try {
    while (c.written < c.out.size()) {
      const std::size_t n = c.sock.WriteNow(std::string_view(c.out).substr(c.written));
      if (n == 0) return true;  // the socket is full: EPOLLOUT brings the rest
      c.written += n;
      c.lastIo = Clock::now();
    }
  } catch (const ESocketError&) {
    Close(id);
    return false;
  }
  if (c.closeAfter) {
    Close(id);
    return false;
  }
  NextRequest(c);
  return true;
}

void THttpSideListener::NextRequest(TConn& c) {
  c.state = TConn::TState::Head;
  c.head.emplace(rules_);
  c.requestLine.clear();
  c.out = std::string();
  c.written = 0;
  c.length = 0;
  // Bytes already buffered belong to the next request, so it is timed as begun rather than idle.
  c.inRequest = !c.in.empty();
  c.since = Clock::now();
  if (c.inRequest)
    slots_.SetInHead(c.id);
  else
    slots_.SetIdle(c.id);
}

// Ends the life of the TConn, so references to it die here. The watch is removed first, while the
// descriptor is still open and its number cannot have been reused. An unknown id does nothing.
void THttpSideListener::Close(std::uint64_t id) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  if (reactor_) reactor_->Unwatch(it->second->sock.Handle());
  slots_.Remove(id);
  conns_.erase(it);
}

// Since stays fixed during a request while lastIo moves with each transfer. With a head limit of
// 10 s and an I/O limit of 30 s, a peer sending one byte a second is still cut off at 10 s.
THttpSideListener::Clock::time_point THttpSideListener::Deadline(const TConn& c) const {
  using std::chrono::milliseconds;
  if (c.state == TConn::TState::Writing) return c.lastIo + milliseconds(limits_.IoTimeoutMs);
  if (!c.inRequest) return c.since + milliseconds(limits_.IdleTimeoutMs);
  if (c.state == TConn::TState::Head)
    return std::min({c.since + milliseconds(limits_.HeadTimeoutMs),
                     c.since + milliseconds(limits_.RequestTimeoutMs),
                     c.lastIo + milliseconds(limits_.IoTimeoutMs)});
  return std::min(c.since + milliseconds(limits_.RequestTimeoutMs),
                  c.lastIo + milliseconds(limits_.IoTimeoutMs));
}

void THttpSideListener::OnTimer() {
  std::uint64_t expirations = 0;
  // Reading clears the expiry count, without which the descriptor would stay readable; the timer
  // is non-blocking, so the loop ends when nothing is left.
  while (::read(timer_, &expirations, sizeof expirations) > 0) {
  }
  const auto now = Clock::now();
  if (acceptPaused_ && now >= resumeAccept_) {
    acceptPaused_ = false;
    reactor_->Change(socket_.Handle(), EPOLLIN);
  }
  // Collected first, because Close erases from the map being walked.
  std::vector<std::uint64_t> expired;
  for (const auto& [id, c] : conns_)
    if (Deadline(*c) <= now) expired.push_back(id);
  for (std::uint64_t id : expired) Close(id);
  Rearm();
}

void THttpSideListener::Rearm() {
  if (timer_ < 0) return;
  auto next = Clock::time_point::max();
  if (acceptPaused_) next = resumeAccept_;
  for (const auto& [id, c] : conns_) next = std::min(next, Deadline(*c));
  itimerspec due{};
  if (next != Clock::time_point::max()) {
    // A deadline already past gives a zero or negative wait; zero would disarm the timer, so at
    // least 1 ms is set. A wait of 1.5 s is split into 1 s and 500000000 ns. With no deadline at
    // all, due stays zero and the timer is off.
    const auto wait = std::max<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(1));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    due.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    due.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  ::timerfd_settime(timer_, 0, &due, nullptr);
}

}  // namespace kes::rpc
