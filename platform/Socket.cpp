/*
 * Wraps TCP and UDP sockets so that blocking-style calls run on non-blocking descriptors: an
 * operation tries the system call, and when it would block, waits in poll for the time it has
 * left. Failures are thrown as ESocketError, whose kind is derived from errno or given directly
 * where there is none. TTcpConnection keeps received bytes in buffer_, with start_ marking the
 * first unread one; Fill adds to it and the line, count and chunk readers take from it. The
 * ReadNow and WriteNow calls go straight to the socket, past that buffer. TTcpListener pairs its
 * socket with an eventfd so that another thread can end a wait.
 */
#include "platform/Socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace kes::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string KindText(TSocketErrorKind kind, int error) {
  switch (kind) {
    case TSocketErrorKind::Timeout:
      return error ? std::strerror(error) : "timed out";
    case TSocketErrorKind::Closed:
      return "connection closed by the peer";
    case TSocketErrorKind::TooLong:
      return "line too long";
    default:
      return std::strerror(error);
  }
}

// The default argument is evaluated at the call, so errno must still be that of the failed
// operation. Where cleanup comes in between, callers save errno and pass it explicitly.
[[noreturn]] void Fail(std::string_view what, int error = errno) {
  throw ESocketError(what, error);
}

// Time left of a wait that began at `start`; -1 without limit.
int Remaining(Clock::time_point start, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  // The start is fixed, so repeated waits share one time-out: of 500 ms with 120 spent, 380
  // remain. At 0, poll still checks once without waiting.
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

// Waits for `events` on fd; false when the time-out passed. EINTR restarts
// the wait with what is left of it.
bool WaitFd(int fd, short events, int timeoutMs) {
  const auto start = Clock::now();
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, Remaining(start, timeoutMs));
    // True also covers an error or hang-up on the descriptor; the caller's next socket call brings
    // out which it was.
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) Fail("poll");
  }
}

struct AddrInfoDeleter {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

AddrInfoPtr Resolve(const std::string& host, std::uint16_t port, int family, int type,
                    bool passive) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = type;
  // The port is passed as digits, so AI_NUMERICSERV rules out a look-up of service names. For an
  // empty host, AI_PASSIVE yields the wildcard address to bind to; without it the result is the
  // loopback address.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* result = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &result);
  if (rc != 0) {
    // getaddrinfo has its own error codes, which are not errno values, so the error is given as 0
    // and the text comes from gai_strerror.
    throw ESocketError(Format("resolve %s", host.c_str()), 0, TSocketErrorKind::Unreachable,
                       ::gai_strerror(rc));
  }
  return AddrInfoPtr(result);
}

// Reads the address and port out of either IP family, turning the port from network to host order.
// For another family the text stays empty.
TSocketAddress AddressOf(const sockaddr_storage& ss) {
  TSocketAddress out;
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    out.Port = ntohs(in->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&ss);
    ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    out.Port = ntohs(in->sin6_port);
  }
  out.Host = text;
  return out;
}

TSocketAddress NameOf(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // A failure, such as a descriptor already closed, gives a default address instead of an
  // exception.
  if (rc < 0) return {};
  return AddressOf(ss);
}

// Makes a socket of the first address that binds.
int BindSocket(const std::string& address, std::uint16_t port, int type, bool reuse = false) {
  auto list = Resolve(address, port, AF_UNSPEC, type, true);
  int lastError = EADDRNOTAVAIL;
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    int one = 1;
    // For TCP this allows a restart to bind while old connections linger in TIME_WAIT. For UDP on
    // Linux it lets several sockets share one port, so it is set only when asked for.
    if (type == SOCK_STREAM || reuse) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
    lastError = errno;
    ::close(fd);
  }
  // Reached when no address could be bound; it reports the error of the last one tried. A
  // descriptor returned above belongs to the caller.
  Fail(Format("bind %s:%u", address.c_str(), static_cast<unsigned>(port)), lastError);
}

}  // namespace

ESocketError::ESocketError(std::string_view what, int error)
    : ESocketError(what, error, KindOfErrno(error), KindText(KindOfErrno(error), error)) {}

ESocketError::ESocketError(std::string_view what, int error, TSocketErrorKind kind,
                           std::string_view text)
    : Exception(std::string(what) + ": " + std::string(text)), error_(error), kind_(kind) {}

