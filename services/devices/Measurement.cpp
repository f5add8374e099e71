/*
 * Asks devices for loop values, voltages and battery capacity, and passes analogue zone values to
 * the receiver and the shell. A device request is kept as pending and sent with its pending id as
 * tag; the later answer reaches ADCAnswer, VoltageAnswer or CapacityAnswer, which find the kept
 * request by that tag and send the result. GetAllADC and GetRzdsADC only post a window message.
 * TMeasurements handles those messages while it exists, reading the zones under their session's
 * lock. StatisticEvent writes the zone states that the averages and single zone values later read.
 */
#include "services/devices/Measurement.h"

#include <cmath>

#include "CoreComp/MRSS.h"
#include "core/window/CoreMessages.h"
#include "core/window/KesCore.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "model/devices/RequestRecord.h"
#include "model/devices/Zones.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/Convert.h"
#include "platform/DateTime.h"
#include "platform/DebugTrace.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/CallbackPolicy.h"
#include "services/ClientServices.h"
#include "services/devices/DeviceList.h"
#include "services/FailureForms.h"
#include "xmlrpc/RpcLog.h"

namespace kes::services {

using platform::Exception;
using platform::Format;
using rpc::PRpcArray;
using rpc::PRpcStruct;
using rpc::TRpcArray;
using rpc::TRpcFunction;
using rpc::TRpcStruct;

namespace {

// The local receiver runs on this machine.
constexpr std::string_view kReceiverHost = "127.0.0.1";
// Device types and versions the measurements depend on.
constexpr std::int32_t kPowerSupplyType = 33;
constexpr std::int32_t kGroupQueryVersion = 102;
// A power supply's last voltage request: the group query from version 102,
// the fifth single request below. Its kind travels in the record's
// RequestNumber, the request's own number (the loop it names) in Item.
constexpr std::int32_t kLastKindGroup = 5, kLastKindSingle = 4;
// Answer commands and their status bytes.
constexpr std::uint8_t kAnswer28 = 28, kAnswer58 = 58, kAnswer88 = 88;
constexpr std::uint8_t kStatusError = 0, kStatusValue = 4, kStatusText = 10;
// A status number has a meaning only together with its answer command: 4 is a plain value under
// answer 58 but a text under answer 88. The call-backs therefore test both bytes as a pair.
constexpr std::uint8_t kStatusGroupText = 4, kStatusGroupInteger = 7;
constexpr std::uint8_t kStatusCapacityTime = 13, kStatusCapacityValue = 14;
constexpr std::uint8_t kValueKindText = 5;
// The integer of answer 88 takes this many bytes at most.
constexpr std::size_t kMaxIntegerBytes = 4;
// The state of a zone whose value is not to be trusted (GetRzdsADC leaves
// it out, the shell gets the state itself).
constexpr std::int32_t kUntrustedZoneState = 187;
// The OPC item kind of an integer value.
constexpr std::int32_t kOpcInteger = 2;
// COM ports of the address form: a line byte of 128 and above names none.
constexpr std::int32_t kMaxComPort = 127;

// Byte p of a packet, counted from 1; 0 past its end.
std::uint8_t At(const std::string& packet, std::size_t p) {
  // Reading past the end gives 0 instead of failing, so a short packet runs through the command
  // tests without a bounds check at each place. Where a real 0 must be told from a missing byte,
  // the caller compares with the packet's size itself.
  return p >= 1 && p <= packet.size() ? static_cast<std::uint8_t>(packet[p - 1]) : 0;
}

// `length` bytes from byte `from` on, converted from the devices' code page;
// false when they run past the packet (a length byte that lies).
bool OemText(const std::string& packet, std::size_t from, std::size_t length, std::string& text) {
  // Byte `from` counts too, so text from byte 8 with length 5 ends at byte 12 and the packet needs
  // at least 12 bytes. On false `text` is left as it was.
  if (from < 1 || from - 1 + length > packet.size()) return false;
  text = platform::Cp866ToAnsi(std::string_view(packet).substr(from - 1, length));
  return true;
}

std::string TextOr(const TRpcStruct& s, std::string_view name) {
  return rpc::TagValueToString(rpc::ReadTagValue(name, s, rpc::kTagString, 0, true));
}

std::int32_t Int(const TRpcStruct& s, std::string_view name) {
  // std::get raises when the value read is not held as a 32-bit integer, so a caller inside a try
  // block or RunValues gets an exception and not a wrong number.
  return std::get<std::int32_t>(rpc::ReadTagValue(name, s, rpc::kTagInteger));
}

// Copies the member, whatever its type, when the source has it.
void CopyMember(const TRpcStruct& from, std::string_view name, TRpcStruct& to) {
  // A member the source lacks is simply left out of the target, with no error and no default in
  // its place.
  const int at = from.IndexOfName(name);
  if (at >= 0) to.NewItem(name).Assign(from.GetItem(at));
}

// The (False, message) answer of the three device requests.
void AnswerFailure(TRpcCall& call, const std::string& message) {
  call.Return.AddItemBoolean(false);
  call.Return.AddItemString(message);
}

model::TRSDevice* DeviceByID(core::TfrmKesCore& form, std::int32_t id) {
  core::TModelArrays& model = form.Model();
  const int i = model.IndexOfDevice(id);
  // An unknown ID and an object of another class both come back as nullptr, so callers need one
  // check only.
  return i < 0 ? nullptr
               : dynamic_cast<model::TRSDevice*>((*model.Devices)[static_cast<std::size_t>(i)]);
}

model::TRSComponentDevice* ComponentByID(core::TfrmKesCore& form, std::int32_t id) {
  model::TCollectZones* zones = form.Model().ZonesView();
  return zones == nullptr ? nullptr : zones->FindObjectByID(id);
}

// The pending request of a device's answer; raises when it is not pending.
rpc::TRpcStackItem PendingOf(TClientServices& s, const model::TRequestPtr& request) {
  const auto id = static_cast<std::int64_t>(request ? request->Tag : 0);
  // Id 0 stands for no request: KeepAndAsk uses it for failure and a device request without a tag
  // carries it, so it is not looked up. The item is returned by value and stays usable after the
  // entry is removed from the stack.
  const int index = id == 0 ? -1 : s.Pending().IndexOf(id);
  if (index < 0) throw Exception("Не найден элемент с RPCOperationID"_w);
  return s.Pending().GetItem(index);
}

// Parameter `n` of a pending request as a struct; nullptr when it is none.
PRpcStruct ParamStruct(const rpc::TRpcStackItem& item, std::size_t n) {
  if (!item.Params || item.Params->Results.size() <= n) return nullptr;
  const auto& p = item.Params->Results[n];
  return p && p->IsStruct() ? p->GetAsStruct() : nullptr;
}

// The first struct's device, for the voltage and capacity answers.
model::TRSDevice* AnswerDevice(TClientServices& s, const rpc::TRpcStackItem& item) {
  // The device is found again from the DeviceID of the kept request, not taken from the
  // call-back's argument. A missing struct, a missing or non-integer DeviceID and a device no
  // longer in the model all end in the same exception.
  const PRpcStruct first = ParamStruct(item, 0);
  const int at = first ? first->IndexOfName("DeviceID") : -1;
  model::TRSDevice* device = at < 0 || !first->GetItem(at).IsInteger()
                                 ? nullptr
                                 : DeviceByID(s.Form(), first->GetItem(at).GetAsInteger());
  if (device == nullptr)
    throw Exception("Не верно указан ID устройства (ответ на запрос напряжения)"_w);
  return device;
}

// Keeps the request and asks the device; the request goes again when the
// device's line took nothing, since no answer could then come.
template <class Ask>
std::int64_t KeepAndAsk(TClientServices& s, TRpcCall& call, Ask&& ask) {
  // The request is stored before the device is asked, because its id has to travel with the device
  // request as the tag by which the answer is matched. A result of 0 tells the caller that nothing
  // is pending.
  const std::int64_t id = s.PushRequest(call);
  if (!ask(static_cast<std::uint64_t>(id))) {
    s.Pending().Remove(id);
    return 0;
  }
  return id;
}

// The struct of one zone as the receiver gets it; a statistic event's
// begins with the zone type.
PRpcStruct ZoneStruct(const lines::TADCZone& zone, bool withType = false) {
  auto z = std::make_shared<TRpcStruct>();
  if (withType) z->AddItemInteger("TypeZone", zone.TypeZone);
  z->AddItemInteger("ADC", zone.ADC);
  z->AddItemDateTime("ADCTime", zone.ADCTime);
  z->AddItemInteger("Gisterezis", zone.Gisterezis);
  z->AddItemBoolean("BDAdd", zone.BDAdd);
  z->AddItemInteger("BDIndexZone", zone.BDIndexZone);
  z->AddItemInteger("StatusShl", zone.StatusShl);
  return z;
}

// Every session of a port in use, in port order, with its zones locked
// while `visit` runs; `visit` returns false to stop.
template <class Visit>
void ForEachZoneLine(core::TfrmKesCore& form, Visit&& visit) {
  // Without a line manager there is nothing to visit. The lock is taken anew for each port and
  // released before the next, so `visit` must not keep references to zones beyond its own run;
  // values needed later have to be copied out.
  lines::TMRSS* manager = form.mRSS();
  if (manager == nullptr) return;
  lines::TCollectComPorts& ports = manager->Ports();
  for (int i = 0; i < ports.Count(); ++i) {
    lines::TComPortProperty* port = ports.GetItem(i);
    lines::TRebuildRSS* session = port ? port->Session() : nullptr;
    if (session == nullptr || !port->Active()) continue;
    std::lock_guard<std::recursive_mutex> lock(session->Lock());
    // Returning here ends the walk over all remaining ports, not just this one. Visitors that
    // gather from every port must return true even when a port gave them nothing.
    if (!visit(*session, session->Zones())) return;
  }
}

}  // namespace

// --- Addresses -----------------------------------------------------------------------------

std::uint32_t DottedTextToAddress(std::string_view text) {
  // The added dot closes the last part, so the loop needs no special case after it. An empty text
  // becomes one empty part and raises.
  const std::string all = std::string(text) + ".";
  std::uint32_t value = 0;
  std::size_t from = 0;
  for (std::size_t dot = all.find('.'); dot != std::string::npos; dot = all.find('.', from)) {
    const std::string part = all.substr(from, dot - from);
    from = dot + 1;
    // Decimal digits only, with an optional sign: "$0A" or "0x0A" is no part
    // of an address.
    const std::size_t digits = !part.empty() && (part[0] == '-' || part[0] == '+') ? 1 : 0;
    std::int32_t number = 0;
    const bool decimal = part.size() > digits &&
                         part.find_first_not_of("0123456789", digits) == std::string::npos &&
                         platform::TryStrToInt(part, number);
    if (!decimal)
      throw platform::EConvertError(Format("'%s' is not a valid integer value", part.c_str()));
    value = (value << 8) | (static_cast<std::uint32_t>(number) & 0xFF);
  }
  return value;
}

std::string AddressToDottedText(std::uint32_t a) {
  return Format("%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// --- The methods ---------------------------------------------------------------------------

void GetADCOfZone(TClientServices& s, TRpcCall& call) {
  RunValues(
      call,
      [&] {
        core::TfrmKesCore& form = s.Form();
        model::TRSDevice* device = nullptr;
        std::uint8_t element = 0;
        // The request has two forms. One parameter is a struct with the full address of the loop;
        // with two, the second is the integer ID of a zone and the first struct only supplies the
        // ReturnHandle. ADCAnswer tells them apart by the same count, so both places must change
        // together.
        if (call.Params.size() == 1) {
          const TRpcStruct* request = call.FirstStruct();
          if (request == nullptr) throw Exception("Прибор не найден"_w);
          const std::uint64_t address = AddressFromRpcStruct(*request);
          // The address holds port, two device bytes and element from the highest of its low four
          // bytes down. For 0x03010205 the port is 3, the device is sought as 0x03010200 and the
          // element asked about is 5. A port byte above the limit skips the search and ends as a
          // device not found.
          if (((address >> 24) & 0xFF) <= kMaxComPort) {
            // A device is known by its own address (element byte 0); the
            // element names the loop it is asked about.
            const int i = form.Model().IndexOfDeviceByAddress(address & ~std::uint64_t{0xFF});
            if (i >= 0)
              device = dynamic_cast<model::TRSDevice*>(
                  (*form.Model().Devices)[static_cast<std::size_t>(i)]);
          }
          if (device == nullptr) throw Exception("Прибор не найден"_w);
          // Checked after the device, so a request with both mistakes is told about the device.
          // Without this test a missing element would pass unnoticed, as the element is taken from
          // the address byte.
          if (!request->ItemExists("AggregateAddress")) throw Exception("Не найден номер зоны"_w);
          element = static_cast<std::uint8_t>(address & 0xFF);
        } else {
          model::TRSComponentDevice* component =
              call.Params.size() < 2 || !call.Params[1]->IsInteger()
                  ? nullptr
                  : ComponentByID(form, call.Params[1]->GetAsInteger());
          // The zone's parent must itself be a TRSDevice. An unknown zone ID, a parameter that is
          // no integer and a parent of another class all leave `device` null and share the next
          // message.
          if (component != nullptr)
            device = dynamic_cast<model::TRSDevice*>(component->GetParentDevice());
          if (device == nullptr) throw Exception("Не верно указан ID зоны"_w);
          element = static_cast<std::uint8_t>(component->RSAddress & 0xFF);
        }
        // Set before the request goes out, so that the answer finds it. The lambda holds `s` by
        // reference and stays in the device after the answer, so the services must outlive any
        // further answer from the device.
        device->OnMeasureAnswer = [&s](model::TRSDevice* d, const std::string& packet,
                                       const model::TRequestPtr& r) {
          return ADCAnswer(s, d, packet, r);
        };
        const std::int64_t id = KeepAndAsk(s, call, [&](std::uint64_t tag) {
          return device->RequestLoopValue(element, std::string(), tag);
        });
        // Id 0 means the line took nothing and KeepAndAsk has already dropped the request. The
        // exception turns that into the failure answer, so the client does not wait for a value.
        if (id == 0) throw Exception("Прибор не найден"_w);
        // This only confirms that the device was asked. The value itself follows as a separate
        // asynchronous answer from ADCAnswer.
        auto answer = std::make_shared<TRpcStruct>();
        answer->AddItemBoolean("Result", true);
        call.Return.AddItemStruct(answer);
      },
      [&](const std::string& message) { AnswerFailure(call, message); });
}

void GetVoltageOfDevice(TClientServices& s, TRpcCall& call) {
  RunValues(
      call,
      [&] {
        const TRpcStruct* request = call.FirstStruct();
        // A request without a struct or without DeviceID leaves here without an answer being
        // added, while a DeviceID that matches no device raises and is answered with False and the
        // message.
        if (request == nullptr || !request->ItemExists("DeviceID")) return;
        model::TRSDevice* device = DeviceByID(s.Form(), Int(*request, "DeviceID"));
        if (device == nullptr) throw Exception("Не верно указан ID устройства"_w);
        // Only a power supply answers: for any other device the request
        // would wait for ever.
        if (device->DevType != kPowerSupplyType) return;
        // The second parameter collects the answers as they come.
        call.Params.push_back(std::make_unique<rpc::TRpcResult>());
        // The struct has to be in place before KeepAndAsk stores the call, because VoltageAnswer
        // looks for it as the second parameter of the kept request and raises when it is not
        // there.
        call.Params.back()->SetAsStruct(std::make_shared<TRpcStruct>());
        device->OnMeasureAnswer = [&s](model::TRSDevice* d, const std::string& packet,
                                       const model::TRequestPtr& r) {
          return VoltageAnswer(s, d, packet, r);
        };
        // One tag covers the whole series of voltage requests, so the single pending entry
        // receives several answers. VoltageAnswer tells them apart by the request's Item and
        // RequestNumber.
        KeepAndAsk(s, call, [&](std::uint64_t tag) { return device->QueryVoltages(tag); });
      },
      [&](const std::string& message) { AnswerFailure(call, message); });
}

// Starts a capacity command on a device. All three members must be present, else the method leaves
// without adding an answer; the device's reply comes later through CapacityAnswer, which copies
// Command and ReturnHandle back from the kept request.
void CalcCapacityBattery(TClientServices& s, TRpcCall& call) {
  RunValues(
      call,
      [&] {
        const TRpcStruct* request = call.FirstStruct();
        if (request == nullptr || !request->ItemExists("DeviceID") ||
            !request->ItemExists("Command") || !request->ItemExists("TestTime"))
          return;
        core::TfrmKesCore& form = s.Form();
        model::TRSDevice* device = DeviceByID(form, Int(*request, "DeviceID"));
        if (device == nullptr) throw Exception("Не верно указан ID устройства"_w);
        const std::string command = TextOr(*request, "Command");
        const auto time = static_cast<std::uint32_t>(Int(*request, "TestTime"));
        // The form's capacity call-back is put in place before the command is sent. It is the path
        // to CapacityAnswer, which the TMeasurements constructor sets as the form's
        // OnCapacityAnswer.
        form.InstallCapacityAnswer(device);
        KeepAndAsk(s, call, [&](std::uint64_t tag) {
          return device->ExecuteCapacityCommand(command, time, tag);
        });
      },
      [&](const std::string& message) { AnswerFailure(call, message); });
}

void GetAllADC(TClientServices& s, TRpcCall& call) {
  // This runs outside RunValues, so a missing parameter or an address that does not parse leaves
  // the method as an exception and nothing is posted.
  if (call.Params.empty()) throw Exception("Неверное количество параметров"_w);
  const std::uint32_t client = DottedTextToAddress(call.Params[0]->GetAsString());
  platform::PostMessage(s.Form().Handle(), core::WM_SEND_ALL_ADC, client);
}

namespace {

// What GetRzdsADC posts with message 1725.
struct TRzdsRecord {
  std::int64_t RequestId = 0;
};

}  // namespace

// Defers the averaging to the window: the call is kept as pending and only its id is posted, for
// AnswerGetRzdsADC to pick up. Without a request stack the method does nothing.
void GetRzdsADC(TClientServices& s, TRpcCall& call) {
  if (s.Form().RpcStack() == nullptr) return;
  auto record = std::make_unique<TRzdsRecord>();
  record->RequestId = s.PushRequest(call);
  // Copied because the record is moved into the post call and can't be read afterwards. If the
  // post fails, no handler will run for the id, so the pending entry is taken out again here.
  const std::int64_t id = record->RequestId;
  if (!platform::PostRecord(s.Form().Handle(), core::WM_ANSWER_RZDS_ADC, 0, std::move(record)))
    s.Pending().Remove(id);
}

// --- The device call-backs -------------------------------------------------------------

bool ADCAnswer(TClientServices& s, model::TRSDevice* device, const std::string& packet,
               const model::TRequestPtr& request) {
  if (device == nullptr) return true;
  try {
    const rpc::TRpcStackItem item = PendingOf(s, request);
    // The device's value call-back stays set after its answer: an answer
    // that belongs to another method's request (a battery query, a
    // capacity command) goes on to the capacity call-back.
    if (!platform::SameText(item.MethodName, "GetADCOfZone")) return false;
    const PRpcStruct first = ParamStruct(item, 0);
    if (!first) throw Exception("Tag was not found");
    auto data = std::make_shared<TRpcStruct>();
    // The same two forms as in GetADCOfZone: with a zone ID the address is taken from the
    // component, which is looked up again and may be gone by now, and otherwise from the members
    // the client sent. Both give ZONEINDEX and a Comment of port, two address parts and element,
    // such as "3/1/2/5".
    if (item.Params->Results.size() > 1) {
      const auto& second = item.Params->Results[1];
      const std::int32_t zoneId = second && second->IsInteger() ? second->GetAsInteger() : 0;
      model::TRSComponentDevice* component = ComponentByID(s.Form(), zoneId);
      if (component == nullptr) throw Exception("Не верно указан ID зоны"_w);
      const std::uint64_t a = component->RSAddress;
      data->AddItemInteger("ZONEINDEX", static_cast<std::int32_t>(a & 0xFF));
      data->AddItemString(
          "Comment", Format("%d/%d/%d/%d", static_cast<int>((a >> 24) & 0xFF),
                            static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF),
                            static_cast<int>(a & 0xFF)));
      data->AddItemInteger("ZoneId", zoneId);
      data->NewItem("ReturnHandle").Assign(first->GetItemByName("ReturnHandle"));
    } else {
      const std::int32_t element = Int(*first, "AggregateAddress");
      data->AddItemInteger("ZONEINDEX", element);
      data->AddItemString("Comment",
                          Format("%d/%d/%d/%d", Int(*first, "ComPort"), Int(*first, "PKUAddress"),
                                 Int(*first, "DeviceAddress"), element));
    }
    const std::uint8_t answer = At(packet, 3), status = At(packet, 4);
    // Answer 28 carries the value in byte 5 whatever its status. Answer 58 does so for status 4,
    // while for status 0 byte 5 is the error and the value is set to 0. For any other packet
    // ADCValue is left out, but the answer is still sent.
    if (answer == kAnswer28) {
      data->AddItemInteger("ADCValue", At(packet, 5));
    } else if (answer == kAnswer58 && status == kStatusError) {
      data->AddItemInteger("ADCValue", 0);
      data->AddItemInteger("Error", At(packet, 5));
    } else if (answer == kAnswer58 && status == kStatusValue) {
      data->AddItemInteger("ADCValue", At(packet, 5));
    }
    s.SendAsyncAnswer(device, "GetADCOfZone", data, true, true, item.Id);
  } catch (const std::exception& e) {
    s.Form().ReportBadReference(false,
                                Format("Ошибка работы метода ADCAnswer: %s"_w.data(), e.what()));
  }
  // True marks the answer as dealt with even after an exception, which has been reported by then.
  // Only an answer that belongs to another method's request returns false above.
  return true;
}

bool VoltageAnswer(TClientServices& s, model::TRSDevice* device, const std::string& packet,
                   const model::TRequestPtr& request) {
  if (device == nullptr) return false;
  try {
    const rpc::TRpcStackItem item = PendingOf(s, request);
    // An answer to some other kind of request is refused before anything is read from it or added
    // to the collected struct.
    if (item.AnswerMethod != "AnswerVoltage") return false;
    model::TRSDevice* owner = AnswerDevice(s, item);
    const PRpcStruct first = ParamStruct(item, 0);
    const PRpcStruct collected = ParamStruct(item, 1);
    if (!collected) throw Exception("the request holds no answers");
    // Both numbers were attached when the request was sent and come back with it; the packet
    // itself isn't asked which loop it is about. Loop numbers count from 1 while GetLoop counts
    // from 0.
    const std::int32_t number = request->Item, kind = request->RequestNumber;
    auto r = std::make_shared<TRpcStruct>();
    r->AddItemInteger("ZoneType", kind);
    // A supply without a loop of that number has no ZoneId to give.
    if (const model::TRSShl* loop = number >= 1 ? owner->GetLoop(number - 1) : nullptr)
      r->AddItemInteger("ZoneId", loop->ID());
    CopyMember(*first, "ReturnHandle", *r);
    const std::uint8_t answer = At(packet, 3), status = At(packet, 4);
    std::string text;
    if (answer == kAnswer58 && status == kStatusText) {
      // The packet's own count in byte 2 includes four bytes that are not text: a count of 9 means
      // five characters, in bytes 5 to 9. The test for at least 4 keeps the unsigned subtraction
      // from wrapping round to a huge length.
      if (At(packet, 2) >= 4 && OemText(packet, 5, At(packet, 2) - 4u, text))
        r->AddItemString("ADCValue", text);
    } else if (answer == kAnswer88 && status == kStatusGroupText &&
               At(packet, 6) == kValueKindText) {
      if (OemText(packet, 8, At(packet, 7), text)) r->AddItemString("ADCValue", text);
    } else if (answer == kAnswer88 && status == kStatusGroupInteger) {
      // The length is in byte 7 and the integer starts at byte 8, lowest byte first: length 2 with
      // bytes 0x10 and 0x27 gives 0x2710, that is 10000. A longer integer is cut to its low four
      // bytes, and one that runs past the packet gives no ADCValue at all.
      const std::size_t n = std::min<std::size_t>(At(packet, 7), kMaxIntegerBytes);
      if (7 + n <= packet.size()) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < n; ++i)
          value |= static_cast<std::uint32_t>(At(packet, 8 + i)) << (8 * i);
        r->AddItemInteger("ADCValue", static_cast<std::int32_t>(value));
      }
    }
    // Filed under the loop number as text, in the struct that stays with the pending request, so
    // the answers of earlier calls are still there when the last one arrives. A packet without a
    // readable value is filed too, without ADCValue.
    collected->AddItemStruct(std::to_string(number), r);
    const std::int32_t last =
        owner->Version >= kGroupQueryVersion ? kLastKindGroup : kLastKindSingle;
    // The end is recognised by the kind of the last request, not by counting: kind 5 from version
    // 102 on, kind 4 before. A change to the order in which the device is asked must keep these
    // constants in step, or the collected answers go out too early or not at all.
    if (kind == last) {
      auto data = std::make_shared<TRpcStruct>();
      data->AddItemStruct("AnswerStruct", collected);
      s.SendAsyncAnswer(device, "GetADCOfZone", data, true, true, item.Id);
    } else {
      s.Pending().Touch(item.Id);
    }
    return true;
  } catch (const std::exception& e) {
    s.Form().ReportBadReference(
        false, Format("Ошибка работы метода VoltageAnswer: %s"_w.data(), e.what()));
    return false;
  }
}

