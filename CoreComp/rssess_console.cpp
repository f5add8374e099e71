// The console link: one exchange with a console in line mode 2 (a poll, a
// request with a body, or an acknowledgement), with its framing, checks,
// stuffing, cipher, line direction and time-outs.
#include <algorithm>
#include <chrono>
#include <thread>

#include "CoreComp/ConsoleLink.h"
#include "CoreComp/Crc8.h"
#include "CoreComp/LineLog.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"

namespace kes::lines {

using namespace proto;
using platform::CLRDTR;
using platform::CLRRTS;
using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::Format;
using platform::PURGE_RXABORT;
using platform::PURGE_RXCLEAR;
using platform::PURGE_TXABORT;
using platform::PURGE_TXCLEAR;
using platform::QueryPerformanceCounter;
using platform::SETDTR;
using platform::SETRTS;

namespace {

// How long a caller waits for the session thread to give the line up.
constexpr auto kConsoleLineWait = std::chrono::seconds(10);
// The pause after an acknowledgement, so the console has turned to its next
// message before it is polled again (ms).
constexpr int kAcknowledgePauseMs = 10;
// Extra read time of a console exchange over the poll settings (ms): a
// console answers after relaying to its devices; and the shorter read time
// of a drain.
constexpr uint32_t kConsoleExtraReadMs = 40, kDrainReadMs = 30;
// Bytes read at a time while draining: a whole frame unstuffed.
constexpr uint32_t kDrainBlock = static_cast<uint32_t>(kConsoleMaxPlain);

void Pause(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads plain bytes of a console answer: raw bytes as they come (first what
// was taken early), stuffing undone, an escape pair split across reads
// joined. It never asks the transport for more raw bytes than the plain
// bytes still owed, so it reads nothing of what follows.
class TConsoleReader {
 public:
  enum class TRead { Ok, Silent, Short, BadPair };
  TConsoleReader(TCommKestraAbstract& t, const uint8_t* early, uint32_t earlyCount)
      : t_(t), early_(early), earlyCount_(earlyCount) {}

  TRead Read(uint8_t* out, std::size_t n) {
    std::size_t produced = 0;
    bool any = false;
    while (produced < n) {
      uint8_t raw[kConsoleMaxPlain];
      const uint32_t need = static_cast<uint32_t>(std::min(n - produced, sizeof raw));
      const uint32_t got = Fetch(raw, need);
      any = any || got > 0;
      for (uint32_t i = 0; i < got; ++i) {
        uint8_t b = 0;
        switch (unstuff_.Take(raw[i], b)) {
          case TConsoleUnstuffer::TStep::Plain:
            out[produced++] = b;
            break;
          case TConsoleUnstuffer::TStep::Escape:
            break;
          case TConsoleUnstuffer::TStep::BadPair:
            return TRead::BadPair;
        }
      }
      if (got < need) return any ? TRead::Short : TRead::Silent;
    }
    return TRead::Ok;
  }
  // Whether a read failed with an error of the operating system (the line
  // gone), not merely by running out of time.
  bool SystemError() const { return systemError_; }

 private:
  uint32_t Fetch(uint8_t* raw, uint32_t want) {
    uint32_t got = 0;
    while (got < want && earlyAt_ < earlyCount_) raw[got++] = early_[earlyAt_++];
    while (got < want) {
      uint32_t n = 0;
      if (!t_.ReadFile(raw + got, want - got, n)) {
        systemError_ = true;
        got += n;
        break;
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }

  TCommKestraAbstract& t_;
  const uint8_t* early_;
  uint32_t earlyCount_;
  uint32_t earlyAt_ = 0;
  TConsoleUnstuffer unstuff_;
  bool systemError_ = false;
};

bool ValidConsole(int c) {
  return c >= 1 && c <= TConsoleTables::kConsoles;
}

}  // namespace

uint8_t TRSSession::ConsoleKey(int console) {
  if (!ValidConsole(console)) return 0;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return consoles_->Consoles[console].SessionKey;
}

bool TRSSession::IsDuplicateMessage(int console, uint8_t number) {
  if (!ValidConsole(console) || number == 0) return false;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  uint8_t& last = consoles_->Consoles[console].LastMessageNumber;
  const bool repeated = last == number;
  last = number;
  return repeated;
}

uint8_t TRSSession::TakeConsoleRequestNumber(int console) {
  if (!ValidConsole(console)) return 0;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  uint8_t& next = consoles_->Consoles[console].NextRequestNumber;
  const uint8_t n = next;
  next = n == kConsoleLastNumber ? kConsoleFirstNumber : static_cast<uint8_t>(n + 1);
  return n;
}

uint8_t TRSSession::ConsoleTransceive(std::span<uint8_t> frame, int kind, TConsoleAnswer& answer) {
  answer = TConsoleAnswer{};
  if (frame.data() == nullptr) return kConsoleOk;
  bool handOff = false;
  try {
    {
      // The session thread already holds the line in its turn; anyone else
      // takes it, so the exchange and its acknowledgement have the line alone.
      std::unique_lock<TLineLock> line(line_, std::defer_lock);
      if (!(OnSessionThread() && lineHeld_) && !line.try_lock_for(kConsoleLineWait)) {
        LineLog(Format("COM%d: the line stayed busy; console exchange not made", ComPort()));
        answer.Result = kConsoleNotWritten;
        return answer.Result;
      }
      answer.Result = ConsoleExchange(frame, kind, answer, handOff);
    }
    if (handOff) {
      const uint8_t code = answer.Body(0);
      if (code == kConsoleEventDevice || code == kConsoleEvent4 || code == kConsoleEvent6) {
        HandleConsoleEventMessage(answer);
      } else if (code == kConsoleRequestAnswer || code == kConsoleRequestAnswer10) {
        RouteConsoleAnswer(answer);
      } else if (code == kConsoleRelayAnswer) {
        RouteConsoleAnswer(answer);
        // The console's own outcome of the relayed command.
        answer.Result = answer.Body(kConsoleRelayOutcomeAt);
      }
    }
  } catch (...) {
    answer.Result = kConsoleException;
  }
  return answer.Result;
}

uint8_t TRSSession::ConsoleExchange(std::span<uint8_t> frame, int kind, TConsoleAnswer& answer,
                                    bool& handOff) {
  const TLineSettings& s = settings_;
  if (s.PauseFromSession > 0) Pause(s.PauseFromSession);
  PrepareConsoleMessage(frame, kind);

  // The frame as it goes out, built from the caller's copy: the caller's
  // buffer keeps its own length, so a request sent again is not grown twice.
  uint8_t f[kConsoleMaxPlain] = {};
  std::size_t n = kConsoleHeader;
  const bool request = kind == kConsoleRequest;
  if (frame.size() < (request ? kConsoleHeader + 1 : kConsoleHeader)) return kConsoleNotSent;
  std::copy(frame.begin(), frame.begin() + kConsoleHeader, f);
  const uint8_t console = f[kAddressAt] & kAddressBits;
  if (request) {
    std::size_t length = frame[kConsoleBodyLengthAt];
    if (kConsoleBodyKindAt + length > frame.size()) return kConsoleNotSent;
    std::copy(frame.begin() + kConsoleHeader, frame.begin() + kConsoleBodyKindAt + length,
              f + kConsoleHeader);
    if (s.CmdChecked && f[kConsoleBodyKindAt] == kConsoleBodyRelay &&
        f[kConsoleRelayedAddressAt] != kBroadcast && ValidConsole(console)) {
      uint8_t version = 0, address = 0;
      {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        version = consoles_->Consoles[console].Version;
        address = consoles_->Consoles[console].Address;
      }
      if (address != 0 && ConsoleNeedsLongerRelays(version)) {
        // The added bytes are zeros already.
        length += static_cast<std::size_t>(
            ConsoleRelayGrowth(f[kConsoleRelayedCommandAt], f[kConsoleRelayArgumentAt]));
        // The length byte must not wrap: such a request is not sent at all.
        if (length > kConsoleMaxBody) return kConsoleNotSent;
      }
    }
    f[kConsoleBodyLengthAt] = static_cast<uint8_t>(length);
    n = kConsoleBodyKindAt + length + kConsoleBodyCheck;
  }

  if (IsPortClosed() && !OpenPort()) return kConsoleLineDown;
  {
    uint32_t errors = 0;
    COMSTAT stat{};
    transport_->ClearCommError(errors, &stat);
    if (errors != 0) {
      ++counters_.LineErrors;
      OpenPort();
      return kConsoleLineDown;
    }
  }
  COMMTIMEOUTS t;
  transport_->GetCommTimeouts(t);
  t.ReadIntervalTimeout = static_cast<uint32_t>(s.IntervalTimeout);
  t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(s.TimeoutMultiplier) + 1;
  t.ReadTotalTimeoutConstant = static_cast<uint32_t>(s.TimeoutConstant) + kConsoleExtraReadMs;
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = static_cast<uint32_t>(s.TotalWriteConstant);
  transport_->SetCommTimeouts(t);
  transport_->PurgeComm(PURGE_TXCLEAR);
  transport_->PurgeComm(PURGE_TXABORT);
  transport_->PurgeComm(PURGE_RXCLEAR);
  transport_->PurgeComm(PURGE_RXABORT);
  if (kind != kConsolePoll && kind != kConsoleAcknowledge && kind != kConsoleRequest)
    return kConsoleUnknownKind;

  // The header: the cipher mark (and a poll's salt) before its check.
  const uint8_t key = ConsoleKey(console);
  if (cipher_ && ValidConsole(console) && key != 0) {
    f[kAddressAt] |= kCipherBit;
    if (kind == kConsolePoll) f[kConsoleNumberAt] = RandomByte(kMinSalt, kMaxSalt);
  }
  f[kConsoleCheckAt] = Crc8Maxim(f, kConsoleCheckAt);
  if (request) {
    const uint16_t check = ConsoleBodyCheck(f + kConsoleBodyLengthAt);
    f[n - 2] = static_cast<uint8_t>(check & 0xFF);
    f[n - 1] = static_cast<uint8_t>(check >> 8);
  }
  // The exchange's running key byte: the request leaves it for the answer.
  uint8_t running = 0;
  if (cipher_ && (f[kAddressAt] & kCipherBit))
    running = CipherConsoleFrame(std::span<uint8_t>(f, n),
                                 ConsoleStreamStart(running, key, f[kConsoleNumberAt]));
  uint8_t w[kConsoleMaxStuffed] = {};
  const uint32_t total =
      static_cast<uint32_t>(StuffConsoleFrame(std::span<const uint8_t>(f, n), w));

  const bool direction = transportKind_ == 0 && !s.SmartPI;
  if (direction) {
    transport_->EscapeCommFunction(CLRDTR);
    transport_->EscapeCommFunction(SETRTS);
  }
  // On every way out, a throw included, the line ends in its idle direction,
  // as the direct exchange leaves it (an acknowledgement is in it already).
  struct TIdleDirection {
    TCommKestraAbstract* t;
    ~TIdleDirection() {
      if (!t) return;
      t->EscapeCommFunction(CLRDTR);
      t->EscapeCommFunction(SETRTS);
    }
  } idle{direction && kind != kConsoleAcknowledge ? transport_.get() : nullptr};
  const int64_t start = QueryPerformanceCounter();
  uint32_t written = 0;
  consoleWrites_.fetch_add(1, std::memory_order_relaxed);
  if (s.IsOneWriteFile) {
    transport_->WriteFile(w, total, written);
  } else {
    transport_->WriteFile(w, total - 1, written);
    if (written >= 1) {
      uint32_t last = 0;
      transport_->WriteFile(w + total - 1, 1, last);
      written += last;
    }
  }
  transport_->FlushWrite();
  if (written == 0) return kConsoleNotWritten;
  if (kind == kConsoleAcknowledge) {
    // The direction stays for the next exchange to turn.
    Pause(kAcknowledgePauseMs);
    return kConsoleOk;
  }

  uint8_t early[kConsoleMaxStuffed] = {};
  uint32_t earlyCount = 0, lineErrors = 0;
  if (direction) {
    WaitTransmitEnd(written, start);
    if (OnTransmitEnd) OnTransmitEnd();
    earlyCount = TakeConsoleEarlyInput(w, written, early, sizeof early, lineErrors);
    transport_->EscapeCommFunction(CLRRTS);
    transport_->EscapeCommFunction(SETDTR);
  }
  if (request && console == kBroadcast) return kConsoleOk;

  uint32_t errors = 0;
  COMSTAT stat{};
  transport_->ClearCommError(errors, &stat);
  if ((errors | lineErrors) != 0) {
    ++counters_.LineErrors;
    OpenPort();
    earlyCount = 0;  // the reopened line has lost them, and they were suspect
  }
  transport_->FetchRead();
  TConsoleReader reader(*transport_, early, earlyCount);
  // Every link error leaves the line drained, so the next exchange starts
  // clean; a line that has gone is not read any further.
  auto fail = [&](uint8_t code) {
    if (!reader.SystemError()) DrainConsoleInput();
    return code;
  };
  // Silence where the header should be, and a bad escape pair, are a
  // time-out; a frame that stops short of what it announced is short.
  auto readFailure = [](TConsoleReader::TRead r, bool header) {
    if (r == TConsoleReader::TRead::BadPair) return kConsoleTimeout;
    if (r == TConsoleReader::TRead::Silent && header) return kConsoleTimeout;
    return kConsoleShort;
  };

  uint8_t h[kConsoleHeader];
  if (const auto r = reader.Read(h, kConsoleHeader); r != TConsoleReader::TRead::Ok)
    return fail(readFailure(r, true));
  const bool ciphered = (h[kAddressAt] & kCipherBit) != 0;
  // An answer in the clear ends the exchange's key stream.
  TConsoleKeyStream ks(ciphered ? running : 0);
  if (ciphered) {
    h[kConsoleKindAt] = ks.Apply(h[kConsoleKindAt]);
    h[kConsoleCheckAt] = ks.Apply(h[kConsoleCheckAt]);
  }
  if (Crc8Maxim(h, kConsoleCheckAt) != h[kConsoleCheckAt]) return fail(kConsoleBadCheck);
  h[kAddressAt] &= kAddressBits;
  if (h[kAddressAt] != console) return fail(kConsoleWrongAddress);
  answer.Kind = h[kConsoleKindAt] & kConsoleKindBits;
  if (request || answer.Kind == kConsoleIdle || answer.Kind == kConsoleHeaderOnly) {
    std::copy(h, h + kConsoleHeader, answer.Bytes);
    return kConsoleOk;
  }
  if (answer.Kind != kConsoleMessage) return kConsoleOk;

  uint8_t b[kConsoleBodyKindAt + kConsoleMaxBody + kConsoleBodyCheck] = {};
  if (const auto r = reader.Read(b + kConsoleBodyLengthAt, 1); r != TConsoleReader::TRead::Ok)
    return fail(readFailure(r, false));
  const std::size_t length = b[kConsoleBodyLengthAt];
  if (const auto r = reader.Read(b + kConsoleBodyKindAt, length + kConsoleBodyCheck);
      r != TConsoleReader::TRead::Ok)
    return fail(readFailure(r, false));
  if (ciphered) ks.Apply(b + kConsoleBodyKindAt, length + kConsoleBodyCheck);
  const uint16_t check = static_cast<uint16_t>(b[kConsoleBodyKindAt + length] |
                                               (b[kConsoleBodyKindAt + length + 1] << 8));
  if (ConsoleBodyCheck(b + kConsoleBodyLengthAt) != check) return fail(kConsoleBadCheck);

  std::copy(h, h + kConsoleHeader, answer.Bytes);
  std::copy(b + kConsoleBodyLengthAt, b + kConsoleBodyKindAt + length,
            answer.Bytes + kConsoleBodyLengthAt);
  ConsoleAcknowledge(h);
  handOff = !IsDuplicateMessage(console, h[kConsoleNumberAt]);
  return kConsoleOk;
}

uint8_t TRSSession::ConsoleAcknowledge(const uint8_t* header) {
  uint8_t ack[kConsoleHeader] = {static_cast<uint8_t>(header[kAddressAt] & kAddressBits),
                                 header[kConsoleNumberAt], kConsoleAcknowledge, 0};
  TConsoleAnswer discarded;
  bool handOff = false;
  return ConsoleExchange(ack, kConsoleAcknowledge, discarded, handOff);
}

uint32_t TRSSession::TakeConsoleEarlyInput(const uint8_t* sent, uint32_t sentCount, uint8_t* rx,
                                           uint32_t rxSize, uint32_t& errors) {
  // As on a direct line (TakeEarlyInput): an answer that came while this
  // thread was held after its wait is kept, not purged. Only our own echo is
  // dropped; whatever else came is judged by the answer's checks, so an
  // early answer from the wrong console is still reported as one.
  uint8_t in[kConsoleMaxStuffed];
  uint32_t at = 0;
  const uint32_t got =
      ReadEarlyInput(sent, sentCount, in, std::min<uint32_t>(rxSize, sizeof in), errors, at);
  const uint32_t kept = std::min(got - at, rxSize);
  std::copy(in + at, in + at + kept, rx);
  return kept;
}

void TRSSession::DrainConsoleInput() {
  // Bounded in time: a line that keeps sending noise cannot hold the
  // exchange (the next exchange sets the time-outs anew).
  COMMTIMEOUTS t;
  transport_->GetCommTimeouts(t);
  t.ReadTotalTimeoutConstant = static_cast<uint32_t>(settings_.TimeoutConstant) + kDrainReadMs;
  transport_->SetCommTimeouts(t);
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kConsoleDrainLimitMs);
  uint8_t block[kDrainBlock];
  while (std::chrono::steady_clock::now() < end) {
    uint32_t got = 0;
    if (!transport_->ReadFile(block, kDrainBlock, got) || got == 0) break;
  }
}

}  // namespace kes::lines
