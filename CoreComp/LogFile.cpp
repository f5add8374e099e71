// The traffic logs of the lines: byte lists with secrets masked, the exchange, EEPROM and
// console lines.
#include "CoreComp/LogFile.h"

#include "CoreComp/Protocol.h"

#include <algorithm>

#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/LogAppender.h"
#include "platform/Text.h"

namespace kes::lines {

using namespace proto;

using platform::AppendLogLine;
using platform::DecodeDateTime;
using platform::Format;
using platform::FormatDateTime;
using platform::FormatSettings;
using platform::Now;
using platform::TDateTime;

namespace {

// One second of a TDateTime.
constexpr double kOneSecond = 1.0 / 86400.0;

// The commands and answers that carry card codes, key codes or PINs besides
// the key agreement and the relays: the access command with its codes, the
// key-memory writes, deletions and tagged records of the controllers, and
// the answers that give key records back.
constexpr uint8_t kAccessCommand = 0x23;     // command, element, violations, codes...
constexpr uint8_t kKeyMemoryWrite = 0x25;    // kind, then the record with its code
constexpr uint8_t kKeyMemoryDelete = 0x2F;   // kind, then the record it names
constexpr uint8_t kKeyMemoryTagged = 0x63;   // operation, then number and fields
constexpr uint8_t kKeyMemoryQueryAnswer = 0x62;  // the key record a query found

// Where the secret bytes of a request begin, counted from its command byte;
// 0 when the command carries none. The rest of the frame is secret from
// there: which bytes of a key record hold the code differs by controller,
// and its status and dates are no help in reading the traffic.
std::size_t SecretFromCommand(uint8_t command) {
  switch (command) {
    case kKeySet:
      return 1;  // the key, twice
    case kAccessCommand:
      return 4;
    case kKeyMemoryWrite:
    case kKeyMemoryDelete:
    case kKeyMemoryTagged:
      return 2;
    default:
      return 0;
  }
}

// Answers whose data are secret from the first data byte to the check byte.
bool SecretAnswer(uint8_t kind) {
  return kind == kKeySetAnswer || kind == kCodeAnswer || kind == kKeyMemoryWrite + 1 ||
         kind == kKeyMemoryDelete + 1 || kind == kKeyMemoryQueryAnswer ||
         kind == kKeyMemoryTagged + 1;
}

// Whether byte i of the frame is a secret that the logs must not show.
bool Secret(std::span<const uint8_t> f, std::size_t i, TLogFrameForm form) {
  auto at = [&f](std::size_t k) -> uint8_t { return k < f.size() ? f[k] : 0; };
  switch (form) {
    case TLogFrameForm::Request: {
      const uint8_t command = at(kCommandAt);
      if (const std::size_t from = SecretFromCommand(command); from != 0)
        return i >= kCommandAt + from;
      // A relayed passage or a key-zone frame carries the card code of the
      // event it came from.
      if (command == kRelay && IsRelayKind(at(kRelayKindAt)))
        return i >= kRelayCodeFrom && i <= kRelayCodeTo;
      if (command == kKeyZone && at(kAddressAt) == kBroadcast)
        return i >= kEventCodeFrom && i <= kEventCodeTo;
      return false;
    }
    case TLogFrameForm::Answer: {
      const uint8_t kind = at(kAnswerAt);
      // The data, not the check byte.
      if (SecretAnswer(kind)) return i >= kKeyEchoAt && i + 1 < f.size();
      if (CarriesCardCode(kind, at(kEventAt)))
        return i >= kEventCodeFrom && i <= kEventCodeTo && i + 1 < f.size();
      return false;
    }
    case TLogFrameForm::Console: {
      const uint8_t command = at(kConsoleCommandAt);
      if (const std::size_t from = SecretFromCommand(command); from != 0)
        return i >= kConsoleCommandAt + from;
      if (command == kRelay && IsRelayKind(at(kConsoleDataAt)))
        return i >= kConsoleRelayCodeFrom && i <= kConsoleRelayCodeTo;
      return false;
    }
    case TLogFrameForm::ConsoleBody: {
      const uint8_t code = at(0);
      // A console key request [7, number, 1, key] and its answer [8, number,
      // 1, key].
      if ((code == kConsoleBodyRequest || code == kConsoleRequestAnswer) &&
          at(kConsoleRequestKindAt) == kConsoleKeyRequest)
        return i == kConsoleRequestKindAt + 1;
      if (code == kConsoleBodyRelay && i >= kConsoleRelayedFrameAt && i < f.size())
        return Secret(f.subspan(kConsoleRelayedFrameAt), i - kConsoleRelayedFrameAt,
                      TLogFrameForm::Console);
      return false;
    }
  }
  return false;
}

void Put(std::span<uint8_t> buf, std::size_t i, int v) {
  if (i < buf.size()) buf[i] = static_cast<uint8_t>(v);
}

}  // namespace

bool IsSecretByte(std::span<const uint8_t> frame, std::size_t i, TLogFrameForm form) {
  return Secret(frame, i, form);
}

void TLogFile::WriteLine(std::string_view fileName, std::string_view text) {
  if (text.empty()) return;
  AppendLogLine(fileName, text);
}

std::string LogFileName(std::string_view prefix, int port) {
  return std::string(prefix) + std::to_string(port) + ".txt";
}

std::string LogDate(TDateTime t) {
  return FormatDateTime(FormatSettings().ShortDateFormat, t);
}
std::string LogTime(TDateTime t) {
  return FormatDateTime(FormatSettings().LongTimeFormat, t);
}
std::string LogDateTime(TDateTime t) {
  return LogDate(t) + " " + LogTime(t);
}

std::string LogByteList(std::span<const uint8_t> bytes, TLogFrameForm form, std::string_view mark) {
  std::string out;
  out.reserve(bytes.size() * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += mark;
    out += Secret(bytes, i, form) ? std::string("*") : std::to_string(bytes[i]);
  }
  return out;
}

std::string LogByteList(const TFrame& frame, TLogFrameForm form, std::string_view mark) {
  return LogByteList(std::span<const uint8_t>(frame.Data(), frame.Length()), form, mark);
}

void LogExchangeRequest(int port, const TFrame& frame) {
  const TDateTime now = Now();
  TLogFile::WriteLine(
      LogFileName("LogCommand", port),
      LogDate(now) + ":" + LogTime(now) + ":" + LogByteList(frame, TLogFrameForm::Request));
}

void LogExchangeAnswer(int port, const TFrame& answer) {
  const TDateTime now = Now();
  std::string head = LogDate(now) + ":" + LogTime(now) + ":";
  if (answer.Length() > 3)
    TLogFile::WriteLine(LogFileName("LogCommand", port),
                        head + LogByteList(answer, TLogFrameForm::Answer));
  else
    TLogFile::WriteLine(LogFileName("LogCommand", port), head + std::string("нет ответа"_w));
}

void LogPollEvent(int port, const TFrame& answer) {
  TLogFile::WriteLine(LogFileName("LogCommand", port),
                      LogDateTime(Now()) + ":" + LogByteList(answer, TLogFrameForm::Answer));
}

void LogWaitTime(int port, double elapsedDays) {
  TLogFile::WriteLine(LogFileName("LogCommand", port),
                      std::string("Время ожидания:"_w) + LogDateTime(elapsedDays));
}

bool IsEepromLogFrame(const TFrame& frame) {
  return frame.Length() > kEepromLogAt2 && frame[kCommandAt] == kEeprom &&
         frame[kEepromLogAt1] == 0 && frame[kEepromLogAt2] == 0;
}

void LogEepromFrame(int port, const TFrame& frame) {
  TLogFile::WriteLine(LogFileName("eeprom", port), LogDateTime(Now()) + std::string(" Команда:"_w) +
                                                       LogByteList(frame, TLogFrameForm::Request));
}

void PrepareConsoleMessage(std::span<uint8_t> request, int exchangeKind, int port, bool logOn) {
  if (request.empty() || exchangeKind != 7) return;
  auto at = [&request](std::size_t i) -> uint8_t { return i < request.size() ? request[i] : 0; };
  // One second ahead of now, date and all: the request reaches the device
  // about a second later, and at 23:59:59 that second is tomorrow's.
  auto stamp = [&request](std::size_t from, uint8_t first) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(Now() + kOneSecond, y, mo, d, h, mi, s, ms);
    const int values[7] = {first, h, mi, s, d, mo, y - 2000};
    for (int k = 0; k < 7; ++k) Put(request, from + k, values[k]);
  };
  const uint8_t bodyLength = at(kConsoleBodyLengthAt);
  if (at(kConsoleBodyKindAt) == kConsoleBodyRelay) {
    if (at(kConsoleBodyAt) == kBroadcast && logOn) {
      const std::size_t end = std::min<std::size_t>(kConsoleBodyAt + bodyLength, request.size());
      std::span<const uint8_t> relayed;
      if (end > kConsoleBodyAt)
        relayed = std::span<const uint8_t>(request.data() + kConsoleBodyAt, end - kConsoleBodyAt);
      TLogFile::WriteLine(
          LogFileName("comport", port),
          Format(std::string("%s, %s Общая команда:"_w).c_str(), LogDateTime(Now()).c_str(),
                 (std::to_string(port) + "." + std::to_string(at(kAddressAt)) + ".0").c_str()) +
              std::string("Данные:"_w) + LogByteList(relayed, TLogFrameForm::Console, "!"));
    }
    if (at(kConsoleRelayedCommandAt) == kClock) stamp(kConsoleRelayedCommandAt, kClock);
  } else if (at(kConsoleBodyKindAt) == kConsoleBodyRequest && bodyLength >= 1 &&
             at(kConsoleBodyAt) == kConsoleClockRequest) {
    stamp(kConsoleBodyAt, kConsoleClockRequest);
  }
}

}  // namespace kes::lines