bool CapacityAnswer(TClientServices& s, model::TRSDevice* device, const std::string& packet,
                    const model::TRequestPtr& request) {
  if (device == nullptr) return false;
  try {
    const rpc::TRpcStackItem item = PendingOf(s, request);
    if (item.AnswerMethod != "AnswerCapacityBattery") return false;
    model::TRSDevice* owner = AnswerDevice(s, item);
    const PRpcStruct first = ParamStruct(item, 0);
    auto r = std::make_shared<TRpcStruct>();
    r->AddItemInteger("DeviceID", owner->ID());
    CopyMember(*first, "ReturnHandle", *r);
    CopyMember(*first, "Command", *r);
    const std::uint8_t answer = At(packet, 3), status = At(packet, 4);
    std::string text;
    // Only a text value under one of the two capacity statuses changes the device's CapacityTest
    // flag. With any other packet the flag stays as it was and the client gets the answer without
    // ADCValue.
    if (answer == kAnswer88 && (status == kStatusCapacityTime || status == kStatusCapacityValue) &&
        At(packet, 6) == kValueKindText && OemText(packet, 8, At(packet, 7), text)) {
      r->AddItemString("ADCValue", text);
      std::string lower = text;
      // Lower-cases the Latin letters alone, by hand, so the result does not depend on the locale
      // and the other characters of the converted text stay untouched.
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // The device says "TeCt" while its capacity test runs.
      owner->CapacityTest = lower.find("tect") != std::string::npos;
      // After the client's own Command, so the answer's Query shows both.
      first->AddItemString("Command",
                           owner->CapacityTest ? "starttestcapacity" : "stoptestcapacity");
    }
    s.SendAsyncAnswer(device, "GetADCOfZone", r, true, true, item.Id);
    return true;
  } catch (const std::exception& e) {
    s.Form().ReportBadReference(
        false, Format("Ошибка работы метода CapacityAnswer: %s"_w.data(), e.what()));
    return false;
  }
}

