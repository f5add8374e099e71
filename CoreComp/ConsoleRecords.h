// The records of a line worked through consoles: one console device record and
// one counter record per console address, and the records with which console
// events and presence changes travel to the main thread.
//
// The records are plain, packed and copied whole: a notification carries a
// copy of the console's record as it was when it was sent, so later changes
// of the session's table never reach a handler's copy. The byte positions are
// part of the contract (the port options clear "bytes 9 on" of a record, the
// manager tests byte 3 and byte 4), hence the packing and the asserts below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/DateTime.h"

namespace kes::lines {

using platform::TDateTime;

#pragma pack(push, 1)

// One device behind a console.
struct TConsoleDeviceEntry {
  // bit 0 listed in the console's first device list, bit 1 in its second,
  // bit 4 type and version known; 16 after a device-found event, 0 after a
  // device-lost event.
  uint8_t Flags = 0;
  uint8_t Address = 0;
  uint8_t Type = 0;
  uint32_t Version = 0;
  uint8_t QueryMark = 0;  // 1 when a device list names the device
};

// The console device record of one console address.
struct TTpPKU {
  static constexpr int kDevices = 127;
  // Console states (field State).
  static constexpr uint8_t kStateLost = 0;  // not answered yet, or lost
  static constexpr uint8_t kStateReady = 1;
  static constexpr uint8_t kStateNotReady = 2;  // answers, takes no requests
  static constexpr uint32_t kBusy = 2;          // BusyMark after a "not ready" answer

  uint8_t Address = 0;  // 0 while no console is registered at this index
  uint8_t Version = 0;  // firmware version in hundredths (120 = 1.20)
  uint8_t Type = 0;
  uint8_t State = 0;
  uint8_t InService = 0;        // 1 once registered; only these are polled
  uint8_t DeferredAnswers = 0;  // answers of kind 8, 1..255, then 1 again
  uint8_t NextRequestNumber = 0;
  uint8_t LastMessageNumber = 0;          // duplicate filter
  uint8_t SessionKey = 0;                 // 0 = none
  TConsoleDeviceEntry Devices[kDevices];  // addresses 1..127 at index 0..126
  uint8_t AdcReadPending = 0;
  uint32_t BusyMark = 0;

  // The entry of device address 1..127; nullptr for any other address.
  TConsoleDeviceEntry* Device(int address) {
    return address >= 1 && address <= kDevices ? &Devices[address - 1] : nullptr;
  }
  const TConsoleDeviceEntry* Device(int address) const {
    return address >= 1 && address <= kDevices ? &Devices[address - 1] : nullptr;
  }
  // The record as it is after the tables have been cleared.
  void Clear() { *this = TTpPKU{}; }
  // Byte i of the record (0 past its end), as the record's users count it.
  uint8_t Byte(std::size_t i) const {
    return i < sizeof(TTpPKU) ? reinterpret_cast<const uint8_t*>(this)[i] : 0;
  }
};

static_assert(sizeof(TConsoleDeviceEntry) == 8);
static_assert(offsetof(TTpPKU, State) == 3);
static_assert(offsetof(TTpPKU, InService) == 4);
static_assert(offsetof(TTpPKU, Devices) == 9);
static_assert(offsetof(TTpPKU, AdcReadPending) == 1025);
static_assert(sizeof(TTpPKU) == 1030);

// The counters of one console address: 29 words, zeroed with the tables.
struct TConsoleCounters {
  static constexpr int kWords = 29;
  // Word numbers.
  static constexpr int kPrevFailedPolls = 2;  // the manager's per-second pass alone
  static constexpr int kPrevSentPolls = 3;    //   writes words 2..5
  static constexpr int kAnsweredLastSecond = 4;
  static constexpr int kFailedLastSecond = 5;
  static constexpr int kSilentPollsInRow = 6;
  static constexpr int kPollsSent = 7;
  static constexpr int kPollsUnanswered = 8;
  static constexpr int kRequestsSent = 9;
  static constexpr int kRequestsLinkFailed = 10;  // link errors 101 and above
  static constexpr int kDeferredAnswers = 11;     // answers of kind 8
  static constexpr int kResult1 = 13;             // 13..19: results 1..7
  static constexpr int kLinkError101 = 20;        // 20..23: 101..104
  static constexpr int kLinkError110 = 24;        // 24..26: 110..112
  static constexpr int kLastAnswerTime = 27;      // 27..28: a date-time

  uint32_t Words[kWords] = {};

  void Clear() { *this = TConsoleCounters{}; }
  TDateTime LastAnswerTime() const {
    TDateTime t;
    std::memcpy(&t, &Words[kLastAnswerTime], sizeof t);
    return t;
  }
  void SetLastAnswerTime(TDateTime t) { std::memcpy(&Words[kLastAnswerTime], &t, sizeof t); }
};

static_assert(sizeof(TConsoleCounters) == 29 * 4);

// One console event (notification 1035, code 25).
struct TConsoleEvent {
  uint8_t ConsoleAddress = 0;
  uint8_t Kind = 0;  // the body code: 2 event of a device behind the console, 4, 6
  uint8_t DeviceAddress = 0;
  uint8_t EventCode = 0;
  uint8_t DataCount = 0;  // of Data, the first byte being the zone number
  uint8_t Data[255] = {};
  TDateTime Time = 0;
  // Filled only by the synthesized device-lost event: the poll header
  // (address, 0, 1, 0).
  uint8_t PollHeader[4] = {};

  uint8_t Zone() const { return DataCount > 0 ? Data[0] : 0; }
};

// A device behind a console found (code 26) or lost (code 27); address 0
// names the console itself.
struct TConsolePresence {
  uint8_t DeviceAddress = 0;
  TTpPKU Console;  // a copy as it was when the notification was sent
  TDateTime Time = 0;
};

// A device behind a console (or the console itself) identified or lost
// (code 40).
struct TConsoleDeviceInfo {
  static constexpr int32_t kConsoleItself = 0;
  static constexpr int32_t kConsoleTypeAndVersion = -1;

  TTpPKU Console;
  int32_t AddrHook = 0;  // device address behind the console, or one of the above
  uint8_t Lost = 0;      // 1 removed, 0 present
  uint8_t DeviceType = 0;
  uint32_t DeviceVersion = 0;
};

#pragma pack(pop)

// The consoles of one line: a device record and counters per address 1..127.
struct TConsoleTables {
  static constexpr int kConsoles = 127;
  TTpPKU Consoles[kConsoles + 1];  // index = console address; 0 unused
  TConsoleCounters Counters[kConsoles + 1];

  void Clear() {
    for (auto& c : Consoles) c.Clear();
    for (auto& c : Counters) c.Clear();
  }
};

}  // namespace kes::lines