// Sorts errno into kinds callers can act on. EWOULDBLOCK has the same value as EAGAIN on Linux, so
// it needs no case of its own. An address that does not exist here (EADDRNOTAVAIL) shares a kind
// with one already taken.
TSocketErrorKind ESocketError::KindOfErrno(int error) {
  switch (error) {
    case ETIMEDOUT:
    case EAGAIN:
      return TSocketErrorKind::Timeout;
    case ECONNREFUSED:
      return TSocketErrorKind::Refused;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
    case ENOTCONN:
      return TSocketErrorKind::Reset;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return TSocketErrorKind::Unreachable;
    case EADDRINUSE:
    case EADDRNOTAVAIL:
      return TSocketErrorKind::AddressInUse;
    default:
      return TSocketErrorKind::Other;
  }
}

// --- TTcpConnection ---------------------------------------------------------

TTcpConnection::TTcpConnection(TTcpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      readTimeoutMs_(other.readTimeoutMs_),
      writeTimeoutMs_(other.writeTimeoutMs_),
      hasDeadline_(other.hasDeadline_),
      deadline_(other.deadline_),
      buffer_(std::move(other.buffer_)),
      start_(std::exchange(other.start_, 0)) {}

TTcpConnection& TTcpConnection::operator=(TTcpConnection&& other) noexcept {
  if (this != &other) {
    // Releases the present socket before taking over the other; without the self-check above,
    // assigning an object to itself would close its own connection.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    readTimeoutMs_ = other.readTimeoutMs_;
    writeTimeoutMs_ = other.writeTimeoutMs_;
    hasDeadline_ = other.hasDeadline_;
    deadline_ = other.deadline_;
    buffer_ = std::move(other.buffer_);
    // A moved-from string may be shorter than before, so the source's start_ must return to 0 or
    // it could point past the end.
    start_ = std::exchange(other.start_, 0);
  }
  return *this;
}

TTcpConnection TTcpConnection::Connect(const std::string& host, std::uint16_t port, int timeoutMs,
                                       const std::string& sourceAddress) {
  // Taken before the names are resolved, so a slow look-up uses up part of the connect time-out,
  // although it cannot be cut short.
  const auto start = Clock::now();
  auto list = Resolve(host, port, AF_UNSPEC, SOCK_STREAM, false);
  AddrInfoPtr source;
  if (!sourceAddress.empty()) source = Resolve(sourceAddress, 0, AF_UNSPEC, SOCK_STREAM, true);
  const std::string what = Format("connect %s:%u", host.c_str(), static_cast<unsigned>(port));
  int lastError = ECONNREFUSED;
  // Tries the addresses in the order the resolver gave them, each on a new socket. If a source
  // address was given, it has to be bound before connecting and be of the same family.
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    const addrinfo* from = source.get();
    while (from && from->ai_family != a->ai_family) from = from->ai_next;
    if (source && !from) {
      lastError = EAFNOSUPPORT;  // no source address of this family
      continue;
    }
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    TTcpConnection conn(fd);
    if (from && ::bind(fd, from->ai_addr, from->ai_addrlen) != 0) {
      lastError = errno;
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return conn;
    if (errno != EINPROGRESS) {
      lastError = errno;
      continue;
    }
    if (!WaitFd(fd, POLLOUT, Remaining(start, timeoutMs))) {
      lastError = ETIMEDOUT;
      break;  // the time-out covers the whole connect, every address
    }
    // Writability only says that the connect has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
    if (error == 0) return conn;
    lastError = error;
  }
  Fail(what, lastError);
}

// Sets one point in time that bounds the waits of Write and Fill across calls. A negative value
// removes it; 0 leaves no waiting time at all.
void TTcpConnection::SetDeadline(int msFromNow) {
  hasDeadline_ = msFromNow >= 0;
  if (hasDeadline_) deadline_ = Clock::now() + std::chrono::milliseconds(msFromNow);
}

// Gives the smaller of a time-out and the time to the deadline. With 1200 ms to go, a time-out of
// 5000 becomes 1200, and so does -1 (no limit); once the deadline has passed the result is 0.
int TTcpConnection::WaitLimit(int timeoutMs) const {
  if (!hasDeadline_) return timeoutMs;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  const int cap = left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT32_MAX));
  return timeoutMs < 0 ? cap : std::min(timeoutMs, cap);
}