// --- The window's side ---------------------------------------------------------------------

TMeasurements::TMeasurements(TClientServices& services, core::TfrmKesCore& form)
    : services_(services), form_(form) {
  // The handlers set here capture `this`, so the object must stay at its address and the
  // destructor has to clear each of them.
  form.SetMessageHandler(core::WM_SEND_ALL_ADC, [this](platform::TMessage& m) {
    SendAllADC(static_cast<std::uint32_t>(m.WParam));
  });
  form.SetMessageHandler(core::WM_ANSWER_RZDS_ADC, [this](platform::TMessage& m) {
    // A message that carries no record of this type is ignored.
    if (const auto* r = m.Record<TRzdsRecord>()) AnswerGetRzdsADC(r->RequestId);
  });
  form.SetMessageHandler(core::WM_ZONE_TO_SHELL, [this](platform::TMessage& m) {
    SendZoneFromCoreToShell(static_cast<std::uint32_t>(m.WParam),
                            static_cast<std::int32_t>(m.LParam));
  });
  form.OnCapacityAnswer = [this](model::TRSDevice* d, const std::string& packet,
                                 const model::TRequestPtr& r) {
    return CapacityAnswer(services_, d, packet, r);
  };
  if (lines::TMRSS* manager = form.mRSS()) {
    // The manager passes zones as indexes into the collection of the port's session.
    // StatisticEvent finds that session again by the port number, so the session argument is not
    // used.
    manager->OnMStatisticEvent = [this](lines::TRebuildRSS*, std::uint8_t port,
                                        const lines::TMasIndexOfZone& zones,
                                        std::int32_t count) { StatisticEvent(port, zones, count); };
    // For a developer following the analogue values by hand.
    manager->OnMNewADC = [](lines::TRebuildRSS*, std::uint8_t port, const lines::TFrame& answer,
                            std::uint8_t numEvent, std::uint8_t numShl, std::int32_t typeEvent,
                            const void*, std::int32_t) {
      // Tested first so that the answer's bytes are not formatted for each new value when nobody
      // reads the trace.
      if (!platform::DebugTraceEnabled()) return;
      std::string bytes;
      for (std::size_t i = 0; i < answer.Length(); ++i) bytes += Format(" %02X", answer[i]);
      platform::DebugTrace(Format("ADC COM%d: event %d loop %d type %d, answer%s", port, numEvent,
                                  numShl, typeEvent, bytes.c_str()));
    };
  }
}

