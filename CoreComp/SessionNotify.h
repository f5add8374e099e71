// The codes of notification 1035 that a direct line sends, and their records.
// A record belongs to the sender and lives for the synchronous send only.
#pragma once

#include <cstdint>

// wParam of message 1035 (lParam points to the record named).
inline constexpr uint32_t kNotifyLost = 10;     // uint8_t: the address
inline constexpr uint32_t kNotifyFound = 11;    // uint8_t: the address
inline constexpr uint32_t kNotifyFalse = 12;    // uint8_t: the address
inline constexpr uint32_t kNotifyEvent = 14;    // TFrame: the event answer
inline constexpr uint32_t kNotifyBadLink = 20;  // TBadLinkRecord

// A device whose failure ratio has grown past the session's threshold. The
// console part is all zero on a direct line.
struct TBadLinkRecord {
  uint8_t AddrDev = 0;
  uint8_t TypeLoop = 1;  // line mode: 1 direct, 2 through a console
  uint8_t ConsoleData[16] = {};
};
