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

}  // namespace kes::lines
