#include "tools/rs485sim/Rs485Sim.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "CoreComp/Crc8.h"

namespace rs485sim {

using kes::lines::Crc8Direct;
using kes::lines::TFrame;

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

TSimulator::TSimulator(TOptions options) : options_(options) {}

TSimulator::~TSimulator() {
  Stop();
}

void TSimulator::Start(const std::string& linkPath) {
  Stop();
  std::lock_guard<std::mutex> lock(mu_);
  pty_.Open(linkPath);
  rx_.clear();
  pending_.clear();
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TSimulator::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  pty_.Close();
  running_ = false;
  pending_.clear();
  rx_.clear();
  cv_.notify_all();
}

bool TSimulator::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

std::string TSimulator::Path() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pty_.Path();
}

void TSimulator::SetOptions(const TOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  options_ = options;
}

TOptions TSimulator::Options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_;
}

void TSimulator::AddDevice(uint8_t address, uint16_t type, uint32_t version) {
  if (address < 1 || address > 127) return;
  std::lock_guard<std::mutex> lock(mu_);
  TDevice d;
  d.type = type;
  d.version = version;
  devices_[address] = d;
}

void TSimulator::RemoveDevice(uint8_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  devices_.erase(address);
}

bool TSimulator::HasDevice(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return devices_.count(address) != 0;
}

void TSimulator::QueueEvent(uint8_t address, uint8_t answerByte, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(address);
  if (it == devices_.end()) return;
  TFrame e{answerByte};
  for (uint8_t b : data) e.Append(b);
  it->second.events.push_back(e);
}

std::size_t TSimulator::PendingEvents(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(address);
  return it == devices_.end() ? 0 : it->second.events.size();
}

void TSimulator::SetAnswer(uint8_t address, uint8_t command, uint8_t answerByte,
                           const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(address);
  if (it == devices_.end()) return;
  TFrame a{answerByte};
  for (uint8_t b : data) a.Append(b);
  it->second.answers[command] = a;
}

void TSimulator::Misbehave(uint8_t address, TMisbehaviour how, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(address);
  if (it == devices_.end()) return;
  it->second.how = how;
  it->second.howCount = how == TMisbehaviour::None ? 0 : count;
}

uint8_t TSimulator::Key(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(address);
  return it == devices_.end() ? 0 : it->second.key;
}

void TSimulator::SetKey(uint8_t address, uint8_t key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(address);
  if (it != devices_.end()) it->second.key = key;
}

TClockSetting TSimulator::Clock(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(address);
  return it == devices_.end() ? TClockSetting{} : it->second.clock;
}

void TSimulator::SendGarbage(std::size_t count) {
  TFrame noise;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t i = 0; i < count && i < TFrame::kMaxLength; ++i) {
      seed_ = seed_ * 1103515245u + 12345u;
      noise.Append(static_cast<uint8_t>(seed_ >> 16));
    }
  }
  WriteAnswer(noise);
}

std::vector<TRequest> TSimulator::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {log_.begin(), log_.end()};
}

void TSimulator::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

int TSimulator::CountRequests(uint8_t address, uint8_t command) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& r : log_)
    if (r.address == address && r.plain[3] == command) ++n;
  return n;
}

int TSimulator::Confirmations(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(address);
  return it == devices_.end() ? 0 : it->second.confirmations;
}

uint64_t TSimulator::DroppedBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

uint64_t TSimulator::Answers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answers_;
}

bool TSimulator::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return pred();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

uint8_t TSimulator::PairedAnswer(uint8_t c) {
  switch (c) {
    case 1:
      return 2;
    case 4:
    case 12:
    case 14:
      return 3;
    case 5:
    case 9:
      return 6;
    case 7:
    case 11:
      return 8;
    case 13:
      return 0;
    case 15:
      return 16;
    case 55:
      return 54;
    case 57:
      return 58;
    case 61:
    case 63:
      return 62;
    case 65:
      return 66;
    case 67:
      return 68;
    default:
      break;
  }
  if (c >= 19 && c <= 53 && (c & 1)) return static_cast<uint8_t>(c + 1);
  return 10;  // accepted as an answer to every command
}

