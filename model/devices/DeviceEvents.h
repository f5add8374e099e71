// What one call of a device's event processing works on: the initiative
// data, the access context, the access event under construction, the
// reader concerned and the notices being built. Each call makes its own,
// zeroed, and drops it on every way out; a synthetic frame processed inside
// the call that made it gets a context of its own.
#pragma once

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
};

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
void ProcessDataInitiative(TRSDevice& device, uint8_t code, const TFrame& frame, TDateTime time,
                           TDeviceEventContext& context);
}  // namespace initiatives

}  // namespace kes::model
