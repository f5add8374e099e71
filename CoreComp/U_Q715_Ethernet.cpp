// The UDP converter endpoint of a line and the transport over it.
#include "CoreComp/U_Q715_Ethernet.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "CoreComp/LineLog.h"
#include "CoreComp/LineSettings.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"
#include "platform/Registry.h"

namespace kes::lines {

using platform::ESocketError;
using platform::Format;
using platform::TRegDataType;
using platform::TRegistry;
using platform::TSocketAddress;
using platform::TUdpSocket;
using Clock = std::chrono::steady_clock;

// --- TEthernet_COM_Simulator -------------------------------------------------

TEthernet_COM_Simulator::TEthernet_COM_Simulator() = default;

TEthernet_COM_Simulator::~TEthernet_COM_Simulator() {
  CloseSockets();
}

// Each target holds an index into sockets_, so both lists are emptied together; clearing one alone
// would leave indexes that point at nothing or at another port.
void TEthernet_COM_Simulator::ClearTargets() {
  CloseSockets();
  targets_.clear();
  sockets_.clear();
}

// The converter's port is also the local port to bind, and targets with the same port share one
// binding. Ports 4001, 4001 and 4002 give two bindings and the socket indexes 0, 0 and 1. An index
// is kept because a pointer into sockets_ would not survive its growth.
void TEthernet_COM_Simulator::AddTarget(const std::string& host, uint16_t port) {
  TTarget t;
  t.host = host;
  t.port = port;
  for (std::size_t i = 0; i < sockets_.size(); ++i)
    if (sockets_[i].localPort == port) t.socket = static_cast<int>(i);
  if (t.socket < 0) {
    sockets_.push_back(TBinding{port, nullptr});
    t.socket = static_cast<int>(sockets_.size() - 1);
  }
  targets_.push_back(std::move(t));
}

bool TEthernet_COM_Simulator::AddTargetText(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string portText = text.substr(colon + 1);
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check:
  // 65536 gets that far and is refused there.
  if (portText.empty() || portText.size() > 5) return false;
  uint32_t port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port > 65535) return false;
  AddTarget(text.substr(0, colon), static_cast<uint16_t>(port));
  return true;
}

// A port that fails to bind does not stop the others; only the first failure is kept as the error
// text. Bindings that already have a socket are left as they are.
void TEthernet_COM_Simulator::OpenSockets() {
  openError_.clear();
  for (TBinding& b : sockets_) {
    if (b.socket) continue;
    try {
      b.socket = std::make_unique<TUdpSocket>("0.0.0.0", b.localPort, reuseAddress_);
    } catch (const ESocketError& e) {
      // Counted open, a socket that is not bound would send nothing: the
      // line is reported closed instead, and retried at the next open.
      if (openError_.empty())
        openError_ = Format("UDP port %u cannot be bound (%s)", static_cast<unsigned>(b.localPort),
                            e.what());
    }
  }
  // FromTarget compares senders with this resolved text, so it must be filled in before answers
  // are received.
  for (TTarget& t : targets_) t.address = platform::ResolveIPv4(t.host);
}

void TEthernet_COM_Simulator::CloseSockets() {
  for (TBinding& b : sockets_) b.socket.reset();
}

// One unbound port is enough to report the line closed, and so is an empty target list.
bool TEthernet_COM_Simulator::AllSocketsOpen() const {
  if (targets_.empty()) return false;
  for (const TTarget& t : targets_)
    if (!sockets_[static_cast<std::size_t>(t.socket)].socket) return false;
  return true;
}

