// The road of one device message into the model: which object it concerns
// (a loop, an output, the device itself), the state it applies and the
// event handlers it reaches; reader initiatives go to their handlers.
#include "model/devices/DeviceEvents.h"

#include "model/params/DescTables.h"

namespace kes::model {

namespace {

constexpr uint8_t kEventMessage = 4;
constexpr uint8_t kPanelEventMessage = 12;
constexpr uint8_t kInitiativeMessage = 14;
// Address, length, kind, code, element: shorter frames carry no event.
constexpr std::size_t kMinEventFrame = 5;
constexpr int32_t kLoopKind = 3;
constexpr int32_t kOutputKind = 9;
// Power-supply faults and their end, loop events only on loops of
// element type 71 below element 20.
constexpr uint8_t kPowerFault = 198, kPowerRestored = 199;
constexpr int32_t kPowerSupplyElementType = 71;
constexpr uint8_t kPowerLoopElementLimit = 20;
// The output state code: event 400 + state, the event capped at 403.
constexpr uint8_t kOutputState = 128;
constexpr int32_t kOutputStateBase = 400, kOutputStateEventCap = 403;
// The watchdog reset: outputs recomputed, reset command with value 3.
constexpr uint8_t kWatchdogReset = 203;
constexpr uint8_t kWatchdogResetValue = 3;
// Devices whose access events go to the access handling.
bool IsAccessController(int32_t type) {
  return type == 4 || type == 7 || type == 16 || type == 22 || type == 26;
}
bool IsAccessEvent(uint8_t code) {
  return (code >= 25 && code <= 34) || code == 219 || code == 243 || code == 244;
}
// Keys with this bit of their configuration word raise one more event.
constexpr int32_t kExtraEventKeyBit = 1 << 24;
constexpr int32_t kExtraKeyEvent = 1547;
// Type 13 takes no reader number in its initiatives.
constexpr int32_t kSingleReaderType = 13;

bool Listed(const auto& set, int32_t code) {
  return set && set->EventExists(code);
}

}  // namespace

bool TRSDevice::ProcessEvent(const TFrame& frame, const lines::TConsoleEvent* record, int32_t form,
                             bool delayed, TDateTime time) {
  (void)record;
  IRSLine* line = DeviceLine();
  if (!line) return false;
  const bool trusted = form != -1;
  if (form == -1) form = line->WorkMode();
  // Console records have a branch of their own.
  if (form != 1) return false;
  if (frame.Length() < kMinEventFrame) return false;
  if (!trusted && frame[0] != AddressDevice(DeviceAddress)) return false;

  TDeviceEventContext context;
  context.Line = line;
  const uint8_t kind = frame[2];
  if (kind == kInitiativeMessage) {
    ProcessInitiative(frame, context);
    return true;
  }
  if (kind != kEventMessage && kind != kPanelEventMessage) return false;

  // A voice alarm unit's loop numbers past its loops count for the device.
  std::string message = frame.ToString();
  NormalizeLoopNumber(message, nullptr);
  const TFrame event = TFrame::FromString(message);
  const uint8_t code = event[3];
  const uint8_t element = event[4];
  const std::string text = event.ToString();
  const uint64_t deviceByte = AddressDevice(DeviceAddress);
  auto tell = [&](TAbstractRSObj* object, int32_t number, uint64_t address) {
    if (OnDeviceEvent)
      OnDeviceEvent(this, ID(), time, address, kind, number, element, object, text, false);
  };
  auto findZone = [&](int32_t kindWanted, int32_t& found) -> TRSZone* {
    if (!zones_) return nullptr;
    const int i =
        CloneZones ? zones_->IndexOfAddressByte(element) : zones_->IndexOfZone(element, kindWanted);
    TRSZone* zone = zones_->Zone(i);
    found = zone ? zone->Kind() : -1;
    return zone;
  };

  int32_t zoneKind = -1;
  if (Listed(XMLEventsSHS, code) && element != 0) {
    TRSZone* zone = findZone(kLoopKind, zoneKind);
    auto* loop = zone && zoneKind == kLoopKind ? dynamic_cast<TRSShl*>(zone->Component()) : nullptr;
    const bool power = code == kPowerFault || code == kPowerRestored;
    if (loop && (!power || element >= kPowerLoopElementLimit ||
                 loop->ElementType == kPowerSupplyElementType)) {
      loop->ProcessZoneState(event, nullptr, 1, delayed, time);
      return true;
    }
  }
  bool handled = false;
  if (Listed(XMLEventsDEV, code) && zoneKind != kOutputKind) {
    handled = true;
    uint64_t address = DeviceAddress;
    if ((code == kPowerFault || code == kPowerRestored) && element > 0) address += element;
    tell(this, code, address);
    ApplyState(code, true, time, 0);
    if (code == kWatchdogReset) {
      const std::vector<TRSOutKey*> outputs = outputs_;
      for (TRSOutKey* output : outputs)
        if (output) output->RecalcState();
      SendResetCommand(this, kWatchdogResetValue);
    }
  }
  if (IsAccessEvent(code)) {
    handled = true;
    if (IsAccessController(DevType))
      initiatives::ProcessDataInitiative(*this, code, event, time, context);
    else
      tell(this, code, deviceByte);
  }
  if (Listed(XMLEventsKEY, code)) {
    int32_t outputKind = -1;
    TRSZone* zone = findZone(kOutputKind, outputKind);
    auto* object = zone ? dynamic_cast<TRSCoreKesObj*>(zone->Component()) : nullptr;
    if (object && (!CloneZones || outputKind == kOutputKind)) {
      handled = true;
      // Code 128 carries the output's state; only the event is capped.
      const int32_t state = code == kOutputState ? kOutputStateBase + event[5] : code;
      tell(object, std::min(state, code == kOutputState ? kOutputStateEventCap : state),
           deviceByte);
      object->ApplyState(state, true, time, 0);
    }
  }
  if (!handled) tell(this, code, deviceByte);
  return true;
}

void TRSDevice::ProcessInitiative(const TFrame& frame, TDeviceEventContext& context) {
  const int32_t subKind = frame[3];
  context.Initiative.SubKind = subKind;
  context.Initiative.KeyType = -1;
  context.Initiative.CodeFormat = -1;
  context.Initiative.KeyCode.clear();

  // The forms 11..17 name the reader in byte 5 (except on type 13).
  if (subKind >= 11 && subKind <= 17 && DevType != kSingleReaderType) {
    const int32_t number = frame[4];
    if (number >= 1 && number <= static_cast<int32_t>(readers_.size()))
      context.Reader = readers_[static_cast<std::size_t>(number - 1)];
  } else if (readers_.size() == 1) {
    context.Reader = readers_[0];
  }

  switch (subKind) {
    case 1:
    case 11:
      initiatives::DoorRequest(*this, frame, context);
      break;
    case 2:
    case 12:
      initiatives::ArmRequest(*this, frame, context);
      break;
    case 3:
    case 13:
      initiatives::DisarmRequest(*this, frame, context);
      break;
    case 4:
    case 14:
      initiatives::KeyPresented(*this, frame, context);
      break;
    case 7:
    case 15:
      initiatives::StateRequest(*this, frame, context);
      break;
    case 8:
    case 16:
      initiatives::AccessZoneRequest(*this, frame, context);
      break;
    case 9:
      initiatives::ZoneRequest(*this, frame, context);
      break;
    case 19:
    case 20:
    case 21:
    case 22:
      initiatives::ControlRequest(*this, frame, subKind, context);
      break;
    default:
      break;
  }
  if (context.FoundKey && (context.FoundKey->ConfigWord & kExtraEventKeyBit) && OnAccessEvent)
    OnAccessEvent(kExtraKeyEvent, static_cast<uint8_t>(context.Line->WorkMode()),
                  context.Event.Time, context.Reader, this, &context.Initiative, context.Access,
                  nullptr, nullptr, false, false);
  if (OnInitiative) OnInitiative(this, context.Reader, frame.ToString());
  context.Initiative.KeyCode.clear();
}

}  // namespace kes::model
