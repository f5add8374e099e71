/*
 * Plays the consoles of a line on a pseudo-terminal, with one thread that reads, decodes and
 * answers. Bytes go from Run through TakeByte to TryFrame, which tries to complete a frame after
 * each byte and hands a complete one to Handle. Handle logs it and queues the answer from
 * BuildAnswer in pending_ with a due time, and a later pass of Run writes it. The mutex guards the
 * shared state, and Run releases it while it waits, reads or writes, so tests can change consoles
 * meanwhile. Consoles, log and answer count outlive Stop and a new Start.
 */
#include "tools/rs485sim/ConsoleSim.h"

#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "CoreComp/ConsoleLink.h"
#include "CoreComp/Crc8.h"
#include "tools/rs485sim/LineWrite.h"

namespace rs485sim {

namespace proto = kes::lines::proto;
using kes::lines::ConsoleBodyCheck;
using kes::lines::Crc8Maxim;
using kes::lines::TConsoleKeyStream;
using kes::lines::TConsoleUnstuffer;

using Clock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::recursive_mutex>;
using Guard = std::lock_guard<std::recursive_mutex>;

TConsoleSimulator::TConsoleSimulator(TConsoleOptions options) : options_(options) {}

// Stop joins the thread, which must happen before the members go: Run uses them, and destroying a
// joinable std::thread ends the program.
TConsoleSimulator::~TConsoleSimulator() {
  Stop();
}

void TConsoleSimulator::Start(const std::string& linkPath) {
  // Runs before the lock is taken. Stop joins the thread, and Run needs the mutex to leave its
  // loop, so holding it here would deadlock.
  Stop();
  Guard lock(mu_);
  // If this raises, running_ is still false and there is no thread, so a later Stop returns at
  // once.
  pty_.Open(linkPath);
  inFrame_ = false;
  raw_.clear();
  pending_.clear();
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

// Works in two locked steps with the join between them, because Run must get the mutex to see
// stop_. It must not be called from the simulator's own thread, for example from RequestHandler,
// as a thread cannot join itself.
void TConsoleSimulator::Stop() {
  {
    Guard lock(mu_);
    if (!running_) return;
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
  Guard lock(mu_);
  // Closed only after the join: until then Run may still poll, read or write this descriptor
  // without the lock.
  pty_.Close();
  running_ = false;
  pending_.clear();
  raw_.clear();
  inFrame_ = false;
  cv_.notify_all();
}

bool TConsoleSimulator::Running() const {
  Guard lock(mu_);
  return running_;
}

std::string TConsoleSimulator::Path() const {
  Guard lock(mu_);
  return pty_.Path();
}

// Takes effect from the next frame or answer, except realTime, which Run reads once when its
// thread begins.
void TConsoleSimulator::SetOptions(const TConsoleOptions& options) {
  Guard lock(mu_);
  options_ = options;
}

TConsoleOptions TConsoleSimulator::Options() const {
  Guard lock(mu_);
  return options_;
}

void TConsoleSimulator::AddConsole(uint8_t address, uint8_t type, uint8_t version) {
  if (address < 1 || address > 127) return;
  Guard lock(mu_);
  TConsole c;
  c.type = type;
  c.version = version;
  // Replaces the whole record, so a console already there loses its key, queued messages, fault
  // and counters, and its numbering begins again.
  consoles_[address] = c;
}

void TConsoleSimulator::RemoveConsole(uint8_t address) {
  Guard lock(mu_);
  consoles_.erase(address);
}

void TConsoleSimulator::SetKey(uint8_t address, uint8_t key) {
  Guard lock(mu_);
  if (auto it = consoles_.find(address); it != consoles_.end()) it->second.key = key;
}

// 0 means either no such console or a console without a key.
uint8_t TConsoleSimulator::Key(uint8_t address) const {
  Guard lock(mu_);
  auto it = consoles_.find(address);
  return it == consoles_.end() ? 0 : it->second.key;
}

void TConsoleSimulator::SetNotReady(uint8_t address, bool notReady) {
  Guard lock(mu_);
  if (auto it = consoles_.find(address); it != consoles_.end()) it->second.notReady = notReady;
}

uint8_t TConsoleSimulator::QueueMessage(uint8_t address, const std::vector<uint8_t>& body) {
  Guard lock(mu_);
  auto it = consoles_.find(address);
  if (it == consoles_.end()) return 0;
  TConsole& c = it->second;
  // The number is used up when the message is queued, not when it is sent, so the caller knows at
  // once which acknowledgement to expect.
  const uint8_t n = c.nextNumber;
  c.nextNumber =
      n == proto::kConsoleLastNumber ? proto::kConsoleFirstNumber : static_cast<uint8_t>(n + 1);
  c.messages.push_back({n, body});
  return n;
}

// Leaves nextNumber alone, so later calls of QueueMessage go on as if this message had not been
// queued.
void TConsoleSimulator::QueueMessageNumbered(uint8_t address, uint8_t number,
                                             const std::vector<uint8_t>& body) {
  Guard lock(mu_);
  if (auto it = consoles_.find(address); it != consoles_.end())
    it->second.messages.push_back({number, body});
}

std::size_t TConsoleSimulator::PendingMessages(uint8_t address) const {
  Guard lock(mu_);
  auto it = consoles_.find(address);
  return it == consoles_.end() ? 0 : it->second.messages.size();
}

void TConsoleSimulator::SetRequestAnswer(uint8_t address, uint8_t kind) {
  Guard lock(mu_);
  if (auto it = consoles_.find(address); it != consoles_.end()) it->second.requestAnswer = kind;
}

void TConsoleSimulator::Fault(uint8_t address, TConsoleFault fault, int count) {
  Guard lock(mu_);
  if (auto it = consoles_.find(address); it != consoles_.end()) {
    it->second.fault = fault;
    // TakeFault counts down only from a positive number. A count of 0 given with a real fault
    // therefore lasts until it is replaced, just as -1 does.
    it->second.faultCount = fault == TConsoleFault::None ? 0 : count;
  }
}

int TConsoleSimulator::Acknowledgements(uint8_t address) const {
  Guard lock(mu_);
  auto it = consoles_.find(address);
  return it == consoles_.end() ? 0 : it->second.acknowledgements;
}

void TConsoleSimulator::SendRaw(const std::vector<uint8_t>& bytes) {
  int fd;
  {
    // The lock covers only the fetch of the descriptor; a slow write must not hold up the
    // simulator's thread.
    Guard lock(mu_);
    fd = pty_.MasterFd();
  }
  WriteLineBytes(fd, bytes.data(), bytes.size(), false, 0);
}

std::vector<TConsoleFrame> TConsoleSimulator::Frames() const {
  Guard lock(mu_);
  return {log_.begin(), log_.end()};
}

void TConsoleSimulator::ClearFrames() {
  Guard lock(mu_);
  log_.clear();
}

// Frames with a wrong check are left out, since their address and kind cannot be relied on.
int TConsoleSimulator::CountFrames(uint8_t address, uint8_t kind) const {
  Guard lock(mu_);
  return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const TConsoleFrame& f) {
    return f.address == address && f.kind == kind && f.checksOk;
  }));
}