// Sends the same payload to every target, each copy under its own sequence number. The sockets are
// emptied first, so that a late answer to an earlier request is not taken for the answer to this
// one.
void TEthernet_COM_Simulator::SendDatagram(std::span<const uint8_t> payload) {
  if (payload.empty()) return;
  DrainReceived();
  std::string datagram(kHeaderSize + payload.size(), '\0');
  datagram[0] = static_cast<char>(kDle);
  datagram[1] = static_cast<char>(payload.size() & 0xFF);
  datagram[4] = static_cast<char>(kDle);
  std::copy(payload.begin(), payload.end(), datagram.begin() + kHeaderSize);
  for (const TTarget& t : targets_) {
    // The high byte goes first: 258 is sent as 1, 2. With two targets and the counter at 65535,
    // the first gets 65535 and the second 0.
    datagram[2] = static_cast<char>(sequence_ >> 8);
    datagram[3] = static_cast<char>(sequence_ & 0xFF);
    // Every target takes a number, also one that cannot be sent to.
    sequence_ = sequence_ == 65535 ? 0 : static_cast<uint16_t>(sequence_ + 1);
    TUdpSocket* s = sockets_[static_cast<std::size_t>(t.socket)].socket.get();
    if (!s) continue;
    try {
      s->SendTo(t.address.empty() ? t.host : t.address, t.port, datagram);
    } catch (const ESocketError&) {
      // An unsent request shows as a missing answer, as a lost one does.
    }
  }
}

void TEthernet_COM_Simulator::DrainReceived() {
  for (TBinding& b : sockets_) {
    if (!b.socket) continue;
    try {
      // A zero wait makes this loop end as soon as nothing is queued. What it discards is neither
      // counted nor logged as dropped.
      while (b.socket->ReceiveFrom(0, nullptr, kReceiveBuffer)) {
      }
    } catch (const ESocketError&) {
    }
  }
}

// Only the sender's host is compared, not its port.
bool TEthernet_COM_Simulator::FromTarget(const std::string& host) const {
  for (const TTarget& t : targets_)
    if (t.address == host) return true;
  return false;
}

// The first drop is logged at once, later ones within the interval are only counted. If drops 2 to
// 4 fall inside it and drop 5 after it, the line for drop 5 reports 3 more.
void TEthernet_COM_Simulator::Dropped(const std::string& why) {
  ++dropped_;
  const auto now = Clock::now();
  if (dropLogged_ && now - lastDropLog_ < std::chrono::milliseconds(kDropLogIntervalMs)) {
    ++unlogged_;
    return;
  }
  LineLog(unlogged_ ? Format("converter: %s; datagram dropped (%llu more since the last report)",
                             why.c_str(), static_cast<unsigned long long>(unlogged_))
                    : Format("converter: %s; datagram dropped", why.c_str()));
  dropLogged_ = true;
  lastDropLog_ = now;
  unlogged_ = 0;
}

// Returns the payload of the first well-formed datagram from a target, or an empty vector when
// none comes in time. Datagrams queued behind it stay in the socket until the next call or the
// next send, which drains them.
std::vector<uint8_t> TEthernet_COM_Simulator::ReceiveDatagram() {
  std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveSleepMs));
  std::vector<pollfd> fds;
  std::vector<TUdpSocket*> owners;
  for (TBinding& b : sockets_)
    if (b.socket) {
      // fds and owners grow together, so one index names the same socket in both.
      fds.push_back(pollfd{b.socket->Handle(), POLLIN, 0});
      owners.push_back(b.socket.get());
    }
  if (fds.empty()) return {};
  // The deadline is fixed once; dropped datagrams and interrupted waits do not extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs_);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at zero because a negative time-out would make poll wait without limit.
    const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(left, 0)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // An error state is read as well: the receive call collects the pending error, which would
      // otherwise wake poll again at once.
      if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
      for (;;) {
        TSocketAddress from;
        std::optional<std::string> d;
        try {
          d = owners[i]->ReceiveFrom(0, &from, kReceiveBuffer);
        } catch (const ESocketError&) {
          break;
        }
        if (!d) break;
        if (!FromTarget(from.Host)) {
          Dropped(Format("%zu bytes from %s:%u, which is no converter of the line", d->size(),
                         from.Host.c_str(), static_cast<unsigned>(from.Port)));
          continue;
        }
        // A datagram too short to have a length byte gets a length above the maximum, so the check
        // below drops it.
        const std::size_t n =
            d->size() > 1 ? static_cast<uint8_t>((*d)[1]) : std::size_t{kMaxPayload + 1};
        if (d->size() < kHeaderSize || n > kMaxPayload || kHeaderSize + n > d->size()) {
          Dropped(Format("%zu bytes from %s:%u with a length byte of %zu", d->size(),
                         from.Host.c_str(), static_cast<unsigned>(from.Port), n));
          continue;
        }
        return std::vector<uint8_t>(d->begin() + kHeaderSize, d->begin() + kHeaderSize + n);
      }
    }
    if (Clock::now() >= deadline) return {};
  }
}

