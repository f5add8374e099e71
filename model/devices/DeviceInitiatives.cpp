// Reader initiatives and access events of access controllers: a key
// presented at a reader (the decision, a pass that waits for confirmation,
// the door opened), the requests that follow it on the rights granted at
// the reader (arm, disarm, state, control, door, door choice, zones), and
// the access reports of the controllers. Each answers the device with
// notices and reports access events through the device's callback.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "model/base/Collections.h"
#include "model/devices/CommandIds.h"
#include "model/devices/DeviceAddress.h"
#include "model/devices/DeviceEvents.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/DateTime.h"

namespace kes::model {

namespace {

using TCommandBytes = TRSDevice::TCommandBytes;
using initiatives::RaiseInitiativeEvent;

// Notice kinds.
constexpr uint8_t kNoticeRefusedByPartition = 1;
constexpr uint8_t kNoticeRefused = 2;
constexpr uint8_t kNoticeUnknownKey = 3;
constexpr uint8_t kNoticeUnknownPartition = 4;
constexpr uint8_t kNoticeGranted = 5;
constexpr uint8_t kNoticeZone = 9;
constexpr uint8_t kNoticePartitionState = 13;
constexpr uint8_t kNoticeDoorChoice = 14;
constexpr uint8_t kNoticeReaderPartition = 17;
constexpr uint8_t kNoticeWait = 22;
constexpr uint8_t kNoticePassPacket = 23;
// Events.
constexpr int32_t kEventAccessClosed = 25;
constexpr int32_t kEventUnknownCode = 26;
constexpr uint8_t kEventAccessGranted = 28;
constexpr int32_t kEventRefused = 29;
constexpr uint8_t kEventPass = 32;
constexpr int32_t kEventKeyPresented = 34;
constexpr int32_t kEventArmRequest = 243;
constexpr int32_t kEventDisarmRequest = 244;
// Access reports whose frames carry no key data.
bool CarriesNoKey(uint8_t code) {
  // A report with one of these codes skips the key parsing in ProcessDataInitiative, however long
  // its frame is: the code stays empty, the index stays kNoKeyIndex, and no key or zone is looked
  // up from it.
  return code == 27 || code == 31 || code == 33;
}
// The message kind of an access report as the controllers send it.
constexpr uint8_t kEventMessageKind = 4;
// Device types.
constexpr int32_t kKeypadType = 7;
// Devices of this type are treated apart in several places: KeyPresented takes the reader from the
// frame and sets the key type to 0, and an arm or disarm request with partition number 0 covers
// every partition the key has rights on.
constexpr int32_t kNoReaderNumberType = 13;
// The pass wait: 20 seconds, told to devices in eighths of a second.
constexpr int32_t kPassWaitSeconds = 20;
// This is 20 * 8 = 160 and has to change together with kPassWaitSeconds. It travels as one byte,
// so a wait above 31 seconds (31 * 8 = 248) would not fit.
constexpr uint8_t kPassWaitEighths = 160;
// Key types of the initiatives: one with bit 1 asks the decision for
// every right; 2 is the key type of a code carried by a request.
constexpr int32_t kKeyTypeAllRights = 0x02;
constexpr int32_t kRequestKeyType = 2;
// Code formats of a key presentation: a 2-byte code, or 8 bytes.
constexpr int32_t kShortCodeFormat = 1;
// Both long formats are read alike, as the eight bytes 7 to 14 of the frame.
constexpr int32_t kLongCodeFormat = 10, kLongCodeFormat2 = 20;
constexpr std::size_t kKeyCodeBytes = 8;
// The frame's own length byte at which it carries the extra byte.
constexpr uint8_t kExtraByteLength = 15;
// An access report needs address, length, kind, code, element and value.
constexpr std::size_t kMinAccessReport = 6;
// Its key data: value and index form from 8 bytes, a code from 15.
constexpr std::size_t kKeyIndexReport = 8, kKeyCodeReport = 15;
// A request that carries a key code: from 15 bytes (arm, disarm), from 17
// (state).
constexpr std::size_t kArmKeyFrame = 15, kStateKeyFrame = 17;
// A state request's step byte below this moves the cursor.
constexpr uint8_t kStepLimit = 3;
// The length byte of the synthetic access-granted frame: head, code, zone
// number, time.
constexpr uint8_t kGrantedFrameLength = 22;
// The length byte of the access frames of keys granted together.
constexpr uint8_t kFollowFrameLength = 16;
// Object kinds.
constexpr int32_t kPartitionKind = 2;
constexpr int32_t kLoopKind = 3;
// A notice travels as a direct frame of address, length, 0, 43, kind and
// element byte ahead of its data, and the line adds its check byte: that
// much of the 255 bytes a frame's length byte counts is taken.
constexpr std::size_t kNoticeFrameHead = 6, kCheckByte = 1;
// With 255 as the longest frame this leaves 255 - 1 - 6 = 248 bytes of data. AppendFullStates
// stops at this limit.
constexpr std::size_t kMaxNoticeData = TFrame::kMaxLength - kCheckByte - kNoticeFrameHead;

uint8_t Low(int32_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}
// Numbers travel low byte first. Partition 300 is 0x012C, so Low gives 0x2C and High gives 0x01.
// The value 0xFFFF, used here for "no zone", becomes two bytes of 0xFF. Anything above 16 bits is
// lost.
uint8_t High(int32_t v) {
  return static_cast<uint8_t>((v >> 8) & 0xFF);
}
// Byte `position` of the frame, counted from 1; missing bytes read as 0.
uint8_t At(const TFrame& frame, std::size_t position) {
  // Because a missing byte reads as 0, handlers can read optional fields without checking the
  // length first. The price is that an absent byte and a real 0 look the same, so where the
  // difference matters the caller must test frame.Length() itself.
  return position >= 1 && position <= frame.Length() ? frame[position - 1] : 0;
}
// Bytes first..last (from 1) of the frame.
std::vector<uint8_t> Range(const TFrame& frame, std::size_t first, std::size_t last) {
  // The result has last - first + 1 bytes even if the frame is shorter, with zeros for the missing
  // ones. A code read this way is therefore not empty, and FindKey will search for it; callers
  // check the length where a short frame must not count as a key.
  std::vector<uint8_t> bytes;
  for (std::size_t p = first; p <= last; ++p) bytes.push_back(At(frame, p));
  return bytes;
}
uint8_t ElementByte(const TCoreKesObj* object) {
  // Without an object the element byte is 0. Readers in access reports are numbered from 1, so
  // ProcessDataInitiative resolves no reader from a 0.
  return object ? static_cast<uint8_t>(AddressElement(object->RSAddress)) : 0;
}
TReaderView* ReaderOf(const TDeviceEventContext& context) {
  // Null means either that the context has no reader or that its component is not a TReaderView;
  // the handlers treat both as a device without a reader.
  return dynamic_cast<TReaderView*>(context.Reader);
}
TRSDevice* DeviceOf(const TReaderView* reader) {
  return reader ? dynamic_cast<TRSDevice*>(reader->GetParentDevice()) : nullptr;
}
uint8_t WorkMode(const TDeviceEventContext& context) {
  return context.Line ? static_cast<uint8_t>(context.Line->WorkMode()) : 0;
}
TKesMarkObjectCollection* KeysOf(const TRSDevice& device) {
  return dynamic_cast<TKesMarkObjectCollection*>(device.Keys());
}
// The device's keys, copied: the work on one key may change the list.
std::vector<TMark*> KeyList(const TRSDevice& device) {
  // Only the pointers are copied. The copy keeps a loop valid when the device's list changes under
  // it, but it does not keep a key alive if that key is destroyed meanwhile. Items that are not
  // TMark are left out.
  std::vector<TMark*> keys;
  if (script::TCoreCollection* list = device.Keys())
    for (int i = 0; i < list->Count(); ++i)
      if (auto* key = dynamic_cast<TMark*>(list->GetItem(i))) keys.push_back(key);
  return keys;
}
TMark* FindKey(const TRSDevice& device, const std::vector<uint8_t>& code) {
  TKesMarkObjectCollection* keys = KeysOf(device);
  // Null covers three cases that callers do not tell apart: the device has no key list, the code
  // is empty, or no key has that code. The test for an empty code keeps reports without key data
  // from being matched against the list.
  return keys && !code.empty() ? keys->FindByCode(code) : nullptr;
}
int32_t EmployeeID(const TMark* key) {
  // 0 stands for nobody, both for a missing key and for a key without an owner. Door commands use
  // -1 for a missing owner instead, so the two conventions must not be mixed.
  return key && key->Owner() ? key->Owner()->ID() : 0;
}
bool HasConfirmingLevel(const TPendingPass& pass) {
  // An ID of 0 or below means that no level is set. A pass may need one confirming level or two,
  // and ControlDoorByKey handles these cases differently.
  return pass.ConfirmID > 0 || pass.ConfirmID2 > 0;
}
bool RequiresCode(const TMark& key, const TCoreKesObj* object) {
  const auto* level = dynamic_cast<const TAccessLevelView*>(key.Level());
  // A key whose level is missing or of another type asks for no additional code.
  return level && level->RequiresAdditionalCode(object);
}

// A notice with any element byte, as protocol command 43.
bool SendNotice(TRSDevice& device, uint8_t kind, uint8_t element, const TCommandBytes& data) {
  // The element byte is given by the caller because it is not a reader in each notice: the door
  // choice, partition state and zone notices put the low byte of a number there and begin their
  // data with the high byte.
  TCommandBytes record{kind, element};
  record.insert(record.end(), data.begin(), data.end());
  return device.SendProtocolCommand(cmd::kNoticeCommand, &record, device.DeviceAddress, nullptr,
                                    false);
}
// A notice whose element byte is the reader (0 without one).
void NoticeAt(TRSDevice& device, uint8_t kind, const TCoreKesObj* reader,
              const TCommandBytes& data = {}) {
  device.SendNoticeMessage(kind, reader, data.empty() ? nullptr : &data);
}
// A notice of kind and data bytes through the raw notice packet.
void NoticeCommand(TRSDevice& device, uint8_t kind, const TCommandBytes& data) {
  TRSDevice::TNoticeCommand notice;
  notice.Kind = kind;
  notice.Data = data;
  device.SendNoticeCommand(cmd::kNoticeCommand, notice, false, false);
}
// The key is unknown: notice 3, event 26.
void UnknownKey(TRSDevice& device, const TCoreKesObj* reader, TDeviceEventContext& context) {
  NoticeAt(device, kNoticeUnknownKey, reader);
  RaiseInitiativeEvent(device, kEventUnknownCode, context);
}
// Refused: notice 2, event 29.
void Refuse(TRSDevice& device, const TCoreKesObj* reader, TDeviceEventContext& context) {
  NoticeAt(device, kNoticeRefused, reader);
  RaiseInitiativeEvent(device, kEventRefused, context);
}
void WaitNotice(TRSDevice& device, const TCoreKesObj* reader, uint8_t first, bool waiting) {
  // The data is {first, 160, 0} while a wait runs and {first, 0, 0} when it ends. The typed
  // uint8_t{0} keeps both branches at one byte; a plain 0 would turn the expression into an int,
  // which a braced list of bytes does not accept without a cast.
  NoticeAt(device, kNoticeWait, reader, {first, waiting ? kPassWaitEighths : uint8_t{0}, 0});
}

// The partition's state entries, one byte each, as far as the notice's
// data still has room.
void AppendFullStates(const TCoreKesObj& object, TCommandBytes& data) {
  if (!object.FullStates) return;
  for (const auto& record : object.FullStates->Records()) {
    // The size is tested before each byte, so the data never grows past the limit here, and states
    // that do not fit are dropped without a sign. After the 12 bytes of a reader partition notice
    // (number, state, flags, code), 248 - 12 = 236 states have room.
    if (data.size() >= kMaxNoticeData) break;
    data.push_back(Low(record.status.number));
  }
}

// The 8 code bytes a frame carries: cut or padded with 0, so that its
// length byte stays right.
void AppendCode(TCommandBytes& frame, const std::string& code) {
  // A code of five characters is followed by three zeros, and one of ten loses its last two. An
  // empty string gives eight zeros, which is what a granted frame without a key carries.
  for (std::size_t i = 0; i < kKeyCodeBytes; ++i)
    frame.push_back(i < code.size() ? static_cast<uint8_t>(code[i]) : 0);
}

void AppendNow(TCommandBytes& frame) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  platform::DecodeDateTime(platform::Now(), year, month, day, hour, minute, second, ms);
  // Six bytes are added in exactly this order, the year by its last two digits: 2031 is sent as
  // 31. Milliseconds are decoded because the call returns them, but they are not sent.
  for (int v : {hour, minute, second, day, month, year % 100}) frame.push_back(Low(v));
}

// The access-granted frame a door opened by the core is reported with, fed
// back into the line's event road.
void FeedGrantedFrame(IRSLine* line, uint8_t deviceByte, const TCoreKesObj* reader,
                      const TMark* key, int32_t zone) {
  // Without a line there is no event road to feed, so the opening is not reported this way.
  if (!line) return;
  // The parts must add up to kGrantedFrameLength: 6 head bytes, 8 code bytes, 2 zone bytes and 6
  // time bytes make 22. Whoever adds or removes a field has to change the constant too. The layout
  // matches what ProcessDataInitiative reads, with the code at bytes 7 to 14 and the zone number
  // at 15 and 16.
  TCommandBytes frame{deviceByte,          kGrantedFrameLength, kEventMessageKind,
                      kEventAccessGranted, ElementByte(reader), 0};
  AppendCode(frame, key ? key->GetRawCodeString() : std::string());
  frame.push_back(Low(zone));
  frame.push_back(High(zone));
  AppendNow(frame);
  line->NewEvent(TFrame(frame.data(), frame.size()));
}

void AccessEvent(TRSDevice& device, int32_t code, TDeviceEventContext& context,
                 bool numberForm = false, bool skipReaderUpdate = false) {
  if (!device.OnAccessEvent) return;
  // The source of the event is the reader when there is one and otherwise the device itself, so a
  // handler gets a source in both cases.
  TAbstractRSObj* source = context.Reader ? static_cast<TAbstractRSObj*>(context.Reader) : &device;
  device.OnAccessEvent(code, WorkMode(context), context.Event.Time, context.Reader, &device,
                       &context.Initiative, context.Access, nullptr, source, numberForm,
                       skipReaderUpdate);
}

int32_t PartitionState(const TCoreKesObj& object) {
  const auto* partition = dynamic_cast<const TPartitionView*>(&object);
  // An object that is not a partition counts as state 0, so callers can pass the object of a right
  // without checking its type.
  return partition ? partition->State : 0;
}

// Notice 17 for one granted partition right at the reader.
void ReaderPartitionNotice(TRSDevice& device, const TReaderView* reader,
                           const TAuthoritiesObj& right, const std::vector<uint8_t>& code,
                           bool withFullStates = true) {
  if (!right.Object) return;
  TCommandBytes data;
  if (reader) {
    // The flags go out shifted left by one, so rights 0x03 (arm and disarm) are sent as 0x06. Low
    // cuts the result to a byte, so bit 0x80 and those above it are lost.
    data = {Low(right.Object->Number), High(right.Object->Number),
            TRSDevice::MapStateCode(PartitionState(*right.Object)), Low(right.Value << 1)};
  } else {
    // Without a reader the four bytes are zeros rather than left out, so the code behind them
    // stays at the same offset.
    data.assign(4, 0);
  }
  // The code is padded to eight bytes, because the state entries after it have no marker of their
  // own and are found by their position: they start at data byte 13.
  for (std::size_t i = 0; i < kKeyCodeBytes; ++i) data.push_back(i < code.size() ? code[i] : 0);
  if (withFullStates) AppendFullStates(*right.Object, data);
  SendNotice(device, kNoticeReaderPartition, ElementByte(reader), data);
}

// What a request for a partition does with it.
struct TPartitionCommand {
  bool Arm;
  int32_t RightBit;  // of the right's flags
  int32_t Mode;      // of the pass confirmation
  int32_t Announced;
};
// Arming and disarming share PartitionRequest and differ only in these values. Keep the right's
// bit and the direction in step: bit 0x01 is tested before Arm runs, bit 0x02 before Disarm.
constexpr TPartitionCommand kArm{true, 0x01, 1, kEventArmRequest};
constexpr TPartitionCommand kDisarm{false, 0x02, 2, kEventDisarmRequest};

bool RunPartitionCommand(const TPartitionCommand& command, TPartitionView& partition,
                         int32_t employeeID, TMark* key, TCoreKesObj* reader) {
  return command.Arm ? partition.Arm(employeeID, key, reader)
                     : partition.Disarm(employeeID, key, reader);
}

void PartitionRequest(const TPartitionCommand& command, TRSDevice& device, const TFrame& frame,
                      TDeviceEventContext& context) {
  const int32_t subKind = context.Initiative.SubKind;
  // From sub-kind 12 on, the frame has one more byte ahead of the partition number, so each later
  // position moves by one: the number is at bytes 6 and 7 instead of 5 and 6. Bytes 0x2C, 0x01
  // give 0x2C | 0x0100 = 300.
  const std::size_t i = subKind >= 12 ? 1 : 0;
  const int32_t number = At(frame, 5 + i) | (At(frame, 6 + i) << 8);
  TReaderView* reader = ReaderOf(context);
  TAccessDataContrl& access = context.Access;

  if (!reader) {
    // Devices without a reader (keypads, key switches) act on their own
    // partitions, for nobody in particular: the monitor names who did it.
    TPartitionView* partition =
        device.GetPartition(device.IndexOfPartitionNumber(static_cast<uint16_t>(number)));
    if (!partition) {
      // The bit is added to what AccessValue already holds, so earlier reasons for a refusal stay
      // visible to the event's handlers.
      access.AccessValue |= TMark::kNoRights;
      NoticeCommand(device, kNoticeUnknownPartition, {Low(number), High(number)});
      RaiseInitiativeEvent(device, kEventRefused, context);
      return;
    }
    const bool done = RunPartitionCommand(command, *partition, 0, nullptr, nullptr);
    if (IOwnerMainClass* owner = CoreOwner()) {
      const int32_t com = context.Line ? context.Line->ComNumber() : 0;
      owner->AddToLog("COM" + std::to_string(com) + ", " +
                          TCoreKesObj::AddressText(device.DeviceAddress) + ": " +
                          (command.Arm ? "arm" : "disarm") + " of partition " +
                          std::to_string(number) + " at the device" + (done ? "" : " refused"),
                      false);
    }
    if (!done) {
      access.AccessValue |= TMark::kBlocked;
      NoticeCommand(device, kNoticeRefusedByPartition, {0});
      RaiseInitiativeEvent(device, kEventRefused, context);
    }
    // After a successful command nothing is sent or raised here; only a refusal gives a notice and
    // event 29.
    return;
  }

  // The person starts as the owner of the key last seen at the reader. A code in the frame
  // replaces it, but only when a key with that code is found; with an unknown code the request for
  // a single partition goes on under the last key's owner.
  int32_t employeeID = EmployeeID(reader->LastKey());
  TMark* key = nullptr;
  if (frame.Length() >= kArmKeyFrame) {
    context.Initiative.KeyType = kRequestKeyType;
    // The code is at bytes 7 to 14, or 8 to 15 with the extra byte ahead. A frame of 15 bytes
    // covers both.
    context.Initiative.KeyCode = Range(frame, 7 + i, 14 + i);
    access.KeyCode = context.Initiative.KeyCode;
    access.MessageKind = kEventMessageKind;
    key = FindKey(device, access.KeyCode);
    context.FoundKey = key;
    if (key) {
      access.Key = key;
      access.Employee = key->Owner();
      employeeID = EmployeeID(key);
    }
  }

  if (device.DevType == kNoReaderNumberType && number == 0) {
    // Everything the key may arm or disarm.
    reader->SetLastKey(nullptr);
    // The reader forgets the last key and its stored rights before the new key is judged, so that
    // a refusal below leaves nothing behind for a later request to act on.
    reader->ClearPartitionRights();
    if (!key) {
      UnknownKey(device, reader, context);
      return;
    }
    int32_t flags = 0;
    TArrAuthoritiesObj partitions;
    TArrAutAccessPoint doors;
    // CheckAccess returns the reasons for a refusal and fills the lists of rights. The doors are
    // not used here; an empty partition list means refusal, whatever the returned value is.
    access.AccessValue =
        key->CheckAccess(reader, context.Initiative.KeyType, flags, partitions, doors);
    if (partitions.empty()) {
      Refuse(device, reader, context);
      return;
    }
    bool done = false;
    for (const TAuthoritiesObj& right : partitions) {
      auto* partition = dynamic_cast<TPartitionView*>(right.Object);
      if (!partition) continue;
      auto announce = [&] {
        if (device.OnAccessNotify)
          device.OnAccessNotify(command.Announced, WorkMode(context), context.Event.Time, reader,
                                &device, &context.Initiative, access, nullptr, nullptr);
      };
      // An arm request is announced before the command and whether or not it succeeds; a disarm is
      // announced after it, and only if it was carried out. Handlers therefore see the two in a
      // different order relative to the change of state.
      if (command.Arm) announce();
      const bool ok = RunPartitionCommand(command, *partition, employeeID, nullptr, reader);
      if (ok && !command.Arm) announce();
      // Each partition is tried even after one has refused, and a single success is enough: if two
      // of three refuse, no refusal is reported. Only when none could be changed do the notice and
      // event below follow.
      done |= ok;
    }
    if (!done) {
      access.AccessValue |= TMark::kBlocked;
      NoticeCommand(device, kNoticeRefusedByPartition, {ElementByte(reader)});
      RaiseInitiativeEvent(device, kEventRefused, context);
    }
    return;
  }

  TAuthoritiesObj right;
  // Two steps read a stored right: SelectPartitionRight puts the reader's cursor on the partition
  // with this number, and a step of 0 reads the entry there. The rights were stored by an earlier
  // key presentation or state request. If there is none for this number, the request ends without
  // an answer.
  if (!reader->SelectPartitionRight(number) || !reader->StepPartitionRightView(0, right)) return;
  // Holding a right on the partition is not enough; it must include this command. A right of 0x02
  // passes for disarm and is refused for arm.
  if (!(right.Value & command.RightBit)) {
    NoticeAt(device, kNoticeRefused, reader);
    access.AccessValue |= TMark::kBlocked;
    RaiseInitiativeEvent(device, kEventRefused, context);
    return;
  }
  TMark* lastKey = reader->LastKey();
  uint8_t awaiting = 0;
  // A right that asks for a confirmation completes when it is confirmed.
  if (lastKey && lastKey->BeginPassConfirmationStage2(right, reader, awaiting, context.ExtraByte,
                                                      command.Mode))
    return;
  auto* partition = dynamic_cast<TPartitionView*>(right.Object);
  if (!partition) return;
  if (!RunPartitionCommand(command, *partition, employeeID, lastKey, reader)) {
    access.AccessValue |= TMark::kBlocked;
    NoticeCommand(device, kNoticeRefusedByPartition, {ElementByte(reader)});
    RaiseInitiativeEvent(device, kEventRefused, context);
    return;
  }
  // Registered after the command was accepted, so a refused request leaves no state notice waiting
  // for this reader.
  partition->AddStateNotify(reader, ElementByte(reader));
}

}  // namespace

