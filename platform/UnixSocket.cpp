#include "platform/UnixSocket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kes::platform {

namespace {

// The socket address of a path; false when the path does not fit in it.
bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos)
    return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

[[noreturn]] void FailPath(std::string_view what, const std::string& path, int error) {
  throw ESocketError(Format("%.*s %s", static_cast<int>(what.size()), what.data(), path.c_str()),
                     error);
}

[[noreturn]] void FailLongPath(const std::string& path) {
  throw ESocketError(Format("socket path %s", path.c_str()), ENAMETOOLONG,
                     TSocketErrorKind::AddressInUse, "too long for a socket address");
}

int NewSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) FailPath("socket for", path, errno);
  return fd;
}

int BindUnix(const std::string& path, mode_t mode, int backlog) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) FailLongPath(path);
  int fd = NewSocket(path);
  auto fail = [&](std::string_view what) {
    const int e = errno;
    ::close(fd);
    FailPath(what, path, e);
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) fail("bind");
  // Before listen: until then a connection is refused, so no peer reaches
  // the socket while it still has the mode the umask gave it.
  if (::chmod(path.c_str(), mode) < 0) {
    const int e = errno;
    ::unlink(path.c_str());
    ::close(fd);
    FailPath("chmod", path, e);
  }
  if (::listen(fd, backlog) < 0) {
    const int e = errno;
    ::unlink(path.c_str());
    ::close(fd);
    FailPath("listen", path, e);
  }
  return fd;
}

// Removes the socket file at `path` when it is still the one a listener
// made: another program may have put its own there since.
void RemoveIfSame(const std::string& path, dev_t dev, ino_t ino) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev &&
      st.st_ino == ino)
    ::unlink(path.c_str());
}

}  // namespace

TUnixConnection TUnixConnection::Connect(const std::string& path, int timeoutMs) {
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) FailLongPath(path);
  TUnixConnection conn(NewSocket(path));
  const int fd = conn.Handle();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return conn;
  if (errno == ENOENT) {
    throw ESocketError(Format("connect %s", path.c_str()), ENOENT, TSocketErrorKind::Unreachable,
                       std::strerror(ENOENT));
  }
  // A listener whose backlog is full answers EAGAIN on a non-blocking Unix
  // socket: it serves, only not yet; wait for room as a TCP connect waits.
  if (errno != EAGAIN && errno != EINPROGRESS) FailPath("connect", path, errno);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EISCONN)
      return conn;
    if (errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY)
      FailPath("connect", path, errno);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    if (timeoutMs >= 0 && spent >= timeoutMs) FailPath("connect", path, ETIMEDOUT);
    // No readiness event tells of room in a listener's backlog: look again
    // shortly.
    constexpr int kBacklogRetryMs = 10;
    ::poll(nullptr, 0, kBacklogRetryMs);
  }
}

TPeerCredentials TUnixConnection::PeerCredentials() const {
  TPeerCredentials out;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(Handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    out.Pid = cred.pid;
    out.Uid = cred.uid;
    out.Gid = cred.gid;
  }
  return out;
}

TSocketPathState ProbeSocketPath(const std::string& path, int timeoutMs) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) < 0)
    return errno == ENOENT ? TSocketPathState::Absent : TSocketPathState::Other;
  if (!S_ISSOCK(st.st_mode)) return TSocketPathState::Other;
  try {
    TUnixConnection::Connect(path, timeoutMs);
    return TSocketPathState::Serving;
  } catch (const ESocketError& e) {
    if (e.Kind() == TSocketErrorKind::Refused) return TSocketPathState::Stale;
    if (e.Kind() == TSocketErrorKind::Unreachable) return TSocketPathState::Absent;
    return TSocketPathState::Other;
  }
}

void MakePrivateFolder(const std::string& folder, mode_t mode) {
  auto refuse = [&](const std::string& why) {
    throw ESocketError(Format("folder %s", folder.c_str()), 0, TSocketErrorKind::Other,
                       why + ": it is not this user's own");
  };
  const bool made = ::mkdir(folder.c_str(), mode) == 0;
  if (!made && errno != EEXIST) FailPath("mkdir", folder, errno);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP || e == ENOTDIR) {
      struct stat link {};
      refuse(::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? "a symbolic link"
                                                                          : "not a folder");
    }
    FailPath("open", folder, e);
  }
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) FailPath("stat", folder, errno);
  if (st.st_uid != ::geteuid()) refuse(Format("owned by uid %u", static_cast<unsigned>(st.st_uid)));
  if (made) {
    // The umask may have taken bits of the mode.
    if (::fchmod(fd, mode) != 0) FailPath("chmod", folder, errno);
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refuse(Format("writable by its group or others (mode %03o)",
                  static_cast<unsigned>(st.st_mode & 0777)));
  }
}

TUnixListener::TBound TUnixListener::Bind(const std::string& path, mode_t mode, int backlog) {
  TBound bound;
  bound.Fd = BindUnix(path, mode, backlog);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    bound.Dev = st.st_dev;
    bound.Ino = st.st_ino;
  }
  return bound;
}

TUnixListener::TUnixListener(const std::string& path, mode_t mode, int backlog)
    : TUnixListener(Bind(path, mode, backlog), path) {}

TUnixListener::TUnixListener(const TBound& bound, const std::string& path) try
    : TTcpListener(bound.Fd), path_(path), dev_(bound.Dev), ino_(bound.Ino) {
} catch (...) {
  // The listener could not be made (its wake-up descriptor): the socket is
  // closed already, and its file must not stay behind as a stale one.
  RemoveIfSame(path, bound.Dev, bound.Ino);
}

std::optional<TUnixConnection> TUnixListener::Accept(int timeoutMs) {
  auto conn = TTcpListener::Accept(timeoutMs);
  if (!conn) return std::nullopt;
  return TUnixConnection(std::move(*conn));
}

void TUnixListener::Close() {
  if (Handle() < 0) return;
  TTcpListener::Close();
  RemoveIfSame(path_, dev_, ino_);
}

}  // namespace kes::platform
