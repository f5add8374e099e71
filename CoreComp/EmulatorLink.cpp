// The device emulator's endpoints over UNIX stream sockets.
#include "CoreComp/EmulatorLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/Exception.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"

namespace kes::lines {

using platform::TNamedMutex;
using platform::TRegDataType;
using platform::TRegistry;
using Clock = std::chrono::steady_clock;

// A registry value that is missing, empty or not a string, or a registry exception, leads to the
// default path, so the caller gets a path in each of these cases.
std::string TEmulatorEndpoint::PathOf(const std::string& progId, const std::string& valueName) {
  try {
    TRegistry reg;
    if (reg.OpenKeyReadOnly(kSettingsKey) && reg.GetDataType(valueName) == TRegDataType::rdString) {
      const std::string path = reg.ReadString(valueName);
      if (!path.empty()) return path;
    }
  } catch (const platform::Exception&) {
  }
  // Only the folder of the lock file is used: "/a/b/x.lock" gives "/a/b/" plus the ProgID, and a
  // name without a slash gives "./" plus the ProgID.
  const std::string lock = TNamedMutex::LockFileName(progId);
  const std::size_t slash = lock.rfind('/');
  return (slash == std::string::npos ? std::string(".") : lock.substr(0, slash)) + "/" + progId;
}

bool TEmulatorEndpoint::Connect(const std::string& path) {
  Close();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The terminating zero must fit too, so a path exactly as long as sun_path is already refused.
  if (path.size() >= sizeof a.sun_path) {
    error_ = "the endpoint path " + path + " is too long";
    return false;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The text is built before Close(), because close() may overwrite errno.
    error_ = "no emulator at " + path + ": " + std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

// Dropping the buffered bytes keeps the rest of an old connection from being read as an answer on
// the next one. Repeated calls do no harm.
void TEmulatorEndpoint::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool TEmulatorEndpoint::Call(const std::string& request, std::string& answer) {
  answer.clear();
  if (fd_ < 0) {
    error_ = "the emulator is not connected";
    return false;
  }
  const std::string line = request + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    // A stream socket may take only part of the line, hence the loop. MSG_NOSIGNAL turns a write
    // to a closed peer into an error instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = std::string("the request could not be written: ") + std::strerror(errno);
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  // The deadline is set once, after the request is written, so answer pieces and interrupted waits
  // don't extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
  for (;;) {
    const std::size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      answer = buffer_.substr(0, lf);
      if (!answer.empty() && answer.back() == '\r') answer.pop_back();
      buffer_.erase(0, lf + 1);
      return true;
    }
    // Tested only while no line end is buffered: 2048 bytes still allow one more read of up to
    // 512.
    if (buffer_.size() > kMaxLine) {
      error_ = "the answer line is too long";
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // This also keeps a negative timeout, which means an endless wait, from poll().
    if (left <= 0) {
      error_ = "no answer within the wait";
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char chunk[512];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = "the emulator closed the connection";
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace kes::lines
