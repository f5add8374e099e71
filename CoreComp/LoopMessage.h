// TLoopMessage: the record through which every asynchronous piece of work
// enters a line session (a command for a device, a search step, a table
// operation of the zone subscriptions), and which, executed, is handed back to
// the main thread with its answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CoreComp/Frame.h"

namespace kes::lines {

// Message numbers of the session's notifications and of its loop messages.
inline constexpr int32_t kMsgSessionNotify = 1035;  // also: table messages
inline constexpr int32_t kMsgAsyncAnswer = 1037;
inline constexpr int32_t kMsgSearchProgress = 1064;
inline constexpr int32_t kMsgStatistics = 1724;
// The Msg of an ADC statistics request queued for a console: its answer is
// also reported as a 1724 with the statistics block.
inline constexpr int32_t kMsgStatisticsRequest = 111222333;
// Flags bit 0: the record's completion sends no 1037 (the session's own
// console requests).
inline constexpr uint8_t kRecordSilent = 1;
// The search descriptor kind that cancels the records queued before it.
inline constexpr int32_t kSearchCancelKind = 40;

// A device search step or an ADC statistics request travelling with a record.
struct TSearchProgress {
  int32_t Kind = 0;  // 1 first step, 2 second step, 40 cancel; 0 statistics
  int64_t Address = 0;
  int32_t Position = 0;
  uint8_t Byte = 0;
  std::array<uint8_t, 16> Guid{};
};

struct TLoopMessage {
  uint8_t InUse = 0;
  uint32_t PostHandle = 0;  // returned unchanged with the answer
  uint8_t Fast = 0;         // returned unchanged with the answer
  int64_t FullAddress = 0;  // returned unchanged; -1 for the session's own requests
  int32_t GUID = 0;         // console tag (console address, later its answer bytes)
  uint8_t Sent = 0;         // handed to a console, answer awaited
  uint64_t SentAt = 0;      // when it was handed (ms of the tick count)
  uint8_t ConsoleAddress = 0;
  uint8_t ConsoleType = 0;  // 9 relay a frame, 7 search step, 1 plain console exchange
  uint8_t Flags = 0;        // bit 0: no notification
  int32_t Msg = 0;          // 0 for plain commands, 1035 for table messages, ...
  int32_t WParam = 0;       // command id; for table messages the operation 666..669
  // The frame (and, once executed, the answer); empty optional = none.
  std::optional<TFrame> Data;
  // A table message's own data block (its length is not bounded by a frame).
  std::vector<uint8_t> Block;
  int32_t Result = 0;
  int32_t DecodeKind = 0;
  const TFrame* SentFrame = nullptr;
  uint8_t Retries = 0;
  uint8_t Failures = 0;  // failed runs so far (the session thread's count)
  std::unique_ptr<TSearchProgress> Progress;
  uint8_t ConsoleOption = 0;
  uint16_t Command = 65535;  // command byte of the frame; 65535 when too short
};

}  // namespace kes::lines
