// Card-code reading: the readers that wait for a code, the read request, the
// recognition of the device's answer that carries the code, its confirmation
// and the report of the eight code bytes.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "CoreComp/LineLog.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/rssess.h"
#include "platform/DateTime.h"
#include "platform/DebugTrace.h"
#include "platform/LogAppender.h"
#include "platform/Exception.h"

namespace kes::lines {

using namespace proto;
using platform::Format;

namespace {

// The read request and the confirmation of a code (both command 0x2B).
constexpr uint8_t kCardRead = 0x16;
constexpr uint8_t kCardConfirm = 0x05;
constexpr uint8_t kCardReadMode = 0xA0;
// Event codes of a direct answer that carry a card code, and the answer kind
// 14 whose event bytes 4 and 14 do too.
constexpr bool IsCardEvent(uint8_t code) {
  return code == 26 || code == 28 || code == 29 || code == 32 || code == 34;
}
constexpr uint8_t kCardKind = 14;
constexpr bool IsCardKindEvent(uint8_t code) {
  return code == 4 || code == 14;
}
// The device type whose answers name the reader (byte 5).
constexpr int32_t kReaderPanelType = 16;
constexpr std::size_t kReaderAt = 4;
// The eight code bytes of a direct answer: bytes 14 down to 7 (from 1), so a
// frame shorter than 14 bytes carries no code.
constexpr std::size_t kCodeFirstAt = 6, kCodeLastAt = 13, kCodeBytes = 8;
constexpr std::size_t kMinCodeFrame = kCodeLastAt + 1;
// The frame of a console event record: [0, 0, event code, data...]; the code
// bytes are counted (from 1) in it without its first three bytes.
constexpr std::size_t kConsoleCodeAt = 2, kConsoleCodeSkip = 3;
constexpr std::size_t kConsoleCodeFirst = 4, kConsoleCodeLast = 11;  // of a record of kind 6
constexpr std::size_t kConsoleCodeLow = 3, kConsoleCodeTail = 2;     // of other records
// The card-code trace: written while the switch file exists in the current
// folder.
constexpr const char* kTraceSwitchFile = "debug_rdr_in.txt";
constexpr const char* kTraceFile = "debug_rdr_out.txt";

}  // namespace

int32_t TRSSession::AddCardReader(int32_t address, int32_t deviceType, int64_t rpcCommandId) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return cardReaders_.Add(address, deviceType, rpcCommandId);
}

void TRSSession::CancelCardReader(int32_t address) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  cardReaders_.Remove(address);
}

int32_t TRSSession::FindCardReader(int32_t address, bool byDevice) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return cardReaders_.IndexOf(address, byDevice);
}

int32_t TRSSession::CardReaderCount() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return cardReaders_.Count();
}

bool TRSSession::RequestCardCode(int64_t address) {
  const uint8_t reader = static_cast<uint8_t>(address);
  const uint8_t device = static_cast<uint8_t>(address >> 8);
  const uint8_t console = static_cast<uint8_t>(address >> 16);
  if (lineMode_ == 1)
    return PutCommandToBuffer(
               0, 0, TFrame{device, 8, kPlainSalt, kRelay, kCardRead, reader, kCardReadMode, 0}, 0,
               nullptr, -1, 0, 0, 1, nullptr) != -1;
  if (lineMode_ == 2) {
    const uint8_t route[2] = {console, kConsoleRelayKind};
    return PutCommandToBuffer(0, 0, TFrame{device, kRelay, kCardRead, reader, kCardReadMode, 0}, 0,
                              route, -1, 0, 0, 1, nullptr) != -1;
  }
  return false;
}

void TRSSession::CheckCardCode(const TFrame& answer) {
  if (listenOnly_) return;
  const uint8_t code = answer[kEventAt];
  if (!IsCardEvent(code) && !(answer[kAnswerAt] == kCardKind && IsCardKindEvent(code))) return;
  TCardCodeBlock block;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (cardReaders_.Count() == 0) return;
    block.Index = cardReaders_.IndexOf(
        ReaderAddress(ComPort(), 0, answer[kAddressAt] & kAddressBits, 0), true);
  }
  if (block.Index < 0) return;
  block.Answer = answer;
  NotifyRecord<kMsgSessionNotify, kNotifyCardCodes>(block);
}

void TRSSession::DispatchCardCodes(const TCardCodeBlock& block) {
  // The entry the session thread found, found again by its address: the list
  // may have changed before the main thread got here.
  TReaderEntry entry;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (block.Index < 0 || block.Index >= cardReaders_.Count()) return;
    const TReaderEntry& e = cardReaders_[block.Index];
    const uint32_t device = static_cast<uint32_t>(e.Address) & 0xFFFFFF00u;
    const uint32_t wanted = static_cast<uint32_t>(
        ReaderAddress(ComPort(), 0, block.Answer[kAddressAt] & kAddressBits, 0));
    if (device != wanted) return;
    entry = e;
  }
  HandleCardCodes(entry, block.Answer, nullptr);
}

