/*
 * Carries out the control calls of XML-RPC clients: arming partitions, commanding zones, relays
 * and doors, showing text on displays, feeding in outside events and reporting the zone list. A
 * handler reads the request struct, finds its object in the window's model and acts on it. The
 * three raw methods share RawControl, which builds a frame, gives it to a device and keeps the
 * request pending; the device's answer comes back through SendControlAnswer, which finds the
 * request by its tag and sends the call-back. The zone list also takes two steps: GetZoneList
 * posts a copy of the request to the window, and AnswerGetZoneList builds the list from it.
 */
#include "services/ControlMethods.h"

#include <cmath>

#include "CoreComp/MRSS.h"
#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "core/window/KesCore.h"
#include "core/events/RpcAddress.h"
#include "core/dataset/TextConversion.h"
#include "model/base/PortRsObj.h"
#include "model/devices/AbonentDevice.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "model/devices/RunningString.h"
#include "model/devices/Zones.h"
#include "model/params/DescTables.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/ClientServices.h"
#include "services/FailureForms.h"

namespace kes::services {

using platform::Exception;
using platform::Format;
using rpc::PRpcArray;
using rpc::PRpcStruct;
using rpc::ReadTagValue;
using rpc::TRpcArray;
using rpc::TRpcFunction;
using rpc::TRpcStruct;

namespace {

// The internal id of a raw control packet.
constexpr std::int32_t kControlCommandId = 1174;
// Frame commands of the raw control methods.
constexpr std::uint8_t kLoopCommand = 19;
constexpr std::uint8_t kRelayCommand = 21;
constexpr std::uint8_t kAccessCommand = 35;
// A voice alarm unit (types 20 and 30) repeats relay command 12 everywhere.
constexpr std::uint8_t kAnnouncementCommand = 12;
// Times of the relay commands travel in 16 bits of 1/8 second.
constexpr double kMaxEighths = 65535;

std::int32_t Int(const TRpcStruct& s, std::string_view name) {
  return std::get<std::int32_t>(ReadTagValue(name, s, rpc::kTagInteger));
}

// `value` goes to ReadTagValue as the default, and a result that holds another type than integer
// falls back to it as well.
std::int32_t IntOr(const TRpcStruct& s, std::string_view name, std::int32_t value) {
  const auto v = ReadTagValue(name, s, rpc::kTagInteger, value, true);
  return std::holds_alternative<std::int32_t>(v) ? std::get<std::int32_t>(v) : value;
}

void AnswerResult(TRpcFunction& result, bool value) {
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemBoolean("Result", value);
  result.AddItemStruct(s);
}

// Refuses a value instead of cutting it to eight bits: 256 would otherwise become 0 and name
// another address or command.
std::uint8_t Byte(std::int32_t value, std::string_view what) {
  if (value < 0 || value > 255)
    throw Exception(Format("%s %d is outside 0..255", std::string(what).c_str(), value));
  return static_cast<std::uint8_t>(value);
}

// Seconds to 1/8 second in 16 bits.
std::uint16_t Eighths(double seconds, std::string_view what) {
  // Whole units only, the rest is dropped: 0.3 s is 2.4 units and travels as 2. In whole seconds
  // 8191 still fits (65528), while 8192 gives 65536 and is refused.
  const double eighths = std::trunc(seconds / 0.125);
  if (eighths < 0 || eighths > kMaxEighths)
    throw Exception(
        Format("%s %g s does not fit 16 bits of 1/8 s", std::string(what).c_str(), seconds));
  return static_cast<std::uint16_t>(eighths);
}

// Shared body of ArmObject and DisarmObject. The request names the partition by its Index(), not
// by its ID or its place in the array.
void ArmOrDisarm(TClientServices& s, TRpcCall& call, bool arm) {
  RunCode1(call, [&] {
    const TRpcStruct* request = call.FirstStruct();
    if (request == nullptr) throw Exception("Неверный тип команды"_w);
    if (!request->ItemExists("ObjectIndex")) throw Exception("Не задан индекс раздела"_w);
    const std::int32_t number = request->GetItemByName("ObjectIndex").GetAsInteger();
    core::TModelArrays& model = s.Form().Model();
    // A position of 0 or more also proves that the Razdels array is set, because
    // IndexOfPartitionByIndex returns -1 without it.
    const int i = IndexOfPartitionByIndex(model, number);
    if (i < 0) throw Exception(Format("Раздел с индексом %d не найден"_w.data(), number));
    auto* partition =
        dynamic_cast<access::TRSrazdel*>((*model.Razdels)[static_cast<std::size_t>(i)]);
    // A refusal by the partition is no error here: its false goes to the client as Result, while a
    // malformed request or an unknown partition raises.
    const bool done = arm ? partition->Arm(0, nullptr, nullptr, nullptr, 0)
                          : partition->Disarm(0, nullptr, nullptr, nullptr, 0);
    AnswerResult(call.Return, done);
  });
}

// Which raw command a method sends.
enum class TRawKind { Loop, Relay, Access };

// Shared body of the three raw methods. The order matters: the caller is checked first, then the
// members are checked and the frame is built, then the device is looked up, and only a frame that
// a device has accepted makes the request pending. A call stopped earlier therefore leaves nothing
// behind in the pending table.
void RawControl(TClientServices& s, TRpcCall& call, TRawKind kind, std::string_view ownName) {
  RunGateway(call, true, [&] {
    if (call.Params.empty()) throw Exception("List of parameters is empty");
    TRpcStruct* request = call.FirstStruct();
    if (request == nullptr) throw Exception("the first parameter is no struct");
    // CheckGatewayCaller has set the fault in the answer by itself, so a plain return is enough.
    if (!s.CheckGatewayCaller(call, request)) return;
    // The client's own METHODNAME, when it sent one, stays first and names
    // the answer.
    request->AddItemString("METHODNAME", ownName);
    const std::uint8_t command = Byte(Int(*request, "Command"), "Command");
    std::string packet;
    // Missing address members count as 0; Command above is required. Each part is limited to one
    // byte, so that it cannot spill into its neighbour when the address is put together below.
    const std::uint8_t port = Byte(IntOr(*request, "ComPort", 0), "ComPort");
    const std::uint8_t panel = Byte(IntOr(*request, "PKUAddress", 0), "PKUAddress");
    const std::uint8_t deviceByte = Byte(IntOr(*request, "DeviceAddress", 0), "DeviceAddress");
    const std::uint8_t element = Byte(IntOr(*request, "AggregateAddress", 0), "AggregateAddress");
    switch (kind) {
      case TRawKind::Loop:
        packet = {static_cast<char>(kLoopCommand), static_cast<char>(element),
                  static_cast<char>(command)};
        break;
      case TRawKind::Relay: {
        const std::uint8_t mask = Byte(IntOr(*request, "MaskNumber", 0), "MaskNumber");
        const std::uint16_t wait = Eighths(IntOr(*request, "WaitTime", 0), "WaitTime");
        const std::uint16_t control = Eighths(IntOr(*request, "ControlTime", 0), "ControlTime");
        // Both times go low byte first. A WaitTime of 100 s is 800 units, 0x0320, and travels as
        // 0x20, 0x03.
        packet = {static_cast<char>(kRelayCommand),  static_cast<char>(element),
                  static_cast<char>(command),        static_cast<char>(mask),
                  static_cast<char>(wait & 0xFF),    static_cast<char>(wait >> 8),
                  static_cast<char>(control & 0xFF), static_cast<char>(control >> 8)};
        break;
      }
      case TRawKind::Access: {
        // In this frame the command comes before the element; the loop and relay frames have them
        // the other way round.
        packet = {static_cast<char>(kAccessCommand), static_cast<char>(command),
                  static_cast<char>(element)};
        const int codes = request->IndexOfName("AccessCode");
        // Violations is read only together with AccessCode, so without codes the frame stays three
        // bytes long. With codes it grows by the violations byte and one byte per list element.
        if (codes >= 0) {
          packet += static_cast<char>(Byte(IntOr(*request, "Violations", 0), "Violations"));
          const PRpcArray list = request->GetItem(codes).GetAsArray();
          for (int i = 0; list && i < list->GetCount(); ++i)
            packet += static_cast<char>(list->GetItem(i).GetAsInteger() & 0xFF);
        }
        break;
      }
    }
    // A device is known by its own address only (element byte 0); the
    // element the command is for travels in the frame.
    const std::uint64_t address = (static_cast<std::uint64_t>(port) << 24) |
                                  (static_cast<std::uint64_t>(panel) << 16) |
                                  (static_cast<std::uint64_t>(deviceByte) << 8);
    core::TModelArrays& model = s.Form().Model();
    const int d = model.IndexOfDeviceByAddress(address);
    auto* device =
        d < 0 ? nullptr
              : dynamic_cast<model::TRSDevice*>((*model.Devices)[static_cast<std::size_t>(d)]);
    if (device == nullptr) {
      // An unknown device is reported as a fault in the answer, not as an exception, and before
      // any frame is sent or any request is pushed.
      SetGatewayFault(
          123, call.Return,
          Format("Device with address %d/%d/%d was not found", port, panel, deviceByte));
      return;
    }
    // Every device that may take the packet answers through the control answer.
    auto install = [&s](model::TRSDevice* target) {
      // The handler stays on the device after this call has returned, so it holds the device
      // pointer by value and refers to the services object itself. SendControlAnswer takes `tag`
      // for the id of the pending request, the one stored in the action's Request.Tag below. It is
      // installed before the packet is sent, so that an answer finds it in place.
      target->OnCommandAnswer = [&s, target](script::TAbstractRSObj*, std::int32_t, bool,
                                             const std::string& answer, std::uint64_t tag) {
        SendControlAnswer(s, target, answer, tag);
      };
    };
    // These two belong together: `index` is a place in the Actions() of `sentBy` and of no other
    // device. If the announcement below finds no target, `index` stays -1 and the call answers
    // false.
    model::TRSDevice* sentBy = device;
    std::int32_t index = -1;
    if (kind == TRawKind::Relay && command == kAnnouncementCommand &&
        (device->DevType == 20 || device->DevType == 30)) {
      // An announcement is heard everywhere, as the output's own relay
      // command sends it: every polled line, through its consoles or its
      // first linked device.
      model::TPortRsObj* own = device->Port;
      script::TCoreCollection* ports = own ? own->Ports : nullptr;
      for (int p = 0; ports != nullptr && p < ports->Count(); ++p) {
        auto* portObject = dynamic_cast<model::TPortRsObj*>(ports->GetItem(p));
        if (portObject == nullptr || portObject->LineMode >= 2) continue;
        model::IRSLine* line = portObject->GetSession();
        // A port without a session counts as a line without a console.
        const bool throughConsole = line != nullptr && line->WorkMode() == 2;
        for (int k = 0; k < portObject->DeviceCount(); ++k) {
          model::TRSDevice* target = portObject->GetDevice(k);
          if (target == nullptr) continue;
          // On a console line each device of type 0 gets the frame. On any other line the first
          // device with a PortManager gets it, and the break below ends the search there.
          if (throughConsole ? target->DevType != 0 : target->PortManager == nullptr) continue;
          install(target);
          index = target->SendControlPacket(packet, {}, {});
          sentBy = target;
          if (!throughConsole) break;
        }
      }
    } else {
      install(device);
      index = device->SendControlPacket(packet, {}, {});
    }
    (void)kControlCommandId;
    bool sent = index >= 0;
    if (!sent) {
      sentBy->ClearRequest();
    } else {
      // The pending id is written into the action that carries the frame, which ties the later
      // answer to this request. The pushed call already contains METHODNAME, and SendControlAnswer
      // reads it back to name the call-back.
      const std::int64_t id = s.PushRequest(call);
      auto& action = sentBy->Actions()[static_cast<std::size_t>(index)];
      action.Request.Tag = static_cast<std::uint64_t>(id);
      action.Request.Address = sentBy->RSAddress;
    }
    // True means only that the frame was accepted for sending; what the device replies follows
    // later as a call-back.
    AnswerResult(call.Return, sent);
  });
}

}  // namespace

// Returns the position of the first partition with this Index(), skipping null slots, or -1 when
// there is none or the array is not set.
int IndexOfPartitionByIndex(const core::TModelArrays& model, std::int32_t number) {
  if (!model.Razdels) return -1;
  for (std::size_t i = 0; i < model.Razdels->size(); ++i) {
    const auto* p = (*model.Razdels)[i];
    if (p != nullptr && p->Index() == number) return static_cast<int>(i);
  }
  return -1;
}

void ArmObject(TClientServices& s, TRpcCall& call) {
  ArmOrDisarm(s, call, true);
}

void DisarmObject(TClientServices& s, TRpcCall& call) {
  ArmOrDisarm(s, call, false);
}

// Items are carried out while the list is walked, so an exception at the third item comes after
// the first two commands were given. Result holds what the last commanded item returned, and false
// when the list has no struct.
void ControlZone(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    if (call.Params.empty()) throw Exception("Неверное количество параметров"_w);
    const TRpcStruct* request = call.FirstStruct();
    const int list = request ? request->IndexOfName("TestArray") : -1;
    // Without a TestArray that is an array the call ends without adding a Result.
    if (list < 0 || !request->GetItem(list).IsArray()) return;
    const PRpcArray items = request->GetItem(list).GetAsArray();
    const model::TCollectZones* zones = s.Form().Model().ZonesView();
    bool result = false;
    for (int i = 0; items && i < items->GetCount(); ++i) {
      if (!items->GetItem(i).IsStruct()) continue;
      const TRpcStruct& item = *items->GetItem(i).GetAsStruct();
      const std::int32_t zoneID = Int(item, "ZoneID");
      model::TRSComponentDevice* component = zones ? zones->FindObjectByID(zoneID) : nullptr;
      if (component == nullptr) throw Exception("Зона не найдена"_w);
      // A missing ZoneType means 3, so a client that commands a reader (8) or an output (9) has to
      // send it.
      const std::int32_t zoneType = IntOr(item, "ZoneType", 3);
      const std::int32_t cmd = Int(item, "Cmd");
      const std::int32_t timeCmd = IntOr(item, "TimeCmd", 0);
      // This test protects the static_casts below: the client's ZoneType picks the class, so it
      // must agree with the object's own type before the pointer is treated as that class.
      if (component->ObjectType() != zoneType) throw Exception("Неверный тип зоны"_w);
      if (cmd < 0 || cmd > 255) throw Exception("Неверная команда"_w);
      switch (zoneType) {
        case 3:
          result = static_cast<model::TRSShl*>(component)->ControlZone(
              static_cast<std::uint8_t>(cmd), 0, timeCmd, nullptr, 0);
          break;
        case 8:
          result =
              static_cast<access::TReaders*>(component)->SendAccessCommand(cmd, -1, 0, nullptr, 0);
          break;
        case 9: {
          // Mask and both times are required for an output, whereas the raw relay command takes 0
          // for a missing one.
          const std::uint8_t mask = Byte(Int(item, "Mask"), "Mask");
          const std::uint16_t wait = Eighths(Int(item, "WaitTime"), "WaitTime");
          const std::uint16_t control = Eighths(Int(item, "ControlTime"), "ControlTime");
          // The output's frame carries its first time where the raw relay
          // command carries WaitTime: the same members make the same frame.
          result = static_cast<model::TRSOutKey*>(component)->ControlRelay(
              static_cast<std::uint8_t>(cmd), mask, wait, control);
          break;
        }
        default:
          throw Exception("Неверный тип зоны"_w);
      }
    }
    AnswerResult(call.Return, result);
  });
}

