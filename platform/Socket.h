// TCP and UDP sockets: thin RAII over POSIX sockets for the XML-RPC server
// and client, the UDP converters of the RS-485 lines and the other network
// peers of the core.
//
// Every wait has a limit: connecting, reading and writing each take a time-out
// in milliseconds (a negative one waits without limit, for callers that check
// a stop flag some other way). Sockets are non-blocking underneath; a write to
// a peer that has gone away is an ESocketError, never a SIGPIPE.
//
// One object is used by one thread at a time, except TTcpListener::Interrupt,
// which any thread may call to wake a thread waiting in Accept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace kes::platform {

// What went wrong, as callers need to tell it apart.
enum class TSocketErrorKind {
  Timeout,       // the time-out passed first
  Closed,        // the peer closed the connection in order
  Refused,       // nothing listens at the address
  Reset,         // the peer or the network aborted the connection
  Unreachable,   // no route, or the host name cannot be resolved
  AddressInUse,  // the local address is taken or not this machine's
  TooLong,       // a line longer than the reader's limit
  Other,
};

class ESocketError : public Exception {
 public:
  // The kind is taken from errno's value.
  ESocketError(std::string_view what, int error);
  ESocketError(std::string_view what, int error, TSocketErrorKind kind, std::string_view text);
  // errno of the failed call; 0 when no system call failed (closed, too long).
  int ErrorCode() const { return error_; }
  TSocketErrorKind Kind() const { return kind_; }

  static TSocketErrorKind KindOfErrno(int error);

 private:
  int error_;
  TSocketErrorKind kind_;
};

struct TSocketAddress {
  std::string Host;  // numeric text, "127.0.0.1"
  std::uint16_t Port = 0;
};

// Limits of the readers, in bytes: a peer that sends an endless line cannot
// make the reader grow without bound.
inline constexpr std::size_t kMaxLineLength = 64 * 1024;
// Time-out of reads and writes of a new connection, in ms, until set.
inline constexpr int kDefaultSocketTimeoutMs = 30000;

class TTcpConnection {
 public:
  TTcpConnection() = default;
  ~TTcpConnection() { Close(); }
  TTcpConnection(TTcpConnection&& other) noexcept;
  TTcpConnection& operator=(TTcpConnection&& other) noexcept;
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  // Connects to host (a name or numeric text) and port within timeoutMs.
  // A numeric source address is bound first, so the peer sees the call come
  // from it (a machine with several addresses); empty: the system chooses.
  static TTcpConnection Connect(const std::string& host, std::uint16_t port, int timeoutMs,
                                const std::string& sourceAddress = "");

  // Limits of one wait for data to arrive or for room to write (ms).
  void SetReadTimeout(int ms) { readTimeoutMs_ = ms; }
  void SetWriteTimeout(int ms) { writeTimeoutMs_ = ms; }
  int ReadTimeout() const { return readTimeoutMs_; }
  int WriteTimeout() const { return writeTimeoutMs_; }
  // A limit on the sum of all waits from now on (ms; negative: none), so a
  // peer that trickles one byte within every read time-out still cannot hold
  // the caller for ever. A wait past it fails as Timeout.
  void SetDeadline(int msFromNow);

  // Writes every byte or throws.
  void Write(std::string_view data);

  // Reads up to and including LF and returns the line without its CR LF (or
  // LF). At the end of the stream a started line is returned as it is; with
  // nothing read, Closed is thrown. Longer than maxLength: TooLong.
  std::string ReadLine(std::size_t maxLength = kMaxLineLength);
  // Reads exactly n bytes (Closed when the stream ends first).
  std::string ReadExact(std::size_t n);
  // Waits for data and returns what is there, at most maxBytes (Closed at the
  // end of the stream).
  std::string ReadSome(std::size_t maxBytes);
  // True when a read would not wait: data is buffered or has come, or the
  // stream has ended. Waits at most timeoutMs.
  bool WaitReadable(int timeoutMs);
  // Bytes that have come and are not read yet (a line begun, say).
  std::size_t Buffered() const { return buffer_.size() - start_; }

