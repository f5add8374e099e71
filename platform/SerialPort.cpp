/*
 * Drives a tty through termios behind calls shaped like the Windows serial interface. Open takes a
 * non-blocking descriptor and applies default settings through SetState, which records them once
 * the tty has accepted them; DrainOutput later works out wire time from that record. Read and
 * Write try the system call first and, when it would block, wait in poll for what is left of a
 * deadline built from the stored time-outs. Device failures collect in an error word until
 * ClearError hands it over, while the code of a failed call goes to a per-thread variable.
 * ComPortPath stands apart and maps a port number to a device path.
 */
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Registry.h"

namespace kes::platform {

namespace {

// Meaningful after a call has answered false: among the port's methods only Open sets it back to
// success, so an earlier code can outlive later calls that went well.
thread_local uint32_t t_lastError = ERROR_SUCCESS;

struct SpeedEntry {
  uint32_t baud;
  speed_t speed;
};

// On Linux the B constants are codes, not the rates themselves, so a rate has to be looked up. The
// match is exact: 14400, for one, has no row and is refused.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

bool SpeedOf(uint32_t baud, speed_t& out) {
  for (const auto& e : kSpeeds)
    if (e.baud == baud) {
      out = e.speed;
      return true;
    }
  return false;
}

// Folds errno into the few codes callers know. ENOTTY becomes ERROR_INVALID_PARAMETER, which is
// what Open reports for a path that is no terminal.
uint32_t ErrorOfErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
      return ERROR_DEVICE_NOT_CONNECTED;
    case EINVAL:
    case ENOTTY:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

using SteadyClock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time as no limit. The cast drops fractions, so with
// 0.7 ms left the answer is already 0.
int64_t MsUntil(SteadyClock::time_point t) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(t - SteadyClock::now()).count();
  return d < 0 ? 0 : d;
}

// Waits for `events` on fd for at most ms; the poll's revents, 0 on time-out.
short WaitFd(int fd, short events, int64_t ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(ms));
    if (r > 0) return p.revents;
    if (r == 0) return 0;
    // A failed poll comes back as POLLERR, so Read and Write handle it like a failed device.
    if (errno != EINTR) return POLLERR;
  }
}

}  // namespace

uint32_t GetLastCommError() {
  return t_lastError;
}
void SetLastCommError(uint32_t error) {
  t_lastError = error;
}

bool TSerialPort::Fail(uint32_t error) {
  t_lastError = error;
  return false;
}

bool TSerialPort::Open(const std::string& path) {
  Close();
  // O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK keeps open from
  // waiting for a carrier and makes later reads and writes return at once, which the poll loops
  // depend on.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail(ErrorOfErrno(errno));
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return Fail(ErrorOfErrno(e));
  }
  // SetState works on fd_, so the descriptor has to be stored before the default settings are
  // applied.
  fd_ = fd;
  errors_ = 0;
  lines_ = 0;
  timeouts_ = COMMTIMEOUTS{};
  if (!SetState(DCB{})) {
    int e = errno;
    Close();
    return Fail(ErrorOfErrno(e));
  }
  t_lastError = ERROR_SUCCESS;
  return true;
}

void TSerialPort::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool TSerialPort::GetState(DCB& dcb) const {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  dcb = dcb_;
  return true;
}

// The rate is checked before the tty is touched, and dcb_ changes only after tcsetattr succeeds,
// so a refused call leaves the recorded settings as they were.
bool TSerialPort::SetState(const DCB& dcb) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  speed_t speed;
  if (!SpeedOf(dcb.BaudRate, speed)) return Fail(ERROR_INVALID_PARAMETER);
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return Fail(ErrorOfErrno(errno));
  ::cfmakeraw(&tio);
  // CLOCAL ignores the modem status lines; CREAD enables the receiver.
  tio.c_cflag |= CLOCAL | CREAD;
  // The cases below only add bits, so size, parity, stop bits and RTS/CTS left from earlier
  // settings must be cleared first.
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CMSPAR);
  switch (dcb.ByteSize) {
    case 5:
      tio.c_cflag |= CS5;
      break;
    case 6:
      tio.c_cflag |= CS6;
      break;
    case 7:
      tio.c_cflag |= CS7;
      break;
    default:
      tio.c_cflag |= CS8;
      break;
  }
  // CMSPAR turns odd and even into fixed parity: with PARODD the bit is mark (3), without it space
  // (4). Values outside 1 to 4 mean no parity.
  switch (dcb.Parity) {
    case 1:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      tio.c_cflag |= PARENB;
      break;
    case 3:
      tio.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case 4:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // A tty has no one and a half stop bits; two is the nearer safe choice.
  if (dcb.StopBits != 0) tio.c_cflag |= CSTOPB;
  if (dcb.fOutxCtsFlow) tio.c_cflag |= CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  // IXON makes our sending obey the peer's stop and start characters; IXOFF makes the tty send
  // them when its input fills up.
  if (dcb.fOutX) tio.c_iflag |= IXON;
  if (dcb.fInX) tio.c_iflag |= IXOFF;
  if (dcb.fOutX || dcb.fInX) {
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  }
  // Reads are paced by poll below, never by the tty's own timer.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  // TCSANOW applies the settings at once, without waiting for queued output to leave.
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return Fail(ErrorOfErrno(errno));
  dcb_ = dcb;
  return true;
}

