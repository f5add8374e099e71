// The four event handlers of the core objects and the event translation:
// the road of every device, loop, camera, partition and access event from
// the object that raised it to the main window and the scripts.
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>

#include "CoreComp/ConsoleRecords.h"
#include "model/base/AccessData.h"
#include "model/base/AccessObjects.h"
#include "model/base/OwnerRsObj.h"
#include "model/base/ScriptEvent.h"
#include "model/base/TranslateEvent.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Checked.h"
#include "platform/Exception.h"
#include "script/CoreCollection.h"
#include "script/TypeElement.h"

namespace kes::model {

namespace {

// Events of device frames and of loops and video objects come as kind 4.
constexpr uint8_t kEventMessageKind = 4;
// Console records of a device behind a panel (2) and their access form (4).
constexpr uint8_t kDeviceRecordKind = 2;
constexpr uint8_t kAccessRecordKind = 4;
// Where the event time sits in a console record's data block.
constexpr std::size_t kRecordTimeOffset = 258;
constexpr double kMsPerDay = 24.0 * 60.0 * 60.0 * 1000.0;
constexpr int64_t kMsPerMinute = 60 * 1000;
// Differences beyond this many days are not told apart: every window ends
// long before (65535 minutes is under 46 days).
constexpr double kAgeLimitDays = 1.0e6;

// Access events that the handler acts on.
enum : int32_t {
  kUnknownCode = 26,
  kAccessGranted = 28,
  kAccessRefused = 29,
  kPassDone = 32,
  kPassByCommand = 34,
  // What a key given by its number turns 28, 32 and 29 into.
  kNumberGranted = 270,
  kNumberPass = 271,
  kNumberRefused = 272,
};
// Partition events of arming and disarming by a key at a panel.
constexpr int32_t kFirstKeyPartitionEvent = 241;
constexpr int32_t kLastKeyPartitionEvent = 244;

struct TAge {
  bool Fresh = false;  // younger than the window, or of no time
  bool Old = false;    // older than the window
};

// Counted in whole milliseconds, so a time exactly at the window is
// neither fresh nor old whatever the rounding of the day fractions.
TAge AgeOf(TDateTime time, int32_t minutes) {
  double days = platform::Now() - time;
  if (!std::isfinite(days)) days = kAgeLimitDays;
  if (days > kAgeLimitDays) days = kAgeLimitDays;
  if (days < -kAgeLimitDays) days = -kAgeLimitDays;
  const int64_t elapsed = std::llround(days * kMsPerDay);
  const int64_t window = int64_t{minutes} * kMsPerMinute;
  return {time == 0 || elapsed<window, elapsed> window};
}

// OldTimeCounter of the main window (3 without one); a value outside
// 0..65535 is a range error, as for the age check of states.
int32_t OldTimeCounterMinutes() {
  IOwnerMainClass* owner = CoreOwner();
  const int32_t minutes = owner ? owner->GetOldTimeCounter() : 3;
  if (minutes < 0 || minutes > TOwnerRsObj::kMaxOldTimeCounter)
    throw platform::ERangeError("OldTimeCounter " + std::to_string(minutes) + " is outside 0.." +
                                std::to_string(TOwnerRsObj::kMaxOldTimeCounter));
  return minutes;
}

TEvent* FindEvent(int32_t code) {
  IOwnerMainClass* owner = CoreOwner();
  return owner ? owner->FindEventByID(code) : nullptr;
}

TOwnerRsObj* AsOwner(TAbstractRSObj* object) {
  return dynamic_cast<TOwnerRsObj*>(object);
}

template <class T>
T* FindIn(script::TCoreCollection* collection, int32_t id) {
  if (!collection || id <= 0) return nullptr;
  return dynamic_cast<T*>(collection->FindByID(id));
}

// Each partition of an RS-addressed object, in list order; the list is read
// again at every step, since a fired event may change it.
template <class F>
void ForEachPartition(TAbstractRSObj* object, F f) {
  auto* rs = dynamic_cast<TRSCoreKesObj*>(object);
  if (!rs) return;
  for (int i = 0; i < rs->Partitions.Count(); ++i)
    if (auto* partition = AsOwner(rs->Partitions.GetItem(i)))
      if (!f(*partition)) return;
}

TOwnerRsObj* FirstPartition(TAbstractRSObj* object) {
  TOwnerRsObj* first = nullptr;
  ForEachPartition(object, [&](TOwnerRsObj& partition) {
    first = &partition;
    return false;
  });
  return first;
}

bool HasPartitionsToFire(const TAbstractRSObj* source) {
  return source->ObjectType() == otLoop || source->ObjectType() == otCamera;
}

// The members the device-side handlers take from the event's source: the
// element, its first partition, the key and the employee of its last
// command (looked up in its device's collections).
void SetSourceMembers(TScriptEvent& data, TAbstractRSObj* source) {
  data.Set(TScriptEvent::sElement, source);
  auto* rs = dynamic_cast<TRSCoreKesObj*>(source);
  if (!rs) return;
  data.Set(TScriptEvent::sObject, FirstPartition(rs));
  TRSCoreKesObj* device = rs->GetParentDevice();
  if (!device) return;
  data.Set(TScriptEvent::sKey, FindIn<TMark>(device->Keys(), rs->KeyID));
  data.Set(TScriptEvent::sEmployee, FindIn<TKesPersonal>(device->Employees(), rs->MasterID));
}

// The event's catalogue entry and time.
void StartEventObject(TScriptEvent& data, int32_t code, TDateTime time) {
  data.SetEvent(FindEvent(code));
  data.SetTime(time);
}

// The event renamed through its source (and, for a loop whose source
// found no rename target, through each of its partitions in turn); a
// translated one is passed on from the source after its own rename.
struct TRenamed {
  TEvent* Event = nullptr;
  TEvent* Target = nullptr;
};
TRenamed RenameAndTranslate(TAbstractRSObj* source, TAbstractRSObj* sender, int32_t& code,
                            TDateTime time, bool translate, bool throughPartitions) {
  TRenamed renamed;
  TOwnerRsObj* owner = AsOwner(source);
  if (!owner) return renamed;
  owner->ApplyEventRename(code, renamed.Event, renamed.Target);
  if (translate) owner->TranslateEvent(sender, code, time, source, false);
  if (throughPartitions && source->ObjectType() == otLoop && !renamed.Target)
    ForEachPartition(source, [&](TOwnerRsObj& partition) {
      partition.ApplyEventRename(code, renamed.Event, renamed.Target);
      return true;
    });
  return renamed;
}

// The object's own subscriptions, then its computer's.
void FireOn(TAbstractRSObj* object, const TEvRunningScript& record, const TScriptEvent& data) {
  if (TOwnerRsObj* owner = AsOwner(object)) {
    owner->FireEvent(record, &data, true);
    owner->FireEventOnComputer(record, &data, true);
  }
}

void FireAlone(TAbstractRSObj* object, const TEvRunningScript& record, const TScriptEvent& data) {
  if (TOwnerRsObj* owner = AsOwner(object)) owner->FireEvent(record, &data, true);
}

void Qualify(TEvRunningScript& record, const TAbstractRSObj* object) {
  record.RelatedType = object ? object->ObjectType() : 0;
  record.RelatedID = object ? object->ID() : 0;
}

// Once per qualifying object of the key: the key, its access level, its
// owner.
template <class F>
void FireWithKeyQualifiers(TEvRunningScript& record, TMark& key, F fire) {
  Qualify(record, &key);
  fire();
  if (TCoreKesObj* level = key.Level()) {
    Qualify(record, level);
    fire();
  }
  if (TKesPersonal* owner = key.Owner()) {
    Qualify(record, owner);
    fire();
  }
}

// The key of the event object, else the employee of the source's last
// command, qualify further firings on the source.
void FireQualified(TEvRunningScript& record, TAbstractRSObj* source, const TScriptEvent& data) {
  if (auto* key = dynamic_cast<TMark*>(data.Get(TScriptEvent::sKey))) {
    FireWithKeyQualifiers(record, *key, [&] { FireOn(source, record, data); });
    return;
  }
  TOwnerRsObj* owner = AsOwner(source);
  if (owner && owner->MasterID > 0) {
    record.RelatedType = otEmployee;
    record.RelatedID = owner->MasterID;
    FireOn(source, record, data);
  }
}

void FirePartitionsAlone(TEvRunningScript& record, TAbstractRSObj* source,
                         const TScriptEvent& data) {
  record.RelatedType = 0;
  if (!HasPartitionsToFire(source)) return;
  ForEachPartition(source, [&](TOwnerRsObj& partition) {
    FireAlone(&partition, record, data);
    return true;
  });
}

TDateTime RecordTime(const TConsoleEventData& data) {
  TDateTime time = 0;
  static_assert(kRecordTimeOffset + sizeof time <= std::tuple_size_v<TConsoleEventData>);
  std::memcpy(&time, data.data() + kRecordTimeOffset, sizeof time);
  return time;
}

int32_t NumberFormCode(int32_t code) {
  switch (code) {
    case kAccessGranted:
      return kNumberGranted;
    case kAccessRefused:
      return kNumberRefused;
    case kPassDone:
      return kNumberPass;
    default:
      return code;
  }
}

}  // namespace

TOwnerRsObj::TEventHandler TOwnerRsObj::BoundEventHandler() {
  return [this](TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time, uint64_t Address,
                uint8_t MessageKind, int32_t EventCode, uint8_t Element, TAbstractRSObj* Source,
                const std::string& Frame, bool Force) {
    HandleEvent(Sender, SenderID, Time, Address, MessageKind, EventCode, Element, Source, Frame,
                Force);
  };
}

TOwnerRsObj::TEventRecordHandler TOwnerRsObj::BoundRecordHandler() {
  return
      [this](TAbstractRSObj* Sender, uint8_t Kind, uint64_t Address, const TConsoleEventData& Data,
             TAbstractRSObj* Source, lines::TConsoleEvent* Record, int32_t Code) {
        HandleEventRecord(Sender, Kind, Address, Data, Source, Record, Code);
      };
}

TOwnerRsObj::TPartitionEventHandler TOwnerRsObj::BoundPartitionHandler() {
  return [this](TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time, int32_t Arg1,
                int32_t EventCode, int32_t Arg2, TAbstractRSObj* Source, TAbstractRSObj* Element,
                bool Force) {
    HandlePartitionEvent(Sender, SenderID, Time, Arg1, EventCode, Arg2, Source, Element, Force);
  };
}

TOwnerRsObj::TAccessEventHandler TOwnerRsObj::BoundAccessHandler() {
  return [this](int32_t EventCode, uint8_t Mode, TDateTime Time, TAbstractRSObj* Reader,
                TAbstractRSObj* Device, TDataInitiative* Initiative,
                const TAccessDataContrl& Access, TAbstractRSObj** ExtraObject,
                TAbstractRSObj* Source, bool NumberForm, bool SkipReaderUpdate) {
    HandleAccessEvent(EventCode, Mode, Time, Reader, Device, Initiative, Access, ExtraObject,
                      Source, NumberForm, SkipReaderUpdate);
  };
}

void TOwnerRsObj::HandleEvent(TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time,
                              uint64_t Address, uint8_t MessageKind, int32_t EventCode,
                              uint8_t Element, TAbstractRSObj* Source, const std::string& Frame,
                              bool Force) {
  const int32_t received = EventCode;
  TScriptEvent data;
  StartEventObject(data, received, Time);
  data.Set(TScriptEvent::sDevice, this);
  SetSourceMembers(data, Source);

  const TAge age = AgeOf(Time, kDeviceEventWindowMinutes);
  const TRenamed renamed = RenameAndTranslate(Source, Sender, EventCode, Time,
                                              age.Fresh && MessageKind == kEventMessageKind, true);
  if (renamed.Event) EventCode = renamed.Event->ID();
  if (OnEventNotify)
    OnEventNotify(Sender, SenderID, Time, Address, MessageKind, EventCode, Element, renamed.Event,
                  renamed.Target, Source, Frame);
  if (MessageKind != kEventMessageKind || (age.Old && !Force)) return;

  TEvRunningScript record;
  record.EventNumber = received;
  if (!Source) return;
  FireOn(Source, record, data);
  FireQualified(record, Source, data);
  FirePartitionsAlone(record, Source, data);
}

void TOwnerRsObj::HandleEventRecord(TAbstractRSObj* Sender, uint8_t Kind, uint64_t Address,
                                    const TConsoleEventData& Data, TAbstractRSObj* Source,
                                    lines::TConsoleEvent* Record, int32_t Code) {
  const TDateTime time = RecordTime(Data);
  const int32_t recordCode = Data[1];
  const int32_t received = Code == -1 ? recordCode : Code;
  TScriptEvent data;
  StartEventObject(data, recordCode, time);
  data.Set(TScriptEvent::sDevice, this);
  SetSourceMembers(data, Source);

  const TAge age = AgeOf(time, OldTimeCounterMinutes());
  int32_t code = recordCode;
  const TRenamed renamed =
      RenameAndTranslate(Source, Sender, code, time, age.Fresh && Kind == kDeviceRecordKind, true);
  if (Source && Record) Record->EventCode = static_cast<uint8_t>(code);
  if (age.Old) Kind = kAccessRecordKind;
  if (OnEventRecordNotify)
    OnEventRecordNotify(Sender, Kind, Address, Data, renamed.Event, renamed.Target, Source, Code);
  if (Kind == kAccessRecordKind) return;
  if (Record) Record->EventCode = static_cast<uint8_t>(received);

  TEvRunningScript record;
  record.EventNumber = received;
  if (!dynamic_cast<TRSCoreKesObj*>(Source)) return;
  FireOn(Source, record, data);
  FireQualified(record, Source, data);
  FirePartitionsAlone(record, Source, data);
}

void TOwnerRsObj::HandlePartitionEvent(TAbstractRSObj* Sender, int32_t SenderID, TDateTime Time,
                                       int32_t Arg1, int32_t EventCode, int32_t Arg2,
                                       TAbstractRSObj* Source, TAbstractRSObj* Element,
                                       bool Force) {
  const int32_t received = EventCode;
  auto* partition = dynamic_cast<TPartitionView*>(this);
  TMark* lastKey = partition ? partition->LastKey() : nullptr;
  TScriptEvent data;
  StartEventObject(data, received, Time);
  data.Set(TScriptEvent::sElement, Element);
  data.Set(TScriptEvent::sObject, this);
  data.Set(TScriptEvent::sKey, lastKey);
  data.Set(TScriptEvent::sEmployee, FindIn<TKesPersonal>(Employees(), MasterID));

  const TAge age = AgeOf(Time, OldTimeCounterMinutes());
  const TRenamed renamed = RenameAndTranslate(Source, nullptr, EventCode, Time, age.Fresh, false);
  if (OnPartitionEventNotify)
    OnPartitionEventNotify(Sender, SenderID, Time, Arg1, EventCode, Arg2, renamed.Event,
                           renamed.Target, Element);
  if (age.Old && !Force) return;

  TEvRunningScript record;
  record.EventNumber = received;
  if (!Source) return;
  FireOn(Source, record, data);
  if (received < kFirstKeyPartitionEvent || received > kLastKeyPartitionEvent) return;
  if (lastKey) {
    FireWithKeyQualifiers(record, *lastKey, [&] { FireOn(Source, record, data); });
  } else if (TKesPersonal* person = partition ? partition->LastPerson() : nullptr) {
    Qualify(record, person);
    FireOn(Source, record, data);
  }
}

void TOwnerRsObj::HandleAccessEvent(int32_t EventCode, uint8_t Mode, TDateTime Time,
                                    TAbstractRSObj* Reader, TAbstractRSObj* Device,
                                    TDataInitiative* Initiative, const TAccessDataContrl& Access,
                                    TAbstractRSObj** ExtraObject, TAbstractRSObj* Source,
                                    bool NumberForm, bool SkipReaderUpdate) {
  const int32_t received = EventCode;
  // A temporary key the reader drops below stays valid to the end.
  const TKeyReleaseScope keepKeys;
  TMark* key = Access.Key;
  TAccessZoneView* zone = Access.Zone;
  TScriptEvent data;
  StartEventObject(data, EventCode, Time);
  data.Set(TScriptEvent::sDevice, Device);
  data.Set(TScriptEvent::sElement, Reader);
  data.Set(TScriptEvent::sKey, key);
  data.Set(TScriptEvent::sDoor, Access.Door);
  data.Set(TScriptEvent::sAccessZone, zone);
  data.SetPassMode(Access.Direction);

  // The reader and pass bookkeeping comes before anything may look at it.
  auto* reader = dynamic_cast<TReaderView*>(Reader);
  auto* device = dynamic_cast<TRSDevice*>(this);
  const bool deviceReport = Access.MessageKind == kEventMessageKind && !SkipReaderUpdate;
  if (EventCode == kPassDone && deviceReport && reader) {
    reader->SetLastKey(nullptr);
    if (key) {
      if (device) device->OnPassDone(key, reader);
      key->ResetPassConfirmation();
    }
    if (TMark* waiting = reader->PendingPassKey()) {
      waiting->ResetPassConfirmation();
      reader->SetPendingPassKey(nullptr);
    }
  }
  if (EventCode == kAccessGranted) {
    if (deviceReport && device) device->OnAccessGranted(key, reader);
    if (reader) reader->GrantPending = false;
  }

  const TAge age = AgeOf(Time, OldTimeCounterMinutes());
  const TRenamed renamed = RenameAndTranslate(Source, nullptr, EventCode, Time, age.Fresh, false);
  if (EventCode != kSecondAccessEvent && OnAccessNotify)
    OnAccessNotify(EventCode, Mode, Time, Reader, Device, Initiative, Access, renamed.Target,
                   ExtraObject);
  if (age.Old) return;

  IOwnerMainClass* owner = CoreOwner();
  if (reader) {
    const bool passEvent =
        EventCode == kUnknownCode || EventCode == kAccessRefused || EventCode == kPassDone ||
        EventCode == kPassByCommand ||
        (EventCode == kAccessGranted && reader->LastAccessEvent == kAccessGranted);
    if (passEvent && !key && reader->CommandPass) {
      // A door opened by command: the employee it was opened for went in.
      auto* employee =
          owner ? FindIn<TKesPersonal>(owner->GetPersonals(), reader->MasterID) : nullptr;
      if (employee && zone) {
        employee->SetAccessZone(zone);
        zone->TimeStamp = Time;
      }
      reader->CommandPass = false;
      reader->MasterID = 0;
      reader->CompID = 0;
    }
    reader->LastAccessEvent = EventCode;
  }

  TEvRunningScript record;
  record.EventNumber = EventCode;
  if (!Source) return;

  TKesPersonal* employee = key ? key->Owner() : nullptr;
  TAccessZoneView* left = nullptr;
  if (employee && EventCode == kPassDone) {
    if (owner && owner->IsAccessDllLoaded() && Access.Door)
      owner->OnGetEvent(key->CodeText, std::to_string(Access.Door->Number),
                        platform::RangeChecked<uint8_t>(Access.Direction));
    if (zone) {
      zone->SetLastReader(dynamic_cast<TCoreKesObj*>(Reader));
      zone->LastPassTime = Time;
      zone->LastKeyID = key->ID();
      left = dynamic_cast<TAccessZoneView*>(employee->AccessZone());
      if (left) left->TimeStamp = Time;
      employee->SetAccessZone(zone);
      zone->TimeStamp = 0;
      employee->BroadcastOtherKeys(Access, Time);
    }
    if (auto* level = dynamic_cast<TAccessLevelView*>(key->Level()))
      level->FindRightForReader(dynamic_cast<TCoreKesObj*>(Reader), key);
  }

  FireOn(Source, record, data);
  if (zone) FireAlone(zone, record, data);

  if (key && record.EventNumber == kPassDone) {
    const TEvRunningScript saved = record;
    auto announce = [&](TAccessZoneView* at, int32_t number) {
      record.EventNumber = number;
      Qualify(record, nullptr);
      FireAlone(at, record, data);
      FireWithKeyQualifiers(record, *key, [&] { FireAlone(at, record, data); });
    };
    if (left && left->BecameEmpty) announce(left, kZoneExitEvent);
    if (zone && zone->BecameOccupied) announce(zone, kZoneEntryEvent);
    record = saved;
  }

  auto fireWith = [&](const TAbstractRSObj* qualifier) {
    Qualify(record, qualifier);
    FireOn(Source, record, data);
    if (zone) FireAlone(zone, record, data);
  };
  if (key) {
    fireWith(key);
    if (TCoreKesObj* level = key->Level()) fireWith(level);
    if (employee) fireWith(employee);
  }

  if (NumberForm) {
    record.EventNumber = NumberFormCode(EventCode);
    FireAlone(Source, record, data);
  }

  // The replayed pass itself replays nothing, whatever a rename made of it.
  if (EventCode == kAccessGranted && received != kPassDone && IsOldAccessDevice()) {
    // A controller that does not report the pass: it is taken as done.
    HandleAccessEvent(kPassDone, Mode, Time, Reader, Device, Initiative, Access, ExtraObject,
                      Source, NumberForm, SkipReaderUpdate);
    auto* named = dynamic_cast<TCoreKesObj*>(this);
    if (key && named && named->PortManager)
      named->PortManager->BroadcastKeyZone(key->GetCodeString(),
                                           zone ? zone->Number : kNoZoneNumber, Time, 0);
  }
}

void TOwnerRsObj::TranslateEvent(TAbstractRSObj* Sender, int32_t EventCode, TDateTime Time,
                                 TAbstractRSObj* Source, bool IgnorePanel) {
  if (!IgnorePanel) {
    auto* sender = dynamic_cast<TCoreKesObj*>(Sender);
    if (sender && AddressPanel(sender->RSAddress) != 0) return;
  }
  // The entries carry no value of their own: the partition gives the
  // frame both its number and its ID.
  auto transmit = [&](TTranslateEventCont& entry, TEvent* member, TOwnerRsObj* partition) {
    auto* target = dynamic_cast<TRSCoreKesObj*>(entry.Target());
    if (!target) return;
    auto* holder = dynamic_cast<TCoreKesObj*>(partition);
    target->TransmitEvent(dynamic_cast<TRSCoreKesObj*>(Sender), member,
                          dynamic_cast<TCoreKesObj*>(Source), Time, holder, holder);
  };
  auto firstMatch = [&](const TOwnerRsObj& owner, TEvent*& member) {
    int index = -1;
    return owner.TranslateTable()->Find(EventCode, 0, index, member);
  };

  const int32_t kind = ObjectType();
  switch (kind) {
    case otLoop:
    case otDevice:
    case otReader:
    case otOutput:
      ForEachPartition(this, [&](TOwnerRsObj& partition) {
        TEvent* member = nullptr;
        TTranslateEventCont* entry = firstMatch(partition, member);
        if (!entry) return true;
        transmit(*entry, member, &partition);
        return kind != otDevice;
      });
      return;
    default: {
      TEvent* member = nullptr;
      if (TTranslateEventCont* entry = firstMatch(*this, member))
        transmit(*entry, member, kind == otPartition || kind == otPartitionGroup ? this : nullptr);
      return;
    }
  }
}

bool TOwnerRsObj::IsOldAccessDevice() const {
  if (!dynamic_cast<const TRSDevice*>(this)) return false;
  auto* core = dynamic_cast<TCoreMainFormObj*>(MainFormObject());
  if (!core) return false;
  TSysParamForKesCore params;
  core->QueryMainForm(params);
  if (!params.OldAccessDevices) return false;
  const int32_t type = DeviceTypeCode();
  const int32_t version = DeviceVersion();
  return (type == 4 && version < 200) || (type == 16 && version < 105);
}

}  // namespace kes::model
