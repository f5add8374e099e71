// Direct-mode frame exchange: one frame out, at most one answer in, with the
// check byte, the session cipher, the line direction and its timing.
#include <chrono>
#include <thread>

#include "CoreComp/Crc8.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/rssess.h"

namespace kes::lines {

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

void Pause(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

bool TRSSession::AnswerFitsCommand(uint8_t command, uint8_t answer) {
  if (answer == 10) return true;
  switch (command) {
    case 1:
      return answer == 2 || answer == 4 || answer == 12 || answer == 14;
    case 4:
    case 12:
    case 14:
      return answer == 3;
    case 5:
    case 9:
      return answer == 6;
    case 7:
    case 11:
      return answer == 8;
    case 13:
      return answer == 0;
    case 15:
      return answer == 16;
    case 55:
      return answer == 54;
    case 57:
      return answer == 58;
    case 61:
    case 63:
      return answer == 62;
    case 65:
      return answer == 66;
    case 67:
      return answer == 68;
    default:
      break;
  }
  if (command >= 19 && command <= 53 && (command & 1)) return answer == command + 1;
  return true;
}

void TRSSession::StampTimeFrame(TFrame& frame) {
  if (frame.Length() < 6 || frame[3] != 0x29) return;
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(Now(), year, month, day, hour, minute, second, msec);
  frame = TFrame{frame[0],
                 frame[1],
                 0x0A,
                 0x29,
                 static_cast<uint8_t>(hour),
                 static_cast<uint8_t>(minute),
                 static_cast<uint8_t>(second),
                 static_cast<uint8_t>(day),
                 static_cast<uint8_t>(month),
                 static_cast<uint8_t>(year - 2000)};
}

bool TRSSession::CheckKeyLifetime() {
  if (lastTransmission_ == 0) return false;
  const double idleSeconds = (Now() - lastTransmission_) * 86400.0;
  if (idleSeconds <= keyLifetime_) return false;
  table_.ClearKeys();
  return true;
}

TFrame TRSSession::PrepareFrameCipher(const TFrame& frame) {
  TFrame out = frame;
  if (out.Length() >= 6 && cipher_ && !CheckKeyLifetime() && out[0] != 0 &&
      SessionKey(out[0] & 0x7F) != 0) {
    out.Set(0, out[0] | 0x80);
    if (out[2] == 0) out.Set(2, RandomByte(1, 254));
  }
  return out;
}

int64_t TRSSession::TransmitEndTicks(uint32_t bytes) const {
  const double bitsPerByte = settings_.StopBits == 1 ? 10.5 : settings_.StopBits == 2 ? 11 : 10;
  const double baud = dcb_.BaudRate ? dcb_.BaudRate : 9600;
  const double tailUs = settings_.TailInUS > 0 ? settings_.TailInUS + 200 : 200;
  const double f = static_cast<double>(counterFrequency_);
  return static_cast<int64_t>(f * tailUs / 1e6 + f * bitsPerByte / baud * bytes);
}

void TRSSession::WaitTransmitEnd(uint32_t bytes, int64_t start) const {
  // Busy: a sleep would turn the line round a scheduler tick late, and the
  // device answers within the tail.
  const int64_t end = start + TransmitEndTicks(bytes);
  while (QueryPerformanceCounter() < end) {
  }
}

void TRSSession::ClockRequestCheck() {
  const TFrame& a = lastAnswer_;
  if (a.Length() < 5 || (a[2] != 4 && a[2] != 12) || a[3] != 203) return;
  // The device asks for the time. The length byte is that of a clock frame
  // (10), whatever the answer's own length was. This is the one clock
  // setting an event 203 gets (the port manager queues none), and it keeps
  // the rules of command entry for clock frames. A device back from a reset
  // is still marked lost here, so the absent set is not consulted.
  if (!ClockFrameAllowed(a[0])) return;
  TFrame clock{a[0], 10, 0x0A, 0x29, 0, 0, 0, 0, 0, 0};
  StampTimeFrame(clock);
  PutCommandToBuffer(0, 0, clock, 0, nullptr, -1, 0, 0, 1, nullptr);
}

bool TRSSession::TransmitFrame(const TFrame& frame, bool answerWanted, bool noConfirmation,
                               uint32_t readTimeoutMs, bool fullWait) {
  if ((settings_.PauseFromSession > 0 && answerWanted) || settings_.AllPause)
    Pause(settings_.PauseFromSession);
  TFrame f = frame;
  StampTimeFrame(f);
  if (settings_.LogCommand && IsEepromLogFrame(f)) LogEepromFrame(ComPort(), f);
  lastTransmission_ = Now();
  lastAnswer_.Clear();
  TFrame answer;
  const bool ok = TransmitOnce(f, answerWanted, noConfirmation, readTimeoutMs, fullWait, answer);
  lastAnswer_ = answer;
  // Old firmware of type 14 leaves the element of this answer out.
  if (answer.Length() >= 5 && f.Length() >= 6 && answer[0] <= kMaxAddress &&
      table_.Type(answer[0]) == 14 && table_.Version(answer[0]) <= 102 && answer[2] == 0x1A)
    lastAnswer_.Set(3, f[4]);
  ClockRequestCheck();
  return ok;
}

bool TRSSession::TransmitOnce(const TFrame& f, bool answerWanted, bool noConfirmation,
                              uint32_t readTimeoutMs, bool fullWait, TFrame& answer) {
  const std::size_t n = f.Length();
  if (n < 5 || n > TFrame::kMaxLength) return false;
  if (transport_->IsClosed() && !OpenPort()) return false;
  const TLineSettings& s = settings_;
  // Every test of the command looks at the plain byte: once ciphered, byte 3
  // says nothing.
  const uint8_t command = f[3];
  const uint8_t addressByte = f[0];
  const uint8_t expected = command == 0x0F ? 0 : addressByte & 0x7F;
  const uint8_t cipher = (f[2] != 0 && (addressByte & 0x80))
                             ? static_cast<uint8_t>(SessionKey(addressByte & 0x7F) ^ f[2])
                             : 0;
  uint8_t buf[TFrame::kMaxLength + 2] = {};
  for (std::size_t i = 0; i < n; ++i) buf[i] = f[i];
  for (std::size_t i = 3; i < n; ++i) buf[i] ^= cipher;
  buf[n] = Crc8Direct(buf, n);

  COMMTIMEOUTS t;
  transport_->GetCommTimeouts(t);
  if (command == 1 || command == 3) {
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
  const bool direction = transportKind_ == 0 && !s.SmartPI;
  if (transportKind_ == 0) {
    if (direction) {
      transport_->EscapeCommFunction(CLRDTR);
      transport_->EscapeCommFunction(SETRTS);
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
      return false;
    }
    if (direction)
      WaitTransmitEnd(written, start);
    else if (command == 3)
      Pause(static_cast<int64_t>(n) + s.StartTimeout);
    if (addressByte == 0) {
      Pause(static_cast<int64_t>(n) + s.StartTimeout);
      Pause(s.PauseTotalCommand);
      return written == total;
    }
    if (direction) {
      transport_->PurgeComm(PURGE_RXCLEAR);
      transport_->PurgeComm(PURGE_RXABORT);
      transport_->EscapeCommFunction(CLRRTS);
      transport_->EscapeCommFunction(SETDTR);
    }
  } else {
    if (transport_->IsClosed()) OpenPort();
    transport_->WriteFile(buf, total, written);
    if (command == 3) Pause(static_cast<int64_t>(n) + s.StartTimeout);
  }
  transport_->FlushWrite();
  if (addressByte == 0) {
    Pause(static_cast<int64_t>(n) + s.StartTimeout);
    Pause(s.PauseTotalCommand);
    return written == total;
  }
  if (!answerWanted) {
    if (direction) {
      transport_->EscapeCommFunction(CLRDTR);
      transport_->EscapeCommFunction(SETRTS);
    }
    Pause(s.StartTimeout);
    // Success only for a frame that really left.
    return written == total;
  }

  uint32_t errors = 0;
  COMSTAT stat;
  transport_->ClearCommError(errors, &stat);
  if (errors != 0) {
    OpenPort();
    ++counters_.LineErrors;
  }
  uint8_t rx[256] = {};
  transport_->FetchRead();
  uint32_t count = 0;
  transport_->ReadFile(rx, 6, count);
  if (count == 6 && rx[1] > 5) {
    uint32_t more = 0;
    transport_->ReadFile(rx + 6, rx[1] + 1u - 6u, more);
    count += more;
  }
  // The line goes back to its idle direction whatever came.
  if (direction) {
    transport_->EscapeCommFunction(CLRDTR);
    transport_->EscapeCommFunction(SETRTS);
  }
  const bool valid = count >= 6 && count <= 256 && count == rx[1] + 1u &&
                     Crc8Direct(rx, count - 1) == rx[count - 1];
  if (!valid) return false;
  TFrame a{static_cast<uint8_t>(rx[0] & 0x7F), rx[1]};
  for (uint32_t i = 2; i < count; ++i) a.Append(rx[i] ^ cipher);
  if (!((expected == 0 || expected == a[0]) && AnswerFitsCommand(command, a[2]))) return false;
  answer = a;
  if (IsEventAnswer(a[2])) {
    Pause(s.ConfirmationTimeOut);
    if (!noConfirmation && !listenOnly_) TransmitFrame({a[0], 6, 0, 3, 0, 1}, false);
  } else {
    Pause(s.StartTimeout);
  }
  return true;
}

namespace {

// The long layout of a short event answer A from the base F.
TFrame BuildLongEvent(TFrame f, const TFrame& a) {
  const int c = static_cast<int>(a.Length());
  const uint8_t e = a[3];
  f.Append(0xFF);
  f.Append(0xFF);
  if (a[2] == 4) {
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(Now(), year, month, day, hour, minute, second, msec);
    for (int v : {hour, minute, second, day, month, year - 2000}) f.Append(static_cast<uint8_t>(v));
  } else {
    int k = (e == 0x1A || e == 0x54) ? c - 6 : c - 7;
    k = k >= 6 ? 6 : k >= 3 ? 3 : (k < 0 ? 0 : k);
    for (int i = c - 1 - k; i < c - 1; ++i) f.Append(a[static_cast<std::size_t>(i)]);
    for (int i = k; i < 6; ++i) f.Append(0);
  }
  f.Set(1, static_cast<uint8_t>(f.Length()));
  f.Append(0);
  return f;
}

}  // namespace

TFrame TRSSession::CompleteShortEvent(const TFrame& answer) {
  if ((answer[2] != 4 && answer[2] != 12) || answer.Length() >= 10) return answer;
  const uint8_t a = answer[0], kind = answer[2], e = answer[3];
  if ((e == 0x1C || e == 0x1D || e == 0x22) && answer.Length() > 6) {
    if (answer[4] == 0) return BuildLongEvent({a, 0, kind, e, 3}, answer);
    if (!work_) return answer;
    const TFrame saved = lastAnswer_;
    TransmitFrame(PrepareFrameCipher({a, 7, 0, 0x1D, 0, answer[4], answer[5]}), true);
    const TFrame reply = lastAnswer_;
    lastAnswer_ = saved;
    if (reply.Length() < 6 || reply[2] != 0x1E) return answer;
    TFrame base{a, 0, kind, e, 1, 0};
    if (reply[3] == 0x0A && reply.Length() > 13) {
      for (std::size_t i = 5; i <= 12; ++i) base.Append(reply[i]);
    } else if (reply[3] == 0x0C && reply.Length() > 12) {
      for (std::size_t i = 4; i <= 11; ++i) base.Append(reply[i]);
    }
    return BuildLongEvent(base, answer);
  }
  if (e == 0x1A || e == 0x54) return BuildLongEvent({a, 0, kind, e, 3}, answer);
  return answer;
}

uint8_t TRSSession::EventElement(const TFrame& answer, bool codeInByte2) {
  const uint8_t e = codeInByte2 ? answer[2] : answer[3];
  const std::size_t o = codeInByte2 ? 0 : 1;
  if (e == 0x1A || e == 0x1C || e == 0x1D || e == 0x20 || e == 0x22) return answer[3 + o];
  if (e == 0x0E && answer[3] == 0x0E) return answer[4];
  return 0;
}

}  // namespace kes::lines