uint64_t TConsoleSimulator::Answers() const {
  Guard lock(mu_);
  return answers_;
}

// Calls pred without holding the mutex. A notification that falls between the check and the wait
// is lost, but the 10 ms limit brings the next check soon. At the deadline pred is asked once
// more, so a condition met at the last moment still counts.
bool TConsoleSimulator::WaitFor(const std::function<bool()>& pred,
                                std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return pred();
    Lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

void TConsoleSimulator::Log(const TConsoleFrame& frame) {
  log_.push_back(frame);
  if (log_.size() > options_.logLimit) log_.pop_front();
}

void TConsoleSimulator::Run() {
  Lock lock(mu_);
  if (options_.realTime) {
    sched_param param{};
    // On Linux the lowest SCHED_RR priority is 1, so this asks for 10. The result is ignored:
    // without the right to it the thread runs on at normal priority.
    param.sched_priority = sched_get_priority_min(SCHED_RR) + 9;
    sched_setscheduler(0, SCHED_RR, &param);
  }
  while (!stop_) {
    auto now = Clock::now();
    // Until the next answer is due or input arrives; at most 10 ms so that
    // Stop is seen.
    auto wake = now + std::chrono::milliseconds(10);
    // An answer due in 3 ms shortens the wait to 3 ms. One already overdue makes the wait
    // negative, which is raised to 0 below so that ppoll returns at once.
    for (const auto& p : pending_) wake = std::min(wake, p.due);
    const int fd = pty_.MasterFd();
    lock.unlock();
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
    if (wait < 0) wait = 0;
    timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    pollfd pfd{fd, POLLIN, 0};
    const int r = ::ppoll(&pfd, 1, &ts, nullptr);
    uint8_t buf[512];
    std::size_t got = 0;
    if (r > 0 && (pfd.revents & POLLIN)) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) got = static_cast<std::size_t>(n);
    } else if (r > 0) {
      // Ready without input, such as a hang-up while nobody has the other end open: ppoll would
      // return at once each time, and the pause keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lock.lock();
    now = Clock::now();
    if (got) lastRx_ = now;
    // All bytes of one read share one arrival time, from which Handle reckons when the answer is
    // due.
    for (std::size_t i = 0; i < got; ++i) TakeByte(buf[i], now);
    // Due answers are moved out under the lock and written after it is released, as a paced write
    // can take many milliseconds. They keep the order in which they were queued.
    std::vector<std::vector<uint8_t>> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due <= now) {
        due.push_back(std::move(it->bytes));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (!due.empty()) {
      const bool pace = options_.paceAnswers;
      const uint32_t baud = options_.baud;
      lock.unlock();
      for (const auto& d : due) WriteLineBytes(fd, d.data(), d.size(), pace, baud);
      lock.lock();
      // Raised only after the writes, so a test that waits for the count does not see it early.
      answers_ += due.size();
    }
    cv_.notify_all();
  }
}

