/*
 * Turns a client's question into a query queued on a device, and the device's later answer into a
 * call of the client's method. SendDeviceRequest packs what the call-back will need into a pending
 * struct, queues the query and ties the two together by the id the door's pending table gives out.
 * That id returns with the answer, and HandleDeviceAnswer uses it to find the struct, look the
 * client up again and build the message. GetDeviceAnswer is the checked way in for one request
 * kind. InstallRequestBranches hangs both halves on the door, whose OutstandingCount rises with a
 * taken request and falls with an answer.
 */
#include "services/gateway/GatewayRequests.h"

#include <exception>
#include <memory>
#include <vector>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "access/Readers.h"
#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "core/events/RpcAddress.h"
#include "devconf/RsCommands.h"
#include "model/base/ObjectHandle.h"
#include "model/devices/Components.h"
#include "model/devices/DeviceAddress.h"
#include "model/devices/RSDevice.h"
#include "model/params/StateNames.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "services/gateway/GatewayDispatch.h"
#include "services/gateway/GatewayForm.h"
#include "services/gateway/GatewayOperations.h"
#include "services/gateway/GatewayRsCommands.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

using core::TRPCDiscription;
using platform::literals::operator""_w;
using rpc::PRpcStruct;
using rpc::TRpcCustomItem;
using rpc::TRpcStruct;

