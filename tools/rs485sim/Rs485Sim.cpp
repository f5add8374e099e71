/*
 * Puts a TDeviceModel behind a pseudo-terminal and answers it with the timing of a serial line. A
 * worker thread in Run reads bytes into rx_, ParseInput cuts them into checked frames, and Handle
 * asks the model and queues the answer in pending_ with the time it is due; a later pass of Run
 * writes it. Respond takes the same way through Handle but returns the answer to its caller. One
 * mutex, mu_, guards the model, buffers, log and counters; it is released around waits for input
 * and terminal writes, so callers can configure devices while the line runs.
 */
#include "tools/rs485sim/Rs485Sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "CoreComp/Crc8.h"
#include "tools/rs485sim/LineWrite.h"

namespace rs485sim {

using kes::lines::Crc8Direct;
using kes::lines::TFrame;

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The word must match exactly, case included; an unknown one returns false and leaves `how` as it
// was.
bool ParseMisbehaviour(const std::string& word, TMisbehaviour& how) {
  using M = TMisbehaviour;
  static const std::pair<const char*, M> kinds[] = {
      {"none", M::None},           {"silent", M::Silent},
      {"badcrc", M::BadCrc},       {"wrongaddr", M::WrongAddress},
      {"short", M::ShortLength},   {"long", M::LongLength},
      {"truncated", M::Truncated}, {"late", M::Late},
      {"garbage", M::Garbage},     {"garbagefirst", M::GarbageFirst},
      {"false", M::FalseAnswer}};
  for (const auto& k : kinds)
    if (word == k.first) {
      how = k.second;
      return true;
    }
  return false;
}

TSimulator::TSimulator(TOptions options) : options_(options) {}

TSimulator::~TSimulator() {
  Stop();
}

// A running simulation is stopped first. Line state is reset before the thread exists, while
// devices, the request log and the counters carry over. The new thread waits in Run for mu_ until
// this method returns.
void TSimulator::Start(const std::string& linkPath) {
  Stop();
  std::lock_guard<std::mutex> lock(mu_);
  pty_.Open(linkPath);
  rx_.clear();
  pending_.clear();
  stallArmed_ = stalled_ = false;
  fillerLeft_ = 0;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

// The lock is let go before the join because Run needs mu_ to see stop_ and leave its loop;
// holding it here would deadlock. For the same reason this can't be called from the worker thread.
void TSimulator::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  // Closed after the join, since Run polls and reads the handle without the lock.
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

// Takes effect from the next use of each option; answers already in pending_ keep the due time
// worked out with the old values.
void TSimulator::SetOptions(const TOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  options_ = options;
}

TOptions TSimulator::Options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_;
}

// The model has no lock of its own, so this and the other calls passed on to it take mu_ against
// the worker thread.
void TSimulator::AddDevice(uint8_t address, uint16_t type, uint32_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.AddDevice(address, type, version);
}

void TSimulator::RemoveDevice(uint8_t address) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.RemoveDevice(address);
}

bool TSimulator::HasDevice(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.HasDevice(address);
}

void TSimulator::QueueEvent(uint8_t address, uint8_t answerByte, const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.QueueEvent(address, answerByte, data);
}

void TSimulator::SetZone(uint8_t address, uint8_t zone, uint8_t adc, uint8_t zoneType,
                         uint8_t eventCode) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetZone(address, zone, adc, zoneType, eventCode);
}

void TSimulator::SetZoneText(uint8_t address, uint8_t zone, const std::vector<uint8_t>& text) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetZoneText(address, zone, text);
}

void TSimulator::SetGroupValue(uint8_t address, uint8_t group, uint8_t kind,
                               const std::vector<uint8_t>& value) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetGroupValue(address, group, kind, value);
}

void TSimulator::SetCardEvent(uint8_t address, uint8_t answerByte,
                              const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetCardEvent(address, answerByte, data);
}

std::size_t TSimulator::PendingEvents(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.PendingEvents(address);
}

