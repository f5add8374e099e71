// Card-code reading: the readers that wait for a code, the read request, the
// recognition of the device's answer that carries the code, its confirmation
// and the report of the eight code bytes.
#include <filesystem>
#include <fstream>
#include <mutex>

#include "CoreComp/LineLog.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/rssess.h"
#include "platform/DateTime.h"
#include "platform/DebugTrace.h"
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

void TRSSession::HandleCardCodes(const TReaderEntry& entry, const TFrame& frame,
                                 const uint8_t* route) {
  const bool console = ((static_cast<uint32_t>(entry.Address) >> 16) & 0xFF) != 0 || route;
  if (console) {
    // The console form of the confirmation and of the codes belongs to the
    // console layer's event records; until it hands them here nothing is
    // reported and the entry stays.
    return;
  }
  // The text of the frame, its code bytes masked as in the traffic logs.
  std::string text;
  for (std::size_t i = 0; i < frame.Length(); ++i)
    text += (i >= kCodeFirstAt && i <= kCodeLastAt) ? std::string("* ")
                                                    : std::to_string(frame[i]) + " ";
  platform::DebugTrace("This is message: " + text);
  std::error_code ec;
  if (std::filesystem::exists(kTraceSwitchFile, ec)) {
    // A line that cannot be written is lost; the code is still reported.
    std::ofstream out(kTraceFile, std::ios::app | std::ios::binary);
    if (out)
      out << platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", platform::Now()) << "  " << text
          << "\r\n";
    if (!out) LineLog(Format("COM%d: the card-code trace could not be written", ComPort()));
  }
  uint8_t reader = 0;
  if (entry.DeviceType == kReaderPanelType) {
    const uint8_t code = frame[kEventAt];
    if (IsCardEvent(code) || code == kCardKind) reader = frame[kReaderAt];
    if (reader != static_cast<uint8_t>(entry.Address)) return;  // another reader: the entry stays
  }
  if (frame.Length() < kMinCodeFrame) return;  // no code in it: the entry stays
  const uint8_t device = static_cast<uint8_t>(entry.Address >> 8);
  std::vector<uint8_t> codes;
  codes.reserve(kCodeBytes);
  for (std::size_t i = kCodeLastAt + 1; i-- > kCodeFirstAt;) codes.push_back(frame[i]);
  PutCommandToBuffer(0, 0, TFrame{device, 6, kPlainSalt, kRelay, kCardConfirm, reader}, 0, nullptr,
                     -1, 0, 0, 1, nullptr);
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
