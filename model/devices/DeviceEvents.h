// What one call of a device's event processing works on: the initiative
// data, the access context, the access event under construction, the
// reader concerned and the notices being built. Each call makes its own,
// zeroed, and drops it on every way out; a synthetic frame processed inside
// the call that made it gets a context of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "model/base/AccessData.h"
#include "model/devices/RSDevice.h"

namespace kes::model {

class TReaderView;

// An access event as the devices report it.
struct TExAccessData {
  // The key index of an event that names none.
  static constexpr uint16_t kNoKeyIndex = 0xFFFF;
  uint8_t EventCode = 0;
  uint8_t Element = 0;
  int32_t Value = 0;
  std::vector<uint8_t> KeyCode;
  uint16_t KeyIndex = 0;
  TDateTime Time = 0;
};

struct TDeviceEventContext {
  TDataInitiative Initiative;
  TAccessDataContrl Access;
  TExAccessData Event;
  TRSComponentDevice* Reader = nullptr;  // not owned
  IRSLine* Line = nullptr;               // the line of the device's port
  // The notice under construction: kind, element byte, data.
  TRSDevice::TCommandBytes Notice;
  TRSDevice::TNoticeCommand NoticeCommand;
  // The extra byte a pass confirmation adds (0 unless set).
  uint8_t ExtraByte = 0;
  // The key the initiative's handler found (nil: none).
  TMark* FoundKey = nullptr;
  // The reader that last took a door command in this call (nil: none).
  TReaderView* AcceptingReader = nullptr;
};

// The codes and kinds both forms of device message share.
namespace events {
inline constexpr int32_t kLoopKind = 3;
inline constexpr int32_t kOutputKind = 9;
// Power-supply faults and their end, loop events only on loops of
// element type 71 below element 20.
inline constexpr uint8_t kPowerFault = 198, kPowerRestored = 199;
inline constexpr int32_t kPowerSupplyElementType = 71;
inline constexpr uint8_t kPowerLoopElementLimit = 20;
// The output state code: event 400 + state, the event capped at 403.
inline constexpr uint8_t kOutputState = 128;
inline constexpr int32_t kOutputStateBase = 400, kOutputStateEventCap = 403;
// The watchdog reset: outputs recomputed, reset command with value 3.
inline constexpr uint8_t kWatchdogReset = 203;
inline constexpr uint8_t kWatchdogResetValue = 3;
// Keys with this bit of their configuration word raise one more event.
inline constexpr int32_t kExtraEventKeyBit = 1 << 24;
inline constexpr int32_t kExtraKeyEvent = 1547;

// Whether the event set (a description table, nil before loading) lists
// the code.
bool Listed(const auto& set, int32_t code) {
  return set && set->EventExists(code);
}
// The state an output event applies: code 128 carries the state byte as
// 400 + state; the event number alone is capped.
inline int32_t OutputEventState(uint8_t code, uint8_t stateByte) {
  return code == kOutputState ? kOutputStateBase + stateByte : code;
}
inline int32_t OutputEventNumber(uint8_t code, int32_t state) {
  return code == kOutputState ? std::min(state, kOutputStateEventCap) : state;
}
}  // namespace events

// The zone an event's element names on the device: by the element's address
// byte where the device takes its zones from the configured ones, else by
// element number and kind. `found` takes the zone's kind (-1: none).
TRSZone* FindEventZone(const TRSDevice& device, uint8_t element, int32_t kind, int32_t& found);
// The loop of a loop event: a zone of kind 3 whose component is a loop,
// and for the power-supply codes below element 20 only one of element
// type 71; nil otherwise.
TRSShl* FindEventLoop(const TRSDevice& device, uint8_t code, uint8_t element, int32_t& found);
// The output an output event names (kind 9 also where the zones are the
// configured ones); nil when none.
TRSCoreKesObj* FindEventOutput(const TRSDevice& device, uint8_t element);

// The handlers of reader initiatives and of access events; each reads and
// writes the call's context.
namespace initiatives {
void DoorRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context);
void ArmRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context);
void DisarmRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context);
void KeyPresented(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context);
void StateRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context);
void AccessZoneRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context);
void ZoneRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context);
void ControlRequest(TRSDevice& device, const TFrame& frame, int32_t subKind,
                    TDeviceEventContext& context);
// An access event (codes 25..34, 219, 243, 244) of an access controller.
// `skipReaderUpdate` keeps the event handling from following the report
// to the keys granted together (the report is one of theirs).
void ProcessDataInitiative(TRSDevice& device, uint8_t code, const TFrame& frame, TDateTime time,
                           bool skipReaderUpdate, TDeviceEventContext& context);

// Pass confirmation, on the call's context.
// The initiative's result as an access event of the reader.
void RaiseInitiativeEvent(TRSDevice& device, int32_t code, TDeviceEventContext& context);
// Arms a disarmed partition or group, else disarms it, for the key; the
// reader is told its next state. Always false.
bool TogglePartitionByKey(TCoreKesObj* object, TReaderView* reader, TMark* key);
// The presented code may be the additional code another key waits for.
bool ConfirmPendingPass(TRSDevice& device, TDeviceEventContext& context);
// The reader's last key against the passes waiting at the reader: a
// conflicting key ends them, confirming keys complete them.
bool ControlDoorByKey(TRSDevice& device, TDeviceEventContext& context);
}  // namespace initiatives

}  // namespace kes::model