// Returns once the kernel has taken all the data, else throws; part of it may have been sent by
// then. The write time-out covers the whole call, not each wait.
void TTcpConnection::Write(std::string_view data) {
  if (fd_ < 0) Fail("write", ENOTCONN);
  const auto start = Clock::now();
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFd(fd_, POLLOUT, WaitLimit(Remaining(start, writeTimeoutMs_))))
        Fail("write", ETIMEDOUT);
      continue;
    }
    Fail("write");
  }
}

// Appends one chunk of up to 16 KiB to buffer_; false means that the peer has ended its stream. It
// moves the unread bytes to the front, so offsets a caller took before the call no longer hold.
bool TTcpConnection::Fill() {
  if (fd_ < 0) Fail("read", ENOTCONN);
  // Drop what has been read, so the buffer holds at most one unread line or
  // count plus one chunk.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  constexpr std::size_t kChunk = 16 * 1024;
  for (;;) {
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t n = ::recv(fd_, buffer_.data() + old, kChunk, 0);
    // Cut back before the result is looked at, so that the zero bytes added by resize cannot pass
    // for received data when an error is thrown.
    buffer_.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Fail("read");
    // The read time-out starts afresh for each wait, so a peer that sends slowly but steadily is
    // bounded only by the deadline, if one is set.
    if (!WaitFd(fd_, POLLIN, WaitLimit(readTimeoutMs_))) Fail("read", ETIMEDOUT);
  }
}

// Returns the next line without its LF and without one CR before it. `scanned` remembers how far
// the search has got, so a long line arriving in pieces is not searched again from its start. When
// the limit is exceeded it throws and leaves the bytes unread in the buffer.
std::string TTcpConnection::ReadLine(std::size_t maxLength) {
  std::size_t scanned = start_;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', scanned);
    if (lf != std::string::npos) {
      std::size_t end = lf;
      if (end > start_ && buffer_[end - 1] == '\r') --end;
      if (end - start_ > maxLength) break;
      std::string line = buffer_.substr(start_, end - start_);
      start_ = lf + 1;
      return line;
    }
    // With maxLength 10, 11 unread bytes may still be a full line and its CR, so reading goes on;
    // 12 without an LF are too many.
    if (buffer_.size() - start_ > maxLength + 1) break;  // +1: room for a CR before the LF
    scanned = buffer_.size();
    const std::size_t offset = scanned - start_;
    if (!Fill()) {
      // At the end of the stream an unfinished last line is still returned; the exception comes
      // when nothing is left to hand out.
      if (buffer_.size() == start_) {
        throw ESocketError("read", 0, TSocketErrorKind::Closed,
                           KindText(TSocketErrorKind::Closed, 0));
      }
      std::string line = buffer_.substr(start_);
      start_ = buffer_.size();
      return line;
    }
    // With start_ 40 and 100 bytes held, offset is 60; after Fill start_ is 0 and the search
    // resumes at 60.
    scanned = start_ + offset;  // Fill may have moved the unread bytes
  }
  throw ESocketError("read", 0, TSocketErrorKind::TooLong, KindText(TSocketErrorKind::TooLong, 0));
}

// Waits until n bytes are unread, then takes them together. If the stream ends sooner it throws,
// and what did arrive stays in the buffer.
std::string TTcpConnection::ReadExact(std::size_t n) {
  while (buffer_.size() - start_ < n) {
    if (!Fill())
      throw ESocketError("read", 0, TSocketErrorKind::Closed,
                         KindText(TSocketErrorKind::Closed, 0));
  }
  std::string out = buffer_.substr(start_, n);
  start_ += n;
  return out;
}

// Waits only when the buffer is empty; otherwise it hands out what is there, up to maxBytes,
// without touching the socket.
std::string TTcpConnection::ReadSome(std::size_t maxBytes) {
  if (buffer_.size() == start_ && !Fill())
    throw ESocketError("read", 0, TSocketErrorKind::Closed, KindText(TSocketErrorKind::Closed, 0));
  const std::size_t n = std::min(maxBytes, buffer_.size() - start_);
  std::string out = buffer_.substr(start_, n);
  start_ += n;
  return out;
}