// A start byte begins a new frame whatever came before it. Two in a row leave no broken frame in
// the log, as there is nothing between them.
void TConsoleSimulator::TakeByte(uint8_t raw, Clock::time_point now) {
  if (raw == proto::kConsoleStart) {
    if (inFrame_ && !raw_.empty()) {
      // A frame cut short by the next one: logged as broken.
      TConsoleFrame broken;
      broken.wire.push_back(proto::kConsoleStart);
      broken.wire.insert(broken.wire.end(), raw_.begin(), raw_.end());
      broken.checksOk = false;
      broken.at = now;
      Log(broken);
    }
    inFrame_ = true;
    raw_.clear();
    return;
  }
  if (!inFrame_) return;  // noise between frames
  raw_.push_back(raw);
  // TryFrame returns true for a finished frame, good or bad. A run of bytes that passes the
  // stuffed limit without finishing is dropped unlogged, and input is then ignored until the next
  // start byte.
  if (TryFrame(now) || raw_.size() > proto::kConsoleMaxStuffed) {
    inFrame_ = false;
    raw_.clear();
  }
}

// Decodes the frame from its first byte on every call, so no decoding state is kept between bytes.
// False means that more bytes are needed; true means that the frame has been logged, and handled
// if it was good.
bool TConsoleSimulator::TryFrame(Clock::time_point now) {
  TConsoleFrame f;
  f.at = now;
  f.wire.push_back(proto::kConsoleStart);
  f.wire.insert(f.wire.end(), raw_.begin(), raw_.end());
  std::vector<uint8_t> plain;
  TConsoleUnstuffer un;
  for (uint8_t b : raw_) {
    uint8_t out = 0;
    const auto step = un.Take(b, out);
    if (step == TConsoleUnstuffer::TStep::Plain) plain.push_back(out);
    if (step == TConsoleUnstuffer::TStep::BadPair) {
      f.checksOk = false;
      Log(f);
      return true;
    }
  }
  if (plain.size() < proto::kConsoleHeader) return false;
  // Address and number are read before deciphering, because they select the key and the start of
  // the key stream.
  f.address = plain[0] & proto::kAddressBits;
  f.ciphered = (plain[0] & proto::kCipherBit) != 0;
  f.number = plain[proto::kConsoleNumberAt];
  auto c = consoles_.find(f.address);
  uint8_t start = 0;
  if (f.ciphered) {
    if (c == consoles_.end() || c->second.key == 0) {
      // Ciphered for a console without a key: it cannot read the frame.
      f.checksOk = false;
      Log(f);
      return true;
    }
    // Every request begins a new exchange: its key stream starts from the key.
    start = kes::lines::ConsoleStreamStart(0, c->second.key, f.number);
  }
  std::vector<uint8_t> dec = plain;
  auto decipher = [&] {
    dec = plain;
    return f.ciphered ? kes::lines::CipherConsoleFrame(dec, start) : uint8_t{0};
  };
  // A first pass over what has arrived, only to learn the kind, which decides how long the frame
  // must be.
  decipher();
  f.kind = dec[proto::kConsoleKindAt];
  std::size_t need = proto::kConsoleHeader;
  if (f.kind == proto::kConsoleRequest) {
    // The body length is read from the undeciphered bytes; until it is there the full size is
    // unknown.
    if (plain.size() <= proto::kConsoleBodyLengthAt) return false;
    need =
        proto::kConsoleBodyKindAt + plain[proto::kConsoleBodyLengthAt] + proto::kConsoleBodyCheck;
  }
  if (plain.size() < need) return false;
  plain.resize(need);
  // Deciphers again over exactly the frame's bytes. The returned state is where the answer's key
  // stream goes on, so a byte too many would put it out of step.
  const uint8_t running = decipher();
  const uint8_t header[3] = {plain[0], dec[1], dec[2]};
  f.checksOk = Crc8Maxim(header, 3) == dec[proto::kConsoleCheckAt];
  if (f.kind == proto::kConsoleRequest) {
    const std::size_t L = plain[proto::kConsoleBodyLengthAt];
    // The body check runs from the length byte on, so that byte must be the same value that sized
    // the frame.
    dec[proto::kConsoleBodyLengthAt] = plain[proto::kConsoleBodyLengthAt];
    // Low byte first: 0x34 followed by 0x12 is 0x1234.
    const uint16_t check = static_cast<uint16_t>(dec[proto::kConsoleBodyKindAt + L] |
                                                 (dec[proto::kConsoleBodyKindAt + L + 1] << 8));
    f.checksOk = f.checksOk && ConsoleBodyCheck(&dec[proto::kConsoleBodyLengthAt]) == check;
    f.body.assign(dec.begin() + proto::kConsoleBodyKindAt,
                  dec.begin() + proto::kConsoleBodyKindAt + L);
  }
  Handle(f, running, f.wire.size(), now);
  return true;
}