void TSimulator::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    auto now = Clock::now();
    // Sleep until the next answer is due, input arrives or a broken frame's
    // gap has run out; at most 10 ms so that Stop is seen.
    auto wake = now + std::chrono::milliseconds(10);
    for (const auto& p : pending_)
      if (p.due < wake) wake = p.due;
    if (!rx_.empty()) {
      auto gapEnd = lastRx_ + std::chrono::milliseconds(5) +
                    microseconds(20ull * 10 * 1000000 / (options_.baud ? options_.baud : 9600));
      if (gapEnd < wake) wake = gapEnd;
    }
    int fd = pty_.MasterFd();
    lock.unlock();
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
    if (wait < 0) wait = 0;
    timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    pollfd pfd{fd, POLLIN, 0};
    int r = ::ppoll(&pfd, 1, &ts, nullptr);
    uint8_t buf[512];
    std::size_t got = 0;
    if (r > 0 && (pfd.revents & POLLIN)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got = static_cast<std::size_t>(n);
    } else if (r > 0) {
      // Hang-up without data cannot happen while the slave handle is held;
      // do not spin if it does.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (got && Options().echo)
      for (std::size_t i = 0; i < got; i += TFrame::kMaxLength)
        WriteAnswer(TFrame(buf + i, std::min(got - i, TFrame::kMaxLength)));
    lock.lock();
    now = Clock::now();
    if (got) {
      rx_.insert(rx_.end(), buf, buf + got);
      lastRx_ = now;
    }
    ParseInput(now);
    // Write what is due, in order, outside the lock.
    std::vector<TFrame> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due <= now) {
        due.push_back(it->bytes);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (!due.empty()) {
      lock.unlock();
      for (const auto& d : due) WriteAnswer(d);
      lock.lock();
      answers_ += due.size();
    }
    cv_.notify_all();
  }
}

void TSimulator::ParseInput(Clock::time_point now) {
  const uint32_t baud = options_.baud ? options_.baud : 9600;
  const auto gap = std::chrono::milliseconds(5) + microseconds(20ull * 10 * 1000000 / baud);
  for (;;) {
    if (rx_.size() >= 2) {
      uint8_t len = rx_[1];
      if (len < 5) {
        rx_.erase(rx_.begin());
        ++dropped_;
        continue;
      }
      std::size_t need = std::size_t(len) + 1;
      if (rx_.size() >= need) {
        if (Crc8Direct(rx_.data(), len) == rx_[len]) {
          TFrame wire(rx_.data(), need);
          rx_.erase(rx_.begin(), rx_.begin() + need);
          Handle(wire, lastRx_);
        } else {
          rx_.erase(rx_.begin());
          ++dropped_;
        }
        continue;
      }
    }
    // An incomplete frame that stopped arriving is noise: drop a byte and
    // look again.
    if (!rx_.empty() && now - lastRx_ > gap) {
      rx_.erase(rx_.begin());
      ++dropped_;
      continue;
    }
    break;
  }
}