bool TTcpConnection::WaitReadable(int timeoutMs) {
  // Poll knows nothing of bytes already moved into buffer_, so these must be checked first or a
  // caller could wait for data it already has.
  if (buffer_.size() > start_) return true;
  // A closed connection counts as readable so that the caller goes on to read and gets the
  // ENOTCONN error there.
  if (fd_ < 0) return true;
  return WaitFd(fd_, POLLIN, timeoutMs);
}

// Bypasses buffer_, so bytes that ReadLine or ReadExact received but did not hand out are not seen
// here.
std::optional<std::size_t> TTcpConnection::ReadNow(char* into, std::size_t size) {
  return ReadNow(fd_, into, size);
}

// Makes one attempt without waiting: an empty optional means nothing has arrived yet, while 0 for
// a non-zero size means that the peer has ended its stream.
std::optional<std::size_t> TTcpConnection::ReadNow(int fd, char* into, std::size_t size) {
  if (fd < 0) Fail("read", ENOTCONN);
  for (;;) {
    const ssize_t n = ::recv(fd, into, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    Fail("read");
  }
}

std::size_t TTcpConnection::WriteNow(std::string_view first, std::string_view second) {
  return WriteNow(fd_, first, second);
}

// Sends both pieces in one system call without joining them in memory. The result counts across
// the two: with 10 and 50 bytes, 30 means that the first went out whole and 20 bytes of the
// second. 0 can mean that the socket takes nothing now.
std::size_t TTcpConnection::WriteNow(int fd, std::string_view first, std::string_view second) {
  if (fd < 0) Fail("write", ENOTCONN);
  // The iovec type has no const form; sendmsg only reads from these buffers.
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = second.empty() ? 1 : 2;
  for (;;) {
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    Fail("write");
  }
}

// The peer then sees the end of the stream, while its own data can still be read here.
void TTcpConnection::ShutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

// Ends both directions but keeps the descriptor open, so a thread waiting on it wakes up and the
// number cannot be reused under it.
void TTcpConnection::Shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TTcpConnection::SetNoDelay() {
  int one = 1;
  if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TTcpConnection::Close() {
  // Setting fd_ to -1 makes a second Close harmless: the same number may by then belong to another
  // open file.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  buffer_.clear();
  start_ = 0;
}

TSocketAddress TTcpConnection::Peer() const {
  return NameOf(fd_, true);
}
TSocketAddress TTcpConnection::Local() const {
  return NameOf(fd_, false);
}

// --- TTcpListener -----------------------------------------------------------

TTcpListener::TTcpListener(const std::string& bindAddress, std::uint16_t port, int backlog) {
  fd_ = BindSocket(bindAddress, port, SOCK_STREAM);
  if (::listen(fd_, backlog) < 0) {
    int e = errno;
    // A constructor that throws gets no destructor call, so the descriptors have to be closed by
    // hand; errno is saved first because close may change it.
    Close();
    Fail("listen", e);
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    int e = errno;
    Close();
    Fail("eventfd", e);
  }
  // Asked back from the socket, because binding to port 0 lets the system choose the number.
  port_ = NameOf(fd_, false).Port;
}

// Takes over a socket that is already listening: it is closed with this object's Close, and also
// when the eventfd cannot be made.
TTcpListener::TTcpListener(int listeningFd) : fd_(listeningFd) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    int e = errno;
    Close();
    Fail("eventfd", e);
  }
}

std::optional<TTcpConnection> TTcpListener::Accept(int timeoutMs) {
  if (fd_ < 0) return std::nullopt;
  const auto start = Clock::now();
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int n = ::poll(p, 2, Remaining(start, timeoutMs));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("poll");
    // An interrupt goes before a waiting client, who stays in the listen queue.
    if (n == 0 || (p[1].revents & POLLIN)) return std::nullopt;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again here.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return TTcpConnection(fd);
    // A client that gave up between poll and accept, or a signal: wait again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED ||
        errno == EPROTO)
      continue;
    // Out of descriptors and the like: the caller's loop goes on after a pause.
    Fail("accept");
  }
}

// Takes a waiting client without polling and pays no heed to an interrupt. It relies on the
// listening socket being non-blocking, as those from BindSocket are; otherwise accept4 would wait.
std::optional<TTcpConnection> TTcpListener::TryAccept() {
  if (fd_ < 0) return std::nullopt;
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return TTcpConnection(fd);
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    Fail("accept");
  }
}