// Returns the fault for this answer and uses up one count. With a count of 2, two calls return the
// fault and the second resets it to None.
TConsoleFault TConsoleSimulator::TakeFault(TConsole& c) {
  const TConsoleFault fault = c.fault;
  if (c.faultCount > 0 && --c.faultCount == 0) c.fault = TConsoleFault::None;
  return fault;
}

void TConsoleSimulator::Handle(TConsoleFrame& f, uint8_t running, std::size_t wireBytes,
                               Clock::time_point lastByteAt) {
  // Logged before any test, so broken frames, broadcasts and frames for absent consoles can be
  // seen too.
  Log(f);
  if (!f.checksOk || f.address == proto::kBroadcast) return;
  auto it = consoles_.find(f.address);
  if (it == consoles_.end()) return;
  TConsole& c = it->second;
  std::vector<uint8_t> answer;
  if (f.kind == proto::kConsoleAcknowledge) {
    // A missed acknowledgement is not counted and leaves the message queued, so the next poll gets
    // it again.
    if (c.fault == TConsoleFault::MissAcknowledge) {
      TakeFault(c);
      return;
    }
    // Counted even when the number does not match the first message, which then stays queued.
    ++c.acknowledgements;
    if (!c.messages.empty() && c.messages.front().number == f.number) c.messages.pop_front();
    return;
  }
  if (f.kind != proto::kConsolePoll && f.kind != proto::kConsoleRequest) return;
  // MissAcknowledge is kept for an acknowledgement; a poll or request does not use it up.
  const TConsoleFault fault =
      c.fault == TConsoleFault::MissAcknowledge ? TConsoleFault::None : TakeFault(c);
  if (fault == TConsoleFault::Silent) return;
  const bool cipher = f.ciphered && fault != TConsoleFault::PlainAnswer;
  const uint8_t ready = c.notReady ? proto::kConsoleNotReady : 0;
  if (f.kind == proto::kConsolePoll) {
    if (!c.messages.empty())
      answer = BuildAnswer(f.address, c.messages.front().number, proto::kConsoleMessage | ready,
                           &c.messages.front().body, cipher, running, fault);
    else
      answer =
          BuildAnswer(f.address, 0, proto::kConsoleIdle | ready, nullptr, cipher, running, fault);
  } else {
    // Called with the mutex held; being recursive, it lets the handler queue messages. The handler
    // must not remove this console, since c still refers to it.
    uint8_t kind = RequestHandler ? RequestHandler(f.address, f.body) : 0;
    if (kind == 0) kind = c.requestAnswer;
    answer = BuildAnswer(f.address, f.number, kind | ready, nullptr, cipher, running, fault);
  }
  // A pseudo-terminal delivers bytes at once, so the wire time is added here. With the default
  // options, 12 bytes at 9600 baud give 12500 + 600 + 1000 = 14100 us after arrival.
  const auto due =
      lastByteAt + std::chrono::microseconds(WireMicroseconds(wireBytes, options_.baud) +
                                             options_.tailUs + options_.turnaroundUs);
  pending_.push_back({due, std::move(answer)});
}