void TSimulator::SetAnswer(uint8_t address, uint8_t command, uint8_t answerByte,
                           const std::vector<uint8_t>& data) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetAnswer(address, command, answerByte, data);
}

void TSimulator::SetMemory(uint8_t address, const std::vector<uint8_t>& image, uint16_t keyCount) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetMemory(address, image, keyCount);
}

std::vector<uint8_t> TSimulator::Memory(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.Memory(address);
}

void TSimulator::SetKeyMemory(uint8_t address, uint16_t capacity, int countCell) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetKeyMemory(address, capacity, countCell);
}

std::map<uint16_t, std::vector<uint8_t>> TSimulator::Keys(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.Keys(address);
}

bool TSimulator::PutKey(uint8_t address, uint16_t number, const std::vector<uint8_t>& record) {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.PutKey(address, number, record);
}

void TSimulator::Misbehave(uint8_t address, TMisbehaviour how, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.Misbehave(address, how, count);
}

uint8_t TSimulator::Key(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.Key(address);
}

void TSimulator::SetKey(uint8_t address, uint8_t key) {
  std::lock_guard<std::mutex> lock(mu_);
  model_.SetKey(address, key);
}

TClockSetting TSimulator::Clock(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.Clock(address);
}

// The noise bypasses pending_ and is written at once from the caller's thread. The inner block
// ends the lock first because WriteAnswer takes mu_ itself and the mutex isn't recursive.
void TSimulator::SendGarbage(std::size_t count) {
  TFrame noise;
  {
    std::lock_guard<std::mutex> lock(mu_);
    noise = model_.Noise(count);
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

// Counts within the log, so requests pushed out by logLimit or ClearRequests are no longer seen.
// Index 3 is the command, after address, length and salt.
int TSimulator::CountRequests(uint8_t address, uint8_t command) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& r : log_)
    if (r.address == address && r.plain[3] == command) ++n;
  return n;
}

int TSimulator::Confirmations(uint8_t address) const {
  std::lock_guard<std::mutex> lock(mu_);
  return model_.Confirmations(address);
}

uint64_t TSimulator::DroppedBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

uint64_t TSimulator::Answers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answers_;
}

// The predicate runs without mu_, so it may call the public getters, which lock it. A notification
// that falls between the check and the wait costs at most about 10 ms, as the wait is that short.
// At the deadline the predicate gets one last try.
bool TSimulator::WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (Clock::now() >= deadline) return pred();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

// This just arms the stall; Run sets stalled_ once the next due answers have been written.
void TSimulator::StallAfterNextAnswer(bool fillInput) {
  std::lock_guard<std::mutex> lock(mu_);
  stallArmed_ = true;
  stallFill_ = fillInput;
}

// Also withdraws a stall that is armed but hasn't begun. fillerLeft_ stays, because the filling is
// still in the terminal and Run has to skip it when reading goes on.
void TSimulator::ResumeReading() {
  std::lock_guard<std::mutex> lock(mu_);
  stallArmed_ = stalled_ = false;
  cv_.notify_all();
}

bool TSimulator::ReadingStalled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stalled_;
}

namespace {
// Zero bytes that fill the simulator's side of the terminal for a stall:
// twice the 4096-byte read buffer of a tty's line discipline, so that it is
// full whatever the kernel has moved into it already, and the rest (and all
// that follows) waits in the transfer buffer behind it.
constexpr std::size_t kStallFillBytes = 2 * 4096;
}  // namespace

// Returns how many zeros the terminal took, which may be fewer than asked for; Run uses the count
// to know what to skip. Must be called without mu_, which it takes for the path.
std::size_t TSimulator::FillInput() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    path = pty_.SlavePath();
  }
  // Written from the session's end, as if the session had sent it; never
  // blocks: a terminal that takes no more is as full as it gets.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  const std::vector<uint8_t> zeros(kStallFillBytes, 0);
  std::size_t done = 0;
  // An interrupted write is tried again; any other failure, a full terminal among them, ends the
  // filling.
  while (done < zeros.size()) {
    const ssize_t w = ::write(fd, zeros.data() + done, zeros.size() - done);
    if (w > 0)
      done += static_cast<std::size_t>(w);
    else if (!(w < 0 && errno == EINTR))
      break;
  }
  ::close(fd);
  return done;
}

