// The callbacks the main window installs in the model's objects, and the
// installation of each kind of object's slots.
#include <cstring>

#include "access/AccessPoint.h"
#include "access/GpRazdel.h"
#include "access/LogObj.h"
#include "access/Mark.h"
#include "access/Razdel.h"
#include "core/events/RpcEventStruct.h"
#include "core/window/IClientServices.h"
#include "core/window/KesCore.h"
#include "model/base/AccessData.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "model/params/DescTables.h"
#include "platform/DateTime.h"
#include "script/EvRunningScript.h"
#include "script/TypeElement.h"

namespace kes::core {

namespace {

using model::TCoreKesObj;
using model::TRSDevice;
using script::TAbstractRSObj;

// Message kinds of the line protocol.
constexpr std::uint8_t kNewEventKind = 4;
// Access events of this kind go out as kRecOldAccessEvent, and a frame of this kind must be longer
// before a key code is taken from it.
constexpr std::uint8_t kOldEventKind = 12;
// A console record of a device behind the console, delivered fresh.
constexpr std::uint8_t kConsoleDeviceRecord = 2;
// Event codes the callbacks look at.
constexpr std::int32_t kContactRestored = 251;
// ScriptRunEvent puts this code into the record it sends for a scenario; it is not read from a
// device message.
constexpr std::int32_t kScenarioStart = 360;
// DeviceAccessEvent leaves the door ID and zone index of the access block at their initial values
// for this code.
constexpr std::int32_t kAccessWithoutObject = 34;  // its door and zone are not reported
// For this code and the next, the reader's MasterID is not used as the person of an access event.
constexpr std::int32_t kReaderEventWithoutMaster1 = 27;
constexpr std::int32_t kReaderEventWithoutMaster2 = 33;
// The key's configuration bit the access block reports as its bit 16.
constexpr std::uint32_t kKeyExtraEventBit = 1u << 24;
constexpr std::int32_t kAccessKeyFlag = 1 << 16;
// A key code is 8 bytes.
constexpr std::size_t kKeyBytes = 8;
// Where the key code stands in a loop event message (after the element
// byte), and how long the message must be to hold it: the kind-12 message
// carries the event time besides.
constexpr std::size_t kMessageKeyAt = 5;
// The 5 bytes before the key and its 8 bytes make 13.
constexpr std::size_t kMinKeyMessageNew = 13;
// The key is still read from byte 5; only the required length grows, by 6 bytes.
constexpr std::size_t kMinKeyMessageOld = 19;
// The decoded event record: sub-device, event code, data length, element
// number, then the data bytes; its time at byte 258.
constexpr std::size_t kRecordCodeAt = 1;
constexpr std::size_t kRecordLengthAt = 2;
// The element counts as the first byte of the data length, so a length of 1 means an element with
// no data after it.
constexpr std::size_t kRecordElementAt = 3;
constexpr std::size_t kRecordDataAt = 4;
constexpr std::size_t kRecordTimeAt = 258;
// The record's data bytes as the line delivered them: never more than fit
// before the time.
constexpr std::size_t kRecordDataRoom = kRecordTimeAt - kRecordElementAt;
// Data lengths (element included) that carry a key code.
constexpr std::size_t kMinLoopKeyData = 9;
// One byte of element, one before the key, 8 of key and 2 of partition index make 12.
constexpr std::size_t kMinPartitionKeyData = 12;

// Without the loop event table no code counts as a loop event, and so no key code is attached for
// one.
bool IsLoopEvent(std::int32_t code) {
  return model::XMLEventsSHS && model::XMLEventsSHS->EventExists(code);
}
bool IsPartitionEvent(std::int32_t code) {
  return model::XMLEventsRZD && model::XMLEventsRZD->EventExists(code);
}

// A null object, a MasterID of 0 or a model without persons gives null, and FillGatewayEvent
// passes that on as the event's person.
TAbstractRSObj* PersonOf(const TModelArrays& model, const TCoreKesObj* object) {
  if (object == nullptr || object->MasterID == 0 || model.PersonalsView() == nullptr)
    return nullptr;
  return model.PersonalsView()->FindByID(object->MasterID);
}

// The header of a record about the object: its ID, address, key and index.
struct THeader {
  std::int32_t ID = 0;
  std::uint64_t Address = 0;
  std::int64_t Key = kNoConfigurationKey;
  std::int32_t Index = 0;
};
// Fills in what each class level offers: ID and index for every object, address and key for a
// TCoreKesObj, and for a device its DeviceAddress in place of RSAddress. A null object gives the
// defaults, so callers need no check of their own.
THeader HeaderOf(const TAbstractRSObj* object) {
  THeader h;
  if (object == nullptr) return h;
  h.ID = object->ID();
  h.Index = object->Index();
  if (const auto* o = dynamic_cast<const TCoreKesObj*>(object)) {
    h.Address = o->RSAddress;
    h.Key = o->ConfigKey;
  }
  if (const auto* d = dynamic_cast<const TRSDevice*>(object)) h.Address = d->DeviceAddress;
  return h;
}

// One event of an object: its record, its monitor line and its "OnEvent"
// notification. Returns the header used.
THeader SendObjectEvent(TfrmKesCore& form, TAbstractRSObj* object, std::uint64_t override,
                        std::int32_t type, std::int32_t code, std::int32_t value,
                        platform::TDateTime time, const script::TEvent* renameTarget) {
  // Starts with the object's own address; `override` can replace it only for a device. The mask
  // ignores the low byte, so 0x0A05 belongs to a device at 0x0A00 and 0x0B05 does not.
  THeader h = HeaderOf(object);
  // A device hands on the address of one of its elements (a power fault of
  // element N) or, for the events it sorts nowhere, its device byte alone.
  // Only an element of the device's own address replaces that address: the
  // device byte taken as an address made such events 0.0.0.<byte>, which no
  // device holds, so no subscriber heard of them.
  if (const auto* device = dynamic_cast<const TRSDevice*>(object);
      device != nullptr && model::AddressElement(override) != 0 &&
      (override & ~std::uint64_t{0xFF}) == (device->DeviceAddress & ~std::uint64_t{0xFF}))
    h.Address = override;
  TEventBody body;
  body.Event = code;
  body.Data = value;
  body.Time = time;
  body.RenameID = renameTarget != nullptr ? renameTarget->ID() : 0;
  body.SourceKind = object != nullptr ? object->ObjectType() : 0;
  form.SendEventRecord(h.ID, type, h.Address, h.Key, body, dynamic_cast<TCoreKesObj*>(object),
                       h.Index);
  // The monitor line and the notification below use the address already settled for the record, so
  // all three name the same place.
  form.ShowEventOnMonitor(kMonitorNewEvent, code, nullptr, nullptr, h.Address, time);
  TRpcEventData data;
  data.ID = h.ID;
  data.Kind = kMonitorNewEvent;
  data.Source = object;
  data.Address = h.Address;
  data.EventCode = code;
  data.Key = h.Key;
  data.Time = time;
  form.QueueRpcEvent(data);
  return h;
}

// The gateway's event of an object event: the description given or the
// collection's, the sender as source, the person of the object's last
// command. False when the event has no description: nothing is handed on.
bool FillGatewayEvent(TfrmKesCore& form, TRPCRSENEMTS& packed, TAbstractRSObj* sender,
                      TAbstractRSObj* object, script::TEvent* event, std::int32_t code,
                      std::int32_t kind, platform::TDateTime time) {
  script::TEvent* description = event != nullptr ? event : form.FindEventDescription(code);
  // Tested before anything is set, so `packed` is untouched when the result is false.
  if (description == nullptr) return false;
  packed.SetTime(time);
  packed.SetSource(sender);
  packed.SetEvent(description);
  packed.SetKind(kind);
  packed.SetPerson(PersonOf(form.Model(), dynamic_cast<TCoreKesObj*>(object)));
  return true;
}

}  // namespace

// Connects the device's callbacks to this window's methods. The lambdas hold a plain `this`, so
// the window must outlive the device or the slots must be replaced first.
void TfrmKesCore::InstallDeviceSlots(model::TRSDevice* device) {
  if (device == nullptr) return;
  device->OnEventNotify =
      [this](script::TAbstractRSObj* sender, std::int32_t senderID, platform::TDateTime time,
             std::uint64_t address, std::uint8_t messageKind, std::int32_t eventCode,
             std::uint8_t element, script::TEvent* event, script::TEvent* renameTarget,
             script::TAbstractRSObj* source, const std::string& frame) {
        ObjectEvent(sender, senderID, time, address, messageKind, eventCode, element, event,
                    renameTarget, source, frame);
      };
  device->OnEventRecordNotify = [this](script::TAbstractRSObj* sender, std::uint8_t kind,
                                       std::uint64_t address, const model::TConsoleEventData& data,
                                       script::TEvent* event, script::TEvent* renameTarget,
                                       script::TAbstractRSObj* source, std::int32_t code) {
    DeviceEventRecord(sender, kind, address, data, event, renameTarget, source, code);
  };
  device->OnInitiative = [this](script::TAbstractRSObj* dev, script::TAbstractRSObj* /*reader*/,
                                const std::string& frame) {
    // Stays false when no gateway receiver is installed, so the device is told that its message
    // was not handled.
    bool handled = false;
    if (OnGatewayInitiative) OnGatewayInitiative(dev, frame, handled);
    return handled;
  };
  device->OnTypeVersion = [this](model::TRSDevice* dev, std::int32_t id, std::int32_t type,
                                 std::uint64_t address) {
    DeviceTypeChanged(dev, id, type, address);
  };
  InstallOwnerEventSlot(device);
  device->OnAccessNotify =
      [this](std::int32_t eventCode, std::uint8_t mode, platform::TDateTime time,
             script::TAbstractRSObj* reader, script::TAbstractRSObj* dev,
             model::TDataInitiative* initiative, const model::TAccessDataContrl& access,
             script::TEvent* renameTarget, script::TAbstractRSObj** extraObject) {
        DeviceAccessEvent(eventCode, mode, time, reader, dev, initiative, access, renameTarget,
                          extraObject);
      };
  InstallStateSlots(device);
  if (services_ != nullptr) {
    // The pointer is copied into the progress callbacks. A device set up while services_ is null
    // gets no progress callbacks, and a later change of services_ does not reach devices already
    // set up.
    IClientServices* services = services_;
    device->SetOnConfigurationProgress(
        [services](model::TRSDevice* dev, std::int32_t percent, std::uint64_t tag) {
          services->SendConfigurationProgress(dev, percent, tag);
        });
    device->SetOnKeysProgress(
        [services](model::TRSDevice* dev, std::int32_t percent, std::uint64_t tag) {
          services->SendKeysProgress(dev, percent, tag);
        });
  }
}

// Serves devices as well as their parts: InstallDeviceSlots calls it too, and the zone message
// slot is added only when the object is a loop.
void TfrmKesCore::InstallStateSlots(model::TRSCoreKesObj* object) {
  if (object == nullptr) return;
  object->OnStateChange = [this](model::TRSCoreKesObj* o, std::int32_t id, std::uint64_t address,
                                 std::int32_t state) {
    // The last argument has two uses: an address here, a partition number from
    // InstallPartitionSlots. ObjectStateChanged reads it only for partitions and groups, and takes
    // other addresses from the object itself.
    ObjectStateChanged(o, id, state, static_cast<std::int64_t>(address));
  };
  // A full state change goes to the gateway alone; no state record is sent for it.
  object->OnFullStateChange = [this](model::TRSCoreKesObj* o, std::int32_t, std::uint64_t,
                                     std::int32_t) { ObjectStateToGateway(o); };
  // A loop reports its zone messages only here: they go to the event
  // handler its device gave it, which renames, translates, tells the window
  // (the event record, monitor line, notifications and gateway call) and
  // starts the scenarios. Looked up at each call, so a device that hands
  // the loop another handler is followed. The raw zone message has no
  // receiver in this core and stays unbound.
  if (auto* loop = dynamic_cast<model::TRSShl*>(object))
    loop->OnZoneMessage = [loop](model::TRSShl* sender, std::int32_t id, platform::TDateTime time,
                                 std::uint64_t address, std::uint8_t command, std::int32_t state,
                                 std::uint8_t element, model::TRSShl* source,
                                 const std::string& text, std::int32_t reserved) {
      // Without a handler on the loop the message is dropped. The last argument becomes a boolean,
      // true for any non-zero value.
      if (loop->OnDeviceEvent)
        loop->OnDeviceEvent(sender, id, time, address, command, state, element, source, text,
                            reserved != 0);
    };
}

// Connects a partition's events, state changes and script runs. The lambdas hold a plain `this`,
// as the device slots do.
void TfrmKesCore::InstallPartitionSlots(access::TCoreKesLogObj* partition) {
  if (partition == nullptr) return;
  partition->OnPartitionEventNotify = [this](script::TAbstractRSObj* sender, std::int32_t senderID,
                                             platform::TDateTime time, std::int32_t value,
                                             std::int32_t eventCode, std::int32_t number,
                                             script::TEvent* event, script::TEvent* renameTarget,
                                             script::TAbstractRSObj* element) {
    PartitionEvent(sender, senderID, time, value, eventCode, number, event, renameTarget, element);
  };
  // Passes the partition's number where the device slots pass an address; ObjectStateChanged puts
  // it into the body of the state record.
  partition->OnChange = [this](access::TCoreKesLogObj* p, std::int32_t id, std::int32_t state,
                               std::int64_t number) { ObjectStateChanged(p, id, state, number); };
  InstallOwnerEventSlot(partition);
}

// Shared by devices and partitions. ScriptRunEvent works from the event alone, so it does not
// matter which object raised it.
void TfrmKesCore::InstallOwnerEventSlot(script::TAbstractRSObj* object) {
  if (object == nullptr) return;
  object->OnEvent = [this](script::TAbstractRSObj* sender, const script::TEvRunningScript& event) {
    ScriptRunEvent(sender, event);
  };
}

void TfrmKesCore::InstallAccessPointSlot(access::TAccessPoint* door) {
  if (door == nullptr) return;
  door->OnChanged = [this](access::TAccessPoint* d) { AccessPointStateChanged(d); };
}

// --- Callbacks ------------------------------------------------------------------------

void TfrmKesCore::ObjectEvent(TAbstractRSObj* sender, std::int32_t /*senderID*/,
                              platform::TDateTime time, std::uint64_t address,
                              std::uint8_t messageKind, std::int32_t eventCode,
                              std::uint8_t element, script::TEvent* event,
                              script::TEvent* renameTarget, TAbstractRSObj* source,
                              const std::string& frame) {
  // The record is about the source when there is one, but the gateway event still names the sender
  // as its source.
  TAbstractRSObj* object = source != nullptr ? source : sender;
  // The element number travels as the record's data value. Only kind 4 makes a new-event record;
  // every other kind makes an old-event one.
  SendObjectEvent(*this, object, address,
                  messageKind == kNewEventKind ? kRecNewEvent : kRecOldEvent, eventCode, element,
                  time, renameTarget);
  // The record, monitor line and notification are already out here, so a missing receiver or event
  // description holds back the gateway call only.
  if (!OnGatewayEvent) return;
  TRPCRSENEMTS packed;
  if (!FillGatewayEvent(*this, packed, sender, object, event, eventCode, messageKind, time)) return;
  // Char may be signed, so bytes are read as unsigned; otherwise a code above 127 would compare as
  // negative.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(frame[i]); };
  // The length test comes first because it guards the reads of bytes 2 to 4. Kind and code are
  // taken from the frame itself, not from the arguments. A loop event with an element then needs
  // 13 bytes for kind 4 or 19 for kind 12 before its key code is attached.
  if (frame.size() > 4 && (byte(2) == kNewEventKind || byte(2) == kOldEventKind) &&
      IsLoopEvent(byte(3)) && byte(4) != 0 &&
      frame.size() >= (byte(2) == kNewEventKind ? kMinKeyMessageNew : kMinKeyMessageOld))
    packed.SetKeyCode(frame.substr(kMessageKeyAt, kKeyBytes));
  OnGatewayEvent(packed);
}

void TfrmKesCore::DeviceEventRecord(TAbstractRSObj* sender, std::uint8_t kind,
                                    std::uint64_t address, const model::TConsoleEventData& data,
                                    script::TEvent* event, script::TEvent* renameTarget,
                                    TAbstractRSObj* source, std::int32_t code) {
  // A code of -1 means that the record's own code byte applies; any other value replaces it.
  const std::int32_t eventCode = code == -1 ? data[kRecordCodeAt] : code;
  // The data length as far as the record holds bytes: a garbled length
  // byte never reaches past them.
  const std::size_t length = std::min<std::size_t>(data[kRecordLengthAt], kRecordDataRoom);
  const std::uint8_t element = data[kRecordElementAt];
  platform::TDateTime time = 0;
  // Copied byte by byte because offset 258 need not be aligned for the time type. The record must
  // therefore extend past that offset by the size of a TDateTime.
  std::memcpy(&time, data.data() + kRecordTimeAt, sizeof time);
  // The device is announced before the record of its restored contact goes out.
  if (eventCode == kContactRestored) BroadcastNewDevice(dynamic_cast<TRSDevice*>(sender));
  TAbstractRSObj* object = source != nullptr ? source : sender;
  // A data length of 0 means that the element byte carries nothing, so 0 is reported instead of
  // whatever stands there.
  SendObjectEvent(*this, object, address,
                  kind == kConsoleDeviceRecord ? kRecNewEvent : kRecOldEvent, eventCode,
                  length != 0 ? element : 0, time, renameTarget);
  if (!OnGatewayEvent) return;
  TRPCRSENEMTS packed;
  // The gateway gets kind 4 for every console record; `kind` only chooses between the new and old
  // record types.
  if (!FillGatewayEvent(*this, packed, sender, object, event, eventCode, kNewEventKind, time))
    return;
  // Data byte i stands at kRecordDataAt + i; data byte i is there when the
  // length (which counts the element) is above i + 1.
  const auto bytes = [&](std::size_t from, std::size_t n) {
    // Checks no bounds, so callers test the length before asking for bytes.
    return std::string(reinterpret_cast<const char*>(data.data()) + kRecordDataAt + from, n);
  };
  // The partition table is asked first, so a code listed in both tables is read with the partition
  // layout.
  if (IsPartitionEvent(eventCode)) {
    if (length >= kMinPartitionKeyData) {
      packed.SetKeyCode(bytes(1, kKeyBytes));
      // The index is stored low byte first: bytes 2 and 1 give 2 + 1 * 256 = 258.
      packed.SetPartitionIndex(data[kRecordDataAt + 9] | data[kRecordDataAt + 10] << 8);
    }
  } else if (IsLoopEvent(eventCode) && element != 0 && length >= kMinLoopKeyData) {
    // The key directly follows the element here, so 1 + 8 = 9 bytes are enough.
    packed.SetKeyCode(bytes(0, kKeyBytes));
  }
  OnGatewayEvent(packed);
}

void TfrmKesCore::DeviceAccessEvent(std::int32_t eventCode, std::uint8_t /*mode*/,
                                    platform::TDateTime time, TAbstractRSObj* reader,
                                    TAbstractRSObj* device, model::TDataInitiative* /*initiative*/,
                                    const model::TAccessDataContrl& access,
                                    script::TEvent* /*renameTarget*/,
                                    TAbstractRSObj** extraObject) {
  const auto* readerObj = dynamic_cast<const TCoreKesObj*>(reader);
  auto* deviceObj = dynamic_cast<TCoreKesObj*>(device);
  const bool reported = eventCode != kAccessWithoutObject;
  // Null when the event came without a known key. The code bytes and the person are then taken
  // from `access` instead.
  model::TMark* key = access.Key;

  TAccessEventBody body;
  body.Time = time;
  body.Event = eventCode;
  TAccessBlock& b = body.Access;
  b.Flags = access.AccessValue;
  // Moves bit 24 of the key's configuration to bit 16 of the flags: an AccessValue of 3 becomes
  // 0x10003.
  if (key != nullptr && (static_cast<std::uint32_t>(key->KeyConfig()) & kKeyExtraEventBit) != 0)
    b.Flags |= kAccessKeyFlag;
  if (key != nullptr) {
    // Copies at most 8 bytes; a shorter code leaves the rest of the block as it was initialised.
    for (std::size_t i = 0; i < kKeyBytes && i < key->Code.size(); ++i) b.KeyCode[i] = key->Code[i];
    b.KeyID = key->ID();
  } else {
    for (std::size_t i = 0; i < kKeyBytes && i < access.KeyCode.size(); ++i)
      b.KeyCode[i] = access.KeyCode[i];
  }
  b.ReaderID = reader != nullptr ? reader->ID() : 0;
  // The key's owner comes first, then the employee when there is no key, then the reader's
  // MasterID except for events 27 and 33. A key without an owner skips the employee and goes on to
  // the reader's MasterID.
  if (key != nullptr && key->Owner() != nullptr)
    b.PersonID = key->Owner()->ID();
  else if (key == nullptr && access.Employee != nullptr)
    b.PersonID = access.Employee->ID();
  else if (readerObj != nullptr && eventCode != kReaderEventWithoutMaster1 &&
           eventCode != kReaderEventWithoutMaster2)
    b.PersonID = readerObj->MasterID;
  if (reported && access.Door != nullptr) b.AccessObjectID = access.Door->ID();
  b.AccessNumber = static_cast<std::uint8_t>(access.Direction);
  if (reported && access.Zone != nullptr) b.Zone = access.Zone->Index();
  // The reader's type is preferred, then the device's, and 0 when neither is given.
  b.ReaderKind = reader != nullptr ? reader->ObjectType() : (device ? device->ObjectType() : 0);
  // Both pointer levels are tested, since the caller may pass no slot or an empty one. The slot is
  // only read here.
  b.ObjectID = extraObject != nullptr && *extraObject != nullptr ? (*extraObject)->ID() : 0;

  // The event happened at the reader, or at the device when there is no reader, and that gives the
  // address and index. The ID and configuration key are the device's, so the record combines both
  // headers.
  const THeader where = HeaderOf(reader != nullptr ? reader : device);
  const THeader owner = HeaderOf(device);
  const std::int32_t type =
      access.MessageKind == kOldEventKind ? kRecOldAccessEvent : kRecAccessEvent;
  SendEventRecord(owner.ID, type, where.Address, owner.Key, body, deviceObj, where.Index);

  // Repeats the values of the access block for the monitor, so the line shown agrees with the
  // record just sent.
  TEventDetail detail;
  detail.Initiative.FirstWord = b.Flags;
  std::memcpy(detail.Initiative.Code, b.KeyCode.data(), kKeyBytes);
  detail.Initiative.ReaderID = b.ReaderID;
  detail.Initiative.EmployeeID = b.PersonID;
  detail.Initiative.AccessPointID = b.AccessObjectID;
  detail.Initiative.Mode = b.AccessNumber;
  detail.Initiative.Zone = b.Zone;
  ShowEventOnMonitor(kMonitorInitiative, eventCode, &detail, nullptr, where.Address, time);

  TRpcEventData data;
  data.ID = owner.ID;
  data.Kind = kMonitorInitiative;
  data.Source = reader != nullptr ? reader : device;
  // The body is a local variable, so this pointer is valid only until the method returns;
  // QueueRpcEvent has to take what it needs during the call.
  data.Access = &body;
  data.Address = where.Address;
  data.EventCode = eventCode;
  data.Key = owner.Key;
  data.Time = time;
  QueueRpcEvent(data);

  if (!OnGatewayEvent) return;
  TRPCRSENEMTS packed;
  packed.SetTime(time);
  packed.SetSource(reader);
  // Unlike in FillGatewayEvent, a null description does not stop the call: the event goes to the
  // gateway without one.
  packed.SetEvent(FindEventDescription(eventCode));
  packed.ExtendedData().SetAccessZone(access.Zone);
  packed.ExtendedData().SetKey(key);
  packed.ExtendedData().SetAccessByte(access.AccessValue);
  packed.SetKind(access.MessageKind);
  // A known key names its owner as the person; otherwise the gateway gets the raw code, as there
  // is no key to take an owner from.
  if (key != nullptr)
    packed.SetPerson(key->Owner());
  else
    packed.SetKeyCode(std::string(access.KeyCode.begin(), access.KeyCode.end()));
  OnGatewayEvent(packed);
}

void TfrmKesCore::DeviceTypeChanged(model::TRSDevice* device, std::int32_t /*id*/,
                                    std::int32_t /*type*/, std::uint64_t /*address*/) {
  // Nothing is announced while fillingPorts_ is set.
  if (device == nullptr || fillingPorts_) return;
  // Zero-address loops go before the components are attached, and the views are rebuilt after that
  // but before the broadcast, so the device is announced with its new parts in place.
  model_->RemoveZeroAddressLoops();
  AttachDeviceComponents(device);
  const THeader h = HeaderOf(device);
  SendEventRecord(h.ID, kRecTypeVersion, h.Address, h.Key,
                  TTypeVersionBody{device->DevType, device->Version}, device, h.Index);
  model_->RebuildViews();
  BroadcastNewDevice(device);
}

// Chooses the record type by the object's class, in three groups with different bodies. An object
// of none of these classes sends nothing.
void TfrmKesCore::ObjectStateChanged(TAbstractRSObj* object, std::int32_t id, std::int32_t state,
                                     std::int64_t address) {
  auto* o = dynamic_cast<TCoreKesObj*>(object);
  if (o == nullptr) return;
  const THeader h = HeaderOf(o);
  const std::vector<TStateItem> states = StateItemsOf(o->States());
  // 0 stands for no match yet and is tested after each group of classes.
  std::int32_t type = 0;
  if (dynamic_cast<model::TRSShl*>(o) != nullptr)
    type = kRecLoopState;
  else if (dynamic_cast<model::TReaderView*>(o) != nullptr)
    type = kRecReaderState;
  else if (dynamic_cast<model::TRSOutKey*>(o) != nullptr)
    type = kRecOutputState;
  if (type != 0) {
    // Loops, readers and outputs carry the given ID in the body and their own address in the
    // header.
    SendEventRecord(h.ID, type, h.Address, h.Key, TObjectStateBody{id, state, states}, o, h.Index);
    return;
  }
  if (dynamic_cast<access::TRSrazdel*>(o) != nullptr)
    type = kRecPartitionState;
  else if (dynamic_cast<access::TRSGprazdel*>(o) != nullptr)
    type = kRecGroupState;
  if (type != 0) {
    // Partitions and groups have no line address, so the header gets 0 and their number goes into
    // the body, cut to 32 bits.
    SendEventRecord(h.ID, type, 0, h.Key,
                    TObjectStateBody{static_cast<std::int32_t>(address), state, states}, o,
                    h.Index);
    return;
  }
  // A device's body adds its type and version and carries no ID; the header's ID identifies it.
  if (auto* device = dynamic_cast<TRSDevice*>(o))
    SendEventRecord(h.ID, kRecDeviceState, h.Address, h.Key,
                    TDeviceStateBody{state, device->DevType, device->Version, states}, o, h.Index);
}

// The object is passed on without a class check, so the receiver must find out what it got.
void TfrmKesCore::ObjectStateToGateway(TAbstractRSObj* object) {
  if (OnGatewayState) OnGatewayState(object);
}

void TfrmKesCore::AccessPointStateChanged(TAbstractRSObj* object) {
  auto* door = dynamic_cast<access::TAccessPoint*>(object);
  if (door == nullptr) return;
  // A door is identified in the body by its index and has address 0 in the header, much as a
  // partition is.
  SendEventRecord(door->ID(), kRecAccessPointState, 0, door->ConfigKey,
                  TObjectStateBody{door->Index(), door->State, StateItemsOf(door->States())}, door,
                  door->Index());
}

void TfrmKesCore::PartitionEvent(TAbstractRSObj* sender, std::int32_t /*senderID*/,
                                 platform::TDateTime time, std::int32_t value,
                                 std::int32_t eventCode, std::int32_t number,
                                 script::TEvent* /*event*/, script::TEvent* renameTarget,
                                 TAbstractRSObj* element) {
  auto* partition = dynamic_cast<access::TCoreKesLogObj*>(sender);
  // Only partitions and groups pass; any other sender is dropped before anything goes out.
  if (partition == nullptr || (dynamic_cast<access::TRSrazdel*>(partition) == nullptr &&
                               dynamic_cast<access::TRSGprazdel*>(partition) == nullptr))
    return;
  const auto* at = dynamic_cast<const TCoreKesObj*>(element);
  // The address is that of the element that caused the event, or 0 when there is none or it is not
  // a TCoreKesObj.
  const std::uint64_t address = at != nullptr ? at->RSAddress : 0;
  TEventBody body;
  body.Event = eventCode;
  body.Data = value;
  body.Time = time;
  body.RenameID = renameTarget != nullptr ? renameTarget->ID() : 0;
  body.SourceKind = partition->ObjectType();
  SendEventRecord(partition->ID(), kRecNewEvent, address, partition->ConfigKey, body, partition,
                  partition->Index());
  // The monitor gets the partition number where other events pass an address, along with a pointer
  // to the current state. The cast to unsigned keeps a negative number from spreading into the
  // upper bits when it is widened.
  ShowEventOnMonitor(kMonitorNewEvent, eventCode, nullptr, &partition->State,
                     static_cast<std::uint32_t>(number), time);
  TRpcEventData data;
  data.ID = partition->ID();
  data.Kind = kMonitorNewEvent;
  data.Source = partition;
  // Points into the partition itself rather than at a copy, so a reader sees the state as it is
  // when it looks.
  data.SectionState = &partition->State;
  data.Address = address;
  data.EventCode = eventCode;
  data.Key = partition->ConfigKey;
  data.Time = time;
  QueueRpcEvent(data);
}

void TfrmKesCore::ScriptRunEvent(TAbstractRSObj* /*sender*/,
                                 const script::TEvRunningScript& event) {
  // A model without scenarios and an unknown script ID both end in a null scenario, and the run is
  // then not reported.
  model::TRSScriptCollection* scenarios = model_->ScriptsView();
  auto* scenario =
      dynamic_cast<TCoreKesObj*>(scenarios ? scenarios->FindByID(event.ScriptID) : nullptr);
  if (scenario == nullptr) return;
  const platform::TDateTime now = platform::Now();
  // Packs two values into the key field: the kind in the low 32 bits and the script position in
  // the high 32. Kind 2 at position 3 gives 0x300000002. The cast to unsigned stops a negative
  // kind from overwriting the position.
  const std::int64_t key = static_cast<std::int64_t>(static_cast<std::uint32_t>(event.Kind)) |
                           static_cast<std::int64_t>(event.ScriptPosition) << 32;
  // Set only while the record is being sent, because SendEventRecord is given the scenario object.
  // It is cleared straight afterwards, so the value does not stay on the scenario for later
  // events.
  scenario->MasterID = event.Word10;
  TEventBody body;
  body.Event = kScenarioStart;
  body.Time = now;
  SendEventRecord(event.ScriptID, kRecNewEvent, 0, key, body, scenario, scenario->Index());
  scenario->MasterID = 0;
  scenario->CompID = 0;
  // A scenario has no line address, so the monitor gets 0, as the record did.
  ShowEventOnMonitor(kMonitorNewEvent, kScenarioStart, nullptr, nullptr, 0, now);
  TRpcEventData data;
  data.ID = event.ScriptID;
  data.Kind = kMonitorNewEvent;
  data.Source = scenario;
  // Points at the caller's event, which is only guaranteed to exist during this call.
  data.Scenario = &event;
  data.EventCode = kScenarioStart;
  data.Key = key;
  data.Time = now;
  QueueRpcEvent(data);
}

}  // namespace kes::core