std::vector<uint8_t> TConsoleSimulator::BuildAnswer(uint8_t address, uint8_t number, uint8_t kind,
                                                    const std::vector<uint8_t>* body, bool cipher,
                                                    uint8_t running, TConsoleFault fault) const {
  // Changed before the checks are computed, so they stay valid: 5 becomes 6, and 127 becomes 1.
  if (fault == TConsoleFault::WrongAddress) address = static_cast<uint8_t>(address % 127 + 1);
  std::vector<uint8_t> f{static_cast<uint8_t>(address | (cipher ? proto::kCipherBit : 0)), number,
                         kind, 0};
  f[proto::kConsoleCheckAt] = Crc8Maxim(f.data(), proto::kConsoleCheckAt);
  if (fault == TConsoleFault::BadHeaderCheck) f[proto::kConsoleCheckAt] ^= 0x55;
  if (body) {
    // A body over the limit is cut, and the length byte and check describe the cut body.
    const std::size_t L = std::min<std::size_t>(body->size(), proto::kConsoleMaxBody);
    f.push_back(static_cast<uint8_t>(L));
    f.insert(f.end(), body->begin(), body->begin() + static_cast<std::ptrdiff_t>(L));
    uint16_t check = ConsoleBodyCheck(&f[proto::kConsoleBodyLengthAt]);
    if (fault == TConsoleFault::BadBodyCheck) check ^= 0x5555;
    f.push_back(static_cast<uint8_t>(check & 0xFF));
    f.push_back(static_cast<uint8_t>(check >> 8));
  }
  // Comes after both checks, so they cover the plain bytes and the receiver must decipher before
  // it checks.
  if (cipher) kes::lines::CipherConsoleFrame(f, running);
  std::vector<uint8_t> out(proto::kConsoleMaxStuffed);
  out.resize(kes::lines::StuffConsoleFrame(f, out, false));
  // Truncation and the bad pair are made after stuffing, because they are faults of the bytes on
  // the wire; stuffing would hide the bad pair.
  if (fault == TConsoleFault::Truncated && out.size() > 2) out.resize(2);
  if (fault == TConsoleFault::BadEscape && out.size() > 2) {
    out[1] = proto::kConsoleEscape;
    out.insert(out.begin() + 2, 0x03);
  }
  return out;
}

}  // namespace rs485sim
