/*
 * Creates a raw pseudo-terminal pair with an optional symbolic link to it, and takes both down
 * again.
 */
#include "platform/PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exception.h"

namespace kes::platform {

void TPseudoTerminal::Open(const std::string& linkPath) {
  Close();
  int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (m < 0) throw EOSError("posix_openpt", errno);
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    // Kept before close, which may overwrite errno.
    int e = errno;
    ::close(m);
    throw EOSError("ptsname", e);
  }
  int s = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s < 0) {
    int e = errno;
    ::close(m);
    throw EOSError("open pseudo-terminal", e);
  }
  termios tio{};
  ::tcgetattr(s, &tio);
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // With VMIN and VTIME zero a read returns at once with whatever has arrived.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::tcsetattr(s, TCSANOW, &tio);
  // From here on Close owns the handles; the failures above close them by hand.
  master_ = m;
  slave_ = s;
  slavePath_ = name;
  if (!linkPath.empty()) {
    ::unlink(linkPath.c_str());
    if (::symlink(name, linkPath.c_str()) != 0) {
      // linkPath_ is still empty here, so Close gives back the handles and leaves the path at
      // linkPath alone.
      int e = errno;
      Close();
      throw EOSError("symlink", e);
    }
    linkPath_ = linkPath;
  }
}

void TPseudoTerminal::Close() {
  if (!linkPath_.empty()) ::unlink(linkPath_.c_str());
  linkPath_.clear();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
  slavePath_.clear();
}

}  // namespace kes::platform