// Each pass waits for input or the next deadline, reads, echoes, parses and then writes what is
// due. mu_ is held except around the wait for input and the writes; the condition wait of a stall
// releases it too.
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
    uint8_t buf[512];
    std::size_t got = 0;
    if (stalled_) {
      // Nothing is read; only ResumeReading or Stop end the wait early.
      cv_.wait_until(lock, wake);
    } else {
      lock.unlock();
      auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(wake - now).count();
      // A due time already past gives a negative wait, which ppoll would reject as invalid; zero
      // makes it look and return at once.
      if (wait < 0) wait = 0;
      timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
      pollfd pfd{fd, POLLIN, 0};
      // ppoll takes nanoseconds, where the whole milliseconds of poll would blur due times
      // reckoned in microseconds.
      int r = ::ppoll(&pfd, 1, &ts, nullptr);
      if (r > 0 && (pfd.revents & POLLIN)) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got = static_cast<std::size_t>(n);
      } else if (r > 0) {
        // Hang-up without data cannot happen while the slave handle is held;
        // do not spin if it does.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      lock.lock();
    }
    // The filling of a stall comes first; it ends at the first byte that is
    // not part of it (some of it may have been purged with what followed).
    std::size_t from = 0;
    while (from < got && fillerLeft_ > 0 && buf[from] == 0) {
      ++from;
      --fillerLeft_;
    }
    // Once another byte has come, later zeros belong to real frames and must reach the parser.
    if (from < got) fillerLeft_ = 0;
    // The echo goes out before the bytes are parsed, so it precedes their answer. It is cut into
    // pieces because one read of up to 512 bytes can exceed a TFrame, and the lock is released for
    // WriteAnswer.
    if (from < got && options_.echo) {
      lock.unlock();
      for (std::size_t i = from; i < got; i += TFrame::kMaxLength)
        WriteAnswer(TFrame(buf + i, std::min(got - i, TFrame::kMaxLength)));
      lock.lock();
    }
    // Read afresh, as the wait and a paced echo may have taken time since the pass began.
    now = Clock::now();
    if (from < got) {
      rx_.insert(rx_.end(), buf + from, buf + got);
      lastRx_ = now;
    }
    // Called even when nothing was read, because a broken frame is given up by the passing of time
    // alone.
    ParseInput(now);
    // Write what is due, in order, outside the lock.
    std::vector<TFrame> due;
    // The whole queue is searched, so a late answer doesn't hold back those behind it; answers due
    // in the same pass keep their queue order.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due <= now) {
        due.push_back(it->bytes);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (!due.empty()) {
      const bool stall = stallArmed_, fill = stallFill_;
      lock.unlock();
      // The filling goes first, so that nothing the session writes after
      // this answer can reach the read buffer before the stall.
      const std::size_t filled = stall && fill ? FillInput() : 0;
      for (const auto& d : due) WriteAnswer(d);
      lock.lock();
      answers_ += due.size();
      // stallArmed_ is looked at again because ResumeReading may have cleared it while the lock
      // was released for writing.
      if (stall && stallArmed_) {
        stallArmed_ = false;
        stalled_ = true;
        fillerLeft_ = filled;
      }
    }
    cv_.notify_all();
  }
}

