// The notifications a line session hands to the main thread, and their
// records. Every notification is sent synchronously to the session's
// notification window; a record belongs to the sender and lives for the send
// only (the dispatcher copies what it keeps).
//
//   1035  wParam: a code below, lParam: the code's record
//   1037  wParam 0, lParam: the TLoopMessage just executed, its Data the answer
//   1064  wParam 0, lParam: a TSearchProgressRecord
//   1724  wParam kStatisticsEnded with lParam 0 or a TStatisticsBlock, or
//         wParam a device address with lParam a zone number
#pragma once

#include <cstdint>
#include <vector>

#include "CoreComp/ConsoleRecords.h"
#include "CoreComp/Frame.h"
#include "CoreComp/LoopMessage.h"
#include "platform/Messages.h"

namespace kes::lines {

// wParam of message 1035 (lParam points to the record named).
inline constexpr uint32_t kNotifyLost = 10;           // uint8_t: the address
inline constexpr uint32_t kNotifyFound = 11;          // uint8_t: the address
inline constexpr uint32_t kNotifyFalse = 12;          // uint8_t: the address
inline constexpr uint32_t kNotifyEvent = 14;          // TFrame: the event answer
inline constexpr uint32_t kNotifyAdc = 15;            // TAdcValueRecord
inline constexpr uint32_t kNotifyAdcType = 16;        // TAdcTypeRecord
inline constexpr uint32_t kNotifyBadLink = 20;        // TBadLinkRecord
inline constexpr uint32_t kNotifyConsoleEvent = 25;   // TConsoleEvent
inline constexpr uint32_t kNotifyConsoleFound = 26;   // TConsolePresence
inline constexpr uint32_t kNotifyConsoleLost = 27;    // TConsolePresence
inline constexpr uint32_t kNotifyConsoleDevice = 40;  // TConsoleDeviceInfo
inline constexpr uint32_t kNotifyCardCodes = 50;      // TCardCodeBlock

// wParam of message 1724: a statistics step ended (lParam 0: without a value).
inline constexpr uint32_t kStatisticsEnded = 123123;

// The console part of a bad-link report; all zero on a direct line.
struct TStructDataPKU {
  uint8_t Bytes[16] = {};
};

// A device whose failure ratio has grown past the session's threshold.
struct TBadLinkRecord {
  uint8_t AddrDev = 0;
  uint8_t TypeLoop = 1;  // line mode: 1 direct, 2 through a console
  TStructDataPKU ConsoleData;
};

// An ADC value of a zone (code 15).
struct TAdcValueRecord {
  TFrame Answer;
  uint8_t NumEvent = 0;
  uint8_t NumShl = 0;  // the zone
  int32_t TypeEvent = 0;
  const void* Data = nullptr;
  int32_t lData = 0;
};

// The event type of an ADC zone (code 16).
struct TAdcTypeRecord {
  uint8_t AddrDevice = 0;
  uint8_t AddrShl = 0;  // the zone
  int32_t TypeDevice = 0;
  int32_t TypeEventShl = 0;
};

// Card codes read (code 50): the answer and the index of the reader in the
// session's card-code reading list. The block stays the sender's: it frees it
// after the send whether or not a window took it, so nothing leaks when the
// window is gone.
struct TCardCodeBlock {
  TFrame Answer;
  int32_t Index = 0;
};

// Progress of a device search (message 1064).
struct TSearchProgressRecord {
  int64_t AddressDev = 0;  // full RS address of the device searched
  int32_t State = 0;       // 1 found
  int32_t DevType = 0;
  int32_t Version = 0;
  int32_t Position = 0;
  int32_t CommandId = 0;  // of the search request; not passed on
};

// The answer to an ADC statistics request through a console (message 1724):
// the answer frame and the request descriptor (byte 1 the console, byte 2 the
// zone).
struct TStatisticsBlock {
  TFrame Answer;
  TFrame Request;
};

// Zone indexes of a statistics answer.
using TMasIndexOfZone = std::vector<int32_t>;

// --- Each notification with its record type, in one table -----------------------
// TNotice<message, wParam code>::Record is what the lParam of that
// notification points to; senders and the dispatcher name the pair, never
// the cast.
template <int32_t Msg, uint32_t Code = 0>
struct TNotice;
template <>
struct TNotice<kMsgSessionNotify, kNotifyLost> {
  using Record = uint8_t;  // the address
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyFound> {
  using Record = uint8_t;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyFalse> {
  using Record = uint8_t;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyEvent> {
  using Record = TFrame;  // the event answer
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyAdc> {
  using Record = TAdcValueRecord;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyAdcType> {
  using Record = TAdcTypeRecord;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyBadLink> {
  using Record = TBadLinkRecord;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyConsoleEvent> {
  using Record = TConsoleEvent;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyConsoleFound> {
  using Record = TConsolePresence;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyConsoleLost> {
  using Record = TConsolePresence;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyConsoleDevice> {
  using Record = TConsoleDeviceInfo;
};
template <>
struct TNotice<kMsgSessionNotify, kNotifyCardCodes> {
  using Record = TCardCodeBlock;
};
template <>
struct TNotice<kMsgAsyncAnswer> {
  using Record = TLoopMessage;  // executed, its Data the answer
};
template <>
struct TNotice<kMsgSearchProgress> {
  using Record = TSearchProgressRecord;
};
template <>
struct TNotice<kMsgStatistics, kStatisticsEnded> {
  using Record = TStatisticsBlock;
};

template <int32_t Msg, uint32_t Code = 0>
using TNoticeRecord = typename TNotice<Msg, Code>::Record;

// The lParam that carries the record, and the record a received lParam
// carries.
template <int32_t Msg, uint32_t Code = 0>
platform::LPARAM NoticeParam(const TNoticeRecord<Msg, Code>& record) {
  return reinterpret_cast<platform::LPARAM>(&record);
}
template <int32_t Msg, uint32_t Code = 0>
const TNoticeRecord<Msg, Code>* NoticeRecord(platform::LPARAM lParam) {
  return reinterpret_cast<const TNoticeRecord<Msg, Code>*>(lParam);
}

}  // namespace kes::lines