// Makes the eventfd readable, which ends a wait in Accept. Accept does not read the counter back,
// so the signal stays up and later calls return empty too.
void TTcpListener::Interrupt() {
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

void TTcpListener::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (wakeFd_ >= 0) ::close(std::exchange(wakeFd_, -1));
}

namespace {

std::string LookUpLocalHostIPv4() {
  char host[256] = {};
  // One byte is held back so that the name stays NUL-terminated even if it is cut off.
  if (::gethostname(host, sizeof host - 1) != 0) return std::string();
  addrinfo hints{};
  // Restricting the answer to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return std::string();
  AddrInfoPtr list(found);
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text,
                   sizeof text))
    return std::string();
  return text;
}

// How long the host's own address is taken as known. Every event sent to a
// subscriber and every call-back answer names it, and a look-up may wait on
// the name service; an address that changes is seen within this time.
constexpr auto kLocalAddressLifetime = std::chrono::seconds(30);

}  // namespace

// The lock is held during the look-up, so threads arriving together wait for one answer instead of
// each asking. A failed look-up is remembered as well: the text then stays empty until the
// lifetime is over.
std::string LocalHostIPv4() {
  static std::mutex m;
  static std::string known;
  static std::chrono::steady_clock::time_point lookedUp;
  static bool ever = false;
  std::lock_guard<std::mutex> lock(m);
  const auto now = std::chrono::steady_clock::now();
  // `ever` is needed because the steady clock may start near zero at boot; a default time point
  // could then look less than 30 seconds old.
  if (!ever || now - lookedUp >= kLocalAddressLifetime) {
    known = LookUpLocalHostIPv4();
    lookedUp = now;
    ever = true;
  }
  return known;
}

// A numeric address is returned without asking the name service, and a name yields its first IPv4
// address. If nothing is found the host text comes back unchanged, so the result is not certain to
// be numeric.
std::string ResolveIPv4(const std::string& host) {
  in_addr a{};
  if (::inet_pton(AF_INET, host.c_str(), &a) == 1) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return host;
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(list);
  return text;
}

// --- TUdpSocket -------------------------------------------------------------

TUdpSocket::TUdpSocket(const std::string& bindAddress, std::uint16_t port, bool reuseAddress) {
  fd_ = BindSocket(bindAddress, port, SOCK_DGRAM, reuseAddress);
  // With port 0 the system picks one, so the real number is read back.
  port_ = NameOf(fd_, false).Port;
}

TUdpSocket::~TUdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void TUdpSocket::SendTo(const std::string& host, std::uint16_t port, std::string_view data) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
  // The socket can send only to its own address family, so the look-up is limited to that, and the
  // first address found is used.
  auto list = Resolve(host, port, local.ss_family, SOCK_DGRAM, false);
  for (;;) {
    ssize_t n =
        ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, list->ai_addr, list->ai_addrlen);
    if (n >= 0) return;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (WaitFd(fd_, POLLOUT, kDefaultSocketTimeoutMs)) continue;
      Fail("sendto", ETIMEDOUT);
    }
    Fail(Format("sendto %s:%u", host.c_str(), static_cast<unsigned>(port)));
  }
}

// Waits for one datagram; the empty optional means a time-out, whereas a datagram without data
// gives an empty string. Anything beyond maxSize is cut off and lost, since a datagram is
// delivered by a single read.
std::optional<std::string> TUdpSocket::ReceiveFrom(int timeoutMs, TSocketAddress* from,
                                                   std::size_t maxSize) {
  const auto start = Clock::now();
  std::string data(maxSize, '\0');
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n =
        ::recvfrom(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&ss), &len);
    if (n >= 0) {
      data.resize(static_cast<std::size_t>(n));
      if (from) *from = AddressOf(ss);
      return data;
    }
    if (errno == EINTR) continue;
    // A port-unreachable answer to an earlier datagram: not this read's fault.
    if (errno == ECONNREFUSED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Fail("recvfrom");
    if (!WaitFd(fd_, POLLIN, Remaining(start, timeoutMs))) return std::nullopt;
  }
}

}  // namespace kes::platform