// Needs mu_ held. Byte 1 of a frame is its length without the check byte, which follows at index
// len. When the start of rx_ can't be a frame, one byte is dropped and the next position tried:
// with FF before 05 06 ..., 05 is first taken as the length, the check fails, FF goes and 05 06 is
// read as address and length.
void TSimulator::ParseInput(Clock::time_point now) {
  const uint32_t baud = options_.baud ? options_.baud : 9600;
  const auto gap = std::chrono::milliseconds(5) + microseconds(20ull * 10 * 1000000 / baud);
  for (;;) {
    if (rx_.size() >= 2) {
      uint8_t len = rx_[1];
      // Address, length, salt and command take four bytes and at least one more must follow, so a
      // smaller length can't start a frame.
      if (len < 5) {
        rx_.erase(rx_.begin());
        ++dropped_;
        continue;
      }
      std::size_t need = std::size_t(len) + 1;
      if (rx_.size() >= need) {
        // The check covers the first len bytes. On a mismatch just one byte goes, since a good
        // frame may begin inside the bad one.
        if (Crc8Direct(rx_.data(), len) == rx_[len]) {
          const TFrame body(rx_.data(), len);
          const uint8_t check = rx_[len];
          // Body and check byte were copied out above, as this removes them from the buffer.
          rx_.erase(rx_.begin(), rx_.begin() + need);
          Handle(body, check, lastRx_);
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

// Needs mu_ held; ParseInput and Respond both call it with a frame whose check byte was right. The
// request is logged even when the device gives no answer.
void TSimulator::Handle(const TFrame& body, uint8_t check, Clock::time_point lastByteAt) {
  TWireReply reply = model_.Handle(body, check);
  reply.request.at = lastByteAt;
  log_.push_back(reply.request);
  if (log_.size() > options_.logLimit) log_.pop_front();
  if (!reply.answer) return;
  const uint32_t baud = options_.baud ? options_.baud : 9600;
  const uint64_t wireBytes = body.Length() + 1;
  // A terminal delivers a request at once, so the time it would spend on a real line is added: a
  // 5-byte body and its check byte at 9600 baud take 6250 us, then come tail and turnaround.
  auto due = lastByteAt + microseconds(wireBytes * 10 * 1000000 / baud) +
             microseconds(options_.tailUs + options_.turnaroundUs);
  if (reply.late) due += std::chrono::milliseconds(options_.lateMs);
  pending_.push_back({due, *reply.answer});
}

// Answers one whole frame without the terminal. The caller gets the bytes and the delay to keep
// before sending them, counted from this call and including the request's own wire time.
TSimulator::TReply TSimulator::Respond(const TFrame& wire) {
  std::lock_guard<std::mutex> lock(mu_);
  TReply reply;
  const std::size_t len = wire[1];
  if (wire.Length() < 6 || len + 1 != wire.Length() || Crc8Direct(wire.Data(), len) != wire[len]) {
    // There is no search for a frame inside the bytes as in ParseInput; a bad one counts as
    // dropped whole.
    dropped_ += wire.Length();
    cv_.notify_all();
    return reply;
  }
  const auto now = Clock::now();
  const std::size_t before = pending_.size();
  TFrame body = wire;
  body.Resize(len);
  Handle(body, wire[len], now);
  // mu_ is held throughout, so a longer queue means Handle has just added this answer at the back.
  // It is taken off again, or Run would write it to the terminal as well.
  if (pending_.size() > before) {
    reply.bytes = pending_.back().bytes;
    reply.after = std::chrono::duration_cast<microseconds>(pending_.back().due - now);
    pending_.pop_back();
    ++answers_;
  }
  cv_.notify_all();
  return reply;
}

// Must be called without mu_. Handle and pace are copied under the lock and the bytes written
// outside it, since a paced write sleeps between bytes. What the line doesn't take is lost without
// a report to the caller.
void TSimulator::WriteAnswer(const TFrame& bytes) {
  int fd;
  bool pace;
  uint32_t baud;
  {
    std::lock_guard<std::mutex> lock(mu_);
    fd = pty_.MasterFd();
    pace = options_.paceAnswers;
    baud = options_.baud;
  }
  WriteLineBytes(fd, bytes.Data(), bytes.Length(), pace, baud);
}

}  // namespace rs485sim
