// Direct-mode frame exchange: one frame out, at most one answer in, with the
// check byte, the session cipher, the line direction and its timing.
#include <algorithm>
#include <chrono>
#include <thread>

#include "CoreComp/Crc8.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/rssess.h"
#include "platform/PreciseWait.h"

namespace kes::lines {

using namespace proto;
using platform::CLRDTR;
using platform::CLRRTS;
using platform::COMMTIMEOUTS;
using platform::COMSTAT;
using platform::DecodeDateTime;
using platform::ERROR_DEVICE_NOT_CONNECTED;
using platform::GetLastCommError;
using platform::Now;
using platform::PURGE_RXABORT;
using platform::PURGE_RXCLEAR;
using platform::PURGE_TXABORT;
using platform::PURGE_TXCLEAR;
using platform::QueryPerformanceCounter;
using platform::SETDTR;
using platform::SETRTS;

namespace {

// The end of a transmission is spun for this long (ns): a real-time
// thread's sleep ends within it 99 times in 100 on a loaded machine
// (median 40 us, p99 190 us measured with the load at 3.5 per core), and the
// spin costs a line at most 1 % of a core at 50 frames a second.
constexpr int64_t kTransmitEndSpinNs = 200000;

void Pause(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool TRSSession::AnswerFitsCommand(uint8_t command, uint8_t answer) {
  return proto::AnswerFitsCommand(command, answer);
}

void TRSSession::StampTimeFrame(TFrame& frame) {
  if (!proto::IsClockFrame(frame)) return;
  frame = proto::ClockFrame(frame[proto::kAddressAt], Now(), frame[proto::kLengthAt],
                            proto::kClockSalt);
}

bool TRSSession::CheckKeyLifetime() {
  if (lastTransmission_ == 0) return false;
  const double idleSeconds = (Now() - lastTransmission_) * 86400.0;
  const bool expired = idleSeconds > keyLifetime_;
  if (expired) {
    renewal_ = 1;
    table_.ClearKeys();
  }
  // Counted in frames prepared inside a polling cycle: once a whole cycle
  // has gone by plain, the devices get fresh keys.
  if (inPollCycle_ && renewal_ >= 1) {
    const int slots = ScheduleLength();
    if (++renewal_ > slots && slots != 0) {
      renewal_ = 0;
      ExchangeSessionKeys();
    }
  }
  return expired;
}

void TRSSession::ExchangeSessionKeys() {
  if (!cipher_) return;
  for (int a = 1; a <= kMaxAddress; ++a) {
    const TAddressRecord r = table_.Get(a);
    if (r.Weight == kWeightUnknown || r.Absent || r.Key != 0) continue;
    const uint8_t k = RandomByte(kMinRenewedKey, kMaxRenewedKey);
    if (!work_) return;
    // Straight through the exchange, unmarked; the key counts once the
    // device has echoed it, as in the key agreement (a key that were never
    // stored would leave the cipher off for good after the first silence).
    const auto answer = TransmitFrame(KeySet(static_cast<uint8_t>(a), k), true);
    AttemptSucceeded(answer, true, static_cast<uint8_t>(a), kKeySet, k);
  }
}

TFrame TRSSession::PrepareFrameCipher(const TFrame& frame) {
  TFrame out = frame;
  const uint8_t a = out[kAddressAt];
  if (out.Length() >= kMinCiphered && cipher_ && !CheckKeyLifetime() && a != kBroadcast &&
      SessionKey(a & kAddressBits) != 0) {
    out.Set(kAddressAt, a | kCipherBit);
    if (out[kSaltAt] == kPlainSalt) out.Set(kSaltAt, RandomByte(kMinSalt, kMaxSalt));
  }
  return out;
}

int64_t TRSSession::TransmitEndTicks(uint32_t bytes) const {
  const double bitsPerByte = settings_.StopBits == 1 ? 10.5 : settings_.StopBits == 2 ? 11 : 10;
  const uint32_t rate = baudRate_;
  const double baud = rate ? rate : 9600;
  const double tailUs = settings_.TailInUS > 0 ? settings_.TailInUS + 200 : 200;
  const double f = static_cast<double>(counterFrequency_);
  return static_cast<int64_t>(f * tailUs / 1e6 + f * bitsPerByte / baud * bytes);
}

void TRSSession::WaitTransmitEnd(uint32_t bytes, int64_t start) const {
  // The device answers within the tail, so the line must turn round on
  // time: the thread sleeps through the frame's wire time and spins only
  // the last stretch, which a sleep of a real-time thread may overrun.
  platform::WaitUntilCounter(start + TransmitEndTicks(bytes), kTransmitEndSpinNs);
}

namespace {

// Bytes read from the input once the request has left; more than two of the
// longest answers in that moment is a flood of noise, not an answer.
constexpr uint32_t kEarlyInputLimit = 2 * kMaxReceived;

// Whether rx[at..count) can begin an answer from `expected` (0: any): the
// address, a length an answer can have and, when the frame is whole, its
// check byte.
bool AnswerCanStartAt(const uint8_t* rx, uint32_t at, uint32_t count, uint8_t expected) {
  const uint8_t from = rx[at] & kAddressBits;
  if (from == kBroadcast || (expected != 0 && from != expected)) return false;
  if (at + 1 >= count) return true;
  const uint32_t announced = rx[at + kLengthAt] + 1u;
  if (announced < kMinAnswer || announced > kMaxReceived) return false;
  if (at + announced > count) return true;
  return Crc8Direct(rx + at, announced - 1) == rx[at + announced - 1];
}

}  // namespace

uint32_t TRSSession::TakeEarlyInput(const uint8_t* sent, uint32_t sentCount, uint8_t expected,
                                    uint8_t* rx, uint32_t& errors) {
  // Reading and checking instead of flushing: a flush here would also throw
  // away an answer that came while this thread was preempted after its wait
  // (on a loaded machine without real-time scheduling that is most of them).
  // What was in before the device could have heard the whole request is its
  // echo (an adapter that hears its own transmission) or noise; an answer
  // begins with the device's address, its length and a good check byte.
  uint8_t in[kEarlyInputLimit];
  uint32_t at = 0;
  const uint32_t got = ReadEarlyInput(sent, sentCount, in, kEarlyInputLimit, errors, at);
  while (at < got && !AnswerCanStartAt(in, at, got, expected)) ++at;
  const uint32_t kept = std::min<uint32_t>(got - at, static_cast<uint32_t>(kMaxReceived));
  std::copy(in + at, in + at + kept, rx);
  return kept;
}

uint32_t TRSSession::ReadEarlyInput(const uint8_t* sent, uint32_t sentCount, uint8_t* in,
                                    uint32_t limit, uint32_t& errors, uint32_t& echoEnd) {
  COMSTAT stat{};
  errors = 0;
  echoEnd = 0;
  transport_->ClearCommError(errors, &stat);
  const uint32_t waiting = stat.cbInQue;
  if (waiting == 0) return 0;
  if (waiting > limit) {
    transport_->PurgeComm(PURGE_RXCLEAR);
    transport_->PurgeComm(PURGE_RXABORT);
    return 0;
  }
  uint32_t got = 0;
  transport_->ReadFile(in, waiting, got);
  if (got >= sentCount && std::equal(sent, sent + sentCount, in)) echoEnd = sentCount;
  return got;
}

void TRSSession::ClockRequestCheck(const TFrame& a) {
  if (a.Empty() || (a[kAnswerAt] != kEvent && a[kAnswerAt] != kTimedEvent) ||
      a[kEventAt] != kTimeRequest)
    return;
  // The device asks for the time. The length byte is that of a clock frame
  // (10), whatever the answer's own length was. This is the one clock
  // setting an event 203 gets (the port manager queues none), and it keeps
  // the rules of command entry for clock frames. A device back from a reset
  // is still marked lost here, so the absent set is not consulted.
  if (!ClockFrameAllowed(a[kAddressAt])) return;
  const TFrame clock = ClockFrame(a[kAddressAt], Now(), kClockLength, kClockSalt);
  PutCommandToBuffer(0, 0, clock, 0, nullptr, -1, 0, 0, 1, nullptr);
}

std::optional<TFrame> TRSSession::TransmitFrame(const TFrame& frame, bool answerWanted,
                                                bool noConfirmation, uint32_t readTimeoutMs,
                                                bool fullWait) {
  if ((settings_.PauseFromSession > 0 && answerWanted) || settings_.AllPause)
    Pause(settings_.PauseFromSession);
  TFrame f = frame;
  StampTimeFrame(f);
  if (settings_.LogCommand && IsEepromLogFrame(f)) LogEepromFrame(ComPort(), f);
  lastTransmission_ = Now();
  if (emulatorMode_) {
    TFrame answer;
    const bool ok = ExchangeViaMimorant(f, answerWanted, answer);
    {
      std::lock_guard<std::mutex> lock(lastAnswerLock_);
      lastAnswer_ = answer;
    }
    if (!ok) return std::nullopt;
    return answer;
  }
  std::optional<TFrame> result =
      TransmitOnce(f, answerWanted, noConfirmation, readTimeoutMs, fullWait);
  if (result && !result->Empty()) {
    // Old firmware of type 14 leaves the element of this answer out.
    TFrame& answer = *result;
    const uint8_t from = answer[kAddressAt];
    if (f.Length() >= kMinCiphered && table_.Type(from) == kElementlessType &&
        table_.Version(from) <= kElementlessVersion && answer[kAnswerAt] == kEventCard1A)
      answer.Set(kEventAt, f[kDataAt]);
  }
  const TFrame answer = result.value_or(TFrame{});
  {
    std::lock_guard<std::mutex> lock(lastAnswerLock_);
    lastAnswer_ = answer;
  }
  ClockRequestCheck(answer);
  return result;
}

TFrame TRSSession::LastAnswer() const {
  std::lock_guard<std::mutex> lock(lastAnswerLock_);
  return lastAnswer_;
}

std::optional<TFrame> TRSSession::TransmitOnce(const TFrame& f, bool answerWanted,
                                               bool noConfirmation, uint32_t readTimeoutMs,
                                               bool fullWait) {
  // Written is all that is known of a frame that wants no answer.
  auto sentAll = [](bool all) { return all ? std::optional<TFrame>(TFrame{}) : std::nullopt; };
  const std::size_t n = f.Length();
  if (n < kMinRequest || n > TFrame::kMaxLength) return std::nullopt;
  if (transport_->IsClosed() && !OpenPort()) return std::nullopt;
  const TLineSettings& s = settings_;
  // Every test of the command looks at the plain byte: once ciphered, byte 3
  // says nothing.
  const uint8_t command = f[kCommandAt];
  const uint8_t addressByte = f[kAddressAt];
  // 0: any address may answer.
  const uint8_t expected = command == kAnyAddressCommand ? 0 : addressByte & kAddressBits;
  const uint8_t salt = f[kSaltAt];
  const uint8_t cipher = (salt != kPlainSalt && (addressByte & kCipherBit))
                             ? static_cast<uint8_t>(SessionKey(addressByte & kAddressBits) ^ salt)
                             : 0;
  uint8_t buf[TFrame::kMaxLength + 2] = {};
  for (std::size_t i = 0; i < n; ++i) buf[i] = f[i];
  for (std::size_t i = kCommandAt; i < n; ++i) buf[i] ^= cipher;
  buf[n] = Crc8Direct(buf, n);

  COMMTIMEOUTS t;
  transport_->GetCommTimeouts(t);
  if (command == kStatusPoll || command == kConfirm) {
    t.ReadIntervalTimeout = static_cast<uint32_t>(s.IntervalTimeout);
    t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(s.TimeoutMultiplier);
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(s.TimeoutConstant);
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = static_cast<uint32_t>(s.TotalWriteConstant);
  } else {
    t.ReadIntervalTimeout = static_cast<uint32_t>(s.CmdIntervalTimeout);
    t.ReadTotalTimeoutMultiplier = static_cast<uint32_t>(s.CmdTimeoutMultiplier);
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = static_cast<uint32_t>(s.CmdTotalWriteConstant);
    if (table_.Absent(addressByte) && !fullWait)
      t.ReadTotalTimeoutConstant = 1;
    else
      t.ReadTotalTimeoutConstant =
          readTimeoutMs ? readTimeoutMs : static_cast<uint32_t>(s.CmdTimeoutConstant);
  }
  transport_->SetCommTimeouts(t);

  const uint32_t total = static_cast<uint32_t>(n + 1);
  uint32_t written = 0;
  // The answer's bytes that were in before the line was turned round.
  uint8_t rx[kMaxReceived] = {};
  uint32_t early = 0;
  uint32_t lineErrors = 0;
  const bool direction = transportKind_ == 0 && !s.SmartPI;
  if (transportKind_ == 0) {
    if (direction) {
      transport_->EscapeCommFunction(CLRDTR);
      transport_->EscapeCommFunction(SETRTS);
      // The last frame (a confirmation, say) may still be on its way out.
      transport_->DrainWrite();
      transport_->PurgeComm(PURGE_TXCLEAR);
      transport_->PurgeComm(PURGE_TXABORT);
      transport_->PurgeComm(PURGE_RXCLEAR);
      transport_->PurgeComm(PURGE_RXABORT);
    }
    const int64_t start = QueryPerformanceCounter();
    bool wrote;
    if (s.IsOneWriteFile) {
      wrote = transport_->WriteFile(buf, total, written);
    } else {
      wrote = transport_->WriteFile(buf, static_cast<uint32_t>(n), written);
      if (wrote) {
        uint32_t one = 0;
        wrote = transport_->WriteFile(buf + n, 1, one);
        written += one;
      }
    }
    if (!wrote && GetLastCommError() == ERROR_DEVICE_NOT_CONNECTED) {
      OpenPort();
      return std::nullopt;
    }
    if (direction)
      WaitTransmitEnd(written, start);
    else if (command == kConfirm)
      Pause(static_cast<int64_t>(n) + s.StartTimeout);
    if (addressByte == kBroadcast) {
      Pause(static_cast<int64_t>(n) + s.StartTimeout);
      Pause(s.PauseTotalCommand);
      return sentAll(written == total);
    }
    if (direction) {
      if (OnTransmitEnd) OnTransmitEnd();
      if (answerWanted) {
        early = TakeEarlyInput(buf, written, expected, rx, lineErrors);
      } else {
        transport_->PurgeComm(PURGE_RXCLEAR);
        transport_->PurgeComm(PURGE_RXABORT);
      }
      transport_->EscapeCommFunction(CLRRTS);
      transport_->EscapeCommFunction(SETDTR);
    }
  } else {
    if (transport_->IsClosed()) OpenPort();
    transport_->WriteFile(buf, total, written);
    if (command == kConfirm) Pause(static_cast<int64_t>(n) + s.StartTimeout);
  }
  transport_->FlushWrite();
  if (addressByte == kBroadcast) {
    Pause(static_cast<int64_t>(n) + s.StartTimeout);
    Pause(s.PauseTotalCommand);
    return sentAll(written == total);
  }
  if (!answerWanted) {
    if (direction) {
      transport_->EscapeCommFunction(CLRDTR);
      transport_->EscapeCommFunction(SETRTS);
    }
    Pause(s.StartTimeout);
    // Success only for a frame that really left.
    return sentAll(written == total);
  }

  uint32_t errors = 0;
  COMSTAT stat;
  transport_->ClearCommError(errors, &stat);
  errors |= lineErrors;
  if (errors != 0) {
    OpenPort();
    ++counters_.LineErrors;
    early = 0;  // the reopened line has lost them, and they were suspect
  }
  transport_->FetchRead();
  uint32_t count = early;
  // The shortest answer first; its length byte tells what is still to come.
  if (count < kMinAnswer) {
    uint32_t got = 0;
    transport_->ReadFile(rx + count, static_cast<uint32_t>(kMinAnswer) - count, got);
    count += got;
  }
  const uint32_t announced = rx[kLengthAt] + 1u;  // with the address byte
  if (count >= kMinAnswer && announced > count) {
    uint32_t more = 0;
    transport_->ReadFile(rx + count, announced - count, more);
    count += more;
  } else if (count > announced && announced >= kMinAnswer) {
    count = announced;  // what came early after the answer is not part of it
  }
  // The line goes back to its idle direction whatever came.
  if (direction) {
    transport_->EscapeCommFunction(CLRDTR);
    transport_->EscapeCommFunction(SETRTS);
  }
  const bool valid = count >= kMinAnswer && count <= kMaxReceived && count == announced &&
                     Crc8Direct(rx, count - 1) == rx[count - 1];
  // Whatever answered, valid or not, may still be driving the line: it gets
  // the same rest as a good answer before the next frame goes out. Only a
  // silent line (its whole read time already waited) goes on at once.
  auto refuse = [&] {
    if (count > 0) Pause(s.StartTimeout);
    return std::nullopt;
  };
  if (!valid) return refuse();
  TFrame a{static_cast<uint8_t>(rx[kAddressAt] & kAddressBits), rx[kLengthAt]};
  for (uint32_t i = kAnswerAt; i < count; ++i) a.Append(rx[i] ^ cipher);
  const uint8_t from = a[kAddressAt];
  if (!((expected == 0 || expected == from) && AnswerFitsCommand(command, a[kAnswerAt])))
    return refuse();
  if (IsEventAnswer(a[kAnswerAt])) {
    Pause(s.ConfirmationTimeOut);
    if (!noConfirmation && !listenOnly_) TransmitFrame(Confirmation(from), false);
  } else {
    Pause(s.StartTimeout);
  }
  return a;
}

namespace {

// The long layout of a short event answer A from the base F.
TFrame BuildLongEvent(TFrame f, const TFrame& a) {
  const int c = static_cast<int>(a.Length());
  const uint8_t e = a[kEventAt];
  f.Append(kLongEventMark);
  f.Append(kLongEventMark);
  if (a[kAnswerAt] == kEvent) {
    // No time of its own: the time it is read.
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(Now(), year, month, day, hour, minute, second, msec);
    for (int v : {hour, minute, second, day, month, year - kYearBase})
      f.Append(static_cast<uint8_t>(v));
  } else {
    // The data bytes before the check byte: six, or three, as there are.
    const int dataAt =
        static_cast<int>(IsSelfContainedCardEvent(e) ? kShortCardDataAt : kShortCodeDataAt);
    const int six = static_cast<int>(kTimeBytes), three = static_cast<int>(kHalfTimeBytes);
    int k = c - 1 - dataAt;
    k = k >= six ? six : k >= three ? three : (k < 0 ? 0 : k);
    for (int i = c - 1 - k; i < c - 1; ++i) f.Append(a[static_cast<std::size_t>(i)]);
    for (int i = k; i < six; ++i) f.Append(0);
  }
  f.Set(kLengthAt, static_cast<uint8_t>(f.Length()));
  f.Append(0);  // in the place of the check byte
  return f;
}

}  // namespace

TFrame TRSSession::CompleteShortEvent(const TFrame& answer) {
  const uint8_t kind = answer[kAnswerAt];
  if ((kind != kEvent && kind != kTimedEvent) || answer.Length() >= kLongEvent) return answer;
  const uint8_t a = answer[kAddressAt], e = answer[kEventAt];
  if (IsCodeQueryEvent(e) && answer.Length() > kMinAnswer) {
    if (answer[kRecordLowAt] == 0)
      return BuildLongEvent({a, 0, kind, e, kSourceFromAnswer}, answer);
    if (!work_) return answer;
    const TFrame reply =
        TransmitFrame(PrepareFrameCipher(CodeQuery(a, answer[kRecordLowAt], answer[kRecordHighAt])),
                      true)
            .value_or(TFrame{});
    if (reply.Length() < kMinAnswer || reply[kAnswerAt] != kCodeAnswer) return answer;
    TFrame base{a, 0, kind, e, kSourceFromRecord, 0};
    if (reply[kRecordLayoutAt] == kRecordLayoutA && reply.Length() >= kRecordAMin) {
      for (std::size_t i = kRecordAFrom; i <= kRecordATo; ++i) base.Append(reply[i]);
    } else if (reply[kRecordLayoutAt] == kRecordLayoutC && reply.Length() >= kRecordCMin) {
      for (std::size_t i = kRecordCFrom; i <= kRecordCTo; ++i) base.Append(reply[i]);
    }
    return BuildLongEvent(base, answer);
  }
  if (IsSelfContainedCardEvent(e))
    return BuildLongEvent({a, 0, kind, e, kSourceFromAnswer}, answer);
  return answer;
}

uint8_t TRSSession::EventElement(const TFrame& answer, bool codeInByte2) {
  const std::size_t codeAt = codeInByte2 ? kAnswerAt : kEventAt;
  const uint8_t e = answer[codeAt];
  if (HasElementAfterCode(e)) return answer[codeAt + 1];
  if (e == kEventState && answer[kEventAt] == kEventState) return answer[kElementAt];
  return 0;
}

}  // namespace kes::lines
