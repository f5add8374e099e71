// Console records: what a line worked through a central panel hands over in
// place of the devices' raw frames. A record that embeds a raw message goes
// back through the raw-frame road; event records reach the loops, outputs
// and the device (the panel itself or the device behind it), and the
// panel's access events (keys at readers, arming and disarming by key)
// reach readers, doors, access zones, partitions and groups of partitions
// before the device's access handler.
#include <algorithm>
#include <cstring>
#include <memory>

#include "model/base/Collections.h"
#include "model/devices/DeviceEvents.h"
#include "model/params/DescTables.h"

namespace kes::model {

using namespace events;

namespace {

// Record types (byte 1).
constexpr uint8_t kEventRecord = 2;       // an event, message kind 4
constexpr uint8_t kPanelEventRecord = 4;  // an event, message kind 12
constexpr uint8_t kRawRecord = 6;         // an embedded raw message
// Byte 2 naming the central panel itself rather than a device behind it.
constexpr uint8_t kPanelItself = 128;
constexpr int32_t kCentralPanelType = 0;
// A raw frame adds address, length and kind before the message and a 0
// after it; the embedded message is cut to what one frame holds.
constexpr std::size_t kRawFrameOverhead = 4;
// First record byte of the data (byte 5, the element number).
constexpr std::size_t kDataByte = 5;
// The record from its byte 2 on is the event data the handlers get.
constexpr std::size_t kEventDataByte = 2;
static_assert(sizeof(lines::TConsoleEvent) >= kEventDataByte + sizeof(TConsoleEventData));

// Never a device event in a console record.
constexpr uint8_t kLocalProgramming = 84;
// Presence events are reported, not applied as the device's state.
constexpr uint8_t kNoConnection = 250, kContactRestored = 251;
// Arming and disarming by a key at the panel, and the remote requests.
constexpr uint8_t kArmedByKey = 241, kDisarmedByKey = 242, kLastPartitionEvent = 244;
// A group of partitions reports 241 and 242 as these.
constexpr int32_t kGroupArmed = 280, kGroupDisarmed = 281;
// The access decision at a reader for a key the panel reports.
constexpr uint8_t kKeyAtReader = 34;
// Events that keep the reader's door-link zone whatever key came.
bool KeepsDoorZone(uint8_t code) {
  return code == 27 || code == 31 || code == 33;
}
bool IsPartitionEvent(uint8_t code) {
  return code >= kArmedByKey && code <= kLastPartitionEvent;
}
bool IsConsoleAccessEvent(uint8_t code) {
  return (code >= 25 && code <= 34) || code == kLocalProgramming || code == 219 ||
         IsPartitionEvent(code);
}
// An access event's data: value (byte 6), key form (byte 7), then the key
// index (bytes 8-9), or an 8-byte code (bytes 7-14) and the index (15-16).
constexpr uint8_t kShortestKeyedAccess = 4;
constexpr uint8_t kShortestCodedAccess = 11;
constexpr std::size_t kKeyCodeBytes = 8;

// Record byte k; a data byte past the record's data length reads as 0.
uint8_t RecordByte(const lines::TConsoleEvent& record, std::size_t k) {
  if (k < kDataByte) return reinterpret_cast<const uint8_t*>(&record)[k];
  const std::size_t i = k - kDataByte;
  return i < record.DataCount && i < sizeof record.Data ? record.Data[i] : 0;
}

TConsoleEventData EventData(const lines::TConsoleEvent& record) {
  TConsoleEventData data{};
  std::memcpy(data.data(), reinterpret_cast<const uint8_t*>(&record) + kEventDataByte, data.size());
  return data;
}

// The access event steps of a console record: key, reader, door, access
// zone, then the partition or group armed or disarmed by key, or the
// device's access handler.
void ProcessConsoleAccess(TRSDevice& device, TRSDevice& target, const lines::TConsoleEvent& record,
                          IRSLine& line, TDeviceEventContext& context) {
  const uint8_t count = record.DataCount;
  if (count == 0 || count == 2 || count == 3) return;
  const uint8_t code = record.EventCode;
  const uint8_t element = record.Data[0];
  auto byte = [&](std::size_t k) { return RecordByte(record, k); };
  bool numberForm = false;
  int32_t value = 0;
  // A record of the event code and element alone names no key and no zone.
  uint16_t keyIndex = TExAccessData::kNoKeyIndex;
  std::vector<uint8_t> keyCode;
  if (count >= kShortestKeyedAccess) {
    value = byte(6);
    if (byte(7) == 0) {
      numberForm = true;
      keyIndex = static_cast<uint16_t>(byte(8) | byte(9) << 8);
    } else {
      if (count < kShortestCodedAccess) return;
      for (std::size_t k = 7; k < 7 + kKeyCodeBytes; ++k) keyCode.push_back(byte(k));
      keyIndex = static_cast<uint16_t>(byte(15) | byte(16) << 8);
    }
  }

  TMark* key = nullptr;
  if (!keyCode.empty())
    if (auto* keys = dynamic_cast<TKesMarkObjectCollection*>(device.Keys()))
      key = keys->FindByCode(keyCode);

  // Element 1 is the first reader, and so is 0.
  const std::size_t position = element == 0 ? 0 : element - 1u;
  TRSComponentDevice* reader =
      position < target.Readers().size() ? target.Readers()[position] : nullptr;
  auto* readerView = dynamic_cast<TReaderView*>(reader);
  context.Reader = reader;

  // The panel reports a key presented at the reader: the decision's first
  // granted partition takes the key's employee and the key.
  if (code == kKeyAtReader && readerView && key) {
    int32_t flags = 0;
    TArrAuthoritiesObj partitions;
    TArrAutAccessPoint doors;
    key->CheckAccess(readerView, TMark::kRequestBoth, flags, partitions, doors);
    TKesPersonal* employee = key->Owner();
    auto* granted =
        partitions.empty() ? nullptr : dynamic_cast<TPartitionView*>(partitions[0].Object);
    if (granted && employee) {
      granted->MasterID = employee->ID();
      granted->SetLastKey(key);
    }
  }

  TAccessObject* door = nullptr;
  TAccessZoneView* zone = nullptr;
  int32_t direction = 0;
  if (readerView && code != kLocalProgramming && !IsPartitionEvent(code)) {
    readerView->GetFirstAccessPointLink(door, zone, direction);
    if (zone && !KeepsDoorZone(code) && !keyCode.empty() && keyIndex != zone->Number &&
        !target.IsOldAccessController())
      zone = nullptr;
    if (door) door->SetDoorState(code);
  }
  if (readerView && key) {
    // The access folder's reader frees a temporary key it held before.
    readerView->SetLastKey(key);
    readerView->GrantPending = false;
  }
  // Made for this event only when the model has no zone of that index.
  std::unique_ptr<TCoreKesObj> temporaryZone;
  if (!zone && keyIndex != TExAccessData::kNoKeyIndex) {
    if (device.AccessZones)
      zone = dynamic_cast<TAccessZoneView*>(device.AccessZones->FindByIndex(keyIndex));
    if (!zone) {
      temporaryZone = CreateAccessObject(otAccessZone);
      zone = dynamic_cast<TAccessZoneView*>(temporaryZone.get());
      if (zone) zone->SetGIndex(keyIndex);
    }
  }
  const TDateTime time = record.Time;
  if (reader) reader->ApplyState(code, true, time, 0);

  context.Access.Key = key;
  context.Access.Door = door;
  context.Access.Direction = direction;
  context.Access.Zone = zone;
  context.Access.KeyCode = keyCode;
  context.Access.AccessValue = value;
  context.Event.EventCode = code;
  context.Event.Element = element;
  context.Event.Value = value;
  context.Event.KeyCode = keyCode;
  context.Event.KeyIndex = keyIndex;

  if (IsPartitionEvent(code)) {
    TPartitionView* object = nullptr;
    if (device.Collection2)
      object = dynamic_cast<TPartitionView*>(device.Collection2->FindByIndex(keyIndex));
    if (!object && device.Collection3)
      object = dynamic_cast<TPartitionView*>(device.Collection3->FindByIndex(keyIndex));
    if (!object) return;
    const bool group = object->ObjectType() == otPartitionGroup;
    TKesPersonal* employee = key ? key->Owner() : nullptr;
    object->SetLastKey(employee ? key : nullptr);
    if (employee && (code == kArmedByKey || code == kDisarmedByKey)) {
      object->SetLastPerson(employee);
      if (!group)
        for (int32_t i = 0; i < object->GroupCount(); ++i)
          if (TCoreKesObj* holder = object->GroupAt(i)) holder->MasterID = employee->ID();
    }
    int32_t event = code;
    if (group && code == kArmedByKey) event = kGroupArmed;
    if (group && code == kDisarmedByKey) event = kGroupDisarmed;
    object->HandlePartitionEvent(object, object->ID(), time, object->Number, event, 0, object,
                                 reader, false);
    object->SetLastKey(nullptr);
    object->SetLastPerson(nullptr);
    return;
  }
  if (!device.OnAccessEvent) return;
  const auto mode = static_cast<uint8_t>(line.WorkMode());
  TAbstractRSObj* extra = nullptr;
  device.OnAccessEvent(code, mode, time, reader, &target, &context.Initiative, context.Access,
                       &extra, reader, numberForm, false);
  if (key && (key->KeyConfig() & kExtraEventKeyBit)) {
    extra = nullptr;
    device.OnAccessEvent(kExtraKeyEvent, mode, time, reader, &target, &context.Initiative,
                         context.Access, &extra, reader, numberForm, false);
  }
}

}  // namespace

bool TRSDevice::ProcessConsoleRecord(const lines::TConsoleEvent* record, bool delayed,
                                     IRSLine& line) {
  if (!record) return false;
  if (record->Kind == kRawRecord) {
    const std::size_t n =
        std::min<std::size_t>(record->DataCount, TFrame::kMaxLength - kRawFrameOverhead);
    TFrame frame;
    frame.Append(record->DeviceAddress == kPanelItself ? record->ConsoleAddress
                                                       : record->DeviceAddress);
    frame.Append(static_cast<uint8_t>(n + 3));
    frame.Append(record->EventCode);
    for (std::size_t i = 0; i < n; ++i) frame.Append(record->Data[i]);
    frame.Append(0);
    return ProcessEvent(frame, nullptr, 1, false, record->Time);
  }
  if (record->Kind != kEventRecord && record->Kind != kPanelEventRecord) return false;

  TRSDevice* target = this;
  if (record->DeviceAddress != 0 && DevType == kCentralPanelType) {
    const int position = IndexOfSubDeviceByte(record->DeviceAddress);
    if (position >= 0) target = GetSubDevice(position);
  }
  // Handlers may rewrite the record they are given: each gets a copy of
  // this one, whose loop number a voice alarm unit may have reset.
  lines::TConsoleEvent event = *record;
  {
    // The record's bytes 1 to 5: kind, device, code, length, element.
    std::string second(reinterpret_cast<const char*>(&event) + 1, kDataByte);
    std::string none;
    target->NormalizeLoopNumber(none, &second);
    event.Data[0] = static_cast<uint8_t>(second[kDataByte - 1]);
  }
  TDeviceEventContext context;
  context.Line = &line;
  context.Access.MessageKind = record->Kind == kEventRecord ? 4 : 12;
  context.Event.Time = event.Time;
  const TConsoleEventData data = EventData(event);
  const uint8_t code = event.EventCode;
  const uint8_t element = event.Data[0];
  const TDateTime time = event.Time;
  const uint64_t elementAddress = uint64_t{static_cast<uint8_t>(line.ComNumber())} << 24 |
                                  uint64_t{event.ConsoleAddress} << 16 |
                                  uint64_t{event.DeviceAddress} << 8;
  auto tell = [&](TAbstractRSObj* sender, TAbstractRSObj* source, uint64_t address,
                  int32_t number) {
    if (!OnDeviceEventRecord) return;
    lines::TConsoleEvent copy = event;
    OnDeviceEventRecord(sender, event.Kind, address, data, source, &copy, number);
  };

  int32_t zoneKind = -1;
  if (Listed(XMLEventsSHS, code) && element != 0 && !IsPartitionEvent(code)) {
    if (event.DataCount == 0) return false;
    if (TRSShl* loop = FindEventLoop(*target, code, element, zoneKind)) {
      loop->ProcessZoneState(TFrame{}, &event, 2, delayed, time);
      return true;
    }
  }
  if (code == kWatchdogReset) {
    for (TRSOutKey* output : std::vector<TRSOutKey*>(outputs_))
      if (output) output->RecalcState();
    SendResetCommand(this, kWatchdogResetValue);
  }
  bool handled = false;
  if (Listed(XMLEventsDEV, code) && zoneKind != kOutputKind && code != kLocalProgramming) {
    handled = true;
    uint64_t address = elementAddress;
    if ((code == kPowerFault || code == kPowerRestored) && element > 0 && event.DataCount > 0)
      address += element;
    tell(target, target, address, -1);
    if (code != kNoConnection && code != kContactRestored && event.Kind != kPanelEventRecord)
      target->ApplyState(code, true, time, 0);
  }
  if (Listed(XMLEventsKEY, code)) {
    if (TRSCoreKesObj* object = FindEventOutput(*target, element)) {
      handled = true;
      const int32_t state = OutputEventState(code, RecordByte(event, 6));
      tell(target, object, object->RSAddress, OutputEventNumber(code, state));
      object->ApplyState(state, true, time, 0);
    }
  }
  if (IsConsoleAccessEvent(code)) {
    handled = true;
    ProcessConsoleAccess(*this, *target, event, line, context);
  }
  if (!handled) tell(this, this, elementAddress, -1);
  return true;
}

}  // namespace kes::model