namespace initiatives {

void RaiseInitiativeEvent(TRSDevice& device, int32_t code, TDeviceEventContext& context) {
  // The context itself is changed: its event time becomes now and its message kind that of an
  // access report. Code that needs the time of the original frame has to read it before this call.
  context.Event.Time = platform::Now();
  context.Access.MessageKind = kEventMessageKind;
  AccessEvent(device, code, context);
}

bool TogglePartitionByKey(TCoreKesObj* object, TReaderView* reader, TMark* key) {
  auto* partition = dynamic_cast<TPartitionView*>(object);
  if (!partition) return false;
  // Only a partition that is exactly in the disarmed state is armed; every other state leads to
  // Disarm.
  if (partition->State == TPartitionView::kDisarmed)
    partition->Arm(0, key, reader);
  else
    partition->Disarm(0, key, reader);
  if (reader) partition->AddStateNotify(reader, static_cast<int32_t>(reader->RSAddress));
  // The result is false on each path, also after a command was sent, so it must not be read as a
  // sign of failure. ControlDoorByKey ignores it.
  return false;
}

bool ConfirmPendingPass(TRSDevice& device, TDeviceEventContext& context) {
  TReaderView* reader = ReaderOf(context);
  if (!reader || !device.Keys()) return false;
  // The comparison works on a copy, because a PIN is converted below while the context must keep
  // the code as it was presented for the event and for LastKeyCode.
  std::vector<uint8_t> presented = context.Initiative.KeyCode;
  // A keypad's PIN is compared as the key code it makes.
  if (device.DevType == kKeypadType) presented = TMark::PinToKeyCode(presented);
  bool handled = false;
  // The search does not stop at the first match: several keys may wait with the same additional
  // code, and one presentation serves all of them. Keys with no target or no additional code are
  // passed over.
  for (TMark* key : KeyList(device)) {
    TPendingPass& pass = key->PendingPass;
    if (!pass.Target || key->AdditionalCode.empty()) continue;
    if (!TMark::SameCode(presented, key->AdditionalCode)) continue;
    if (HasConfirmingLevel(pass)) {
      handled = true;
      // The code counts once. Presented again, it is still reported as handled, so KeyPresented
      // does not go on to treat it as an unknown key, but the wait is not restarted.
      if (pass.CodeOutstanding) {
        // This has to be cleared before ControlDoorByKey runs, because that method skips a pass
        // whose code is still outstanding. The code is then done, and the pass completes there
        // once its confirming levels are in as well.
        pass.CodeOutstanding = 0;
        key->UpdatePassWait(kPassWaitSeconds);
        ControlDoorByKey(device, context);
        if (context.ExtraByte != 0) WaitNotice(device, reader, 0, true);
      }
      continue;
    }
    pass.CodeOutstanding = 0;
    if (pass.Stage == TPendingPass::kDoorPass) {
      auto* door = dynamic_cast<TAccessObject*>(pass.Target);
      if (!door) continue;
      TReaderView* waitingAt = pass.Reader;
      if (!RequiresCode(*key, door)) {
        // Here the additional code was the last thing missing, so the door is commanded directly.
        // The result is the reader that accepts the passage, or null when the door did not take
        // the command; -1 stands for a key without an owner.
        TReaderView* accepted = door->SendDoorCommand(pass.Direction, 0, 0, 0, 0,
                                                      key->Owner() ? key->Owner()->ID() : -1, key);
        context.AcceptingReader = accepted;
        if (accepted) {
          pass.WaitTicks = 0;
          // These two marks link the command to the report that follows. When the controller
          // reports access granted without a known key, ProcessDataInitiative finds GrantPending
          // set and takes the key from LastKey.
          accepted->SetLastKey(key);
          accepted->GrantPending = true;
          TRSDevice* keyDevice = DeviceOf(waitingAt);
          if (keyDevice && keyDevice->DevType == kKeypadType)
            NoticeAt(*keyDevice, kNoticeGranted, waitingAt);
          // The code may be entered at another reader than the one the key was presented at. In
          // that case the reader where it was entered gets its own granted notice.
          if (waitingAt != reader) NoticeAt(device, kNoticeGranted, reader);
          context.Access.Key = key;
        }
      }
      // The wait ends whether or not the door took the command, so a refused door is not tried
      // again by presenting the same code; the key must be presented anew.
      key->ResetPassConfirmation();
      handled = true;
    } else if (pass.Stage == TPendingPass::kPartitionRight) {
      auto* partition = dynamic_cast<TPartitionView*>(pass.Target);
      const int32_t value = pass.Reader ? static_cast<int32_t>(pass.Reader->RSAddress) : 0;
      if (partition) {
        partition->AddStateNotify(pass.Reader, value);
        partition->AddStateNotify(reader, value);
      }
      handled = true;
    }
  }
  return handled;
}

// Works in four phases on one copy of the key list: a key that does not fit ends the waits, the
// last key may become the one waited for, keys confirm each other, and completed passes are
// carried out. The order matters, since completion reads the marks that the confirmation phase
// sets. True tells KeyPresented that the presentation is dealt with.
bool ControlDoorByKey(TRSDevice& device, TDeviceEventContext& context) {
  TReaderView* reader = ReaderOf(context);
  if (!reader || !device.Keys()) return false;
  TMark* last = reader->LastKey();
  TMark* pending = reader->PendingPassKey();
  const uint8_t extra = context.ExtraByte;
  const std::vector<TMark*> keys = KeyList(device);

  // A second key that does not confirm the waiting one ends every wait
  // at the reader.
  if (pending && !pending->IsConfirmedBy(last)) {
    for (TMark* key : keys) {
      // Spared are the last key itself, keys waiting at other readers, keys that wait for their
      // additional code, and keys whose wait is already over.
      const TPendingPass& pass = key->PendingPass;
      if ((last && key->ID() == last->ID()) || pass.Reader != reader ||
          pass.Awaiting == TPendingPass::kAdditionalCode || pass.WaitTicks <= 0)
        continue;
      // One tick is left and then ticked at once, so the wait runs out through PassWaitTick, the
      // method that counts it, before the confirmation is reset.
      key->PendingPass.WaitTicks = 1;
      key->PassWaitTick();
      key->ResetPassConfirmation();
    }
    WaitNotice(device, reader, 0, false);
    Refuse(device, reader, context);
    if (last) last->ResetPassConfirmation();
    reader->SetPendingPassKey(nullptr);
    return true;
  }

  bool handled = false;
  // Membership in the device's list is checked before the pass is read, as the reader may still
  // remember a key that is not in the list. The key already waited for keeps its place; the last
  // key takes it only when it is free.
  if (last && std::find(keys.begin(), keys.end(), last) != keys.end() &&
      last->PendingPass.WaitTicks >= 0 && HasConfirmingLevel(last->PendingPass)) {
    handled = true;
    if (!reader->PendingPassKey()) reader->SetPendingPassKey(last);
  }

  // Keys waiting at the reader confirm the keys that wait for their level.
  for (TMark* confirmer : keys) {
    const TPendingPass& own = confirmer->PendingPass;
    // To confirm others a key must itself be in a running wait at this reader and have a level. A
    // key that merely exists on the device confirms nobody.
    if (!own.OwnLevelID || own.WaitTicks <= 0 || own.Reader != reader || !confirmer->Level())
      continue;
    const int32_t level = confirmer->Level()->ID();
    for (TMark* waiting : keys) {
      if (waiting == confirmer) continue;
      TPendingPass& pass = waiting->PendingPass;
      // The waiting key needs some reader, but not this one, so a key waiting at another reader of
      // the same device can be confirmed from here.
      if (!pass.Reader || !pass.OwnLevelID || pass.WaitTicks <= 0) continue;
      if (pass.ConfirmID != level && pass.ConfirmID2 != level) continue;
      bool cleared = false;
      // With two levels each has its own bit. If a pass wants levels 5 and 9 and a key of level 9
      // comes, only the second bit is cleared and the key is linked as number 2; the pass goes on
      // waiting for level 5.
      if (pass.ConfirmID > 0 && pass.ConfirmID2 > 0) {
        const bool first = pass.ConfirmID == level;
        const uint8_t bit = first ? TPendingPass::kFirstLevel : TPendingPass::kSecondLevel;
        cleared = pass.Awaiting & bit;
        pass.Awaiting = static_cast<uint8_t>(pass.Awaiting & ~bit);
        waiting->SetLinkedKey(first ? 1 : 2, confirmer);
      } else {
        cleared = pass.Awaiting != 0;
        pass.Awaiting = 0;
        waiting->SetLinkedKey(1, confirmer);
      }
      // The wait starts again at 20 seconds only when something was really cleared. This loop runs
      // on each presentation, and without the test a confirmation already counted would extend the
      // wait every time.
      if (cleared) pass.WaitTicks = kPassWaitSeconds;
    }
  }

  // Passes whose confirmations are complete.
  int opened = 0;
  // A linked key is settled when it awaits no further level and no code. No linked key at all
  // counts as not settled, so a pass cannot complete without its confirmer.
  auto settled = [](const TMark* k) {
    return k &&
           (k->PendingPass.Awaiting == 0 ||
            k->PendingPass.Awaiting == TPendingPass::kAdditionalCode) &&
           !k->PendingPass.CodeOutstanding;
  };
  for (TMark* key : keys) {
    TPendingPass& pass = key->PendingPass;
    const bool levels = HasConfirmingLevel(pass);
    if (!((levels && pass.Awaiting == 0) || pass.Awaiting == TPendingPass::kAdditionalCode))
      continue;
    const bool both = pass.ConfirmID > 0 && pass.ConfirmID2 > 0;
    // Confirmations can form a chain. If key A is confirmed by B while B still waits for C, A is
    // skipped now and completes in a later call, after B is settled.
    if (!settled(pass.LinkedKey1) || (both && !settled(pass.LinkedKey2))) continue;

    TReaderView* accepted = nullptr;
    if (opened == 0) {
      if (RequiresCode(*key, pass.Target)) continue;
      if (!key->AdditionalCode.empty() && pass.CodeOutstanding) continue;
      if (pass.Stage == TPendingPass::kDoorPass) {
        // A pass already marked as granted sends no second command when this method runs again
        // during the same wait.
        if (pass.GrantSeen != TPendingPass::kGranted) {
          if (extra != 0) WaitNotice(device, reader, 0, false);
          if (auto* door = dynamic_cast<TAccessObject*>(pass.Target))
            accepted = door->SendDoorCommand(pass.Direction, 0, 0, 0, 0,
                                             key->Owner() ? key->Owner()->ID() : -1, key);
          // The reader is free for the next waiting key from here on, even when the door did not
          // accept the command.
          reader->SetPendingPassKey(nullptr);
        }
      } else if (pass.Stage == TPendingPass::kPartitionRight) {
        // A partition pass takes two rounds. The first sends the pass packet and sets PacketSent,
        // and a later call finds the mark and switches the partition. The packet is sent only if
        // the presentation carried an extra byte.
        if (pass.PacketSent) {
          if (extra != 0) WaitNotice(device, reader, 0, false);
          TogglePartitionByKey(pass.Target, reader, key);
          reader->SetPendingPassKey(nullptr);
        } else if (extra > 0) {
          pass.PacketSent = 1;
          const std::string packet = key->BuildPassPacket(reader);
          if (!packet.empty())
            NoticeAt(*(DeviceOf(reader) ? DeviceOf(reader) : &device), kNoticePassPacket, reader,
                     TCommandBytes(packet.begin(), packet.end()));
          handled = true;
          // Skips the handling of an accepted door below; the pass stays as it is until the next
          // round.
          continue;
        }
      }
    } else if (pass.Stage == TPendingPass::kDoorPass) {
      pass.GrantSeen = TPendingPass::kGranted;
    }
    if (accepted) {
      ++opened;
      context.AcceptingReader = accepted;
      pass.GrantSeen = TPendingPass::kGranted;
      // The wait now covers the passage: OnPassDone looks for keys with GrantSeen set and ends
      // their passes when the pass is reported.
      pass.WaitTicks = kPassWaitSeconds;
      accepted->SetLastKey(key);
      accepted->GrantPending = true;
      TRSDevice* keyDevice = DeviceOf(pass.Reader);
      if (keyDevice && keyDevice->DevType == kKeypadType)
        NoticeAt(*keyDevice, kNoticeGranted, pass.Reader);
    }
    // Reached also when the door refused or nothing was sent: a completed pass counts as handled,
    // and KeyPresented then does not fall back to its ordinary door handling.
    handled = true;
  }

  // Read again, because the accepting reader may be this very one, and its last key was then
  // replaced in the loop above.
  last = reader->LastKey();
  if (last && last->PendingPass.Awaiting == TPendingPass::kAdditionalCode && extra != 0)
    NoticeAt(device, kNoticeWait, reader, {extra, kPassWaitEighths, 0});
  return handled;
}

void ProcessDataInitiative(TRSDevice& device, uint8_t code, const TFrame& frame, TDateTime time,
                           bool skipReaderUpdate, TDeviceEventContext& context) {
  if (frame.Length() < kMinAccessReport) return;
  TAccessDataContrl& access = context.Access;
  // Cleared first, so that no key, door or decision of an earlier report can reach the handlers
  // with this one. Frames too short for a report have already been left without touching the
  // context.
  access = {};
  access.MessageKind = At(frame, 3);
  context.Event = {};
  context.Event.EventCode = code;
  context.Event.Element = At(frame, 5);
  context.Event.Time = time;
  context.Event.KeyIndex = TExAccessData::kNoKeyIndex;
  context.Initiative = {};

  const std::vector<TRSComponentDevice*>& readers = device.Readers();
  const uint8_t number = At(frame, 5);
  // Readers are numbered by their position, from 1: byte 5 with value 2 is readers[1]. If any slot
  // of the list is empty, no reader is resolved at all, and the report is raised for the device.
  const bool complete =
      std::none_of(readers.begin(), readers.end(), [](const TRSComponentDevice* r) { return !r; });
  TReaderView* reader = nullptr;
  if (number >= 1 && number <= readers.size() && complete)
    reader = dynamic_cast<TReaderView*>(readers[number - 1]);
  context.Reader = reader;
  if (reader) {
    TAccessObject* door = nullptr;
    TAccessZoneView* zone = nullptr;
    int32_t direction = 0;
    reader->GetFirstAccessPointLink(door, zone, direction);
    access.Door = door;
    access.Zone = zone;
    access.Direction = direction;
    // The door takes its state from the report's code before the key data is checked, so even a
    // report dropped below for its length has updated the door.
    if (door) door->SetDoorState(code);
  }

  bool numberForm = false;
  std::vector<uint8_t> keyCode;
  if (frame.Length() >= kKeyIndexReport && !CarriesNoKey(code)) {
    context.Event.Value = At(frame, 6);
    // Byte 7 decides the form. If it is 0, bytes 8 and 9 are an index: 0x05, 0x01 give 5 + 256 =
    // 261. Otherwise the code is at 7 to 14 and the index follows at 15 and 16. A missing high
    // byte reads as 0.
    if (At(frame, 7) == 0) {
      context.Event.KeyIndex = static_cast<uint16_t>(At(frame, 8) | (At(frame, 9) << 8));
      numberForm = true;
    } else {
      if (frame.Length() < kKeyCodeReport) return;
      keyCode = Range(frame, 7, 14);
      context.Event.KeyIndex = static_cast<uint16_t>(At(frame, 15) | (At(frame, 16) << 8));
    }
  }
  TMark* key = FindKey(device, keyCode);
  access.Key = key;
  access.Employee = key ? key->Owner() : nullptr;
  access.KeyCode = keyCode;
  // The value from the report is the starting point; if the key is known, the result of
  // CheckAccess is added to it bit by bit below.
  access.AccessValue = context.Event.Value;
  context.Event.KeyCode = keyCode;
  const uint16_t keyIndex = context.Event.KeyIndex;

  if (reader) {
    reader->ApplyState(code, true, time, 0);
    if (key) {
      int32_t flags = 0;
      TArrAuthoritiesObj partitions;
      TArrAutAccessPoint doors;
      access.AccessValue |=
          key->CheckAccess(reader, TMark::kRequestDoors, flags, partitions, doors);
      // When a key is presented, the first partition it has rights on remembers the owner as its
      // master and the key as its last one. Further partitions in the list are not touched.
      if (code == kEventKeyPresented && !partitions.empty() && key->Owner()) {
        auto* partition = dynamic_cast<TPartitionView*>(partitions.front().Object);
        if (partition && partition->ObjectType() == kPartitionKind) {
          partition->MasterID = key->Owner()->ID();
          partition->SetLastKey(key);
        }
      }
      // The zone linked to the reader is kept only if its number agrees with the index in the
      // report. Otherwise it is dropped, and the search below goes by the index. For old access
      // controllers the linked zone stays.
      if (access.Zone && access.Zone->Number != keyIndex && !device.IsOldAccessController())
        access.Zone = nullptr;
    } else {
      // A granted report without a known key is matched to the key whose door command is pending
      // at this reader. This must come before the next line, which clears the last key.
      if (code == kEventAccessGranted && reader->GrantPending) access.Key = reader->LastKey();
      reader->SetLastKey(nullptr);
      if (TMark* waiting = reader->PendingPassKey()) {
        waiting->ResetPassConfirmation();
        reader->SetPendingPassKey(nullptr);
      }
    }
  }

  // An index that names no access zone still reaches the handlers, with a
  // zone of that index made for this call.
  std::unique_ptr<TCoreKesObj> temporaryZone;
  if (!access.Zone && keyIndex != TExAccessData::kNoKeyIndex) {
    if (device.AccessZones)
      for (int i = 0; i < device.AccessZones->Count() && !access.Zone; ++i) {
        auto* zone = dynamic_cast<TAccessZoneView*>(device.AccessZones->GetItem(i));
        if (zone && zone->Number == keyIndex) access.Zone = zone;
      }
    if (!access.Zone) {
      temporaryZone = CreateAccessObject(otAccessZone);
      if (auto* zone = dynamic_cast<TAccessZoneView*>(temporaryZone.get())) {
        zone->SetGIndex(keyIndex);
        access.Zone = zone;
      }
    }
  }
  AccessEvent(device, code, context, numberForm, skipReaderUpdate);
  // The made zone is destroyed when this method returns, but the context belongs to the caller.
  // Without this line access.Zone would be left pointing at a destroyed object.
  if (temporaryZone) access.Zone = nullptr;
}

void KeyPresented(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context) {
  const int32_t subKind = context.Initiative.SubKind;
  const bool numbered = subKind == 14;
  TReaderView* reader = ReaderOf(context);
  if (numbered && !reader && device.DevType == kNoReaderNumberType) {
    const uint8_t number = At(frame, 5);
    if (number >= 1 && number <= device.Readers().size()) {
      context.Reader = device.Readers()[number - 1];
      reader = ReaderOf(context);
    }
  }
  if (reader) reader->LastRequestKind = static_cast<uint8_t>(subKind);

  TDataInitiative& initiative = context.Initiative;
  TAccessDataContrl& access = context.Access;
  // A frame of sub-kind 14 has the reader number at byte 5 and the key type at byte 6, and its
  // code is taken as the long format. Other frames have the key type at byte 5 and the code format
  // at byte 6.
  initiative.KeyType = numbered ? At(frame, 6) : At(frame, 5);
  initiative.CodeFormat = numbered ? kLongCodeFormat : At(frame, 6);
  // Kept apart because KeyType is set to 0 further down for one device type, while the choice of
  // notices at the end still needs the type that was sent.
  const uint8_t keyTypeByte = static_cast<uint8_t>(initiative.KeyType);
  std::vector<uint8_t> code;
  const bool longFormat =
      initiative.CodeFormat == kLongCodeFormat || initiative.CodeFormat == kLongCodeFormat2;
  if (initiative.CodeFormat == kShortCodeFormat && frame.Length() >= 8)
    code = {At(frame, 8), At(frame, 7)};
  else if (longFormat && frame.Length() >= 15)
    code = Range(frame, 7, 14);
  // The frame's own length byte decides whether the extra byte is there, not the number of bytes
  // received. A value of 0 means no extra byte, and most of the wait notices are then not sent.
  context.ExtraByte = longFormat && At(frame, 2) >= kExtraByteLength ? At(frame, 15) : 0;
  const uint8_t extra = context.ExtraByte;
  // Code and extra byte are in the context before the gateway check, so they are there for the
  // caller even when the method returns at that point without a decision.
  initiative.KeyCode = code;
  access.KeyCode = code;
  access.MessageKind = kEventMessageKind;

  // With gateway clients that hear of the key, the decision is theirs.
  if (IOwnerMainClass* owner = CoreOwner();
      owner && owner->GetGatewayInitiativeReceivers(device.RSAddress) > 0)
    return;

  TMark* key = FindKey(device, code);
  access.Key = key;
  context.FoundKey = key;
  if (reader && initiative.KeyType == 0) {
    TAccessObject* door = nullptr;
    TAccessZoneView* zone = nullptr;
    int32_t direction = 0;
    reader->GetFirstAccessPointLink(door, zone, direction);
    access.Door = door;
    access.Zone = zone;
    access.Direction = direction;
  }

  // Confirmation is tried before the event is raised, because it can put the waiting key into
  // access.Key. The presentation is reported in both cases; only the decision below is skipped
  // once a confirmation was handled.
  const bool confirmed = ConfirmPendingPass(device, context);
  AccessEvent(device, kEventKeyPresented, context);
  if (confirmed) return;

  auto end = [&] {
    const std::vector<uint8_t> presented = initiative.KeyCode;
    // The reader keeps the presented code while the context loses it. Several returns below skip
    // this step, for instance those for a refused key and for a running wait, and leave the code
    // in the context.
    initiative.KeyCode.clear();
    access.KeyCode.clear();
    if (reader) reader->LastKeyCode = presented;
  };
  if (reader) reader->SelectedObject = nullptr;
  if (device.DevType == kNoReaderNumberType) initiative.KeyType = 0;

  if (!key) {
    UnknownKey(device, reader, context);
    if (reader) {
      if (TMark* waiting = reader->PendingPassKey()) {
        // An unknown key also ends the wait of the key that was waiting for confirmation at this
        // reader.
        waiting->ResetPassConfirmation();
        reader->SetPendingPassKey(nullptr);
      }
    }
    end();
    return;
  }
  if (key->DoorCommandBits() == TMark::kRefusedAtReaders) {
    access.AccessValue = TMark::kNoRights;
    Refuse(device, reader, context);
    return;
  }

  const int32_t request =
      (initiative.KeyType & kKeyTypeAllRights) ? TMark::kRequestAny : initiative.KeyType;
  int32_t flags = 0;
  TArrAuthoritiesObj partitions;
  TArrAutAccessPoint doors;
  access.AccessValue = key->CheckAccess(reader, request, flags, partitions, doors);
  if (reader) reader->SetLastKey(key);

  bool awaited = false;
  // Remembers per door whether its pass waits for a confirmation. The loop that commands the doors
  // leaves those out, so a key with two doors can open one at once while the other still waits.
  std::vector<bool> waits(doors.size(), false);
  for (std::size_t d = 0; d < doors.size(); ++d) {
    if (!doors[d].Door) continue;
    uint8_t awaiting = 0;
    waits[d] = key->BeginPassConfirmation(doors[d], reader, awaiting, extra);
    awaited = waits[d];
  }
  for (const TAuthoritiesObj& right : partitions) {
    if (!right.Object) continue;
    uint8_t awaiting = 0;
    awaited = key->BeginPassConfirmationStage2(right, reader, awaiting, extra, right.Value);
  }
  if (awaited && extra != 0) {
    WaitNotice(device, reader, 0, true);
    // A key with an additional code stops here; the next presentation brings the code, and
    // ConfirmPendingPass takes over.
    if (!key->AdditionalCode.empty()) return;
  }

  if (flags & 0x01) {
    if (reader) reader->GrantPending = true;
    if (key->AdditionalCode.empty()) {
      ControlDoorByKey(device, context);
      return;
    }
  } else if (ControlDoorByKey(device, context)) {
    return;
  }

  if (!doors.empty()) {
    if (reader) reader->SetLastKey(key);
    if (device.DevType == kKeypadType && doors.size() >= 2) {
      // The keypad's user chooses the door.
      if (reader) reader->SetAccessPointRights(doors);
      if (!device.PortManager) return;
      uint8_t awaiting = 0;
      if (key->BeginPassConfirmation(doors.front(), reader, awaiting, extra)) return;
      TAccessPointRight right = doors.front();
      if (reader) reader->StepAccessPointRightView(0, right);
      const int32_t number = right.Door ? right.Door->Number : 0;
      const int32_t zone = reader ? reader->RightZoneNumber(right) : 0xFFFF;
      SendNotice(device, kNoticeDoorChoice, Low(number), {High(number), Low(zone), High(zone)});
      end();
      return;
    }
    for (std::size_t d = 0; d < doors.size(); ++d) {
      const TAccessPointRight& right = doors[d];
      // Left out are rights without a door and those still waiting for confirmation.
      if (!right.Door || waits[d]) continue;
      TReaderView* accepted =
          right.Door->SendDoorCommand(right.Direction, 0, 0, Low(access.AccessValue), 0, -1, key);
      if (!accepted) {
        NoticeAt(device, kNoticeUnknownKey, reader);
        RaiseInitiativeEvent(device, kEventRefused, context);
        // One door that refuses does not keep the others from being commanded.
        continue;
      }
      const int32_t command = key->DoorCommandBits();
      if (command != TMark::kOpens && command != TMark::kBlocks)
        NoticeAt(device, kNoticeGranted, reader);
      accepted->SetLastKey(key);
      accepted->GrantPending = true;
      if (subKind == 4 && device.DevType != kKeypadType) {
        FeedGrantedFrame(context.Line, static_cast<uint8_t>(AddressDevice(device.DeviceAddress)),
                         reader, key, reader ? reader->RightZoneNumber(right) : 0xFFFF);
        SendNotice(device, kNoticeGranted, ElementByte(reader), {});
      }
    }
    end();
    return;
  }

  // Stored before the test for an empty list, so a key without partition rights also wipes those
  // of the key before it. Later arm, disarm, state and control requests work on this list.
  if (reader) reader->SetPartitionRights(partitions);
  if (partitions.empty()) {
    Refuse(device, reader, context);
    end();
    return;
  }
  if (!device.PortManager) return;
  if (reader) {
    reader->SetLastKey(key);
    reader->GrantPending = true;
  }
  // The list is not empty here, so the result can be read. The lowest partition number is taken; a
  // right without an object counts as 0 and comes first, and the notice for it is then not sent.
  TAuthoritiesObj current = *std::min_element(
      partitions.begin(), partitions.end(), [](const TAuthoritiesObj& a, const TAuthoritiesObj& b) {
        return (a.Object ? a.Object->Number : 0) < (b.Object ? b.Object->Number : 0);
      });
  if (reader) reader->StepPartitionRightView(0, current);
  if (!numbered) {
    if (reader) reader->SelectedObject = nullptr;
    if (current.Object)
      SendNotice(
          device, kNoticePartitionState, Low(current.Object->Number),
          {High(current.Object->Number), TRSDevice::MapStateCode(PartitionState(*current.Object)),
           Low(key->ID()), High(key->ID()), Low(current.Value << 1)});
  } else {
    // The numbered form also returns the code, by which the requests that follow can carry the key
    // themselves.
    ReaderPartitionNotice(device, reader, current, code);
    if (device.DevType == kNoReaderNumberType || (keyTypeByte & kKeyTypeAllRights))
      for (std::size_t p = 1; p < partitions.size(); ++p)
        ReaderPartitionNotice(device, reader, partitions[p], code);
  }
  end();
}

void ArmRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context) {
  PartitionRequest(kArm, device, frame, context);
}

void DisarmRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context) {
  PartitionRequest(kDisarm, device, frame, context);
}

void StateRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context) {
  const int32_t subKind = context.Initiative.SubKind;
  const bool numbered = subKind == 15;
  const std::size_t i = numbered ? 1 : 0;
  const int32_t number = At(frame, 5 + i) | (At(frame, 6 + i) << 8);
  // The numbered form has the step at byte 8 and the code from byte 9; the other has them the
  // other way round, with the code from byte 8 and the step read at byte 9. Both codes fit into
  // the 17 bytes that mark a request with a key.
  const uint8_t step = At(frame, numbered ? 8 : 9);
  const std::size_t codeFrom = numbered ? 9 : 8;
  const bool withKey = frame.Length() >= kStateKeyFrame;
  const uint8_t readerNumber = numbered ? At(frame, 5) : 0;
  TReaderView* reader = ReaderOf(context);
  TAccessDataContrl& access = context.Access;

  if (!reader) {
    TPartitionView* found =
        device.GetPartition(device.IndexOfPartitionNumber(static_cast<uint16_t>(number)));
    // Groups are searched only after the device's own partitions, so when a partition and a group
    // share a number, the partition wins.
    if (!found && device.PartitionGroups)
      for (int g = 0; g < device.PartitionGroups->Count() && !found; ++g) {
        auto* group = dynamic_cast<TPartitionView*>(device.PartitionGroups->GetItem(g));
        if (group && group->Number == number) found = group;
      }
    if (found)
      device.TranslatePartitionState(found, false, true);
    else
      NoticeCommand(device, kNoticeUnknownPartition, {Low(number), High(number), readerNumber});
    return;
  }
  reader->LastRequestKind = 4;

  const std::array<uint8_t, 6> request{
      static_cast<uint8_t>(subKind), Low(number), High(number), At(frame, 7), At(frame, 8), 0};
  bool handled = false, complete = false;
  TRSDevice::TNoticeCommand prepared;
  TPartitionView* collected = nullptr;
  const std::vector<uint8_t> requestCode = Range(frame, codeFrom, codeFrom + 7);
  auto readKey = [&]() -> TMark* {
    context.Initiative.KeyType = kRequestKeyType;
    context.Initiative.KeyCode = requestCode;
    access.KeyCode = requestCode;
    TMark* key = FindKey(device, requestCode);
    context.FoundKey = key;
    return key;
  };
  auto notice17 = [&](const TCoreKesObj& partition, uint8_t state, int32_t flags,
                      const std::vector<uint8_t>& code, bool fullStates) {
    TCommandBytes data{Low(partition.Number), High(partition.Number), state, Low(flags)};
    data.insert(data.end(), code.begin(), code.end());
    if (fullStates) AppendFullStates(partition, data);
    SendNotice(device, kNoticeReaderPartition, ElementByte(reader), data);
  };

  if (step < kStepLimit) {
    collected = device.CollectPartitionState(request, withKey, handled, complete, prepared, reader);
    if (withKey) {
      TMark* key = readKey();
      if (!device.Keys()) return;
      if (!key) {
        UnknownKey(device, reader, context);
        return;
      }
      int32_t flags = 0;
      TArrAuthoritiesObj partitions;
      TArrAutAccessPoint doors;
      access.AccessValue = key->CheckAccess(reader, TMark::kRequestDoors, flags, partitions, doors);
      // Any bit set refuses the request here, even if the key has rights on some partitions.
      if (access.AccessValue != 0) {
        Refuse(device, reader, context);
        return;
      }
      TCoreKesObj* partition = nullptr;
      int32_t rightFlags = 0;
      if (!partitions.empty()) {
        reader->SetPartitionRights(partitions);
        TAuthoritiesObj right;
        // The cursor goes to the requested partition first and then moves by the step, so the
        // answer may be about another partition than the one named in the request.
        if (reader->SelectPartitionRight(number) && reader->StepPartitionRightView(step, right)) {
          partition = right.Object;
          rightFlags = right.Value;
        }
      } else {
        partition = collected;
      }
      if (!partition) {
        Refuse(device, reader, context);
        return;
      }
      notice17(*partition, TRSDevice::MapStateCode(PartitionState(*partition)), rightFlags << 1,
               requestCode, true);
      return;
    }
    if (handled) return;
    TAuthoritiesObj held;
    // If the reader holds no right at its cursor, the collected partition becomes its single
    // entry, so that the selection below can find it. Existing rights are not overwritten.
    if (collected && !reader->StepPartitionRightView(0, held)) {
      TAuthoritiesObj only;
      only.Object = collected;
      reader->SetPartitionRights({only});
    }
  }

  // The reader has no right on this partition, so only its state can be told: the answer carries
  // no rights, and the code or key bytes are zeros.
  if (!reader->SelectPartitionRight(number)) {
    collected = device.CollectPartitionState(request, false, handled, complete, prepared);
    if (complete) return;
    if (!collected) {
      NoticeCommand(device, kNoticeUnknownPartition, {Low(number), High(number), readerNumber});
      return;
    }
    const uint8_t state = Low(collected->State);
    if (numbered) {
      if (!prepared.Data.empty())
        device.SendNoticeCommand(cmd::kNoticeCommand, prepared, false, false);
      notice17(*collected, state, 0, std::vector<uint8_t>(kKeyCodeBytes, 0),
               device.DevType != kNoReaderNumberType);
    } else {
      SendNotice(device, kNoticePartitionState, Low(collected->Number),
                 {High(collected->Number), state, 0, 0, 0});
    }
    return;
  }

  if (withKey) {
    if (TMark* key = readKey()) {
      int32_t flags = 0;
      TArrAuthoritiesObj partitions;
      TArrAutAccessPoint doors;
      // The result only fills the context here. The answer below comes from the rights already
      // stored at the reader.
      access.AccessValue = key->CheckAccess(reader, TMark::kRequestDoors, flags, partitions, doors);
    }
  }
  TAuthoritiesObj right;
  if (!reader->StepPartitionRightView(step, right) || !right.Object) return;
  const uint8_t mapped = TRSDevice::MapStateCode(PartitionState(*right.Object));
  if (numbered) {
    notice17(*right.Object, mapped, right.Value << 1, requestCode, true);
  } else {
    SendNotice(
        device, kNoticePartitionState, Low(right.Object->Number),
        {High(right.Object->Number), mapped, At(frame, 7), At(frame, 8), Low(right.Value << 1)});
  }
}