// Takes back every call-back the constructor set, since each would otherwise reach a destroyed
// object. It uses the form, which must therefore outlive this object.
TMeasurements::~TMeasurements() {
  form_.SetMessageHandler(core::WM_SEND_ALL_ADC, nullptr);
  form_.SetMessageHandler(core::WM_ANSWER_RZDS_ADC, nullptr);
  form_.SetMessageHandler(core::WM_ZONE_TO_SHELL, nullptr);
  form_.OnCapacityAnswer = nullptr;
  if (lines::TMRSS* manager = form_.mRSS()) {
    manager->OnMStatisticEvent = nullptr;
    manager->OnMNewADC = nullptr;
  }
}

int TMeasurements::ReceiverPort() const {
  // Asked of the form at each call and not stored. The same port serves the receiver on this
  // machine and the shell on a client's host.
  return form_.GetReceiverPort();
}

// Sends the receiver one call per port in use, each with the client's address and all zones of
// that port. A port without zones still produces a call, with an empty DataArray.
void TMeasurements::SendAllADC(std::uint32_t client) {
  const std::string clientText = AddressToDottedText(client);
  ForEachZoneLine(form_, [&](lines::TRebuildRSS&, lines::TCollectZone& zones) {
    auto clients = std::make_shared<TRpcArray>();
    clients->AddItemString(clientText);
    auto data = std::make_shared<TRpcArray>();
    for (std::int32_t i = 0; i < zones.GetCount(); ++i)
      data->AddItemStruct(ZoneStruct(*zones.GetItem(i)));
    auto s = std::make_shared<TRpcStruct>();
    s->AddItemArray("Clients", clients);
    s->AddItemArray("DataArray", data);
    ToReceiver(s);
    return true;
  });
}