namespace {

// Object type codes of what a state request may ask.
constexpr std::int32_t kLoopType = 3;
// SendDeviceRequest uses this code to tell a device, which is asked directly, from an object that
// is asked through its parent device.
constexpr std::int32_t kDeviceType = 4;
constexpr std::int32_t kReaderType = 8;
constexpr std::int32_t kOutputType = 9;
// A console device: it has no type and version of its own to be asked for.
constexpr std::int32_t kConsoleDeviceType = 0;

// Null stays null, so an absent command request or return struct can be passed straight in.
PRpcStruct CopyOf(const TRpcStruct* source) {
  if (source == nullptr) return nullptr;
  auto copy = std::make_shared<TRpcStruct>();
  copy->Assign(*source);
  return copy;
}

// In this mask mm is the month and nn the minutes.
std::string NowText() {
  return platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", platform::Now());
}

// The model keeps addresses unsigned while the packing call takes a signed number; the cast
// changes the type, not the bits.
PRpcStruct AddressStruct(std::uint64_t address) {
  return TRPCDiscription::AddressToStruct(static_cast<std::int64_t>(address));
}

// {ADDRESS, STATE, NAMESTATE} of the object.
PRpcStruct StateEntry(const model::TRSCoreKesObj& object) {
  // The values come from the object as it stands at the call, not from the bytes of the device's
  // answer.
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemStruct("ADDRESS", AddressStruct(object.RSAddress));
  s->AddItemInteger("STATE", object.State);
  s->AddItemString("NAMESTATE", model::TConvertToSTRClass::GetStateName(&object, object.State));
  return s;
}

// The device's members as GetDevice answers them; empty for any other object.
PRpcStruct DeviceEntry(const script::TAbstractRSObj* object) {
  // The cast gives null for a null object as well, so that case too yields the empty struct and
  // not an error.
  auto s = std::make_shared<TRpcStruct>();
  const auto* device = dynamic_cast<const model::TRSDevice*>(object);
  if (device == nullptr) return s;
  s->AddItemString(
      "NAMEDEVICE",
      platform::UpperCase(model::TConvertToSTRClass::GetDeviceTypeName(device->DevType)));
  s->AddItemInteger("TYPE", device->DevType);
  s->AddItemInteger("VERSION", device->Version);
  // NAME repeats the type number; the readable name goes out as NAMEDEVICE.
  s->AddItemInteger("NAME", device->DevType);
  s->AddItemStruct("ADDRESS", AddressStruct(device->RSAddress));
  s->AddItemInteger("STATE", device->State);
  s->AddItemString("NAMESTATE", model::TConvertToSTRClass::GetStateName(device, device->State));
  return s;
}

// The RS answer as a client reads it: the decoded command, or the error
// struct of the status or of a frame that cannot be read; nullptr when the
// error table lacks the code.
PRpcStruct DecodedAnswer(const std::string& answer, std::uint8_t status) {
  // With a catalogue the whole judgement is left to TakeAnswer. The checks below it matter only
  // without one, and their order decides which error is told: the status first, then an empty
  // answer, then a short one.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(answer.data());
  if (devconf::TCollectRSCmd* commands = devconf::RSCommandCatalogue())
    return commands->TakeAnswer({bytes, answer.size()}, status);
  // Without a catalogue no command is known.
  if (status != 0) return devconf::TCollectRSCmd::ErrorStruct(devconf::kRsErrorStatusBase + status);
  if (answer.empty()) return devconf::TCollectRSCmd::ErrorStruct(devconf::kRsErrorNoAnswer);
  // The command byte is read at this index, so the answer must be longer than the index: were the
  // place 3, an answer of 3 bytes would end at index 2 and count as short, while one of 4 bytes
  // would pass.
  if (answer.size() <= devconf::kRsAnswerCommandPlace)
    return devconf::TCollectRSCmd::ErrorStruct(devconf::kRsErrorShortAnswer);
  return devconf::TCollectRSCmd::ErrorStruct(devconf::kRsErrorUnknownCommand);
}

// The packet ids of the device's pending actions, to tell afterwards which
// record a query took.
std::vector<std::int32_t> PacketIds(const model::TRSActionTable& table) {
  // Position i in the result is index i in the table, which TakenAction relies on. The list is
  // only of use when made before the query runs.
  std::vector<std::int32_t> ids;
  ids.reserve(table.size());
  for (const model::TRSActionRecord& a : table) ids.push_back(a.PacketID);
  return ids;
}

// The record at `index` when the query just took it (it was free or past
// the end before); nullptr otherwise: some queries answer 0 for "nothing
// sent", which is also a record's index.
model::TRSActionRecord* TakenAction(model::TRSDevice& device,
                                    const std::vector<std::int32_t>& before, std::int32_t index) {
  // Suppose the ids before were {7, 0}. Index 0 is refused, since 7 was already waiting there;
  // index 1 is accepted once it holds a new id; index 2 is accepted if the table has grown to
  // three records, as it lies past the end of the old list.
  model::TRSActionTable& table = device.Actions();
  if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return nullptr;
  model::TRSActionRecord& record = table[static_cast<std::size_t>(index)];
  // An id of 0 marks a free record, so the query left nothing here.
  if (record.PacketID == 0) return nullptr;
  const auto i = static_cast<std::size_t>(index);
  if (i < before.size() && before[i] != 0) return nullptr;
  return &record;
}

// The device's answers of the gateway's requests reach the form in place.
void RouteAnswers(model::TRSDevice& device) {
  // The hook captures nothing and asks GatewaySettings() for the form when the answer arrives, so
  // it does nothing if there is no form by then. The tag it receives is the pending id that
  // SendDeviceRequest put on the action. Setting the hook again for a later request merely
  // replaces it with the same one.
  device.OnCommandAnswer = [](script::TAbstractRSObj* object, std::int32_t code, bool,
                              const std::string& answer, std::uint64_t tag) {
    if (IRpcDoor* door = GatewaySettings())
      door->HandleDeviceAnswer(object, static_cast<std::uint8_t>(code), answer,
                               static_cast<std::int64_t>(tag));
  };
}

// One query of SendDeviceRequest: the device it goes through, what it
// queued, the log word.
struct TQuery {
  model::TRSDevice* Device = nullptr;
  // Points into the device's own action table and owns nothing; null means that no query was
  // taken.
  model::TRSActionRecord* Action = nullptr;
  bool Posted = false;  // answered through the form's window instead
};

}  // namespace