void ControlRequest(TRSDevice& device, const TFrame& frame, int32_t subKind,
                    TDeviceEventContext& context) {
  struct TControl {
    int32_t Bit, Code, Event;
  };
  // Automation on, automation off, start of extinguishing, alarm reset.
  static constexpr std::array<TControl, 4> kControls{
      {{8, 6, 390}, {16, 5, 391}, {32, 8, 392}, {64, 7, 393}}};
  // The caller must pass a sub-kind from 19 to 22, as the index is not checked. Sub-kind 21 gives
  // index 2: right bit 32, control code 8, event 392.
  const TControl& control = kControls[static_cast<std::size_t>(subKind - 19)];
  TReaderView* reader = ReaderOf(context);
  if (!reader) return;
  const int32_t number = At(frame, 6) | (At(frame, 7) << 8);
  if (!reader->SelectPartitionRight(number)) {
    NoticeCommand(device, kNoticeUnknownPartition,
                  {Low(number), High(number), static_cast<uint8_t>(subKind)});
    return;
  }
  reader->SetLastKey(nullptr);
  TAccessDataContrl& access = context.Access;
  // The whole access record is reset, so the event cannot carry the key or door of an earlier
  // request.
  access = {};
  context.Initiative.KeyType = kRequestKeyType;
  context.Initiative.KeyCode = Range(frame, 8, 15);
  access.KeyCode = context.Initiative.KeyCode;
  access.MessageKind = kEventMessageKind;
  auto finish = [&] {
    // The event comes first, because its handlers read the code that the next two lines clear.
    AccessEvent(device, control.Event, context);
    context.Initiative.KeyCode.clear();
    access.KeyCode.clear();
  };
  if (!device.Keys()) return finish();
  TMark* key = FindKey(device, access.KeyCode);
  context.FoundKey = key;
  if (!key) {
    NoticeCommand(device, kNoticeUnknownKey, {ElementByte(reader)});
    return finish();
  }
  access.Key = key;
  int32_t flags = 0;
  TArrAuthoritiesObj partitions;
  TArrAutAccessPoint doors;
  access.AccessValue = key->CheckAccess(reader, control.Bit, flags, partitions, doors);
  TAuthoritiesObj current;
  const bool held = reader->StepPartitionRightView(0, current);
  // Two things must agree: the partition at the reader's cursor and a right of the key carried by
  // this request. A key with rights on other partitions alone is refused, even though the reader
  // still holds the selection of an earlier key.
  const bool granted =
      held && std::any_of(partitions.begin(), partitions.end(), [&](const TAuthoritiesObj& r) {
        return r.Object && r.Object == current.Object;
      });
  auto* partition = dynamic_cast<TPartitionView*>(current.Object);
  if (!granted || !partition) {
    NoticeAt(device, kNoticeRefused, reader);
    RaiseInitiativeEvent(device, kEventAccessClosed, context);
    // Set after the first event, so the closed-access event goes out without the employee and the
    // control's own event with him.
    access.Employee = key->Owner();
    return finish();
  }
  if (!partition->Control(control.Code, EmployeeID(key), key, key->Owner(), reader)) {
    NoticeCommand(device, kNoticeRefusedByPartition, {ElementByte(reader)});
    // A partition that refuses gets only the notice. The control's event is not raised, but the
    // code is cleared here just as finish would do it.
    context.Initiative.KeyCode.clear();
    access.KeyCode.clear();
    return;
  }
  partition->AddStateNotify(reader, ElementByte(reader));
  finish();
}

void DoorRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context) {
  const bool numbered = context.Initiative.SubKind == 11;
  const std::size_t i = numbered ? 1 : 0;
  TReaderView* reader = ReaderOf(context);
  if (!reader) {
    NoticeCommand(device, kNoticeUnknownKey, {numbered ? At(frame, 5) : uint8_t{0}});
    return;
  }
  const int32_t number = At(frame, 5 + i) | (At(frame, 6 + i) << 8);
  TAccessPointRight right;
  // Works on the rights stored when the key was presented. If the number is not among them, or its
  // entry has no door, the request ends without an answer.
  if (!reader->SelectAccessPointRight(number) || !reader->StepAccessPointRightView(0, right) ||
      !right.Door)
    return;
  TMark* key = reader->LastKey();
  if (!right.Door->SendDoorCommand(right.Direction, 0, 0, 0, 0, -1, key)) return;
  // Reported only after the door took the command. The device byte comes from the door's address,
  // which need not be that of the device that sent the request.
  FeedGrantedFrame(context.Line, static_cast<uint8_t>(AddressDevice(right.Door->RSAddress)), reader,
                   key, reader->RightZoneNumber(right));
  NoticeAt(device, kNoticeGranted, reader);
}

void AccessZoneRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context) {
  const bool numbered = context.Initiative.SubKind == 16;
  const std::size_t i = numbered ? 1 : 0;
  TReaderView* reader = ReaderOf(context);
  const int32_t number = At(frame, 5 + i) | (At(frame, 6 + i) << 8);
  if (!reader || !reader->SelectAccessPointRight(number)) {
    NoticeCommand(device, kNoticeUnknownKey, {numbered ? At(frame, 5) : uint8_t{0}});
    return;
  }
  TAccessPointRight right;
  if (!reader->StepAccessPointRightView(At(frame, 9 + i), right) || !right.Door) return;
  const int32_t door = right.Door->Number;
  // The two bytes after the door number are returned as they came in the request; only the door is
  // looked up, moved on from the requested one by the step byte.
  SendNotice(device, kNoticeDoorChoice, Low(door),
             {High(door), At(frame, 7 + i), At(frame, 8 + i)});
}