bool TSerialPort::GetTimeouts(COMMTIMEOUTS& t) const {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  t = timeouts_;
  return true;
}

bool TSerialPort::SetTimeouts(const COMMTIMEOUTS& t) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  timeouts_ = t;
  return true;
}

bool TSerialPort::SetupQueues(uint32_t, uint32_t) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

// Records the wish in lines_ first, then writes both lines from that record. After Open the record
// is 0, so a first SETRTS raises RTS and also lowers DTR.
bool TSerialPort::EscapeFunction(uint32_t code) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  constexpr uint32_t kRts = 1, kDtr = 2;
  switch (code) {
    case SETRTS:
      lines_ |= kRts;
      break;
    case CLRRTS:
      lines_ &= ~kRts;
      break;
    case SETDTR:
      lines_ |= kDtr;
      break;
    case CLRDTR:
      lines_ &= ~kDtr;
      break;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) != 0) return Fail(ErrorOfErrno(errno));
  bits &= ~(TIOCM_RTS | TIOCM_DTR);
  if (lines_ & kRts) bits |= TIOCM_RTS;
  if (lines_ & kDtr) bits |= TIOCM_DTR;
  if (::ioctl(fd_, TIOCMSET, &bits) != 0) return Fail(ErrorOfErrno(errno));
  return true;
}

namespace {
// Time the output queue may take beyond its own wire time before it is taken
// as stuck: the driver's and the UART's latency (ms).
constexpr int64_t kDrainMarginMs = 20;
// Poll step while waiting for the queue to empty (ms).
constexpr int kDrainPollMs = 1;

int OutQueued(int fd) {
  int out = 0;
  // A tty that cannot tell its queue length counts as empty, so DrainOutput returns true at once
  // and Purge skips the output flush.
  if (::ioctl(fd, TIOCOUTQ, &out) != 0) out = 0;
  return out;
}
}  // namespace

bool TSerialPort::DrainOutput() {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  int out = OutQueued(fd_);
  if (out == 0) return true;
  // Start, data, parity and stop bits of one byte on the wire.
  const int64_t bits = 1 + dcb_.ByteSize + (dcb_.Parity ? 1 : 0) + (dcb_.StopBits ? 2 : 1);
  const int64_t baud = dcb_.BaudRate ? dcb_.BaudRate : 9600;
  // Rounded up to whole milliseconds. With 8N1 a byte takes 1 + 8 + 0 + 1 = 10 bits, so 10 bytes
  // at 9600 baud need 10.4 ms and give 11.
  const int64_t wireMs = (int64_t(out) * bits * 1000 + baud - 1) / baud;
  const auto now = SteadyClock::now();
  const auto deadline = now + std::chrono::milliseconds(wireMs + kDrainMarginMs);
  // One sleep through the bytes' own wire time, then short steps until the
  // driver has sent them (or the margin is gone).
  std::this_thread::sleep_until(now + std::chrono::milliseconds(wireMs));
  // The queue is read before the clock, so even when the deadline has passed, `out` holds a fresh
  // count for the result.
  while ((out = OutQueued(fd_)) > 0 && SteadyClock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(kDrainPollMs));
  return out == 0;
}

bool TSerialPort::Purge(uint32_t flags) {
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  // Transfers are synchronous here, so there is nothing in flight to abort.
  bool ok = true;
  if ((flags & PURGE_TXCLEAR) && OutQueued(fd_) > 0) ok = ::tcflush(fd_, TCOFLUSH) == 0 && ok;
  // The flush stands left of `&& ok`, so input is cleared even when clearing the output failed.
  if (flags & PURGE_RXCLEAR) ok = ::tcflush(fd_, TCIFLUSH) == 0 && ok;
  return ok ? true : Fail(ErrorOfErrno(errno));
}

bool TSerialPort::Write(const void* data, uint32_t count, uint32_t& written) {
  written = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  // Computed in 64 bits so that a large multiplier times count cannot wrap. Multiplier 2, count
  // 100 and constant 50 give 250 ms for the whole write.
  uint64_t total =
      uint64_t(timeouts_.WriteTotalTimeoutMultiplier) * count + timeouts_.WriteTotalTimeoutConstant;
  if (total == 0 || total > kUnboundedSerialWaitMs) total = kUnboundedSerialWaitMs;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(total);
  const auto* p = static_cast<const uint8_t*>(data);
  while (written < count) {
    ssize_t r = ::write(fd_, p + written, count - written);
    if (r > 0) {
      written += static_cast<uint32_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) {
      errors_ |= CE_IOE;
      return Fail(ErrorOfErrno(errno));
    }
    // Reached when the queue is full. The write is tried before the clock is looked at, so even an
    // expired deadline allows one attempt.
    int64_t left = MsUntil(deadline);
    if (left == 0) break;
    short ev = WaitFd(fd_, POLLOUT, left);
    if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
      errors_ |= CE_IOE;
      return Fail(ERROR_DEVICE_NOT_CONNECTED);
    }
  }
  return true;
}