void TSimulator::Handle(const TFrame& wire, Clock::time_point lastByteAt) {
  const std::size_t n = wire.Length() - 1;  // without the check byte
  TRequest req;
  req.address = wire[0] & 0x7F;
  req.wire = wire;
  req.plain = wire;
  req.plain.Resize(n);
  req.at = lastByteAt;
  auto dev = devices_.find(req.address);
  uint8_t cipher = 0;
  if ((wire[0] & 0x80) && wire[2] != 0) {
    req.ciphered = true;
    if (dev == devices_.end() || dev->second.key == 0) {
      // A ciphered frame this device has no key for: it cannot read it.
      log_.push_back(req);
      if (log_.size() > options_.logLimit) log_.pop_front();
      return;
    }
    cipher = dev->second.key ^ wire[2];
    for (std::size_t i = 3; i < n; ++i) req.plain.Set(i, req.plain[i] ^ cipher);
  }
  req.plain.Set(0, req.address);
  log_.push_back(req);
  if (log_.size() > options_.logLimit) log_.pop_front();
  if (req.address == 0 || dev == devices_.end()) return;

  TDevice& d = dev->second;
  const uint8_t command = req.plain[3];
  if (command == 3) {
    if (!d.events.empty()) d.events.pop_front();
    ++d.confirmations;
    return;
  }
  TMisbehaviour how = d.how;
  if (d.howCount > 0 && --d.howCount == 0) d.how = TMisbehaviour::None;
  if (how == TMisbehaviour::Silent) return;

  TFrame payload;
  uint8_t newKey = d.key;
  auto answer = d.answers.find(command);
  if (command == 1 && how == TMisbehaviour::FalseAnswer) {
    payload = {10, 0, 0};
  } else if (answer != d.answers.end()) {
    payload = answer->second;
  } else if (command == 1) {
    payload = d.events.empty() ? TFrame{2, 0, 0} : d.events.front();
  } else if (command == 0x0D) {
    payload = {0, static_cast<uint8_t>(d.type), static_cast<uint8_t>(d.version & 0xFF),
               static_cast<uint8_t>((d.version >> 8) & 0xFF)};
  } else if (command == 0x11) {
    payload = {0x12, req.plain[4], req.plain[5]};
    newKey = req.plain[4];
  } else {
    payload = {PairedAnswer(command), 0, 0};
  }
  if (command == 0x29) {
    d.clock = {req.plain[4], req.plain[5], req.plain[6], req.plain[7],
               req.plain[8], req.plain[9], true};
  }
  while (payload.Length() < 3) payload.Append(0);

  TFrame out{static_cast<uint8_t>(req.address | (req.ciphered ? 0x80 : 0)),
             static_cast<uint8_t>(payload.Length() + 2)};
  out.Append(payload);
  for (std::size_t i = 2; i < out.Length(); ++i) out.Set(i, out[i] ^ cipher);
  auto seal = [&out] {
    out.Resize(out[1]);
    out.Append(Crc8Direct(out.Data(), out.Length()));
  };
  seal();
  d.key = newKey;

  switch (how) {
    case TMisbehaviour::BadCrc:
      out.Set(out.Length() - 1, out[out.Length() - 1] ^ 0x55);
      break;
    case TMisbehaviour::WrongAddress:
      out.Set(0, static_cast<uint8_t>((out[0] & 0x80) | (req.address % 127 + 1)));
      out.Resize(out.Length() - 1);
      out.Append(Crc8Direct(out.Data(), out.Length()));
      break;
    case TMisbehaviour::ShortLength:
    case TMisbehaviour::LongLength: {
      uint8_t len = out[1];
      out.Resize(len);
      out.Set(1, static_cast<uint8_t>(how == TMisbehaviour::ShortLength ? len - 1 : len + 4));
      out.Append(Crc8Direct(out.Data(), out.Length()));
      break;
    }
    case TMisbehaviour::Truncated:
      out.Resize(4);
      break;
    case TMisbehaviour::Garbage:
      for (std::size_t i = 0; i < out.Length(); ++i) {
        seed_ = seed_ * 1103515245u + 12345u;
        out.Set(i, static_cast<uint8_t>(seed_ >> 16));
      }
      break;
    default:
      break;
  }

  const uint32_t baud = options_.baud ? options_.baud : 9600;
  auto due = lastByteAt + microseconds(uint64_t(wire.Length()) * 10 * 1000000 / baud) +
             microseconds(options_.tailUs + options_.turnaroundUs);
  if (how == TMisbehaviour::Late) due += std::chrono::milliseconds(options_.lateMs);
  pending_.push_back({due, out});
}

void TSimulator::WriteAnswer(const TFrame& bytes) {
  int fd;
  bool pace;
  uint32_t baud;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fd = pty_.MasterFd();
    pace = options_.paceAnswers;
    baud = options_.baud ? options_.baud : 9600;
  }
  if (fd < 0) return;
  auto t0 = Clock::now();
  std::size_t i = 0;
  while (i < bytes.Length()) {
    std::size_t chunk = bytes.Length() - i;
    if (pace) {
      // A byte is there once its stop bit has passed.
      std::this_thread::sleep_until(t0 + microseconds(uint64_t(i + 1) * 10 * 1000000 / baud));
      chunk = 1;
    }
    ssize_t w = ::write(fd, bytes.Data() + i, chunk);
    if (w > 0) {
      i += static_cast<std::size_t>(w);
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 50) <= 0) return;  // nobody reads the line: drop the rest
    } else {
      return;
    }
  }
}

}  // namespace rs485sim
