/*
 * Runs a UDP endpoint whose single thread feeds received frames to the simulator and sends back
 * its replies. Run reads and logs each datagram, passes the bytes after the header to the devices,
 * and parks the reply in due_ until its moment comes. Start creates the sockets and the thread,
 * and Stop ends them in reverse. mu_ guards everything shared with the callers, and Run lets go of
 * it while it polls or asks a device.
 */
#include "tools/linefakes/ConverterFake.h"

#include <poll.h>

#include <algorithm>

namespace linefakes {

using kes::platform::ESocketError;
using kes::platform::TSocketAddress;
using kes::platform::TUdpSocket;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::size_t kHeader = 5;
}

TConverterFake::TConverterFake(rs485sim::TSimulator& devices) : devices_(devices) {}

TConverterFake::~TConverterFake() {
  Stop();
}

void TConverterFake::Start(const std::string& host, uint16_t port, bool reuseAddress) {
  Stop();
  auto socket = std::make_unique<TUdpSocket>(host, port, reuseAddress);
  // Both sockets are built before any member changes, so a failed bind throws with the fake simply
  // stopped. Port 0 lets the system choose the second port.
  auto other = std::make_unique<TUdpSocket>(host, 0);
  std::lock_guard<std::mutex> lock(mu_);
  socket_ = std::move(socket);
  other_ = std::move(other);
  stop_ = false;
  due_.clear();
  thread_ = std::thread([this] { Run(); });
}

void TConverterFake::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  // Joined without the mutex, which Run needs to see stop_. The sockets go only afterwards,
  // because Run polls their handle unlocked.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  socket_.reset();
  other_.reset();
  due_.clear();
}

uint16_t TConverterFake::Port() const {
  std::lock_guard<std::mutex> lock(mu_);
  return socket_ ? socket_->LocalPort() : 0;
}

void TConverterFake::SetOptions(const TConverterOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  options_ = options;
}

TConverterOptions TConverterFake::Options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_;
}

std::vector<TDatagram> TConverterFake::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void TConverterFake::ClearReceived() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

uint64_t TConverterFake::Answered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answered_;
}

bool TConverterFake::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The predicate runs unlocked, so it may call Received() or Answered().
    if (pred()) return true;
    if (Clock::now() >= deadline) return pred();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

void TConverterFake::SendRaw(const std::string& host, uint16_t port, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (socket_) socket_->SendTo(host, port, bytes);
}

void TConverterFake::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    auto now = Clock::now();
    auto wake = now + std::chrono::milliseconds(10);
    // Sleeps until the earliest answer is due, but at most 10 ms, since nothing else wakes the
    // poll for Stop or a new option.
    for (const TDue& d : due_) wake = std::min(wake, d.at);
    const int fd = socket_->Handle();
    lock.unlock();
    pollfd p{fd, POLLIN, 0};
    // An overdue answer makes this negative, and poll would take that as no time limit, hence the
    // clamp to 0.
    const auto waitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    ::poll(&p, 1, static_cast<int>(std::max<int64_t>(waitMs, 0)));
    lock.lock();
    for (;;) {
      TSocketAddress from;
      std::optional<std::string> d;
      try {
        d = socket_->ReceiveFrom(0, &from, 8192);
      } catch (const ESocketError&) {
        break;
      }
      if (!d) break;
      if (d->size() < kHeader) continue;
      TDatagram g;
      g.lengthByte = static_cast<uint8_t>((*d)[1]);
      // High byte first: 0x01, 0x2C gives 300.
      g.sequence =
          static_cast<uint16_t>(static_cast<uint8_t>((*d)[2]) << 8 | static_cast<uint8_t>((*d)[3]));
      g.payload =
          TFrame(reinterpret_cast<const uint8_t*>(d->data()) + kHeader, d->size() - kHeader);
      g.at = Clock::now();
      log_.push_back(g);
      if (log_.size() > options_.logLimit) log_.erase(log_.begin());
      if (options_.silent) continue;
      // The frame goes onto the RS-485 line; the devices answer on their own time.
      lock.unlock();
      // g.at was taken before this call, so the device's delay counts from the arrival: 20 ms plus
      // an extra 500 sends at 520 ms.
      const rs485sim::TSimulator::TReply reply = devices_.Respond(g.payload);
      lock.lock();
      if (reply.bytes.Empty()) continue;
      std::string out(kHeader, '\0');
      out[0] = 0x10;
      out[1] = static_cast<char>(reply.bytes.Length());
      out[2] = (*d)[2];
      out[3] = (*d)[3];
      out[4] = 0x10;
      out += reply.bytes.ToString();
      due_.push_back(TDue{g.at + reply.after + std::chrono::milliseconds(options_.extraDelayMs),
                          std::move(out), from});
    }
    now = Clock::now();
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->at > now) {
        ++it;
        continue;
      }
      TUdpSocket& via = options_.answerFromOtherPort ? *other_ : *socket_;
      try {
        via.SendTo(it->to.Host, it->to.Port, it->datagram);
        ++answered_;
      } catch (const ESocketError&) {
      }
      // Removed even when sending failed: there is no second try, and answered_ leaves it out.
      it = due_.erase(it);
    }
    cv_.notify_all();
  }
}

}  // namespace linefakes