// --- TEthernetKestra -----------------------------------------------------------

intptr_t TEthernetKestra::Open(const std::string&) {
  link_.CloseSockets();
  link_.ClearTargets();
  write_.clear();
  read_.clear();
  readAt_ = 0;
  const int port = Owner ? Owner->ComPort() : 1;
  const std::string portKey = std::string(kLinesKey) + "\\PORT" + std::to_string(port);
  // Set before the registry is read, so a missing, non-integer or negative value leaves the
  // default in force.
  waitMs_ = kDefaultWaitMs;
  std::string problem;
  try {
    TRegistry reg;
    if (reg.OpenKey(portKey, true) && reg.GetDataType(kWaitValue) == TRegDataType::rdInteger) {
      const int32_t wait = reg.ReadInteger(kWaitValue);
      if (wait >= 0) waitMs_ = static_cast<uint32_t>(wait);
    }
    if (reg.OpenKey(portKey + "\\" + kTargetsKey, true)) {
      for (const std::string& name : reg.GetValueNames()) {
        if (name.find(kTargetMark) == std::string::npos) continue;
        // The first bad entry ends the list; the converters before it stay.
        if (reg.GetDataType(name) != TRegDataType::rdString ||
            !link_.AddTargetText(reg.ReadString(name))) {
          problem =
              Format("converter entry %s is not host:port, the list ends there; ", name.c_str());
          break;
        }
      }
    }
  } catch (const platform::Exception& e) {
    problem = Format("converter settings: %s; ", e.what());
  }
  link_.SetReceiveTimeout(waitMs_);
  link_.OpenSockets();
  const bool open = link_.AllSocketsOpen();
  // The handle only signals the state, 0 for open and -1 for closed; it is no system descriptor.
  Handle = open ? 0 : -1;
  if (!open) {
    problem += link_.TargetCount() == 0
                   ? Format("no converter under %s\\%s", portKey.c_str(), kTargetsKey)
                   : link_.OpenError();
    problem += "; the line stays closed";
  }
  // The session tries again at every exchange: each change is reported once.
  if (problem != lastReport_ && !problem.empty())
    LineLog(Format("COM%d: %s", port, problem.c_str()));
  // Stored even when empty, so a fault that returns after a good open is logged again.
  lastReport_ = problem;
  return Handle;
}

// The configured wait is added to the caller's constant: 50 with a wait of 200 gives 250 ms. Open
// sets the wait alone, so this has to be called after it.
bool TEthernetKestra::SetCommTimeouts(const COMMTIMEOUTS& t) {
  link_.SetReceiveTimeout(t.ReadTotalTimeoutConstant + waitMs_);
  return true;
}

// Everything collected by WriteFile leaves as one datagram, and the buffer is emptied whether or
// not the sending succeeded.
void TEthernetKestra::FlushWrite() {
  link_.SendDatagram(write_);
  write_.clear();
}

// Unread bytes of the previous datagram are replaced, not kept.
void TEthernetKestra::FetchRead() {
  read_ = link_.ReceiveDatagram();
  readAt_ = 0;
}

// Only buffers; nothing is sent before FlushWrite. Bytes beyond kMaxWrite are not taken, and
// written tells how many were.
bool TEthernetKestra::WriteFile(const void* data, uint32_t count, uint32_t& written) {
  const std::size_t room = kMaxWrite - std::min(kMaxWrite, write_.size());
  written = static_cast<uint32_t>(std::min<std::size_t>(count, room));
  const auto* p = static_cast<const uint8_t*>(data);
  write_.insert(write_.end(), p, p + written);
  return written > 0;
}

// Hands out what FetchRead stored and never waits. With 4 bytes left, a request for 10 gets 4 and
// the next one gets 0 and false.
bool TEthernetKestra::ReadFile(void* data, uint32_t count, uint32_t& read) {
  read = static_cast<uint32_t>(std::min<std::size_t>(count, read_.size() - readAt_));
  std::copy_n(read_.begin() + static_cast<std::ptrdiff_t>(readAt_), read,
              static_cast<uint8_t*>(data));
  readAt_ += read;
  return read > 0;
}

}  // namespace kes::lines
