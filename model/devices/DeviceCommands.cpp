// Command sending of device objects: packets built in the form the device's
// place on the line asks for, queued on the line of its port under an
// internal command id, with a pending action where an answer is awaited.
#include <algorithm>

#include "CoreComp/mrssess.h"
#include "model/devices/CommandIds.h"
#include "model/devices/RSDevice.h"
#include "model/params/CoreMainFormObj.h"
#include "platform/Text.h"

namespace kes::model {

using platform::SameText;
using platform::literals::operator""_w;

namespace {

using cmd::Bytes;

bool AnyNonZero(const std::vector<uint8_t>& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
}

// The first byte of a notice to the console itself, in console form.
constexpr uint8_t kConsoleNoticeAddress = 128;
// The data block of an access command.
constexpr std::size_t kAccessDataBytes = 9;
// A direct packet's own bytes before its data: address, length, 0, command.
constexpr std::size_t kDirectHeader = 4;
constexpr std::size_t kConsoleHeader = 2;

}  // namespace

// Looked up afresh on each call, so a device follows a change of its address or port. The result
// is null without a port manager, and callers test it before use.
IRSLine* TRSDevice::DeviceLine() const {
  return PortManager ? PortManager->FindPortByNumber(AddressPort(DeviceAddress)) : nullptr;
}

// Files what the caller wants back with the answer under the number of the packet sent. The result
// is what Put gives for the record, not the packet number, and -1 when nothing was queued.
int32_t TRSDevice::StoreAction(int32_t packetID, int32_t id, TCallerValue value, TCallerValue tag) {
  // Ids below 1 are never found again: such a record would stay for good.
  if (packetID <= 0) return -1;
  TRSActionRecord action;
  action.PacketID = packetID;
  action.CommandID = id;
  action.CallerValue = std::move(value);
  action.Request = Request();
  action.CallerTag = std::move(tag);
  return TClassRSAction::Put(action, &actions_);
}

// The order is fixed: the line must take the frame first, since the action is filed under the
// number it returns. When the line refuses with 0 or less, StoreAction turns that into -1 and no
// record is left behind.
int32_t TRSDevice::QueueWithAction(IRSLine& line, int32_t id, const TFrame& frame,
                                   const TRoute* route, TCallerValue value, TCallerValue tag) {
  const int32_t packetID = line.PutCommandToBuffer(id, frame, route, DeviceAddress);
  return StoreAction(packetID, id, std::move(value), std::move(tag));
}

// Sends a packet that is already in the form the id calls for: nothing is converted here, the id
// only decides the route and the checks. Each path that succeeds leaves a pending action; an id
// not listed gives -1.
int32_t TRSDevice::SendCommand(int32_t id, const std::string& packet, TCallerValue value,
                               TCallerValue tag) {
  IRSLine* line = DeviceLine();
  if (!line || packet.size() > TFrame::kMaxLength) return -1;
  const TFrame frame = TFrame::FromString(packet);
  const int32_t mode = line->WorkMode();
  // Two panel numbers are in play: this route takes the one in the device's own address, while the
  // panel ids further down use the address of centralPanel_.
  const TRoute console{AddressPanel(DeviceAddress), cmd::kRouteCommand};
  const uint8_t panel = centralPanel_ ? AddressPanel(centralPanel_->RSAddress) : 0;
  switch (id) {
    case cmd::kLoopQuery:
    case cmd::kDeviceQuery:
    case cmd::kLoopCommand:
    case cmd::kGroupQuery:
    case cmd::kPanelDeviceQuery:
    case cmd::kPanelGroupQuery:
    case cmd::kPanelLoopQuery:
      // Work mode 2 reaches the device through its console, so the frame needs the console route.
      // In other modes it goes straight to the line without one.
      return QueueWithAction(*line, id, frame, mode == 2 ? &console : nullptr, std::move(value),
                             std::move(tag));
    // Goes without a route in every mode, unlike the queries above.
    case cmd::kReaderCommand:
      return QueueWithAction(*line, id, frame, nullptr, std::move(value), std::move(tag));
    case cmd::kOutputStatus: {
      // Answered by the core itself through its answer queue.
      auto* core = dynamic_cast<TCoreMainFormObj*>(MainFormObject());
      if (!core) return -1;
      // No line numbers this request, so a transaction number takes the place of the packet
      // number. The same number must go to the core and to StoreAction, or the answer would not
      // find its action.
      const int32_t number = lines::NextTransactionNumber();
      core->SendToMainForm(id, number, DeviceAddress);
      return StoreAction(number, id, std::move(value), std::move(tag));
    }
    case cmd::kRawPacket:
    case cmd::kLastKey:
    case cmd::kPanelRawPacket:
    case cmd::kPanelLastKey:
      // Raw packets are refused in modes other than 1 and 2, where the queries above would still
      // be queued without a route.
      if (mode != 1 && mode != 2) return -1;
      return QueueWithAction(*line, id, frame, mode == 2 ? &console : nullptr, std::move(value),
                             std::move(tag));
    case cmd::kPanelConfig:
    case cmd::kPanelConfig2:
    case cmd::kPanelConfig3: {
      if (!centralPanel_) return -1;
      // The panel accepts only its two configuration ids on the
      // configuration route: the third never leaves.
      const TRoute route{panel, id == cmd::kPanelConfig3 ? cmd::kRouteCommand : cmd::kRouteConfig};
      // The panel object does its own checks and may return -1, which StoreAction passes on. The
      // route names the panel, while the address handed over is that of this device.
      const int32_t packetID = centralPanel_->SendConfigCommand(id, &route, DeviceAddress, packet);
      return StoreAction(packetID, id, std::move(value), std::move(tag));
    }
    case cmd::kPanelReaderCommand: {
      if (!centralPanel_) return -1;
      const TRoute route{panel, cmd::kRouteCommand};
      return QueueWithAction(*line, id, frame, &route, std::move(value), std::move(tag));
    }
    case cmd::kPanelCommand: {
      if (!centralPanel_) return -1;
      const TRoute route{panel, cmd::kRouteConfig};
      // The caller's packet is not sent for this id: a fixed frame goes out on the configuration
      // route. The packet's length is still checked at the top.
      return QueueWithAction(*line, id, TFrame{5}, &route, std::move(value), std::move(tag));
    }
    default:
      return -1;
  }
}

// Leaves the sending to the base class and adds the pending action. Panel number 0 in the address
// means the device sits directly on the line, and that picks the id.
int32_t TRSDevice::SendControlPacket(const std::string& packet, TCallerValue requester,
                                     TCallerValue tag) {
  const int32_t id = AddressPanel(DeviceAddress) == 0 ? cmd::kControlPacket : cmd::kPanelRawPacket;
  const int32_t packetID = TRSCoreKesObj::SendControlPacket(packet, id);
  return StoreAction(packetID, id, std::move(requester), std::move(tag));
}

// Builds the frame itself from the command and its record, and files no pending action: the result
// only tells whether the line took it. Take device 5, element 3 and a zone record {1}. Directly on
// the line this gives 5, 6, 0, command, 3, 1, where 6 is the whole length; behind a console it
// gives 5, command, 3, 1.
bool TRSDevice::SendProtocolCommand(uint8_t command, const TCommandBytes* record, uint64_t address,
                                    const TCommandBytes* data, bool broadcast) {
  if (!record) return false;
  // Commands are sorted out here, before a body is built. The second switch has no default, so a
  // command added only here would go out with an empty body: a new one needs a case in both.
  switch (command) {
    case cmd::kZoneCommand:
    case cmd::kRelayCommand:
    case cmd::kResetCommand:
    case cmd::kAccessCommand:
    case cmd::kNoticeCommand:
      break;
    default:
      return false;
  }
  IRSLine* line = DeviceLine();
  if (!line) return false;
  // The form follows the panel number in the address, not the work mode of the line as in
  // SendCommand.
  const bool direct = AddressPanel(DeviceAddress) == 0;
  const uint8_t device = AddressDevice(DeviceAddress);
  // The element comes from the address argument, the device number from the object's own address,
  // so a caller names an element by passing WithElement(DeviceAddress, n).
  const uint8_t element = AddressElement(address);
  // A short record reads as zeros past its end.
  auto r = [record](std::size_t i) -> uint8_t { return i < record->size() ? (*record)[i] : 0; };
  // A broadcast starts with address 0. The relay and reset cases below put the device's number
  // back when it is behind a console, so there they reach one device only.
  uint8_t first = broadcast ? 0 : device;
  std::vector<uint8_t> body;
  switch (command) {
    case cmd::kZoneCommand:
      body = {element, r(0)};
      // The three bytes go together or not at all, which keeps their positions fixed: a record {1,
      // 0, 7} gives element, 1, 0, 7, 0.
      if (r(1) != 0 || r(2) != 0 || r(3) != 0) body.insert(body.end(), {r(1), r(2), r(3)});
      // Devices of type 1 take no extra data, and all zeros are not sent.
      if (data && DevType != 1 && AnyNonZero(*data))
        body.insert(body.end(), data->begin(), data->end());
      break;
    case cmd::kRelayCommand:
      // A relay body has seven bytes whatever the record's length: {5, 11} is filled up with five
      // zeros, and bytes past the seventh are not sent.
      for (std::size_t i = 0; i < 7; ++i) body.push_back(r(i));
      if (!direct) first = device;
      break;
    case cmd::kResetCommand:
      body = {r(0), r(1)};
      if (!direct) first = device;
      break;
    case cmd::kAccessCommand:
      body = {r(0), r(1)};
      // Without data the body is two bytes long. With data it is eleven, since the block is cut or
      // filled with zeros to its fixed size, even when it is empty.
      if (data)
        for (std::size_t i = 0; i < kAccessDataBytes; ++i)
          body.push_back(i < data->size() ? (*data)[i] : 0);
      break;
    case cmd::kNoticeCommand:
      // The first two bytes are there even for a shorter record; what follows them is sent as
      // given, so only the length check below limits a notice.
      body = {r(0), r(1)};
      if (record->size() > 2) body.insert(body.end(), record->begin() + 2, record->end());
      // Replaces the address chosen above, also that of a broadcast.
      if (!direct && DevType == 0) first = kConsoleNoticeAddress;
      break;
  }
  // The length byte counts the whole packet: a longer one cannot be told.
  const std::size_t total = body.size() + (direct ? kDirectHeader : kConsoleHeader);
  if (total > TFrame::kMaxLength) return false;
  TFrame frame;
  frame.Append(first);
  if (direct) {
    frame.Append(static_cast<uint8_t>(total));
    frame.Append(0);
  }
  frame.Append(command);
  for (uint8_t b : body) frame.Append(b);
  const TRoute route{AddressPanel(DeviceAddress), cmd::kRouteCommand};
  const bool taken = line->AddCommand(frame, direct ? nullptr : &route);
  // The loop in the model gets the first byte of the record at once, with no pending action to
  // wait for. Elements that match no loop of this device are passed over.
  if (command == cmd::kZoneCommand) {
    const int loop = IndexOfLoopNumber(element);
    if (loop >= 0) loops_[static_cast<std::size_t>(loop)]->ApplyArmAnswer(command, r(0));
  }
  return taken;
}

// Takes a packet in direct form and turns it into console form when the line works in mode 2, so
// callers build one form only. The request travels as the caller value of the pending action, and
// true means the packet was queued, not answered.
bool TRSDevice::SendPacket(const std::string& packet, TRequestPtr request, TCallerValue tag) {
  if (packet.size() < 3 || packet.size() > TFrame::kMaxLength) return false;
  IRSLine* line = DeviceLine();
  if (!line) return false;
  if (line->WorkMode() == 2) {
    const TFrame console = line->ConvertToConsoleFrame(TFrame::FromString(packet));
    return SendCommand(cmd::kPanelRawPacket, console.ToString(), std::move(request),
                       std::move(tag)) >= 0;
  }
  return SendCommand(cmd::kRawPacket, packet, std::move(request), std::move(tag)) >= 0;
}

bool TRSDevice::SendRequestPacket(const std::string& packet, TRequestPtr request, uint64_t tag) {
  // The number must be set before sending, because the record is handed over with the packet. The
  // tag serves only to ask for that number; the action itself gets 0.
  if (request && OnRequestNumber) request->RequestNumber = OnRequestNumber(tag);
  return SendPacket(packet, std::move(request), int64_t{0});
}

// Takes the length and the 0 byte out of a direct packet, which leaves the console form: 5, 6, 0,
// 57, 1, 10 becomes 5, 57, 1, 10. Packets under five bytes stay as they are.
void TRSDevice::RemovePacketBytes(std::string& packet) {
  if (packet.size() >= 5) packet.erase(1, 2);
}

// Rebuilds an answer with a length byte in second place and 255 at the end. The result is as long
// as the answer: eight bytes a0 to a7 become a0, 7, a1 to a5, 255. Answers under six bytes give an
// empty string.
std::string TRSDevice::AnswerToPacket(const TFrame& answer) {
  const std::size_t n = answer.Length();
  if (n < 6) return {};
  std::string packet;
  packet.push_back(static_cast<char>(answer[0]));
  packet.push_back(static_cast<char>(n - 1));
  // Stops two bytes before the end: the last two bytes of the answer are not carried over.
  for (std::size_t i = 1; i + 2 < n; ++i) packet.push_back(static_cast<char>(answer[i]));
  packet.push_back(static_cast<char>(255));
  return packet;
}

// Element 0 stands for all loops. The result is that of the last loop asked, so an earlier failure
// does not show in it, and -1 also means that no loop matched.
int32_t TRSDevice::QueryLoopStates(uint8_t element, bool throughLoop) {
  int32_t result = -1;
  // A loop's own request may come back here: walk a copy.
  const std::vector<TRSShl*> loops = loops_;
  for (TRSShl* loop : loops) {
    if (!loop || (element != 0 && loop->ElementNumber != element)) continue;
    if (throughLoop) {
      result = loop->RequestState(false, true);
      continue;
    }
    const uint8_t device = AddressDevice(loop->RSAddress);
    const auto number = static_cast<uint8_t>(loop->ElementNumber);
    // SendCommand does not convert, so both forms are written out here: the direct one has the
    // length 6 and a 0 after the device number, the console one has neither.
    if (AddressPanel(loop->RSAddress) == 0)
      result = SendCommand(cmd::kLoopQuery, Bytes({device, 6, 0, cmd::kZoneStateQuery, number, 0}),
                           {}, TObjectHandle::Of(loop));
    else
      result = SendCommand(cmd::kPanelLoopQuery, Bytes({device, cmd::kZoneStateQuery, number, 0}),
                           {}, TObjectHandle::Of(loop));
  }
  return result;
}

// The value goes in the second byte of the record, after a 0. The component has no part in the
// packet.
bool TRSDevice::SendResetCommand(TRSCoreKesObj* /*component*/, uint8_t value) {
  const TCommandBytes record{0, value};
  return SendProtocolCommand(cmd::kResetCommand, &record, DeviceAddress, nullptr, false);
}

// Sets component for commands 0 to 2 only, and does so before sending, so it may be set although
// the result is false. For command 3, other commands and other device types it keeps the caller's
// value.
bool TRSDevice::SendAutomationCommand(int32_t command, TRSCoreKesObj*& component) {
  constexpr int32_t kExtinguishingController = 14;
  // The automation loop is element 6 (index 5), the start loop index 4.
  constexpr uint8_t kAutomationElement = 6;
  constexpr int32_t kAutomationLoop = 5, kStartLoop = 4;
  if (DevType != kExtinguishingController) return false;
  switch (command) {
    case 0:
    case 1: {
      // Command 0 sends byte 2 and command 1 sends byte 0, both to element 6, which
      // SendProtocolCommand takes out of the address.
      const TCommandBytes record{static_cast<uint8_t>(command == 0 ? 2 : 0)};
      component = GetLoop(kAutomationLoop);
      return SendProtocolCommand(cmd::kZoneCommand, &record,
                                 WithElement(DeviceAddress, kAutomationElement), nullptr, false);
    }
    case 2: {
      const TCommandBytes record{5, 11, 0, 0, 0, 0, 0};
      component = GetLoop(kStartLoop);
      return SendProtocolCommand(cmd::kRelayCommand, &record, DeviceAddress, nullptr, false);
    }
    case 3: {
      const TCommandBytes record{0, 1};
      return SendProtocolCommand(cmd::kResetCommand, &record, DeviceAddress, nullptr, false);
    }
    default:
      return false;
  }
}

// Builds the direct form once and lets the line convert it for a device behind a panel. The two
// cases use different ids, and under either SendCommand refuses modes other than 1 and 2.
int32_t TRSDevice::SendReadKeyRequest() {
  const std::string packet = Bytes({AddressDevice(DeviceAddress), 6, 0, cmd::kReadKey, 0, 1});
  if (AddressPanel(DeviceAddress) == 0)
    return SendCommand(cmd::kLastKey, packet, int64_t{0}, TObjectHandle::Of(this));
  IRSLine* line = DeviceLine();
  if (!line) return -1;
  const TFrame console = line->ConvertToConsoleFrame(TFrame::FromString(packet));
  return SendCommand(cmd::kPanelLastKey, console.ToString(), int64_t{0}, TObjectHandle::Of(this));
}

bool TRSDevice::ReadKeyFromDevice(int32_t reader, std::string& text) {
  // Set first as the answer for each failure below that has no text of its own, such as a missing
  // line or a refused request.
  text = "Ключ не может быть считан"_w;
  // The range is tested before the cast: 257 would otherwise shrink to 1 and pass as reader 1. The
  // number serves this check only, as the request packet does not carry it.
  if (reader < 0 || reader > 255 || IndexOfReaderNumber(static_cast<uint8_t>(reader)) < 0) {
    text = "У прибора отсутствует считыватель"_w;
    return false;
  }
  IRSLine* line = DeviceLine();
  if (!line) return false;
  if (!line->Work()) {
    text = "Порт закрыт"_w;
    return false;
  }
  if (SendReadKeyRequest() < 0) return false;
  // The key itself comes later with the answer.
  text = "Запрос считывания ключа отправлен"_w;
  return true;
}

// Gives a pointer to the member function that goes by the name, or null for an unknown name, so
// the caller has to test it before the call.
TRSDevice::TNamedOperation TRSDevice::FindOperation(std::string_view name) {
  static const std::pair<std::string_view, TNamedOperation> kOperations[] = {
      {"ReadKeyFromDevice", &TRSDevice::ReadKeyFromDevice},
  };
  for (const auto& [known, operation] : kOperations)
    if (SameText(name, known)) return operation;
  return nullptr;
}

bool TRSDevice::QueryVoltages(uint64_t tag) {
  constexpr int32_t kPowerSupply = 33;
  // From this version the supply also answers the group query of item 3.
  constexpr int32_t kGroupQueryVersion = 102;
  if (DevType != kPowerSupply) return false;
  const uint8_t device = AddressDevice(DeviceAddress);
  struct TVoltage {
    int32_t Item, Number;
    std::string Packet;
  };
  std::vector<TVoltage> requests;
  // Item and request number of each voltage.
  static constexpr std::pair<uint8_t, int32_t> kVoltages[] = {
      {1, 1}, {2, 2}, {3, 3}, {4, 6}, {5, 4}};
  // Each voltage needs its own packet and record, told apart by item and request number: item 4
  // goes out as request 6, item 5 as request 4.
  for (const auto& [item, number] : kVoltages)
    requests.push_back({item, number, Bytes({device, 6, 0, cmd::kMeasureQuery, item, 10})});
  // Item 3 is then asked twice, as request 3 and as request 5, and the number keeps the two
  // answers apart.
  if (Version >= kGroupQueryVersion)
    requests.push_back({3, 5, Bytes({device, 8, 0, cmd::kGroupQueryCommand, 7, 0, 2, 3})});
  bool all = true;
  for (const TVoltage& v : requests) {
    auto request = std::make_shared<TRequestRecord>();
    request->Tag = tag;
    request->Item = v.Item;
    request->RequestNumber = v.Number;
    // SendPacket stands before the && on purpose: the other way round, one refused packet would
    // keep the remaining ones from being sent. True means that all were queued.
    all = SendPacket(v.Packet, std::move(request), int64_t{0}) && all;
  }
  return all;
}

// The item name goes along as the caller tag, so the answer can be tied to the item that asked for
// it.
bool TRSDevice::RequestLoopValue(uint8_t element, const std::string& item, uint64_t tag) {
  // These types answer the measured value of a loop to command 57.
  const bool measures = DevType == 9 || DevType == 12;
  const uint8_t device = AddressDevice(DeviceAddress);
  const std::string packet = measures ? Bytes({device, 6, 0, cmd::kMeasureQuery, element, 4})
                                      : Bytes({device, 6, 0, cmd::kLoopValueQuery, element, 0});
  auto request = std::make_shared<TRequestRecord>();
  request->Tag = tag;
  return SendPacket(packet, std::move(request), TItemName{item});
}

// The value counts only when a test is started, and unknown names return false before anything is
// sent.
bool TRSDevice::ExecuteCapacityCommand(std::string_view name, uint32_t value, uint64_t tag) {
  const uint8_t device = AddressDevice(DeviceAddress);
  // The value is split into three bytes, lowest first: 3600 gives 16, 14, 0. Bits above the 24th
  // are lost.
  const auto low = static_cast<uint8_t>(value), mid = static_cast<uint8_t>(value >> 8),
             high = static_cast<uint8_t>(value >> 16);
  std::string packet;
  int flag = -1;  // the capacity-test flag afterwards; -1 unchanged
  if (SameText(name, "starttestcapacity")) {
    packet = Bytes({device, 9, 0, cmd::kZoneCommand, 0, 9, low, mid, high});
    flag = 1;
  } else if (SameText(name, "stoptestcapacity")) {
    packet = Bytes({device, 6, 0, cmd::kZoneCommand, 0, 10});
    flag = 0;
  } else if (SameText(name, "querytime")) {
    packet = Bytes({device, 8, 0, cmd::kGroupQueryCommand, 13, 5, 0, 0});
  } else if (SameText(name, "querycapacity")) {
    packet = Bytes({device, 8, 0, cmd::kGroupQueryCommand, 14, 5, 0, 0});
  } else {
    return false;
  }
  auto request = std::make_shared<TRequestRecord>();
  request->Tag = tag;
  if (!SendPacket(packet, std::move(request), int64_t{0})) return false;
  // A test that never went out is not running.
  if (flag >= 0) CapacityTest = flag == 1;
  return true;
}

namespace {

// Relay commands of a voice alarm unit's first output.
constexpr uint8_t kPlay = 3, kStop = 2, kAnnounce = 12;
// Times go to the device in eighths of a second, in 16 bits.
constexpr int64_t kEighths = 8;
// Whole seconds that still fit: 65535 / 8 is 8191, and 8191 * 8 is 65528. With 8192 the product
// would be 65536 and wrap to 0.
constexpr int64_t kMaxSeconds = 0xFFFF / kEighths;

}  // namespace

// Null for other device types; the three playback methods below rely on this as their only type
// check.
TRSOutKey* TRSDevice::VoiceOutput() const {
  return DevType == 20 || DevType == 30 ? GetOutput(0) : nullptr;
}

bool TRSDevice::ActivatePlayback(int64_t t1, int64_t t2, int64_t n) {
  TRSOutKey* output = VoiceOutput();
  if (!output) return false;
  // Must come before the casts below, which would cut larger values without a sign. Ten seconds go
  // out as 80.
  if (t1 < 0 || t1 > kMaxSeconds || t2 < 0 || t2 > kMaxSeconds || n < 0 || n > 255) return false;
  return output->ControlRelay(kPlay, static_cast<uint8_t>(n), static_cast<uint16_t>(t1 * kEighths),
                              static_cast<uint16_t>(t2 * kEighths));
}

bool TRSDevice::DeactivatePlayback() {
  TRSOutKey* output = VoiceOutput();
  return output && output->ControlRelay(kStop, 1, 0, 0);
}

bool TRSDevice::SwitchOnAnnouncement() {
  TRSOutKey* output = VoiceOutput();
  return output && output->ControlRelay(kAnnounce, 1, 0, 0);
}

// Swaps four byte values for Latin letters, one byte for one, so the length stays the same and
// other bytes pass unchanged.
std::string TRSDevice::LatinizeText(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: byte 130 would then read as -126 and match no case.
    switch (static_cast<uint8_t>(c)) {
      case 130:
        c = 'B';
        break;
      case 168:
        c = 'i';
        break;
      case 175:
        c = 'p';
        break;
      case 226:
        c = 't';
        break;
      default:
        break;
    }
  }
  return text;
}

// Queues on the panel's own line and returns the packet number without filing an action;
// TRSDevice::SendCommand does that for the device that asked. The address is the one the packet is
// queued for, and need not be the panel's.
int32_t TPKURSDevice::SendConfigCommand(int32_t id, const TRoute* route, uint64_t address,
                                        const std::string& data) {
  constexpr uint8_t kLastConsole = 127;
  if (!route || !PortManager) return -1;
  const uint8_t panel = AddressPanel(RSAddress);
  // Panel number 0 marks a device directly on the line, so it cannot name a panel here.
  if (panel < 1 || panel > kLastConsole) return -1;
  IRSLine* line = PortManager->FindPortByNumber(AddressPort(RSAddress));
  // The line must also hold a record of this console, otherwise nothing is queued.
  if (!line || !line->HasConsoleRecord(panel)) return -1;
  if (id != cmd::kPanelConfig && id != cmd::kPanelConfig2) return -1;
  if (data.empty() || data.size() > TFrame::kMaxLength) return -1;
  return line->PutCommandToBuffer(id, TFrame::FromString(data), route, address);
}

}  // namespace kes::model