void ArmDisarmShleif(TClientServices& s, TRpcCall& call) {
  RawControl(s, call, TRawKind::Loop, "ArmDisarmShleif");
}

void ControlRelay(TClientServices& s, TRpcCall& call) {
  RawControl(s, call, TRawKind::Relay, "ControlRelay");
}

void ControlAccess(TClientServices& s, TRpcCall& call) {
  RawControl(s, call, TRawKind::Access, "ControlAccess");
}

void SendControlAnswer(TClientServices& s, model::TRSDevice* device, const std::string& answer,
                       std::uint64_t requestId) {
  // The handler set by RawControl stays on the device, so an answer may arrive when the window is
  // already gone; the pending table is not touched then.
  if (device == nullptr || !s.HasForm()) return;
  rpc::TRPCStack& pending = s.Pending();
  const int index = pending.IndexOf(static_cast<std::int64_t>(requestId));
  // An id that is not in the table belongs to a request that has expired or was already answered.
  // Tag 0 is treated as no request at all.
  if (index < 0 || requestId == 0) return;
  const rpc::TRpcStackItem item = pending.GetItem(index);
  if (!item.Params || item.Params->Results.empty() || !item.Params->Results[0]->IsStruct()) return;
  const TRpcStruct& request = *item.Params->Results[0]->GetAsStruct();
  const std::string method =
      rpc::TagValueToString(ReadTagValue("METHODNAME", request, rpc::kTagString, 0, true));
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemStruct("ADDRESS", core::TRPCDiscription::AddressToStruct(
                                     static_cast<std::int64_t>(device->RSAddress)));
  // The answer is the device's frame, its address first: its third byte
  // names the answer, its fifth carries the code.
  if (answer.size() > 2) {
    // The answer codes lie one above the commands that RawControl sends: 20 answers 19, 22 answers
    // 21 and 36 answers 35. Any other code, except 10, leaves the Answer member out.
    switch (static_cast<std::uint8_t>(answer[2])) {
      case 10:
        data->AddItemString("Answer", "Command is not supported");
        break;
      case 20:
        data->AddItemString("Answer", "Arm/Disarm");
        break;
      case 22:
        data->AddItemString("Answer", "Relay control");
        break;
      case 36:
        data->AddItemString("Answer", "Access control");
        break;
      default:
        break;
    }
  }
  // An answer of fewer than five bytes gives Code 0; the member is present in either case.
  data->AddItemInteger("Code", answer.size() > 4 ? static_cast<std::uint8_t>(answer[4]) : 0);
  // The first true ends the pending request, so a second answer with the same tag finds nothing
  // and is dropped by the lookup above.
  s.SendAsyncAnswer(nullptr, method, data, true, true, static_cast<std::int64_t>(requestId));
}