bool SendDeviceRequest(TfrmRpcDoor& door, script::TAbstractRSObj* object,
                       const std::string& methodName, const TRpcStruct* commandRequest,
                       const TRpcStruct* returnData, TPRCClientHWSrv* answerClient,
                       const std::string& resultMethod) {
  // Everything the call-back will need has to go in here, as the answer brings back only the
  // object, a status, bytes and the id.
  auto pending = std::make_shared<TRpcStruct>();
  pending->AddItemString("METHODNAME", methodName);
  if (returnData != nullptr) pending->AddItemStruct("RETURNDATAFROMCLIENT", CopyOf(returnData));
  if (answerClient != nullptr) {
    // The client is noted by IP and port, not by pointer, so HandleDeviceAnswer looks it up afresh
    // and one that has left meanwhile is just not found. Without an answer client these members
    // are absent, and the answer leads to no call.
    pending->AddItemString("IPSERVER", answerClient->ClientAddress.IP);
    pending->AddItemInteger("PORTSERVER", answerClient->ClientAddress.Port);
    pending->AddItemString("RESULTRETURNMETHOD", resultMethod);
  }

  std::string log = std::string("запрос"_w);
  TQuery q;
  auto* rs = dynamic_cast<model::TRSCoreKesObj*>(object);
  if (platform::SameText(methodName, kGetDeviceRequest)) {
    log += " GetDivice";
    if (auto* device = dynamic_cast<model::TRSDevice*>(object)) {
      q.Device = device;
      // The ids must be listed before the query is made. TakenAction reads the table afterwards,
      // because its arguments, the query among them, are evaluated before its body runs.
      const std::vector<std::int32_t> before = PacketIds(device->Actions());
      q.Action = TakenAction(*device, before, device->QueryDeviceInfo(true));
    }
  } else if (platform::SameText(methodName, kStateRequest) && rs != nullptr) {
    log += " GetStateElement";
    // A device is queried itself; a loop, reader or output has no queue here and goes through its
    // parent device. With no such device nothing is sent and the result is false.
    q.Device = rs->ObjectType() == kDeviceType
                   ? dynamic_cast<model::TRSDevice*>(rs)
                   : dynamic_cast<model::TRSDevice*>(rs->GetParentDevice());
    if (q.Device != nullptr) {
      const std::vector<std::int32_t> before = PacketIds(q.Device->Actions());
      // Stays -1 when no case below sends anything, which TakenAction turns into "not taken".
      std::int32_t index = -1;
      if (auto* loop = dynamic_cast<model::TRSShl*>(rs)) {
        index = loop->RequestState(false, true);
      } else if (rs->ObjectType() == kDeviceType) {
        log += " InitializationDev";
        if (q.Device->DevType == kConsoleDeviceType)
          q.Posted = true;
        else
          index = q.Device->QueryDeviceInfo(true);
      } else if (auto* reader = dynamic_cast<access::TReaders*>(rs)) {
        log += " GetStatusRDR";
        // Asked whatever its state: the reader's own query sends nothing
        // while the state is known, which would refuse the client.
        reader->SendStateRequest(index, true);
      } else if (auto* output = dynamic_cast<model::TRSOutKey*>(rs)) {
        log += " GetStatusOutKey";
        // An output reports the packet id of its query, not its place in the table, so the id has
        // to be turned into an index before TakenAction can judge it. If the request fails, index
        // keeps its -1.
        std::int32_t packet = -1;
        if (output->RequestStatus(packet))
          index = model::TClassRSAction::IndexOfID(packet, &q.Device->Actions());
      }
      // A posted console answer has no action record, so there is nothing to look for in the
      // table.
      if (!q.Posted) q.Action = TakenAction(*q.Device, before, index);
    }
  } else if (platform::SameText(methodName, kRsCommandRequest)) {
    log += " SenACommand";
    auto* device = dynamic_cast<model::TRSDevice*>(object);
    devconf::TCollectRSCmd* commands = devconf::RSCommandCatalogue();
    if (device != nullptr && commands != nullptr) {
      q.Device = device;
      const devconf::TRsBytes bytes = commands->PrepareCommand(CopyOf(commandRequest));
      // An empty result means that no command could be built from the request; nothing is sent
      // then and the caller gets false.
      if (!bytes.empty()) {
        const std::vector<std::int32_t> before = PacketIds(device->Actions());
        q.Action =
            TakenAction(*device, before,
                        device->SendControlPacket(std::string(bytes.begin(), bytes.end()), {}, {}));
      }
    }
  }

  const bool taken = q.Action != nullptr || q.Posted;
  std::int64_t id = 0;
  if (taken) {
    // A full table raises ERPCStackFull before anything is noted.
    const std::vector<PRpcStruct> structs{pending};
    id = door.PendingRequests().PushStructs(&structs);
    if (q.Action != nullptr) {
      // The tag is the link back: RouteAnswers hands it to HandleDeviceAnswer as the request id.
      q.Action->Request.Tag = static_cast<std::uint64_t>(id);
      // The object asked, which for a loop, reader or output is not the device whose table holds
      // the action.
      q.Action->Request.Address = rs != nullptr ? rs->RSAddress : 0;
      q.Action->Request.Kind = object->ObjectType();
      RouteAnswers(*q.Device);
    } else {
      // No packet leaves for a console, so there is no action to tag and the posted record carries
      // the id itself.
      auto record = std::make_unique<TGatewayAnswerRecord>();
      record->Object = model::TObjectHandle::Of(object);
      record->RequestId = id;
      platform::PostRecord(door.Handle(), WM_GATEWAY_DEVICE_ANSWER, 0, std::move(record));
    }
  } else if (auto* owner = dynamic_cast<model::TOwnerRsObj*>(object)) {
    // Nothing waits for an answer of this object.
    owner->ClearRequest();
  }
  // Written whether or not the query was taken; the line with the numbers follows only for a taken
  // one.
  TfrmRpcDoor::WriteLog(log);
  if (taken) {
    // Raised only once the request is both queued and pending. The id is cut to int for the log
    // text alone; the table and the tag keep all 64 bits.
    ++door.OutstandingCount;
    TfrmRpcDoor::WriteLog(
        platform::Format("отправлено номер в очереди:%d номер команды:%d %s"_w.data(),
                         static_cast<int>(id), door.OutstandingCount, NowText().c_str()));
  }
  return taken;
}

