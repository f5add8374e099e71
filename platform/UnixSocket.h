// Unix-domain stream sockets: the local link between the core and the
// programs of the installation on the same machine (the operator shell).
//
// A connection is a TTcpConnection over the Unix socket, so it has the same
// reads, writes and time-outs (platform/Socket.h); it also tells who the peer
// is (SO_PEERCRED). The listener works as TTcpListener does: Accept waits
// within a time-out and Interrupt wakes it from any thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/Socket.h"

namespace kes::platform {

// The process at the other end, as the kernel saw it when the connection
// was made.
// Until the kernel tells them, the user and group are -1, which names nobody:
// credentials that could not be read must never pass for root's.
struct TPeerCredentials {
  pid_t Pid = 0;
  uid_t Uid = static_cast<uid_t>(-1);
  gid_t Gid = static_cast<gid_t>(-1);
};

class TUnixConnection : public TTcpConnection {
 public:
  TUnixConnection() = default;
  explicit TUnixConnection(TTcpConnection&& stream) : TTcpConnection(std::move(stream)) {}

  // Connects to the socket file within timeoutMs. ESocketError: Refused when
  // nothing listens there (a stale file), Unreachable when there is no such
  // file, AddressInUse for a path too long for a socket address.
  static TUnixConnection Connect(const std::string& path, int timeoutMs);
  // The peer's process, user and group; all 0 when the system does not say.
  TPeerCredentials PeerCredentials() const;

 private:
  explicit TUnixConnection(int fd) : TTcpConnection(fd) {}
};

// What a socket path holds, as a program that wants to listen there needs to
// know.
enum class TSocketPathState {
  Absent,   // no file
  Serving,  // a program accepts connections there
  Stale,    // a socket file that nothing listens on any more
  Other,    // some other kind of file, or one that cannot be reached
};
TSocketPathState ProbeSocketPath(const std::string& path, int timeoutMs);

// Makes `folder` with `mode` when it does not exist, and checks one that
// does: a real folder, not a symbolic link, owned by this process's
// (effective) user and writable by nobody else. In a folder that others may
// write to (/tmp) such a folder keeps the names in it from being put there,
// replaced or removed by another user. ESocketError (kind Other) naming what
// is wrong otherwise.
void MakePrivateFolder(const std::string& folder, mode_t mode);

class TUnixListener : private TTcpListener {
 public:
  // Binds the path and listens; the file gets `mode` before the first
  // connection can come. A file already there is not removed (a stale one is
  // the caller's to judge, ProbeSocketPath): AddressInUse.
  TUnixListener(const std::string& path, mode_t mode, int backlog = 16);
  ~TUnixListener() { Close(); }

  const std::string& Path() const { return path_; }
  // Waits at most timeoutMs for a connection; nothing on time-out and once
  // Interrupt has been called.
  std::optional<TUnixConnection> Accept(int timeoutMs);
  // Any thread: wakes Accept and makes every later Accept return nothing.
  using TTcpListener::Interrupt;
  // Stops listening and removes the socket file, when it is still the one
  // this listener made.
  void Close();

 private:
  // A bound and listening socket and the file it made.
  struct TBound {
    int Fd = -1;
    dev_t Dev = 0;
    ino_t Ino = 0;
  };
  static TBound Bind(const std::string& path, mode_t mode, int backlog);
  TUnixListener(const TBound& bound, const std::string& path);

  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace kes::platform