// CommandType 0 moves a person to an access zone and 1 sends a door command; other values do
// nothing. The members are read before the choice, so the door members must be present for a zone
// move too, and the reverse. No wrapper is used here: exceptions go straight to the caller.
void EventGen(TClientServices& s, TRpcCall& call) {
  const TRpcStruct* request = call.FirstStruct();
  if (request == nullptr) throw Exception("Неверное количество параметров"_w);
  const std::int32_t personID = Int(*request, "IDPerson");
  const std::int32_t zoneNumber = Int(*request, "AccessZone");
  const std::int32_t doorNumber = Int(*request, "DoorGIndex");
  const std::int32_t compID = Int(*request, "CompID");
  const std::int32_t mode = Int(*request, "Mode");
  const std::int32_t commandType = Int(*request, "CommandType");
  const rpc::TTagValue time = ReadTagValue("TmDm", *request, 4);
  // Checked before std::get, so that a value of another type is reported under its tag name and
  // not as a bad variant access.
  if (!std::holds_alternative<platform::TDateTime>(time))
    throw rpc::ERPCTagValueError("TmDm", "Tag is no date-time");
  const platform::TDateTime tmDm = std::get<platform::TDateTime>(time);
  core::TfrmKesCore& form = s.Form();
  core::TModelArrays& model = form.Model();
  if (commandType == 0) {
    if (zoneNumber < 0 || zoneNumber > 0xFFFF)
      throw Exception(Format("AccessZone %d is outside 0..65535", zoneNumber));
    const model::TAddingObjCollection* zones = model.AccessZonesView();
    auto* zone =
        zones ? dynamic_cast<access::TAccessZone*>(zones->FindByIndex(zoneNumber)) : nullptr;
    const int e = model.IndexOfPersonal(personID);
    auto* employee =
        e < 0
            ? nullptr
            : dynamic_cast<access::TKesPersonal*>((*model.Personals)[static_cast<std::size_t>(e)]);
    // The model changes only when both the zone and the person are known, and the zone and its
    // time are set together.
    if (zone != nullptr && employee != nullptr) {
      employee->SetAccessZone(zone);
      employee->PassTime = tmDm;
    }
    if (model.Marks && form.mRSS() != nullptr) {
      for (auto* item : *model.Marks) {
        auto* key = dynamic_cast<access::TMark*>(item);
        // Keys are matched by their owner's ID, so a person with several keys has the zone
        // broadcast once for each of them.
        if (key == nullptr || key->Owner() == nullptr || key->Owner()->ID() != personID) continue;
        form.mRSS()->BroadcastKeyZone(key->GetCodeString(), zoneNumber, tmDm, 0);
      }
    }
  } else if (commandType == 1) {
    const int d = model.IndexOfAccessPointByIndex(doorNumber);
    auto* door = d < 0 ? nullptr
                       : dynamic_cast<access::TAccessPoint*>(
                             (*model.AccessPoints)[static_cast<std::size_t>(d)]);
    // An unknown door is passed over without an error.
    if (door != nullptr) {
      if (mode < 0 || mode > 255) throw Exception(Format("Mode %d is outside 0..255", mode));
      door->SendDoorCommand(mode, 0, 1, 0, compID, personID, nullptr);
    }
  }
}