void ZoneRequest(TRSDevice& device, const TFrame& frame, TDeviceEventContext& context) {
  TReaderView* reader = ReaderOf(context);
  if (!reader) return;
  const int32_t number = At(frame, 5) | (At(frame, 6) << 8);
  TCoreKesObj* partition = nullptr;
  TCoreKesObj* item = nullptr;
  if (!reader->NextZoneOfPartitionView(number, At(frame, 11), partition, item) || !partition)
    return;
  uint8_t first = 0, second = 0;
  // The two bytes depend on the kind of item: a loop is named by element and device address, a
  // partition by its number, low byte first. With no item, or one of another kind, both stay 0.
  if (item && item->ObjectType() == kLoopKind) {
    first = static_cast<uint8_t>(AddressElement(item->RSAddress));
    second = static_cast<uint8_t>(AddressDevice(item->RSAddress));
  } else if (item && item->ObjectType() == kPartitionKind) {
    first = Low(item->Number);
    second = High(item->Number);
  }
  SendNotice(device, kNoticeZone, Low(number), {High(number), first, second, 0});
}

}  // namespace initiatives

namespace {

// The access frame of a key waiting at the reader, as if the controller
// had reported it.
void FollowGrant(TRSDevice& device, uint8_t code, TMark* key, TReaderView& reader) {
  const TPendingPass& pass = key->PendingPass;
  const auto* door = dynamic_cast<const TAccessObject*>(pass.Target);
  const int32_t zone = door ? door->GetZoneNumber(pass.Direction) : 0xFFFF;
  TCommandBytes frame{static_cast<uint8_t>(AddressDevice(reader.RSAddress)),
                      kFollowFrameLength,
                      kEventMessageKind,
                      code,
                      ElementByte(&reader),
                      0};
  const std::string raw = key->GetRawCodeString();
  // The raw code is added at its own length. With eight bytes the frame is 6 + 8 + 2 = 16 long, as
  // its length byte says, and the zone lands at bytes 15 and 16, where ProcessDataInitiative reads
  // it.
  frame.insert(frame.end(), raw.begin(), raw.end());
  frame.push_back(Low(zone));
  frame.push_back(High(zone));
  // The length of the raw code is not limited above, so a frame that would be too long is dropped
  // here, before it is built.
  if (frame.size() > TFrame::kMaxLength) return;
  TDeviceEventContext context;
  context.Line = device.PortManager ? device.PortManager->FindPortByNumber(
                                          static_cast<int32_t>(AddressPort(device.DeviceAddress)))
                                    : nullptr;
  initiatives::ProcessDataInitiative(device, code, TFrame(frame.data(), frame.size()),
                                     platform::Now(), true, context);
}

// The other keys whose door pass waits at the reader.
std::vector<TMark*> WaitingAt(const TRSDevice& device, const TMark* key,
                              const TReaderView* reader) {
  std::vector<TMark*> keys;
  for (TMark* other : KeyList(device)) {
    const TPendingPass& pass = other->PendingPass;
    // Keys that still wait for their additional code are left out: another key's passage does not
    // stand in for it.
    if (other != key && pass.Stage == TPendingPass::kDoorPass && pass.Reader == reader &&
        pass.Awaiting != TPendingPass::kAdditionalCode)
      keys.push_back(other);
  }
  return keys;
}

}  // namespace

void TRSDevice::OnAccessGranted(TMark* key, TCoreKesObj* reader) {
  auto* at = dynamic_cast<TReaderView*>(reader);
  if (!key || !at) return;
  for (TMark* other : WaitingAt(*this, key, at)) {
    // Marked before the report is sent. OnPassDone later reports a pass only for keys that carry
    // this mark.
    other->PendingPass.GrantSeen = TPendingPass::kGranted;
    other->PendingPass.WaitTicks = kPassWaitSeconds;
    FollowGrant(*this, kEventAccessGranted, other, *at);
  }
}

void TRSDevice::OnPassDone(TMark* key, TCoreKesObj* reader) {
  auto* at = dynamic_cast<TReaderView*>(reader);
  if (!key || !at) return;
  for (TMark* other : WaitingAt(*this, key, at)) {
    if (other->PendingPass.GrantSeen != TPendingPass::kGranted) continue;
    // The report must come before the reset, since FollowGrant reads the target door and direction
    // from the pending pass.
    FollowGrant(*this, kEventPass, other, *at);
    other->PendingPass.GrantSeen = 0;
    other->ResetPassConfirmation();
  }
}

}  // namespace kes::model