void TMeasurements::AnswerGetRzdsADC(std::int64_t requestId) {
  rpc::TRPCStack* pending = form_.RpcStack();
  const int index = pending ? pending->IndexOf(requestId) : -1;
  if (index < 0)
    return form_.AddToLog(
        Format("GetRzdsADC: request %lld is not pending", static_cast<long long>(requestId)));
  // Copied out before the entry is removed below, because the parameters and the peer's address
  // are still needed to build and check the call-back.
  const rpc::TRpcStackItem item = pending->GetItem(index);
  const PRpcStruct first = ParamStruct(item, 0);
  // Answered once, whatever it holds: a request that cannot be answered is
  // not kept either.
  pending->Remove(requestId);
  try {
    if (!first) throw Exception("the first parameter is no struct");
    const PRpcArray items = first->GetItemByName("Data").GetAsArray();
    struct TCounter {
      std::int32_t ObjectID, Type;
      std::int64_t Sum = 0, Count = 0;
    };
    // One counter per requested pair of ObjectID and Type, in the order of the request, which the
    // answer keeps. The whole list is read before any session is locked, so a bad item stops the
    // work early. An absent array gives no counters and an answer with empty Data.
    std::vector<TCounter> counters;
    for (int i = 0; items && i < items->GetCount(); ++i) {
      const PRpcStruct d = items->GetItem(i).GetAsStruct();
      if (!d) throw Exception(Format("Data item %d is no struct", i));
      counters.push_back({Int(*d, "ObjectID"), Int(*d, "Type")});
    }
    TCallbackTarget target;
    target.Host = std::get<std::string>(rpc::ReadTagValue("IPSERVER", *first, rpc::kTagString));
    target.Port = Int(*first, "PORTSERVER");
    const std::string method =
        std::get<std::string>(rpc::ReadTagValue("MethodNameForAnswer", *first, rpc::kTagString));
    // The counters run on across all ports, so the average covers every matching zone wherever it
    // is connected.
    ForEachZoneLine(form_, [&](lines::TRebuildRSS&, lines::TCollectZone& zones) {
      for (std::int32_t z = 0; z < zones.GetCount(); ++z) {
        const lines::TADCZone& zone = *zones.GetItem(z);
        for (TCounter& c : counters) {
          if (c.ObjectID != zone.ObjectID || c.Type != zone.TypeZone) continue;
          if (std::find(zone.States.begin(), zone.States.end(), kUntrustedZoneState) ==
              zone.States.end()) {
            c.Sum += zone.ADC;
            ++c.Count;
          }
          // A zone counts for the first matching counter only. If the client names the same pair
          // twice, the second entry stays without zones and is answered with 0.
          break;
        }
      }
      return true;
    });
    auto data = std::make_shared<TRpcArray>();
    for (const TCounter& c : counters) {
      auto d = std::make_shared<TRpcStruct>();
      d->AddItemInteger("ObjectID", c.ObjectID);
      // The average of 10 and 11 is 10.5 and goes out as 10, that of 11 and 12 is 11.5 and goes
      // out as 12. A pair without a usable zone gives 0, which also avoids dividing by zero.
      d->AddItemInteger("Type", c.Type);
      // Halves to the even neighbour, as the default rounding does.
      d->AddItemInteger("ADCValue", c.Count == 0 ? 0
                                                 : static_cast<std::int32_t>(std::nearbyint(
                                                       static_cast<double>(c.Sum) / c.Count)));
      data->AddItemStruct(d);
    }
    auto answer = std::make_shared<TRpcStruct>();
    answer->AddItemArray("Data", data);
    TRpcFunction call;
    call.SetObjectMethod(method);
    call.AddItemStruct(answer);
    // Host and port come from the request itself, so they are checked together with the address of
    // the peer that sent it before any connection is tried. A non-empty text is the reason for
    // refusal; it is logged and nothing is sent.
    const std::string refusal = CheckCallbackTarget(target, item.PeerIp);
    if (!refusal.empty())
      return form_.AddToLog(Format("call-back %s to %s:%d not sent: %s", method.c_str(),
                                   target.Host.c_str(), target.Port, refusal.c_str()));
    shellClient_.ExecuteOneWay(call, target.Host, target.Port);
  } catch (const std::exception& e) {
    form_.AddToLog(Format("GetRzdsADC: request %lld not answered: %s",
                          static_cast<long long>(requestId), e.what()));
  }
}

