// The road of one device message into the model: which object it concerns
// (a loop, an output, the device itself), the state it applies and the
// event handlers it reaches; reader initiatives go to their handlers.
#include "model/devices/DeviceEvents.h"

#include "model/params/DescTables.h"

namespace kes::model {

using namespace events;

namespace {

constexpr uint8_t kEventMessage = 4;
constexpr uint8_t kPanelEventMessage = 12;
constexpr uint8_t kInitiativeMessage = 14;
// Address, length, kind, code, element: shorter frames carry no event.
constexpr std::size_t kMinEventFrame = 5;
// Devices whose access events go to the access handling.
bool IsAccessController(int32_t type) {
  return type == 4 || type == 7 || type == 16 || type == 22 || type == 26;
}
// On access controllers these codes go to ProcessDataInitiative; on other devices they are only
// reported as device events.
bool IsAccessEvent(uint8_t code) {
  return (code >= 25 && code <= 34) || code == 219 || code == 243 || code == 244;
}
// Type 13 takes no reader number in its initiatives.
constexpr int32_t kSingleReaderType = 13;

}  // namespace

TRSZone* FindEventZone(const TRSDevice& device, uint8_t element, int32_t kind, int32_t& found) {
  // Set before the first exit, so that the caller reads -1 and no old value when there is no zone.
  found = -1;
  TRSCollectZone* zones = device.Zones();
  if (!zones) return nullptr;
  const int i =
      device.CloneZones ? zones->IndexOfAddressByte(element) : zones->IndexOfZone(element, kind);
  TRSZone* zone = zones->Zone(i);
  if (zone) found = zone->Kind();
  return zone;
}

// Leaves the kind of the zone in found even when it returns null; ProcessEvent uses that to tell
// an output's element from one of the device.
TRSShl* FindEventLoop(const TRSDevice& device, uint8_t code, uint8_t element, int32_t& found) {
  TRSZone* zone = FindEventZone(device, element, kLoopKind, found);
  auto* loop = zone && found == kLoopKind ? dynamic_cast<TRSShl*>(zone->Component()) : nullptr;
  const bool power = code == kPowerFault || code == kPowerRestored;
  // Code 198 on element 5 counts for a loop of element type 71 only; on element 25 the loop is
  // returned whatever its type.
  if (loop && power && element < kPowerLoopElementLimit &&
      loop->ElementType != kPowerSupplyElementType)
    return nullptr;
  return loop;
}

TRSCoreKesObj* FindEventOutput(const TRSDevice& device, uint8_t element) {
  int32_t found = -1;
  TRSZone* zone = FindEventZone(device, element, kOutputKind, found);
  auto* object = zone ? dynamic_cast<TRSCoreKesObj*>(zone->Component()) : nullptr;
  // The kind is tested only with CloneZones, as the other search already asks for outputs.
  return object && (!device.CloneZones || found == kOutputKind) ? object : nullptr;
}

// Offers a message first to the loop, then to the device, the access handling and the outputs.
// True means that the message was for this device and of a known kind, even if no handler was set.
bool TRSDevice::ProcessEvent(const TFrame& frame, const lines::TConsoleEvent* record, int32_t form,
                             bool delayed, TDateTime time) {
  IRSLine* line = DeviceLine();
  if (!line) return false;
  const bool trusted = form != -1;
  // With form -1 the work mode of the line decides, and the frame must then carry this device's
  // number. A caller that names the form skips that comparison.
  if (form == -1) form = line->WorkMode();
  // In console form the record carries the event, and the frame is not looked at.
  if (form == 2) return ProcessConsoleRecord(record, delayed, *line);
  if (form != 1) return false;
  if (frame.Length() < kMinEventFrame) return false;
  if (!trusted && frame[0] != AddressDevice(DeviceAddress)) return false;

  // Temporary keys a reader drops while the message is processed stay
  // valid to its end.
  const TKeyReleaseScope keepKeys;
  TDeviceEventContext context;
  context.Line = line;
  context.Event.Time = time;
  const uint8_t kind = frame[2];
  // Reader initiatives leave here, before the loop number is adjusted: their bytes have another
  // meaning.
  if (kind == kInitiativeMessage) {
    ProcessInitiative(frame, context);
    return true;
  }
  if (kind != kEventMessage && kind != kPanelEventMessage) return false;

  // A voice alarm unit's loop numbers past its loops count for the device.
  std::string message = frame.ToString();
  NormalizeLoopNumber(message, nullptr);
  // Code, element and the reported text are read from the adjusted message from here on, not from
  // the frame received.
  const TFrame event = TFrame::FromString(message);
  const uint8_t code = event[3];
  const uint8_t element = event[4];
  const std::string text = event.ToString();
  const uint64_t deviceByte = AddressDevice(DeviceAddress);
  auto tell = [&](TAbstractRSObj* object, int32_t number, uint64_t address) {
    if (OnDeviceEvent)
      OnDeviceEvent(this, ID(), time, address, kind, number, element, object, text, false);
  };

  int32_t zoneKind = -1;
  // Element 0 names no loop. A loop that is found takes the event for itself, so the steps below
  // see only what no loop has taken.
  if (Listed(XMLEventsSHS, code) && element != 0) {
    if (TRSShl* loop = FindEventLoop(*this, code, element, zoneKind)) {
      loop->ProcessZoneState(event, nullptr, 1, delayed, time);
      return true;
    }
  }
  bool handled = false;
  // The zone kind left by the loop search keeps an event on an output's element away from the
  // device. It is still -1 if no search was made.
  if (Listed(XMLEventsDEV, code) && zoneKind != kOutputKind) {
    handled = true;
    uint64_t address = DeviceAddress;
    // A power event of element 3 is reported under the device address plus 3, so the element stays
    // visible in it.
    if ((code == kPowerFault || code == kPowerRestored) && element > 0) address += element;
    tell(this, code, address);
    ApplyState(code, true, time, 0);
    if (code == kWatchdogReset) {
      // A copy is walked, so a change to the device's outputs during the recalculation does not
      // disturb the loop.
      const std::vector<TRSOutKey*> outputs = outputs_;
      for (TRSOutKey* output : outputs)
        if (output) output->RecalcState();
      SendResetCommand(this, kWatchdogResetValue);
    }
  }
  if (IsAccessEvent(code)) {
    handled = true;
    if (IsAccessController(DevType))
      initiatives::ProcessDataInitiative(*this, code, event, time, false, context);
    else
      tell(this, code, deviceByte);
  }
  // Not an alternative to the steps above: a code may stand in several tables, and each step that
  // matches acts on it.
  if (Listed(XMLEventsKEY, code)) {
    if (TRSCoreKesObj* object = FindEventOutput(*this, element)) {
      handled = true;
      // State and event number part ways for code 128: state byte 7 applies state 407 but is
      // reported as event 403.
      const int32_t state = OutputEventState(code, event[5]);
      tell(object, OutputEventNumber(code, state), deviceByte);
      object->ApplyState(state, true, time, 0);
    }
  }
  // A code that no step claimed is still reported, as an event of the device.
  if (!handled) tell(this, code, deviceByte);
  return true;
}

// Picks the reader, lets the handler of the sub-kind fill the context, and then passes the frame
// to OnInitiative. The later steps read what the handler left in the context, so they must follow
// it.
void TRSDevice::ProcessInitiative(const TFrame& frame, TDeviceEventContext& context) {
  const int32_t subKind = frame[3];
  context.Initiative.SubKind = subKind;
  context.Initiative.KeyType = -1;
  context.Initiative.CodeFormat = -1;
  context.Initiative.KeyCode.clear();

  // The forms 11..17 name the reader in byte 5 (except on type 13).
  if (subKind >= 11 && subKind <= 17 && DevType != kSingleReaderType) {
    const int32_t number = frame[4];
    // Readers are numbered from 1, so number 1 is index 0. A number out of range leaves the reader
    // null, even on a device with a single reader.
    if (number >= 1 && number <= static_cast<int32_t>(readers_.size()))
      context.Reader = readers_[static_cast<std::size_t>(number - 1)];
  } else if (readers_.size() == 1) {
    context.Reader = readers_[0];
  }

  // The paired sub-kinds are the same request without and with a reader number. Others have no
  // handler here but still reach OnInitiative below.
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
  // Needs the key that the handler found, so it cannot come before the switch.
  if (context.FoundKey && (context.FoundKey->KeyConfig() & kExtraEventKeyBit) && OnAccessEvent)
    OnAccessEvent(kExtraKeyEvent, static_cast<uint8_t>(context.Line->WorkMode()),
                  context.Event.Time, context.Reader, this, &context.Initiative, context.Access,
                  nullptr, nullptr, false, false);
  // Without a handler the initiative counts as not accepted, and no temporary key is made.
  const bool accepted = OnInitiative && OnInitiative(this, context.Reader, frame.ToString());
  // A reader that got no key from the decision keeps the code presented
  // as a temporary key of its own, for the requests that follow.
  auto* reader = dynamic_cast<TReaderView*>(context.Reader);
  if (accepted && reader && !reader->LastKey() && !context.Initiative.KeyCode.empty()) {
    std::unique_ptr<TCoreKesObj> made = CreateAccessObject(otKey);
    if (auto* key = dynamic_cast<TMark*>(made.get())) {
      // Ownership moves only after the cast has succeeded; an object of another type stays with
      // made and is destroyed there.
      made.release();
      std::unique_ptr<TMark> temporary(key);
      temporary->SetCode(context.Initiative.KeyCode);
      reader->AdoptTemporaryKey(std::move(temporary));
    }
  }
  // The context belongs to the caller and outlives this call, but the presented code does not stay
  // in it.
  context.Initiative.KeyCode.clear();
}

}  // namespace kes::model