// Packs the event into a fixed-size byte record for the model. Bytes that are not written below
// stay zero, and HozOrganID is the only member that may be missing. As the record is dispatched
// last, a missing required member means that no half-filled record goes out.
void VideoCamEvent(TClientServices& s, TRpcCall& call) {
  RunSwallowed(call, [&] {
    const TRpcStruct* request = call.FirstStruct();
    if (request == nullptr) return;
    std::string record(core::TModelArrays::kVideoEventRecordSize, '\0');
    // Writes four bytes at offset `at`, lowest first, whatever the byte order of the machine: 300
    // (0x012C) becomes 2C 01 00 00.
    auto put32 = [&record](std::size_t at, std::int32_t v) {
      for (int i = 0; i < 4; ++i) record[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(0, Int(*request, "VideoSystemId"));
    put32(4, Int(*request, "CameraNumber"));
    put32(8, Int(*request, "CameraID"));
    put32(16, IntOr(*request, "HozOrganID", 0));
    put32(20, Int(*request, "CameraEvent"));
    const std::int32_t state = Int(*request, "NewState");
    // Only the low 16 bits of the state are stored. The field starts at an odd offset and is
    // therefore written byte by byte; the record must be at least 175 bytes long.
    record[173] = static_cast<char>(state & 0xFF);
    record[174] = static_cast<char>((state >> 8) & 0xFF);
    s.Form().Model().DispatchVideoCamEvent(record);
  });
}

void SetInfBoardText(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    if (call.Params.empty()) throw Exception("Неверное количество параметров"_w);
    const TRpcStruct* request = call.FirstStruct();
    if (request == nullptr) throw Exception("Неверный тип параметра"_w);
    const std::int32_t id = Int(*request, "DeviceID");
    const std::string attributes =
        std::get<std::string>(ReadTagValue("Attributes", *request, rpc::kTagString));
    const std::string text = std::get<std::string>(ReadTagValue("Text", *request, rpc::kTagString));
    core::TModelArrays& model = s.Form().Model();
    // The display is looked up by the device's ID, unlike the raw control methods, which go by
    // address.
    const int d = model.IndexOfDevice(id);
    if (d < 0) throw Exception("Устройство не найдено"_w);
    // Only a display shows a text; any other device answers nothing.
    if (auto* display =
            dynamic_cast<model::TRSRunningString*>((*model.Devices)[static_cast<std::size_t>(d)]))
      display->SendText(attributes, text, &call.Return);
  });
}