// Looks for the first zone with this BDIndexZone over the ports in use and sends its value to the
// shell at `host`. The value is copied out of the visit, so the call is made after the session's
// lock is released. An unknown index sends nothing.
void TMeasurements::SendZoneFromCoreToShell(std::uint32_t host, std::int32_t zoneIndex) {
  bool found = false;
  std::int32_t value = 0;
  ForEachZoneLine(form_, [&](lines::TRebuildRSS&, lines::TCollectZone& zones) {
    for (std::int32_t z = 0; z < zones.GetCount() && !found; ++z) {
      const lines::TADCZone& zone = *zones.GetItem(z);
      if (zone.BDIndexZone != zoneIndex) continue;
      found = true;
      // This looks at StatusShl, the object's main state from the last StatisticEvent, whereas the
      // averages search the full States list. A zone can thus be left out of an average and still
      // have its value sent here.
      value = zone.StatusShl == kUntrustedZoneState ? kUntrustedZoneState : zone.ADC;
    }
    return !found;
  });
  if (!found) return;
  TRpcFunction call;
  call.SetObjectMethod("ZoneFromCoreToShell");
  call.AddItemInteger(value);
  shellClient_.ExecuteOneWay(call, AddressToDottedText(host), ReceiverPort());
}

// Refreshes the states of the reported zones from the model, logs and publishes their values, and
// sends them to the receiver in one call. An event for a port that has no session by now is
// dropped.
void TMeasurements::StatisticEvent(std::uint8_t port, const std::vector<std::int32_t>& zones,
                                   std::int32_t count) {
  if (zones.empty()) return;
  lines::TMRSS* manager = form_.mRSS();
  lines::TComPortProperty* options = manager ? manager->FindPortByNumber(port) : nullptr;
  lines::TRebuildRSS* session = options ? options->Session() : nullptr;
  if (session == nullptr) return;
  core::TModelArrays& model = form_.Model();
  auto data = std::make_shared<TRpcArray>();
  std::unique_lock<std::recursive_mutex> lock(session->Lock());
  lines::TCollectZone& collection = session->Zones();
  // The shorter of the list and the given count is used, and a negative count means none.
  const std::size_t n = std::min<std::size_t>(zones.size(), count < 0 ? 0 : count);
  for (std::size_t k = 0; k < n; ++k) {
    const std::int32_t index = zones[k];
    if (index < 0 || index >= collection.GetCount()) continue;
    lines::TADCZone& zone = *collection.GetItem(index);
    if (!zone.BDAdd) continue;
    // Built in the layout the model's searches use: port 3 with parts 1, 2 and 5 gives 0x03010205.
    // Each part is cut to one byte so that it can't spill into its neighbour.
    const std::uint64_t address =
        (static_cast<std::uint64_t>(port) << 24) |
        (static_cast<std::uint64_t>(zone.GetAddressPart(1) & 0xFF) << 16) |
        (static_cast<std::uint64_t>(zone.GetAddressPart(2) & 0xFF) << 8) |
        static_cast<std::uint64_t>(zone.GetAddressPart(3) & 0xFF);
    // The loop at the zone's address, else the device it belongs to.
    model::TRSCoreKesObj* object = nullptr;
    if (const int i = model.IndexOfShleifByAddress(address); i >= 0)
      object = dynamic_cast<model::TRSCoreKesObj*>((*model.Shleifs)[static_cast<std::size_t>(i)]);
    else if (const int d = model.IndexOfDeviceByAddress(address); d >= 0)
      object = dynamic_cast<model::TRSCoreKesObj*>((*model.Devices)[static_cast<std::size_t>(d)]);
    // These two fields are what AnswerGetRzdsADC and SendZoneFromCoreToShell read later under the
    // same lock. A zone without an object in the model gets -1 and an empty list, so old states do
    // not linger.
    zone.StatusShl = object ? object->State : -1;
    zone.States.clear();
    if (object && object->FullStates) {
      const model::TLongStatusObject& states = *object->FullStates;
      for (std::int32_t r = 0; r < states.Count(); ++r)
        zone.States.push_back(states.GetRecord(r).status.number);
    }
    data->AddItemStruct(ZoneStruct(zone, true));
    // The log line and the OPC update need the object's address text and GUID. A zone without an
    // object therefore goes to the receiver only.
    if (object) {
      rpc::TLogFile::Write(
          "adc.txt",
          Format("%s АЦП:%d от %s"_w.data(), object->GetPortAddressText().c_str(), zone.ADC,
                 platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", platform::Now()).c_str()));
      model::SendOpcUpdateItem(object->GUID(), zone.ADC, kOpcInteger);
    }
  }
  // Released before the call to the receiver: the data has been copied into the structs, so
  // sending needs no access to the zones and other users of the session don't wait for it.
  lock.unlock();
  if (data->GetCount() == 0) return;
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemArray("DataArray", data);
  ToReceiver(s);
}

// The common way out for SendAllADC and StatisticEvent, which share the method name
// OnReceivedData. The receiver can tell them apart by the Clients member, which only SendAllADC
// adds.
void TMeasurements::ToReceiver(PRpcStruct data) {
  TRpcFunction call;
  call.SetObjectMethod("OnReceivedData");
  call.AddItemStruct(std::move(data));
  receiverClient_.ExecuteOneWay(call, std::string(kReceiverHost), ReceiverPort());
}

}  // namespace kes::services
