// Loops: the zone commands a loop sends through its device (gated by the
// loop's type), the arming delay and the held alarm counted down by the main
// timer, the loop's own state request, the answer to a queued arm or disarm,
// and the loop's script members.
#include <algorithm>
#include <cstring>

#include "model/base/RSLines.h"
#include "model/devices/CommandIds.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DescTables.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "script/CoreCollection.h"

namespace kes::model {

using platform::SameText;
using platform::literals::operator""_w;

namespace {

// Bytes of a key code as the devices take it.
constexpr std::size_t kKeyCodeBytes = 8;
// The parent device's type whose older versions know only the automation
// commands, and the first version that takes zone commands.
constexpr int32_t kExtinguishingController = 14;
constexpr int32_t kZoneCommandVersion = 200;
// The state a successful command of an employee is shown with.
constexpr int32_t kStateCommandDone = 256;
// States in which an arm answer changes nothing.
bool KeepsStateOnArmAnswer(int32_t state) {
  return state == 35 || state == 36 || state == 187 || state == -1;
}

TRSTypes LoopType(int32_t elementType) {
  return XMLShsType ? XMLShsType->GetType(elementType) : DefaultRSTypes();
}

// The key's device-form code, zero without a key.
std::vector<uint8_t> KeyCode(const TMark* key) {
  std::vector<uint8_t> code(kKeyCodeBytes, 0);
  if (key)
    for (std::size_t i = 0; i < kKeyCodeBytes && i < key->Code.size(); ++i) code[i] = key->Code[i];
  return code;
}

// A tick count of the script: a negative one would never reach 0.
bool TickArgument(const script::TCoreProcArgList& Args, int32_t& value) {
  if (!script::TCoreCollection::NumberArgument(Args, value)) return false;
  if (value < 0) throw platform::ERangeError("Range check error");
  return true;
}

}  // namespace

bool TRSShl::CommandAllowed(uint8_t command) const {
  const TRSTypes type = LoopType(ElementType);
  const bool described = type.code != -1;
  const int32_t e = ElementType;
  switch (command) {
    case 0:
    case 1:
      return !described || type.disarm != 0;
    case 2:
    case 3:
      return !described || type.arm != 0;
    case kFaultAlarmCommand:
      return described ? type.faultalarm != 0 : e != 11 && e != 12 && e != 18 && e != 19;
    case kAutomationOff:
      return described ? type.offfireguard != 0 : e == 12 || e == 18;
    case kAutomationOn:
      return described ? type.onfireguard != 0 : e == 12 || e == 18;
    case kResetAlarm:
      return described ? type.fault != 0 : e == 11 || e == 19;
    case kStartExtinguishing:
      return described ? type.launch != 0 : e == 11 || e == 19;
    default:
      return described;
  }
}

void TRSShl::UpdatePartitions(bool checkAge, int32_t state) {
  for (int i = 0; i < Partitions.Count(); ++i)
    if (auto* partition = dynamic_cast<TPartitionView*>(Partitions.GetItem(i)))
      partition->UpdateState(checkAge, this, state, 0, 0);
}

void TRSShl::NotifyState() {
  if (OnStateChange) OnStateChange(this, ID(), RSAddress, State);
}

bool TRSShl::SendZoneCommand(const TCommandBytes& record, TMark* key) {
  auto* device = dynamic_cast<TRSDevice*>(GetParentDevice());
  if (!device) return false;
  const std::vector<uint8_t> code = KeyCode(key);
  return device->SendProtocolCommand(cmd::kZoneCommand, &record, RSAddress, &code, false);
}

bool TRSShl::BeginArmOrDisarm(bool allowed) {
  MasterID = 0;
  CompID = 0;
  KeyID = 0;
  if (!GetParentDevice()) return false;
  if (!allowed) NotifyState();
  return allowed;
}

bool TRSShl::SendArmOrDisarm(uint8_t command, int32_t employeeID, int32_t computerID, TMark* key) {
  if (!SendZoneCommand({command, 0, 0, 0}, key)) return false;
  MasterID = employeeID;
  CompID = computerID;
  if (key) KeyID = key->ID();
  return true;
}

bool TRSShl::Arm(int32_t employeeID, bool immediate, int32_t computerID, TMark* key) {
  if (!BeginArmOrDisarm(LoopType(ElementType).arm != 0)) return false;
  if (ArmingDelay != 0 && !immediate) {
    ArmingCountdown = ArmingDelay;
    PendingArmEmployee = employeeID;
    SetState(kStateArming);
    UpdatePartitions(true, kStateArming);
    return true;
  }
  return SendArmOrDisarm(kArmCommand, employeeID, computerID, key);
}

bool TRSShl::Disarm(int32_t employeeID, int32_t computerID, TMark* key) {
  if (!BeginArmOrDisarm(LoopType(ElementType).disarm != 0)) return false;
  return SendArmOrDisarm(kDisarmCommand, employeeID, computerID, key);
}

bool TRSShl::ControlZone(uint8_t command, int32_t employeeID, int64_t time, TMark* key,
                         int32_t computerID) {
  bool sent = false;
  if (command <= 1) {
    sent = Disarm(employeeID, computerID, key);
  } else if (command <= 3) {
    sent = Arm(employeeID, false, computerID, key);
  } else {
    auto* device = dynamic_cast<TRSDevice*>(GetParentDevice());
    if (!device || !CommandAllowed(command)) return false;
    if (device->DevType == kExtinguishingController && device->Version < kZoneCommandVersion) {
      int32_t automation = 0;
      switch (command) {
        case kAutomationOff:
          automation = 1;
          break;
        case kAutomationOn:
          automation = 0;
          break;
        case kResetAlarm:
          automation = 3;
          break;
        case kStartExtinguishing:
          automation = 2;
          break;
        default:
          automation = 0;
          break;
      }
      TRSCoreKesObj* component = this;
      sent = device->SendAutomationCommand(automation, component);
    } else {
      TCommandBytes record{command, 0, 0, 0};
      if (time > 0)
        for (std::size_t i = 0; i < 3; ++i)
          record[i + 1] = static_cast<uint8_t>(static_cast<uint64_t>(time) >> (8 * i));
      sent = SendZoneCommand(record, key);
      if (sent) {
        MasterID = employeeID;
        CompID = computerID;
      }
    }
  }
  if (sent && employeeID > 0) {
    ApplyState(kStateCommandDone, true, platform::Now(), employeeID);
    for (int i = 0; i < Partitions.Count(); ++i) {
      auto* partition = dynamic_cast<TPartitionView*>(Partitions.GetItem(i));
      if (!partition) continue;
      partition->CompID = computerID;
      partition->MasterID = employeeID;
      for (int z = 0; z < partition->ZoneCount(); ++z)
        if (TCoreKesObj* zone = partition->GetZone(z)) {
          zone->CompID = computerID;
          zone->MasterID = employeeID;
        }
    }
  }
  return sent;
}

void TRSShl::TimerTick() {
  if (ArmingCountdown != 0 && --ArmingCountdown == 0) {
    Arm(PendingArmEmployee, true, 0, nullptr);
    PendingArmEmployee = 0;
  }
  if (DelayedEventCountdown > 0 && ElementType == kHeldAlarmElementType &&
      --DelayedEventCountdown == 0) {
    // A copy: the device's processing may hold a new alarm in Held.
    const THeldMessage held = Held;
    ClearHeld();
    if (auto* device = dynamic_cast<TRSDevice*>(GetParentDevice()))
      device->ProcessEvent(held.Frame, held.HasRecord ? &held.Record : nullptr, -1, true,
                           platform::Now());
  }
}

void TRSShl::ApplyArmAnswer(uint8_t command, uint8_t argument) {
  if (command != cmd::kZoneCommand || KeepsStateOnArmAnswer(State)) return;
  int32_t state = 0;
  if (argument <= 1)
    state = kStateDisarming;
  else if (argument <= 3)
    state = kStateArming;
  if (state != 0) SetState(state);
  UpdatePartitions(true, state);
}

void TRSShl::SetStateAndNotify(int32_t state) {
  SetState(state);
  NotifyState();
  UpdatePartitions(false, 0);
}

int32_t TRSShl::ExecuteDeviceCommand(const TCommandBytes& record) {
  constexpr uint8_t kZoneCommandKind = 1;
  constexpr int32_t kRefused = 3;
  auto* device = dynamic_cast<TRSDevice*>(GetParentDevice());
  if (record.size() < 2 || record[0] != kZoneCommandKind || !device) return kRefused;
  const auto element = static_cast<uint8_t>(ElementNumber);
  const uint8_t address = AddressDevice(RSAddress);
  std::string packet;
  // A direct frame starts with the device address like every other one:
  // without it the device would never see the command.
  if (AddressPanel(RSAddress) == 0)
    packet = {static_cast<char>(address),
              static_cast<char>(6),
              0,
              static_cast<char>(cmd::kZoneCommand),
              static_cast<char>(element),
              static_cast<char>(record[1])};
  else
    packet = {static_cast<char>(address), static_cast<char>(cmd::kZoneCommand),
              static_cast<char>(element), static_cast<char>(record[1])};
  device->SendCommand(cmd::kLoopCommand, packet);
  return 0;
}

int32_t TRSShl::RequestState(bool synchronous, bool force) {
  if (!force && Partitions.CountAssigned() == 0) {
    IOwnerMainClass* owner = CoreOwner();
    if (!owner || owner->GetGatewaySubscriberCount() == 0) return -1;
  }
  auto* device = dynamic_cast<TRSDevice*>(GetParentDevice());
  const uint8_t address = AddressDevice(RSAddress);
  const auto element = static_cast<uint8_t>(ElementNumber);
  if (!PortManager || !device || (!force && device->State == kStateNone) || address < 1 ||
      address > 127 || element == 0)
    return -1;
  if (StateKnown && !force) {
    NotifyState();
    return -1;
  }
  if (!synchronous) return device->QueryLoopStates(element, false);

  IRSLine* line = PortManager->FindPortByNumber(AddressPort(RSAddress));
  if (!line) return -1;
  constexpr uint8_t kStateAnswer = 26;
  TFrame answer;
  if (!line->ExchangeCommand(TFrame{address, 6, 0, cmd::kZoneStateQuery, element, 0}, answer))
    return -1;
  // Positions 3, 4 and 5 of the answer: command byte, element, state.
  if (answer.Length() < 5 || answer[2] != kStateAnswer || answer[3] != element) return -1;
  const int32_t state = answer[4];
  if (IsTakenState(state)) SetState(state);
  NotifyState();
  UpdatePartitions(false, 0);
  return -1;
}

bool TRSShl::IsTakenState(int32_t state) {
  switch (state) {
    case 0:
    case 3:
    case 17:
    case 24:
    case 35:
    case 36:
    case 37:
    case 44:
    case 45:
    case 58:
    case 76:
    case 78:
    case 82:
    case 109:
    case 117:
    case 118:
    case 119:
    case 141:
    case 142:
    case 146:
    case 148:
    case 149:
    case 152:
    case 158:
    case 165:
    case 187:
    case 214:
    case 243:
    case 244:
      return true;
    default:
      return XMLStatusSHS && XMLStatusSHS->StateExists(state);
  }
}

bool TRSShl::ComponentScriptCall(std::string_view Name, script::TCoreProcArgList& Args,
                                 script::TCoreProcRetValueList& Results) {
  if (TRSComponentDevice::ComponentScriptCall(Name, Args, Results)) return true;
  struct TZoneMember {
    std::string_view name;
    uint8_t command;
  };
  static const TZoneMember kZoneMembers[] = {{"ПУСКАСПТ"_w, kStartExtinguishing},
                                             {"СбросТревоги"_w, kResetAlarm},
                                             {"ВклАвтоматики"_w, kAutomationOn},
                                             {"ВыклАвтоматики"_w, kAutomationOff}};
  for (const TZoneMember& member : kZoneMembers)
    if (SameText(Name, member.name)) {
      Results.Add().SetBoolean(ControlZone(member.command, 0, 0, nullptr, 0));
      return true;
    }
  if (SameText(Name, "СНЯТЬ"_w)) {
    Disarm(0, 0, nullptr);
    return true;
  }
  if (SameText(Name, "ВЗЯТЬ"_w)) {
    Arm(0, false, 0, nullptr);
    return true;
  }
  int32_t value = 0;
  if (SameText(Name, "УСТАНОВИТЬЗАДЕРЖКУ"_w)) {
    if (TickArgument(Args, value)) ArmingDelay = value;
    return true;
  }
  if (SameText(Name, "ЗАДЕРЖКАВЗЯТИЯ"_w)) {
    Results.Add().SetNumber(ArmingDelay);
    return true;
  }
  if (SameText(Name, "УСТАНОВИТЬДОВЗЯТИЯ"_w)) {
    if (TickArgument(Args, value) && ArmingCountdown != 0) ArmingCountdown = value;
    return true;
  }
  if (SameText(Name, "ОСТАЛОСЬДОВЗЯТИЯ"_w)) {
    Results.Add().SetNumber(ArmingCountdown);
    return true;
  }
  return false;
}

namespace {
// The device type whose full-state rules put 188 before a zone state, and
// the version from which a 187 needs no 188 first.
constexpr int32_t kRulesDevice = 9;
constexpr int32_t kRulesVersion = 130;
constexpr int32_t kStateFault = 187;
constexpr int32_t kStateAlarm = 3;
bool DropsHeldAlarm(int32_t state) {
  return state == 24 || state == 109;
}
bool AsksAgain(int32_t state) {
  return state == 149 || state == 152 || state == 188;
}
// A state that keeps the command context of the message (the taken key).
constexpr int32_t kStateKeepsContext = 23;
// A frame holding a key code from position 6 is longer than this.
constexpr std::size_t kKeyFrameLength = 12;
// A record's data holds a key code when it is longer than this.
constexpr uint8_t kKeyRecordLength = 8;
}  // namespace

TMark* TRSShl::FindKey(const std::vector<uint8_t>& code) const {
  const TCoreKesObj* device = dynamic_cast<const TCoreKesObj*>(GetParentDevice());
  const auto* keys = device ? dynamic_cast<TKesMarkObjectCollection*>(device->Keys()) : nullptr;
  return keys ? keys->FindByCode(code) : nullptr;
}

void TRSShl::TakeKey(TMark* key, bool withKey) {
  if (!key) return;
  KeyID = key->ID();
  TCoreKesObj* owner = key->Owner();
  if (!owner) return;
  MasterID = owner->ID();
  for (int i = 0; i < Partitions.Count(); ++i)
    if (auto* partition = dynamic_cast<TPartitionView*>(Partitions.GetItem(i))) {
      partition->MasterID = MasterID;
      if (withKey) partition->KeyID = KeyID;
    }
}

bool TRSShl::HoldAlarm(int32_t state, bool delayed, const TFrame& frame,
                       const lines::TConsoleEvent* record, TDateTime time) {
  if (ElementType != kHeldAlarmElementType) return false;
  if (state == kStateAlarm && !delayed) {
    DelayedEventCountdown = EventDelay;
    // The held copies keep the alarm itself for their replay.
    Held.Time = time;
    Held.Frame = frame;
    Held.HasRecord = record != nullptr;
    if (record) Held.Record = *record;
    return true;
  }
  if (DropsHeldAlarm(state)) {
    DelayedEventCountdown = 0;
    ClearHeld();
  }
  return false;
}

void TRSShl::ApplyAskAgainRules(int32_t state, bool anyDevice) {
  const auto* device = dynamic_cast<const TRSDevice*>(GetParentDevice());
  if (!device) return;
  const bool rulesDevice = device->DevType == kRulesDevice;
  if (rulesDevice && device->Version < kRulesVersion && State == kStateFault &&
      state != kStateFault)
    SetState(kStateAskAgain);
  if ((anyDevice || rulesDevice) &&
      (FullStates->IndexOfState(224) >= 0 || FullStates->IndexOfState(225) >= 0))
    SetState(kStateAskAgain);
}

void TRSShl::AskAgainAfter(int32_t state) {
  if (AsksAgain(state)) RequestState(false, false);
}

bool TRSShl::ReportRaw(const TFrame& frame) {
  std::string text;
  const uint8_t command = frame.Length() > 2 ? frame[2] : 0;
  // Positions 5 .. length - 5 (counted from 1).
  for (std::size_t i = 4; i + 5 < frame.Length(); ++i) text.push_back(static_cast<char>(frame[i]));
  if (OnRawZoneMessage) OnRawZoneMessage(this, ID(), RSAddress, command, text);
  return true;
}

bool TRSShl::ProcessZoneState(const TFrame& frame, const lines::TConsoleEvent* record, int32_t mode,
                              bool delayed, TDateTime time) {
  if (mode == 0) mode = AddressPanel(RSAddress) == 0 ? 1 : 2;
  if (mode == 1) return ProcessFrame(frame, record, delayed, time);
  return record ? ProcessRecord(*record, delayed) : false;
}

bool TRSShl::ProcessFrame(const TFrame& frame, const lines::TConsoleEvent* record, bool delayed,
                          TDateTime time) {
  constexpr std::size_t kShortest = 5;
  if (frame.Length() < kShortest || frame[0] != AddressDevice(RSAddress)) return false;
  const uint8_t command = frame[2];
  const auto element = static_cast<uint8_t>(ElementNumber);
  switch (command) {
    case 4:
    case 12: {
      int32_t state = frame[3];
      if (command == 4 && HoldAlarm(state, delayed, frame, record, time)) state = kStateHeldAlarm;
      TMark* key = nullptr;
      if (frame.Length() > kKeyFrameLength)
        key = FindKey(std::vector<uint8_t>(frame.Data() + 5, frame.Data() + 13));
      if (!IsTakenState(state)) {
        if (OnZoneMessage) {
          const std::string raw(reinterpret_cast<const char*>(frame.Data()), frame.Length());
          OnZoneMessage(this, ID(), time, RSAddress, command, state, frame[4], this, raw, 0);
        }
        return ReportRaw(frame);
      }
      if (frame[4] != element) return false;
      TakeKey(key, true);
      ApplyAskAgainRules(state, false);
      if (OnZoneMessage)
        OnZoneMessage(this, ID(), time, RSAddress, command, state, frame[4], this, {}, 0);
      EventReported = 1;
      CancelArming();
      ApplyState(state, true, time, MasterID);
      if (!(command == 4 && state == kStateKeepsContext)) {
        MasterID = 0;
        CompID = 0;
        KeyID = 0;
      }
      AskAgainAfter(state);
      return false;
    }
    case 8:
    case 20:
    case 24:
    case 26:
    case 28:
    case 58: {
      if (frame[3] != element) return false;
      bool fault = false;
      for (std::size_t i = 4; i + 1 < frame.Length(); ++i) {
        fault = fault || frame[i] == kStateFault;
        ApplyState(frame[i], false, time, 0);
      }
      if (!fault) ApplyState(kStateAskAgain, false, time, 0);
      StateKnown = true;
      return ReportRaw(frame);
    }
    default:
      return ReportRaw(frame);
  }
}

bool TRSShl::ProcessRecord(const lines::TConsoleEvent& given, bool delayed) {
  constexpr uint8_t kDeviceEvent = 2;
  lines::TConsoleEvent record = given;
  int32_t state = record.EventCode;
  if (record.Kind == kDeviceEvent && HoldAlarm(state, delayed, TFrame{}, &given, record.Time)) {
    state = kStateHeldAlarm;
    record.EventCode = static_cast<uint8_t>(kStateHeldAlarm);
  }
  TMark* key = nullptr;
  if (record.DataCount > kKeyRecordLength)
    key = FindKey(std::vector<uint8_t>(record.Data + 1, record.Data + 1 + kKeyCodeBytes));
  TakeKey(key, false);
  const int32_t ownerID = key && key->Owner() ? key->Owner()->ID() : 0;
  if (auto* device = dynamic_cast<TRSDevice*>(GetParentDevice());
      device && device->OnDeviceEventRecord) {
    TConsoleEventData data{};
    data[0] = record.DeviceAddress;
    data[1] = record.EventCode;
    data[2] = record.DataCount;
    std::copy(std::begin(record.Data), std::end(record.Data), data.begin() + 3);
    std::memcpy(data.data() + 258, &record.Time, sizeof record.Time);
    device->OnDeviceEventRecord(this, record.Kind, RSAddress, data, this, &record, -1);
  }
  if (!(record.Kind == kDeviceEvent && state == kStateKeepsContext)) {
    MasterID = 0;
    CompID = 0;
    KeyID = 0;
  }
  if (IsTakenState(state)) {
    EventReported = 1;
    if (ownerID != 0)
      for (int i = 0; i < Partitions.Count(); ++i)
        if (auto* partition = dynamic_cast<TPartitionView*>(Partitions.GetItem(i))) {
          partition->MasterID = ownerID;
          partition->KeyID = key->ID();
        }
    CancelArming();
    ApplyAskAgainRules(state, true);
    ApplyState(state, true, record.Time, ownerID);
    StateKnown = true;
    AskAgainAfter(state);
  }
  return true;
}

}  // namespace kes::model