void CreateZEBEvent(TClientServices& s, TRpcCall& call) {
  core::TfrmKesCore& form = s.Form();
  const model::TRSObjectCollection* devices = form.Model().DevicesView();
  // This return lies before RunValues, so without a device collection nothing is logged and the
  // answer gets no Result.
  if (devices == nullptr) return;
  // The first function does the work, the second answers a failure: it ignores the error text it
  // is given and sends Result false.
  RunValues(
      call,
      [&] {
        if (call.Params.empty()) throw Exception("Неверное количество параметров"_w);
        // Every member may be missing; a first parameter that is no struct
        // names no device.
        const TRpcStruct empty;
        const TRpcStruct* given = call.FirstStruct();
        const TRpcStruct& request = given ? *given : empty;
        auto text = [&request](std::string_view name) {
          return request.ItemExists(name) ? request.GetItemByName(name).GetAsString()
                                          : std::string();
        };
        const std::int32_t event = IntOr(request, "EventKestra", 0);
        std::int32_t zone = IntOr(request, "ZoneNumber", 0);
        const std::string phone = text("Phone");
        const std::string abonent = text("AbonentNumber");
        const std::string timeOfDay = "hh:nn:ss";
        form.AddToLog(platform::FormatDateTime(timeOfDay, platform::Now()) +
                      std::string(":получил событие...."_w));
        form.AddToLog(Format("Event:%d", event));
        form.AddToLog(Format("ZoneNumber:%d", zone));
        form.AddToLog("Phone:" + phone);
        form.AddToLog("AbonentNumber:" + abonent);
        form.AddToLog(std::string("Получаю время и дату:"_w));
        platform::TDateTime time = platform::Now();
        // "datetime" takes precedence: when it is present, Date and Time are not read, even if its
        // type is wrong.
        if (!request.ItemExists("datetime")) {
          // The receiver sends the date and the time as text in the
          // workstation's format; a missing part is today's / now's.
          const std::string date = request.ItemExists("Date")
                                       ? text("Date")
                                       : platform::FormatDateTime("dd.mm.yyyy", platform::Now());
          const std::string clock = request.ItemExists("Time")
                                        ? text("Time")
                                        : platform::FormatDateTime(timeOfDay, platform::Now());
          time = core::TextToDateTime(date + " " + clock);
        } else {
          form.AddToLog(std::string("Получил:"_w));
          const rpc::TRpcCustomItem& value = request.GetItemByName("datetime");
          // A member of another type leaves the time of arrival.
          if (value.GetDataType() == rpc::rpcDateTime) time = value.GetAsDateTime();
          form.AddToLog(std::string("Время и Дата:"_w) +
                        platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", time));
        }
        // -1 stands for a sector that was not given, so that sector 0 can still be told apart;
        // UserNumber below is treated the same way.
        std::int32_t sector = -1;
        if (request.ItemExists("SectorNumber")) {
          sector = IntOr(request, "SectorNumber", -1);
          form.AddToLog(Format("SectorNumber:%d", sector));
        } else {
          form.AddToLog(std::string("Нет раздела!"_w));
        }
        form.AddToLog(std::string("Поиск"_w));
        // The phone is tried first and the subscriber number only when that finds nothing. An
        // empty phone skips its search, so it cannot pick a device that has no phone either.
        model::TRsAbonentDevice* device =
            phone.empty() ? nullptr : model::FindAbonentByPhone(*devices, phone);
        // Another kind of object may carry the subscriber number; only a
        // subscriber device can raise the report.
        if (device == nullptr)
          device =
              dynamic_cast<model::TRsAbonentDevice*>(model::FindAbonentByNumber(*devices, abonent));
        if (device == nullptr) {
          form.AddToLog(std::string("Не найдено устройство аб.номер"_w));
          throw Exception(std::string("Не найдено устройство аб.номер:"_w) + abonent);
        }
        std::int32_t user = -1;
        if (request.ItemExists("UserNumber")) {
          user = IntOr(request, "UserNumber", -1);
          form.AddToLog(std::string("Номер сотрудника UserNumber:"_w) + std::to_string(user));
        }
        // Only a zone of 0 is replaced, and only for an event listed in XMLEventsDEV: ZoneNumber 0
        // with DevAddr 12 reports zone 12, while ZoneNumber 7 stays 7.
        if (zone == 0 && model::XMLEventsDEV && model::XMLEventsDEV->EventExists(event))
          zone = IntOr(request, "DevAddr", 0);
        form.AddToLog(std::string("Передача событий!"_w));
        device->GenerateEvent(event, zone, time, sector, true, user);
        AnswerResult(call.Return, true);
      },
      [&](const std::string&) { AnswerResult(call.Return, false); });
}

// Hands a request over to the window for later work. The first struct is copied because the call
// may be over by the time the operation runs; when the first parameter is no struct, the posted
// Request stays empty. Ownership of the copy passes to PostOperation.
void PostStructOperation(TClientServices& s, std::uintptr_t code, const TRpcCall& call) {
  if (call.Params.empty()) throw Exception("Неверное количество параметров"_w);
  auto posted = std::make_unique<TPostedRequest>();
  if (const TRpcStruct* first = call.FirstStruct()) posted->Request.Assign(*first);
  // Kept with the request because SendCallback needs the peer's address to apply the call-back
  // policy, and the call itself is not at hand then.
  posted->PeerIp = call.CallerIp();
  s.Form().PostOperation(code, std::move(posted));
}

// Result true says that the operation was posted; the list itself reaches the client through the
// call-back of AnswerGetZoneList.
void GetZoneList(TClientServices& s, TRpcCall& call) {
  RunCode1(call, [&] {
    PostStructOperation(s, core::kOpGetZoneList, call);
    AnswerResult(call.Return, true);
  });
}

// Second half of GetZoneList: builds the list from the zones as they are now, not as they were
// when the client asked, and calls the method that the request names at the client's address.
void AnswerGetZoneList(TClientServices& s, const TPostedRequest& posted) {
  try {
    const TRpcStruct& request = posted.Request;
    core::TfrmKesCore& form = s.Form();
    auto data = std::make_shared<TRpcStruct>();
    data->AddItemString("ServerIP", rpc::TRpcServer::GetLocalIP());
    data->AddItemInteger("ServerPort", form.GetRpcListenPort());
    data->AddItemString("CallerMethodName", "GetZonesList");
    auto list = std::make_shared<TRpcArray>();
    const model::TCollectZones* zones = form.Model().ZonesView();
    for (int i = 0; zones != nullptr && i < zones->Count(); ++i) {
      auto* zone = dynamic_cast<model::TRSZone*>(zones->GetItem(i));
      model::TRSComponentDevice* c = zone ? zone->Component() : nullptr;
      if (c == nullptr) continue;
      auto address = std::make_shared<TRpcStruct>();
      // RSAddress holds four one-byte parts with the port on top: 0x01020304 is sent as ComAddr 1,
      // PultAddr 2, DevAddr 3, AggrAddr 4.
      address->AddItemInteger("ComAddr", static_cast<std::int32_t>((c->RSAddress >> 24) & 0xFF));
      address->AddItemInteger("PultAddr", static_cast<std::int32_t>((c->RSAddress >> 16) & 0xFF));
      address->AddItemInteger("DevAddr", static_cast<std::int32_t>((c->RSAddress >> 8) & 0xFF));
      address->AddItemInteger("AggrAddr", static_cast<std::int32_t>(c->RSAddress & 0xFF));
      auto item = std::make_shared<TRpcStruct>();
      item->AddItemStruct("Address", address);
      item->AddItemInteger("ZoneId", c->ID());
      item->AddItemInteger("ZoneType", c->ObjectType());
      item->AddItemInteger("ZoneState", c->State);
      list->AddItemStruct(item);
    }
    // Counted from the list that was built, because zones without a component were skipped above;
    // the collection's own count could be higher.
    data->AddItemInteger("ZonesCount", list->GetCount());
    data->AddItemArray("ZoneList", list);
    TCallbackTarget target;
    // ClientIP, ClientPort and MethodName come from the client. If reading one of them raises, the
    // catch below ends the work before any call-back is sent.
    target.Host = rpc::TagValueToString(ReadTagValue("ClientIP", request, rpc::kTagString));
    target.Port = std::get<std::int32_t>(ReadTagValue("ClientPort", request, rpc::kTagInteger));
    const std::string method =
        rpc::TagValueToString(ReadTagValue("MethodName", request, rpc::kTagString));
    TRpcFunction answer;
    answer.SetObjectMethod(method);
    answer.AddItemStruct(data);
    // The target is the client's choice, so SendCallback checks it against the policy for the peer
    // that made the request. A refusal gives false and a monitor line, and nothing more is done
    // about it here.
    s.SendCallback(target, posted.PeerIp, answer);
  } catch (const std::exception&) {
    // The zone list's failures are dropped.
  }
}

}  // namespace kes::services
