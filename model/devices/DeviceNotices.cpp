// Notices to devices: protocol command 43 with a notice kind and a body,
// telling controllers, keypads and panels the decisions and partition
// states they cannot know themselves.
#include <algorithm>
#include <array>

#include "model/base/PortRsObj.h"
#include "model/devices/CommandIds.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/DateTime.h"
#include "platform/Text.h"

namespace kes::model {

namespace {

// Positions with no state hold kNoState; the positions come in blocks of
// 16 (0..15 disarmed-like, 16..31 armed-like, 32..47 alarm-like), which
// the partition notices of keypads rely on.
constexpr int32_t kNoState = -2;
constexpr std::array<int32_t, 128> kDeviceStateCodes = [] {
  std::array<int32_t, 128> t{};
  for (auto& v : t) v = kNoState;
  constexpr std::pair<int, int32_t> entries[] = {
      {0, 109},  {1, 119},  {2, 142}, {15, 244}, {16, 24},  {17, 148}, {31, 243}, {32, 17},
      {48, 187}, {49, 45},  {50, 36}, {51, 149}, {52, 214}, {53, -1},  {54, 0},   {64, 3},
      {65, 58},  {66, 118}, {80, 44}, {81, 37},  {82, 255}, {120, 0}};
  for (const auto& [index, state] : entries) t[static_cast<std::size_t>(index)] = state;
  return t;
}();

constexpr uint8_t kNoticeTextKind = 12;
constexpr uint8_t kNoticeByteKind = 11;
constexpr uint8_t kNoticeArmedKind = 7;
constexpr uint8_t kNoticeDisarmedKind = 8;
constexpr uint8_t kNoticeAlarmKind = 9;
constexpr uint8_t kNoticeRequestKind = 13;
constexpr uint8_t kNoticeFullStateKind = 16;
constexpr uint8_t kNoticeReaderStateKind = 17;
// Keypads (type 7) show partitions by kinds 7, 8 and 9.
constexpr int32_t kKeypadType = 7;
constexpr int32_t kConsoleType = 0;
// Type 9 below this version takes no full-state bytes.
constexpr int32_t kFullStateDeviceType = 9;
constexpr int32_t kFullStateVersion = 141;
// Access controllers (type 4) below this version are the old ones.
constexpr int32_t kAccessControllerType = 4;
constexpr int32_t kNewControllerVersion = 200;
// The positions 48..63 of the state table (the loops' faults: disconnected,
// open, technical, tamper, short) are told to keypads as alarms.
constexpr uint8_t kKeypadAlarmFrom = 48, kKeypadAlarmTo = 63, kKeypadAlarm = 47;
// Two states among those positions are no fault: a partition not computed
// yet (-1) and one without zones (0). A keypad is told nothing of them
// rather than an alarm.
constexpr int32_t kPartitionNotComputed = -1, kPartitionWithoutZones = 0;
// A kind-16 notice carries at most this many full-state entries: the
// frame (address, length, 0, command, kind, element or number low, number
// high, state) and its entries must fit the length byte.
constexpr std::size_t kNoticeFrameHead = 8;
constexpr std::size_t kMaxFullStateEntries = TFrame::kMaxLength - kNoticeFrameHead;

uint8_t Low(int32_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}
uint8_t High(int32_t v) {
  return static_cast<uint8_t>((v >> 8) & 0xFF);
}

bool SendNotice(TRSDevice& device, uint8_t kind, uint8_t element,
                const TRSDevice::TCommandBytes& data) {
  TRSDevice::TCommandBytes record;
  record.reserve(data.size() + 2);
  record.push_back(kind);
  record.push_back(element);
  for (uint8_t b : data) record.push_back(b);
  return device.SendProtocolCommand(cmd::kNoticeCommand, &record, device.DeviceAddress, nullptr,
                                    false);
}

// One byte per full-state entry (its state code), as many as a frame takes.
void AppendFullStates(TCoreKesObj& object, TRSDevice::TCommandBytes& data) {
  if (!object.FullStates) return;
  const auto& records = object.FullStates->Records();
  const std::size_t n = std::min(records.size(), kMaxFullStateEntries);
  for (std::size_t i = 0; i < n; ++i) data.push_back(Low(records[i].status.number));
}

}  // namespace

uint8_t TRSDevice::MapStateCode(int32_t state) {
  // The no-state mark is not a state a partition can hold.
  if (state == kNoState) return kUnknownStateCode;
  const auto it = std::find(kDeviceStateCodes.begin(), kDeviceStateCodes.end(), state);
  return it == kDeviceStateCodes.end() ? kUnknownStateCode
                                       : static_cast<uint8_t>(it - kDeviceStateCodes.begin());
}

bool TRSDevice::IsOldAccessController() const {
  return DevType == kAccessControllerType && Version < kNewControllerVersion;
}

bool TRSDevice::SendNoticeMessage(uint8_t kind, const TCoreKesObj* object,
                                  const TCommandBytes* data) {
  if (!PortManager) return false;
  return SendNotice(*this, kind, object ? AddressElement(object->RSAddress) : 0,
                    data ? *data : TCommandBytes{});
}

bool TRSDevice::SendNoticeCommand(uint8_t command, const TNoticeCommand& notice, bool force,
                                  bool shared) {
  if (!PortManager || notice.Data.empty()) return false;
  if (State == kNoConnection && !force) return false;
  std::string packet;
  packet.push_back(0);
  packet.push_back(static_cast<char>(Low(static_cast<int32_t>(notice.Data.size() + 5))));
  packet.push_back(0);
  packet.push_back(static_cast<char>(command));
  packet.push_back(static_cast<char>(notice.Kind));
  packet.append(notice.Data.begin(), notice.Data.end());
  // The packet refuses more than a frame carries rather than wrap the
  // length byte.
  if (packet.size() > TFrame::kMaxLength) return false;

  if (!shared) {
    IRSLine* line = DeviceLine();
    if (!line) return false;
    packet[0] = static_cast<char>(
        DevType == kConsoleType && line->WorkMode() == 2 ? 128 : AddressDevice(DeviceAddress));
    return SendPacket(packet, nullptr, int64_t{0});
  }
  script::TCoreCollection* ports = Port ? Port->Ports : nullptr;
  if (!ports) return false;
  bool result = false;
  for (int p = 0; p < ports->Count(); ++p) {
    auto* port = dynamic_cast<TPortRsObj*>(ports->GetItem(p));
    if (!port || port->LineMode >= 2) continue;
    IRSLine* line = port->GetSession();
    if (!line) continue;
    for (int d = 0; d < port->DeviceCount(); ++d) {
      TRSDevice* target = port->GetDevice(d);
      if (!target) continue;
      if (line->WorkMode() == 2) {
        if (target->DevType == kConsoleType)
          result = target->SendPacket(packet, nullptr, int64_t{0});
        continue;
      }
      if (!target->PortManager) continue;
      result = target->SendPacket(packet, nullptr, int64_t{0});
      break;
    }
  }
  return result;
}

void TRSDevice::SendPartitionNotice(TPartitionView* partition, TCoreKesObj* source) {
  if (!partition || !PortManager) return;
  const int32_t number = partition->Number;
  const uint8_t state = MapStateCode(partition->State);
  if (DevType == kKeypadType) {
    if (partition->State == kPartitionNotComputed || partition->State == kPartitionWithoutZones)
      return;
    const uint8_t index =
        state >= kKeypadAlarmFrom && state <= kKeypadAlarmTo ? kKeypadAlarm : state;
    if (index < 16) {
      SendNotice(*this, kNoticeDisarmedKind, Low(number), {High(number)});
    } else if (index < 32) {
      SendNotice(*this, kNoticeArmedKind, Low(number), {High(number)});
    } else if (index < 48) {
      uint8_t first = 0, second = 0;
      if (auto* loop = dynamic_cast<TRSShl*>(source)) {
        first = AddressElement(loop->RSAddress);
        second = AddressDevice(loop->RSAddress);
      } else if (auto* other = dynamic_cast<TPartitionView*>(source)) {
        first = Low(other->Number);
        second = High(other->Number);
      }
      SendNotice(*this, kNoticeAlarmKind, Low(number), {High(number), first, second, 0});
    }
    return;
  }
  TCommandBytes data{High(number), state};
  if (DevType != kFullStateDeviceType || Version >= kFullStateVersion)
    AppendFullStates(*partition, data);
  SendNotice(*this, kNoticeFullStateKind, Low(number), data);
  SendNotice(*this, kNoticeReaderStateKind, Low(Number), {Low(number), High(number), state});
}

void TRSDevice::TranslatePartitionState(TPartitionView* object, bool shared, bool force) {
  if (!object) return;
  if (IOwnerMainClass* owner = CoreOwner(); owner && owner->GetNotTranslateStatusObj()) return;
  if (RpcStatus && DevType == kKeypadType && !shared) return;
  TNoticeCommand notice;
  notice.Kind = kNoticeFullStateKind;
  notice.Data = {Low(object->Number), High(object->Number), MapStateCode(object->State)};
  AppendFullStates(*object, notice.Data);
  SendNoticeCommand(cmd::kNoticeCommand, notice, force, shared);
}

TPartitionView* TRSDevice::CollectPartitionState(const std::array<uint8_t, 6>& request,
                                                 bool withKey, bool& handled, bool& complete,
                                                 TNoticeCommand& notice, TReaderView* reader) {
  handled = complete = false;
  const int32_t number = request[1] | (request[2] << 8);
  TPartitionView* found = nullptr;
  bool group = false;
  for (TPartitionView* p : partitions_)
    if (p && p->Number == number) {
      found = p;
      break;
    }
  if (!found && PartitionGroups)
    for (int i = 0; i < PartitionGroups->Count(); ++i) {
      auto* g = dynamic_cast<TPartitionView*>(PartitionGroups->GetItem(i));
      if (g && g->Number == number) {
        found = g;
        group = true;
        break;
      }
    }
  if (!found) return nullptr;
  const bool direct =
      DevType == 22 || DevType == 28 || (DevType == 10 && Version >= 200) || withKey;
  if (direct) {
    // With a key the key's own rights decide what the reader is told: the
    // rights granted to an earlier key must not answer for it.
    if (withKey && reader) reader->ClearPartitionRights();
    if (!withKey) TranslatePartitionState(found, group, false);
    handled = complete = true;
    return found;
  }
  notice.Kind = kNoticeRequestKind;
  notice.Data = {Low(number), High(number), MapStateCode(found->State), request[3], request[4], 0};
  if (DevType == 10) {
    SendNoticeCommand(cmd::kNoticeCommand, notice, false, false);
    handled = complete = true;
  }
  return found;
}

namespace {

constexpr uint8_t kNoticeReaderFallbackKind = 2;
constexpr uint8_t kNoticeDoorOpenedKind = 5;
constexpr uint8_t kNoticeDoorZoneKind = 14;
// The reader's last request was a partition-state request.
constexpr uint8_t kStateRequestMode = 4;
// Readers of these device types are told their partitions without a key.
constexpr int32_t kKeylessReaderTypes[] = {8, 10, 13};
// A device of this type is told each of the reader's partitions.
constexpr int32_t kEveryPartitionType = 13;
// Doors of these controllers report their own passes.
constexpr int32_t kOwnPassType = 16;
// A kind-17 notice carries at most this many of the reader's extra bytes.
constexpr std::size_t kReaderExtraBytes = 8;
// The access events fed back after a door opened for a state request.
constexpr uint8_t kEventAccessGranted = 28;
constexpr uint8_t kEventPass = 32;
// Door command 0 grants the pass; the key's own door command replaces it.
constexpr int32_t kDoorGrant = 0;
constexpr int32_t kNoEmployee = -1;
// A cursor step that stays on the current right.
constexpr int32_t kStayOnRight = 0;

const TPartitionView* PartitionOf(const TAuthoritiesObj& right) {
  return dynamic_cast<const TPartitionView*>(right.Object);
}

// The access event of a reader's door as the controller reports it: device
// byte, length, kind 4, code, reader byte, 0, the key's code bytes, the
// zone (low byte first) and the time.
TFrame ReaderAccessFrame(const TReaderView& acting, uint8_t code, const std::vector<uint8_t>& key,
                         int32_t zone, TDateTime time) {
  constexpr uint8_t kFrameLength = 22;
  int y, mo, d, h, mi, sec, ms;
  platform::DecodeDateTime(time, y, mo, d, h, mi, sec, ms);
  std::vector<uint8_t> bytes{
      AddressDevice(acting.RSAddress), kFrameLength, 4, code, AddressElement(acting.RSAddress), 0};
  bytes.insert(bytes.end(), key.begin(), key.end());
  for (int v : {zone & 0xFF, (zone >> 8) & 0xFF, h, mi, sec, d, mo, y % 100})
    bytes.push_back(static_cast<uint8_t>(v));
  return TFrame(bytes.data(), bytes.size());
}

}  // namespace

void TRSDevice::SendReaderStates(TReaderView* reader, TKesPersonal* employee) {
  if (!reader || !PortManager) return;
  bool fallback = true;
  TMark* key = reader->LastKey();
  // A call that names no person leaves the key's owner as it is.
  if (key && employee) key->SetOwner(employee);
  const uint8_t readerByte = AddressElement(reader->RSAddress);
  auto* readerDevice = dynamic_cast<TRSDevice*>(reader->GetParentDevice());
  TRSDevice& told = readerDevice ? *readerDevice : *this;

  TArrAuthoritiesObj partitions;
  for (int i = 0; i < reader->GetPartitionLinkCount(); ++i)
    partitions.push_back(reader->GetPartitionLink(i));
  for (int i = 0; i < reader->GetGroupLinkCount(); ++i)
    partitions.push_back(reader->GetGroupLink(i));
  const bool keyless =
      readerDevice && std::find(std::begin(kKeylessReaderTypes), std::end(kKeylessReaderTypes),
                                readerDevice->DevType) != std::end(kKeylessReaderTypes);
  if (!partitions.empty() && (key || keyless)) {
    reader->SetPartitionRights(partitions);
    const TArrAuthoritiesObj granted = reader->GrantedPartitionRights();
    const auto tell = [&](const TAuthoritiesObj& right) {
      const TPartitionView* object = PartitionOf(right);
      if (!object) return;
      TCommandBytes data{Low(object->Number), High(object->Number), MapStateCode(object->State),
                         Low(right.Value * 2)};
      for (std::size_t i = 0; i < kReaderExtraBytes; ++i)
        data.push_back(i < reader->ExtraData.size() ? reader->ExtraData[i] : 0);
      SendNotice(*this, kNoticeReaderStateKind, readerByte, data);
    };
    TAuthoritiesObj right;
    if (reader->StepPartitionRightView(kStayOnRight, right)) {
      if (reader->LastRequestKind == kStateRequestMode) {
        if (const TPartitionView* object = PartitionOf(right))
          SendNotice(*this, kNoticeRequestKind, Low(object->Number),
                     {High(object->Number), MapStateCode(object->State), reader->RequestBytes[0],
                      reader->RequestBytes[1], Low(right.Value * 2)});
      } else {
        tell(right);
        if (DevType == kEveryPartitionType)
          for (const TAuthoritiesObj& each : granted) tell(each);
      }
    }
    fallback = false;
  }

  TArrAutAccessPoint doors;
  for (int i = 0; i < reader->GetAccessPointLinkCount(); ++i)
    doors.push_back(reader->GetAccessPointLink(i));
  if (!doors.empty() && key) {
    reader->SetAccessPointRights(doors);
    const TArrAutAccessPoint granted = reader->GrantedDoorRights();
    TAccessPointRight right;
    if (DevType == kKeypadType && granted.size() > 1 &&
        reader->StepAccessPointRightView(kStayOnRight, right)) {
      const int32_t number = right.Door ? right.Door->Number : 0;
      const int32_t zone = reader->RightZoneNumber(right);
      SendNotice(*this, kNoticeDoorZoneKind, Low(number), {High(number), Low(zone), High(zone)});
      fallback = false;
    } else {
      const std::vector<uint8_t> code = key->Code;
      for (const TAccessPointRight& each : granted) {
        // The access events fed back may have replaced the reader's key
        // (a temporary one may be freed then): no door opens for a key the
        // reader no longer holds.
        if (reader->LastKey() != key) break;
        if (!each.Door) continue;
        TReaderView* acting =
            each.Door->SendDoorCommand(each.Direction, kDoorGrant, 0, 0, 0, kNoEmployee, key);
        if (!acting) continue;
        fallback = false;
        const auto* actingDevice = dynamic_cast<const TRSDevice*>(acting->GetParentDevice());
        if (actingDevice && actingDevice->DevType != kOwnPassType &&
            !(actingDevice->DevType == kAccessControllerType &&
              actingDevice->Version >= kNewControllerVersion) &&
            reader->LastRequestKind == kStateRequestMode) {
          if (IRSLine* line = DeviceLine()) {
            const int32_t zone = reader->RightZoneNumber(each);
            const TDateTime now = platform::Now();
            line->NewEvent(ReaderAccessFrame(*acting, kEventAccessGranted, code, zone, now));
            line->NewEvent(ReaderAccessFrame(*acting, kEventPass, code, zone, now));
          }
        }
        told.SendNoticeMessage(kNoticeDoorOpenedKind, reader, nullptr);
      }
    }
  }
  if (fallback) SendNoticeMessage(kNoticeReaderFallbackKind, reader, nullptr);
}

std::string TRSDevice::SendAndWait(const std::string& packet) {
  IRSLine* line = DeviceLine();
  if (!line) return {};
  TFrame answer;
  if (!line->ExchangeCommand(TFrame::FromString(packet), answer)) return {};
  return answer.ToString();
}

bool TRSDevice::SendTextNotice(const std::string& text) {
  const std::string oem = platform::AnsiToCp866(text);
  return SendNoticeCommand(cmd::kNoticeCommand,
                           {kNoticeTextKind, TCommandBytes(oem.begin(), oem.end())}, false, false);
}

bool TRSDevice::SendTextOrByteNotice(const std::string& text, int32_t value) {
  if (!text.empty()) return SendTextNotice(text);
  if (value == -1) return false;
  return SendNoticeCommand(cmd::kNoticeCommand, {kNoticeByteKind, {Low(value)}}, false, false);
}

bool TRSDevice::SendPartitionNumberNotice(TPartitionView* partition) {
  if (!partition) return false;
  const int32_t index = partition->Index();
  return SendNoticeCommand(
      cmd::kNoticeCommand,
      {partition->State == TPartitionView::kDisarmed ? kNoticeDisarmedKind : kNoticeArmedKind,
       {Low(index), High(index)}},
      false, false);
}

}  // namespace kes::model