// Finds the pending struct by id, checks that its client still wants the answer, builds the result
// for the kind of request and calls the client. A check that fails ends the work quietly, since
// there is nobody here to report it to.
void HandleDeviceAnswer(TfrmRpcDoor& door, script::TAbstractRSObj* object, std::uint8_t status,
                        const std::string& answer, std::int64_t requestId) {
  TfrmRpcDoor::WriteLog(
      platform::Format("ответ на номер:%d команду"_w.data(), door.OutstandingCount));
  // Lowered ahead of the checks, so an answer that ends in an early return is counted off too.
  --door.OutstandingCount;
  try {
    rpc::TRPCStack& table = door.PendingRequests();
    // Id 0 would find a free slot.
    const int at = requestId == 0 ? -1 : table.IndexOf(requestId);
    if (object == nullptr || at < 0) return;
    // The entry is taken by value and stays in scope to the end, because the reference made below
    // leads into what it holds.
    const rpc::TRpcStackItem item = table.GetItem(at);
    if (!item.Params || item.Params->Structs.empty() || !item.Params->Structs[0]) return;
    // SendDeviceRequest pushes exactly one struct for a request, hence index 0.
    const TRpcStruct& pending = *item.Params->Structs[0];

    const TRpcCustomItem* ip = MemberOf(pending, "IPSERVER");
    const TRpcCustomItem* port = MemberOf(pending, "PORTSERVER");
    // A request sent without an answer client has neither member and ends here.
    if (ip == nullptr || port == nullptr || !ip->IsString() || !port->IsInteger()) return;
    TToolsClientRPC address;
    address.IP = ip->GetAsString();
    address.Port = port->GetAsInteger();
    const TPRCClientHWSrv* client = door.Clients().FindClient(address);
    // FindAnswerClient tests another bit when the request comes in. A Scribe of 272 (256 + 16)
    // passes both tests; one of 16 lets the request through, but its answer stops here.
    if (client == nullptr || (client->Scribe & kScribeDeviceAnswers) == 0) return;
    const TRpcCustomItem* method = MemberOf(pending, "RESULTRETURNMETHOD");
    const TRpcCustomItem* kind = MemberOf(pending, "METHODNAME");
    if (method == nullptr || kind == nullptr || !method->IsString() || !kind->IsString()) return;
    // A request handed on without a result method has nothing to call.
    if (method->GetAsString().empty()) return;

    auto data = std::make_shared<TRpcStruct>();
    data->AddItemString("NAMERESULT", method->GetAsString());
    data->AddItemString("METHODNAME", kind->GetAsString());
    // The client's own data goes back unread, so that it can match the answer to its question.
    if (const TRpcCustomItem* back = MemberOf(pending, "RETURNDATAFROMCLIENT");
        back != nullptr && back->IsStruct())
      data->AddItemStruct("RETURNDATAFROMCLIENT", CopyOf(back->GetAsStruct().get()));
    const auto* rs = dynamic_cast<const model::TRSCoreKesObj*>(object);
    if (platform::SameText(kind->GetAsString(), kGetDeviceRequest)) {
      data->AddItemStruct("DEVICES", DeviceEntry(object));
    } else if (platform::SameText(kind->GetAsString(), kStateRequest) && rs != nullptr) {
      // The member's name tells the client which kind of object was asked. An object of another
      // kind adds no member, but the call still goes out with the names and the return data.
      switch (rs->ObjectType()) {
        case kLoopType:
          data->AddItemStruct("ZONES", StateEntry(*rs));
          break;
        case kDeviceType:
          data->AddItemStruct("DEVICES", StateEntry(*rs));
          break;
        case kReaderType:
          data->AddItemStruct("READERS", StateEntry(*rs));
          break;
        case kOutputType:
          data->AddItemStruct("OUTKEYS", StateEntry(*rs));
          break;
        default:
          break;
      }
    } else if (platform::SameText(kind->GetAsString(), kRsCommandRequest) && rs != nullptr) {
      auto devices = std::make_shared<TRpcStruct>();
      devices->AddItemStruct("ADDRESS", AddressStruct(rs->RSAddress));
      // Without a decoded struct the entry carries the address alone.
      if (PRpcStruct decoded = DecodedAnswer(answer, status))
        devices->AddItemStruct("RSCOMMANDANSWER", decoded);
      data->AddItemStruct("DEVICES", devices);
    }
    auto message = std::make_shared<TRpcStruct>();
    // The message has the outer shape of a direct answer, with the registered client's GUID added.
    message->AddItemString("GUID", client->Guid);
    message->AddItemString("RESULT", kMethodIsExecute);
    message->AddItemStruct("RESULTDATA", data);
    rpc::TRpcFunction call;
    call.SetObjectMethod(method->GetAsString());
    call.AddItemStruct(message);
    client->CallClient(door.RpcClient(), call);
    TfrmRpcDoor::WriteLog(std::string("выслан ответ"_w));
    // Done after the call, so the id keeps its slot while the call is being made.
    table.Remove(requestId);
  } catch (const std::exception&) {
    // The device's answer road goes on whatever a call-back meets.
  }
}