  // For an event loop, which waits for readiness itself: reads what has come,
  // at most `size` bytes, without waiting. The count (0 at the end of the
  // stream); nothing when no byte is there yet. Buffered bytes of the
  // blocking readers are not seen. ESocketError on a failed connection.
  std::optional<std::size_t> ReadNow(char* into, std::size_t size);
  // Writes what the socket takes now of `first` and then `second` in one
  // call, without waiting; the count (0 when it takes nothing now).
  // ESocketError on a failed connection, never SIGPIPE.
  std::size_t WriteNow(std::string_view first, std::string_view second = {});
  // The same on the descriptor of a connection that another thread owns and
  // keeps open meanwhile (an event loop handing one answer to its writer).
  static std::size_t WriteNow(int fd, std::string_view first, std::string_view second);
  // Reads without waiting on such a descriptor, as ReadNow does.
  static std::optional<std::size_t> ReadNow(int fd, char* into, std::size_t size);

  // Ends the sending direction (the peer reads the end of the stream).
  void ShutdownWrite();
  // Ends both directions, which wakes a thread waiting in a read or write on
  // this connection; the descriptor stays open until Close. The one call that
  // another thread may make, under a lock it shares with the owner's Close.
  void Shutdown();
  // Small writes go out at once instead of waiting to be gathered with the
  // next (Nagle's rule off): a request or answer written in one call is not
  // held back waiting for the peer's acknowledgement.
  void SetNoDelay();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  TSocketAddress Peer() const;
  TSocketAddress Local() const;
  // The descriptor, for socket options this class does not cover.
  int Handle() const { return fd_; }

 protected:
  // Takes over a connected, non-blocking stream socket (of any family).
  explicit TTcpConnection(int fd) : fd_(fd) {}

 private:
  friend class TTcpListener;
  // Fills the buffer with what comes within the read time-out; false at the
  // end of the stream.
  bool Fill();

  int fd_ = -1;
  // The wait allowed now: `timeoutMs` cut to what the deadline leaves.
  int WaitLimit(int timeoutMs) const;

  int readTimeoutMs_ = kDefaultSocketTimeoutMs;
  int writeTimeoutMs_ = kDefaultSocketTimeoutMs;
  bool hasDeadline_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  std::string buffer_;
  std::size_t start_ = 0;  // first unread byte of buffer_
};

class TTcpListener {
 public:
  // Binds bindAddress ("0.0.0.0" for every local address) and port (0: the
  // system picks a free one, see Port) and listens. Throws ESocketError.
  TTcpListener(const std::string& bindAddress, std::uint16_t port, int backlog = 64);
  ~TTcpListener() { Close(); }
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // The port actually listened on.
  std::uint16_t Port() const { return port_; }

  // Waits at most timeoutMs for a connection; nothing on time-out and once
  // Interrupt has been called.
  std::optional<TTcpConnection> Accept(int timeoutMs);
  // Any thread: wakes Accept and makes every later Accept return nothing.
  void Interrupt();
  // For an event loop: a connection waiting now, or nothing; throws as
  // Accept does when the system refuses (out of descriptors, say).
  std::optional<TTcpConnection> TryAccept();
  void Close();
  // The listening descriptor, for an event loop to wait on.
  int Handle() const { return fd_; }

 protected:
  // Takes over a bound, listening, non-blocking stream socket of another
  // family (a Unix socket); its port is 0.
  explicit TTcpListener(int listeningFd);

 private:
  int fd_ = -1;
  int wakeFd_ = -1;  // eventfd written by Interrupt
  std::uint16_t port_ = 0;
};

// The dotted IPv4 text of a host (numeric text or a name); the text itself
// when it cannot be resolved.
std::string ResolveIPv4(const std::string& host);

// The dotted IPv4 text of the first address of the local host name (what
// peers are told to call back); empty on any failure.
std::string LocalHostIPv4();

class TUdpSocket {
 public:
  // Binds bindAddress and port (0: any free port). With reuseAddress the port
  // may be shared with other sockets that set it too (on Linux a socket on one
  // address and another on every address share a port number only so).
  explicit TUdpSocket(const std::string& bindAddress = "0.0.0.0", std::uint16_t port = 0,
                      bool reuseAddress = false);
  ~TUdpSocket();
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  std::uint16_t LocalPort() const { return port_; }
  // Sends one datagram to host (a name or numeric text) and port.
  void SendTo(const std::string& host, std::uint16_t port, std::string_view data);
  // Waits at most timeoutMs for one datagram (at most maxSize bytes; the rest
  // of a longer one is lost); nothing on time-out.
  std::optional<std::string> ReceiveFrom(int timeoutMs, TSocketAddress* from = nullptr,
                                         std::size_t maxSize = 65536);
  int Handle() const { return fd_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kes::platform