void TRSSession::ConsoleEventCardCodes(const TConsoleEvent& e) {
  const uint8_t code = e.EventCode;
  if (!IsCardEvent(code) && code != kCardKind) return;
  TReaderEntry entry;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (cardReaders_.Count() == 0) return;
    const int32_t i =
        cardReaders_.IndexOf(ReaderAddress(ComPort(), e.ConsoleAddress, e.DeviceAddress, 0), true);
    if (i < 0) return;
    entry = cardReaders_[i];
  }
  // The event as the reader's frame: two zero bytes, the code, the data.
  TFrame frame{0, 0, code};
  for (int i = 0; i < e.DataCount; ++i) frame.Append(e.Data[i]);
  // The record itself is the route: its console and its kind.
  HandleCardCodes(entry, frame, reinterpret_cast<const uint8_t*>(&e));
}

void TRSSession::HandleCardCodes(const TReaderEntry& entry, const TFrame& frame,
                                 const uint8_t* route) {
  const bool console = route != nullptr;
  // Where the eight code bytes stand, in the order they are reported.
  std::vector<std::size_t> at;
  bool tooMany = false;
  uint8_t word[2] = {};
  if (!console) {
    if (frame.Length() >= kMinCodeFrame)
      for (std::size_t i = kCodeLastAt + 1; i-- > kCodeFirstAt;) at.push_back(i);
  } else {
    // The frame without its first three bytes holds the codes: bytes 11
    // down to 4 (from 1) for a record of kind 6, which goes back through
    // the console as a relayed frame; else the bytes between its third and
    // its last but one, at most eight.
    const std::size_t n = frame.Length() > kConsoleCodeSkip ? frame.Length() - kConsoleCodeSkip : 0;
    word[0] = route[0];
    word[1] = route[1];
    if (route[1] == kConsoleEvent6) {
      word[1] = kConsoleRelayKind;
      if (n >= kConsoleCodeLast)
        for (std::size_t i = kConsoleCodeLast; i >= kConsoleCodeFirst; --i)
          at.push_back(kConsoleCodeSkip + i - 1);
    } else if (n >= kConsoleCodeLow + kConsoleCodeTail) {
      for (std::size_t i = n - kConsoleCodeTail; i >= kConsoleCodeLow; --i)
        at.push_back(kConsoleCodeSkip + i - 1);
      tooMany = at.size() > kCodeBytes;
    }
  }
  const auto isCode = [&](std::size_t i) { return std::find(at.begin(), at.end(), i) != at.end(); };
  // The text of the frame, its code bytes masked as in the traffic logs.
  std::string text;
  for (std::size_t i = 0; i < frame.Length(); ++i)
    text += isCode(i) ? std::string("* ") : std::to_string(frame[i]) + " ";
  platform::DebugTrace("This is message: " + text);
  std::error_code ec;
  if (std::filesystem::exists(kTraceSwitchFile, ec)) {
    // A line that cannot be written is lost; the code is still reported.
    if (!platform::AppendLogLine(
            kTraceFile, platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", platform::Now()) + "  " + text))
      LineLog(Format("COM%d: the card-code trace could not be written", ComPort()));
  }
  uint8_t reader = 0;
  if (entry.DeviceType == kReaderPanelType) {
    // The event code, and the reader after it (after the event's 14 on a
    // frame of kind 14).
    const std::size_t codeAt = console ? kConsoleCodeAt : kEventAt;
    const uint8_t code = frame[codeAt];
    if (IsCardEvent(code)) reader = frame[codeAt + 1];
    if (code == kCardKind) reader = frame[kReaderAt];
    if (reader != static_cast<uint8_t>(entry.Address)) return;  // another reader: the entry stays
  }
  // No code in the frame, or more than a code: nothing reported, the entry stays.
  if (at.empty() || tooMany) {
    if (tooMany) LineLog(Format("COM%d: a card frame with more than eight code bytes", ComPort()));
    return;
  }
  const uint8_t device = static_cast<uint8_t>(entry.Address >> 8);
  std::vector<uint8_t> codes;
  codes.reserve(kCodeBytes);
  for (std::size_t i : at) codes.push_back(frame[i]);
  if (console)
    PutCommandToBuffer(0, 0, TFrame{device, kRelay, kCardConfirm, reader}, 0, word, -1, 0, 0, 1,
                       nullptr);
  else
    PutCommandToBuffer(0, 0, TFrame{device, 6, kPlainSalt, kRelay, kCardConfirm, reader}, 0,
                       nullptr, -1, 0, 0, 1, nullptr);
  bool listed;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    listed = cardReaders_.IndexOf(entry.Address, false) >= 0;
  }
  if (listed && OnReadCodeCards)
    OnReadCodeCards(static_cast<int32_t>((static_cast<uint32_t>(ComPort()) << 24) |
                                         static_cast<uint32_t>(entry.Address)),
                    codes, entry.RPCCommandID);
  CancelCardReader(entry.Address);
}

}  // namespace kes::lines
