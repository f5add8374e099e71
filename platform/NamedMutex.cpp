#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace kes::platform {

// Every holder keeps a shared lock on the name's file; "exists" is a failed
// try for the exclusive lock. Tries for the exclusive lock and the taking of
// shared ones happen only under the guard file's lock, so two processes that
// create one name at once cannot both see it free.
namespace {

// The guard is held for a few system calls; waiting longer means its holder
// is stopped, and the caller is then answered as if the lock file had failed.
constexpr auto kGuardTimeout = std::chrono::seconds(5);
constexpr auto kGuardRetry = std::chrono::milliseconds(1);

std::string RuntimeLockFolder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

int OpenLockFile(const std::string& path, bool create) {
  // Read-only is enough for flock, and lets other users' processes open a
  // file this one made; no symlinks, since /tmp is shared.
  int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd;
  do fd = open(path.c_str(), flags, 0644);
  while (fd < 0 && errno == EINTR);
  return fd;
}

class Guard {
 public:
  Guard() : fd_(OpenLockFile(RuntimeLockFolder() + "kescore-mutex.guard", true)) {
    if (fd_ < 0) return;
    auto deadline = std::chrono::steady_clock::now() + kGuardTimeout;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(kGuardRetry);
    }
  }
  ~Guard() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Whether another holder has the file; false when none does. Call under the guard.
bool HeldByOthers(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace

std::string TNamedMutex::LockFolder() {
  return RuntimeLockFolder();
}

std::string TNamedMutex::LockFileName(std::string_view name) {
  static const char* kHex = "0123456789ABCDEF";
  std::string file = RuntimeLockFolder() + "kescore-mutex-";
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '-' || c == '.' || c == '{' || c == '}';
    if (plain) {
      file += c;
    } else {
      file += '%';
      file += kHex[u >> 4];
      file += kHex[u & 15];
    }
  }
  return file + ".lock";
}

TNamedMutex::TNamedMutex(std::string_view name) {
  Guard guard;
  if (!guard.Held()) return;
  int fd = OpenLockFile(LockFileName(name), true);
  if (fd < 0) return;
  existed_ = HeldByOthers(fd);
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    existed_ = false;
    close(fd);
    return;
  }
  fd_ = fd;
}

TNamedMutex::~TNamedMutex() {
  if (fd_ >= 0) close(fd_);
}

bool TNamedMutex::Exists(std::string_view name) {
  Guard guard;
  if (!guard.Held()) return false;
  int fd = OpenLockFile(LockFileName(name), false);
  if (fd < 0) return false;
  bool held = HeldByOthers(fd);
  close(fd);
  return held;
}

}  // namespace kes::platform