TPRCClientHWSrv* FindAnswerClient(TGatewayRequest& r, const TRpcCustomItem& ip,
                                  const TRpcCustomItem& port) {
  // A member of the wrong kind gets no error of its own: it is searched for as empty text or port
  // 0, and normally ends as 113.
  TToolsClientRPC address;
  address.IP = ip.IsString() ? ip.GetAsString() : std::string();
  address.Port = port.IsInteger() ? port.GetAsInteger() : 0;
  TPRCClientHWSrv* client = r.Door.Clients().FindClient(address);
  // The comma runs Fail for its effect and makes nullptr the value returned. The lookup comes
  // first, as the Scribe bits can only be read from a client that was found.
  if (client == nullptr) return r.Fail(113), nullptr;
  if ((client->Scribe & kScribeCoreMethods) == 0) return r.Fail(112), nullptr;
  return client;
}

// Whatever concerns the request as a whole is checked before the loop, so a failure there asks no
// device. An absent member gives 119 and one of the wrong kind 115, except that a missing IPSERVER
// or PORTSERVER gives 122.
void GetDeviceAnswer(TGatewayRequest& r) {
  core::TfrmKesCore& form = r.Door.Form();
  if (!form.Model().Devices) return r.Fail(126);
  const TRpcCustomItem* ip = MemberOf(r.Request, "IPSERVER");
  const TRpcCustomItem* port = MemberOf(r.Request, "PORTSERVER");
  if (ip == nullptr || port == nullptr) return r.Fail(122);
  TPRCClientHWSrv* answerClient = FindAnswerClient(r, *ip, *port);
  if (answerClient == nullptr) return;
  const TRpcCustomItem* method = MemberOf(r.Request, "RESULTRETURNMETHOD");
  if (method == nullptr) return r.Fail(119);
  if (!method->IsString()) return r.Fail(115);
  const TRpcCustomItem* devices = MemberOf(r.Request, "DEVICES");
  if (devices == nullptr) return r.Fail(119);
  if (!devices->IsArray()) return r.Fail(115);

  const rpc::PRpcArray list = devices->GetAsArray();
  lines::TMRSS* manager = form.mRSS();
  // A null or empty list runs no round and is still answered as executed.
  for (int i = 0; list && i < list->GetCount(); ++i) {
    const TRpcCustomItem& element = list->GetItem(i);
    // An element that is no struct, or has no ADDRESS struct, is passed over without an error; the
    // checks after that end the whole request.
    if (!element.IsStruct() || !element.GetAsStruct()) continue;
    const TRpcStruct& entry = *element.GetAsStruct();
    const TRpcCustomItem* at = MemberOf(entry, "ADDRESS");
    if (at == nullptr || !at->IsStruct()) continue;
    const std::int64_t packed = TRPCDiscription::StructToAddress(at->GetAsStruct().get());
    // Comes before the lookup because that may register a new device object, which an address
    // outside the client's subscription must not bring about.
    if (!answerClient->IsSubscribed(packed)) return r.Fail(112);
    model::TRSDevice* device = FindOrCreateGatewayDevice(form, packed);
    if (device == nullptr) return r.Fail(123);
    // A missing port manager is treated like a missing port, and both give 124, as does a line
    // that is not active.
    const lines::TComPortProperty* line =
        manager != nullptr ? manager->FindPortByNumber(model::AddressPort(device->RSAddress))
                           : nullptr;
    if (line == nullptr || !line->Active()) return r.Fail(124);
    const TRpcCustomItem* back = MemberOf(entry, "RETURNDATAFROMCLIENT");
    const TRpcStruct* returnData =
        back != nullptr && back->IsStruct() ? back->GetAsStruct().get() : nullptr;
    // The method name picks the branch in SendDeviceRequest. The command argument is null, as only
    // RS commands read it.
    if (!r.Door.SendDeviceRequest(device, r.MethodName, nullptr, returnData, answerClient,
                                  method->GetAsString()))
      return r.Fail(129);
  }
  // This answer says only that the devices were asked; type and version follow with the call-back.
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemString("NAMERESULT", "GetDevice");
  data->AddItemString("METHODNAME", r.MethodName);
  r.Return.AddItemStruct(ExecutedStruct(data));
}

// The two hooks capture the door by reference and are kept in that same door, so they need no
// other lifetime rule. The GetDevice row captures nothing and works from the request it is given.
void InstallRequestBranches(TfrmRpcDoor& door) {
  door.OnSendDeviceRequest = [&door](script::TAbstractRSObj* object, const std::string& method,
                                     const TRpcStruct* command, const TRpcStruct* returnData,
                                     TPRCClientHWSrv* answerClient, const std::string& result) {
    return SendDeviceRequest(door, object, method, command, returnData, answerClient, result);
  };
  door.OnHandleDeviceAnswer = [&door](script::TAbstractRSObj* object, std::uint8_t status,
                                      const std::string& answer, std::int64_t id) {
    HandleDeviceAnswer(door, object, status, answer, id);
  };
  door.SetBranch("GetDevice", [](TGatewayRequest& r) { GetDeviceAnswer(r); });
  InstallRsCommandBranches(door);
}

}  // namespace kes::services