bool TSerialPort::Read(void* data, uint32_t count, uint32_t& read) {
  read = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  auto* p = static_cast<uint8_t*>(data);
  const COMMTIMEOUTS& t = timeouts_;
  const bool returnAtOnce = t.ReadIntervalTimeout == kMaxTimeout &&
                            t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  // Interval kMaxTimeout with multiplier kMaxTimeout: return on the first byte.
  const bool firstByte =
      t.ReadIntervalTimeout == kMaxTimeout && t.ReadTotalTimeoutMultiplier == kMaxTimeout;
  uint64_t total =
      firstByte ? t.ReadTotalTimeoutConstant
                : uint64_t(t.ReadTotalTimeoutMultiplier) * count + t.ReadTotalTimeoutConstant;
  if (total == 0 || total > kUnboundedSerialWaitMs) total = kUnboundedSerialWaitMs;
  // Must follow the line above, which would otherwise turn this 0 into the 60-second limit.
  if (returnAtOnce) total = 0;
  // kMaxTimeout here selects a mode and is not a gap between bytes, so the gap check is switched
  // off for it.
  const uint32_t interval =
      (t.ReadIntervalTimeout == kMaxTimeout || firstByte) ? 0 : t.ReadIntervalTimeout;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(total);
  while (read < count) {
    ssize_t r = ::read(fd_, p + read, count - read);
    if (r > 0) {
      read += static_cast<uint32_t>(r);
      if (firstByte) break;
      continue;
    }
    // With VMIN and VTIME 0 a tty answers 0 when nothing is waiting; a
    // device that has gone shows as an error here or as a hang-up below.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN) {
      errors_ |= CE_IOE;
      return Fail(ErrorOfErrno(errno));
    }
    int64_t left = MsUntil(deadline);
    // The gap limit counts only once a byte has come. With 500 ms left and an interval of 20, the
    // wait is 20 ms before the first byte ends the call with what it has; with 5 ms left it stays
    // 5.
    if (read > 0 && interval > 0 && interval < left) left = interval;
    if (left == 0) break;
    short ev = WaitFd(fd_, POLLIN, left);
    if (ev == 0) {
      if (read > 0 && interval > 0) break;  // the gap between bytes ran out
      // No byte has come or no gap is set, so only the total deadline may end the read; poll can
      // wake slightly early, and then the loop goes round again.
      if (MsUntil(deadline) == 0) break;
      continue;
    }
    if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
      // Take what is still buffered; after that the hang-up is the answer.
      ssize_t rest = ::read(fd_, p + read, count - read);
      if (rest > 0) {
        read += static_cast<uint32_t>(rest);
        continue;
      }
      errors_ |= CE_IOE;
      // Bytes already taken are delivered as a success; CE_IOE stays in the error word and the
      // next Read meets the hang-up itself.
      if (read > 0) return true;
      return Fail(ERROR_DEVICE_NOT_CONNECTED);
    }
  }
  return true;
}

bool TSerialPort::ClearError(uint32_t& errors, COMSTAT* stat) {
  errors = 0;
  if (fd_ < 0) return Fail(ERROR_INVALID_HANDLE);
  // With no events asked for, poll still reports hang-up, error and a bad descriptor, and the zero
  // time keeps it from waiting.
  short ev = WaitFd(fd_, 0, 0);
  if (ev & (POLLHUP | POLLERR | POLLNVAL)) errors_ |= CE_IOE;
  errors = errors_;
  errors_ = 0;
  if (stat) {
    int in = 0;
    if (::ioctl(fd_, FIONREAD, &in) != 0) in = 0;
    stat->cbInQue = static_cast<uint32_t>(in);
    stat->cbOutQue = static_cast<uint32_t>(OutQueued(fd_));
  }
  return true;
}

std::string ComPortPath(int n) {
  const std::string name = "COM" + std::to_string(n);
  try {
    TRegistry reg;
    // The type is checked first because ReadString raises for a value that is not a string. A
    // missing key, another type or an empty string falls through to the default.
    if (reg.OpenKeyReadOnly("\\Software\\kescore\\Ports") &&
        reg.GetDataType(name) == TRegDataType::rdString) {
      std::string path = reg.ReadString(name);
      if (!path.empty()) return path;
    }
  } catch (const Exception&) {
    // An unreadable store names no port: the default device stands.
  }
  // COM ports count from 1 and ttyS devices from 0, so COM3 becomes /dev/ttyS2.
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace kes::platform
