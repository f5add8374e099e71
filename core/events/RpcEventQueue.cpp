// The "OnEvent" notifications of the XML-RPC subscribers and the calls of
// the event listeners.
#include <cstring>

#include "core/config/LinkSteps.h"
#include "core/window/KesCore.h"
#include "model/base/OwnerRsObj.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"

namespace kes::core {

namespace {

using rpc::PRpcStruct;
using rpc::TRpcStruct;

// The event of a scenario start, which names the scenario.
constexpr std::int32_t kScenarioStartEvent = 360;

// Picks the byte that starts at bit shift: for address 0x02010305, shift 24 gives 2 and shift 0
// gives 5.
std::int32_t Byte(std::uint64_t address, int shift) {
  return static_cast<std::int32_t>((address >> shift) & 0xFF);
}

// Zero bytes are written as well, unlike in TRPCDiscription::AddressToStruct, so a subscriber
// finds all four members in every notification. Address 0x02010300 gives ComAddr 2, PultAddr 1,
// DevAddr 3, AggrAddr 0. Bits above 31 are not carried.
PRpcStruct OnEventAddress(std::uint64_t address) {
  auto s = std::make_shared<TRpcStruct>();
  s->AddItemInteger("ComAddr", Byte(address, 24));
  s->AddItemInteger("PultAddr", Byte(address, 16));
  s->AddItemInteger("DevAddr", Byte(address, 8));
  s->AddItemInteger("AggrAddr", Byte(address, 0));
  return s;
}

// "dd.mm.yyyy hh:nn:ss", a colon, the milliseconds without leading zeros.
std::string TimeStamp(platform::TDateTime time) {
  int h = 0, m = 0, s = 0, ms = 0;
  platform::DecodeTime(time, h, m, s, ms);
  // Seven milliseconds end the text with ":7", not ":007", so the last part has to be read as a
  // number and not as a decimal fraction.
  return platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", time) + ":" + std::to_string(ms);
}

// Copies the bytes out instead of casting the pointer, because fields stand at offsets such as 66
// and 70 that are not aligned for their type. The caller must keep offset plus the size of T
// within the record.
template <class T>
T At(const TCoreEventRecord& record, std::size_t offset) {
  T value{};
  std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

}  // namespace

// Sets up the sending thread and the way its finished calls reach the log. The callback and the
// handler of kOpNotificationLog are both in place before Start, so the first call the thread
// reports already finds them.
void TfrmKesCore::StartNotifications() {
  transmitEvents_ = std::make_unique<TTransmitEventThread>();
  // Posted: the only way back from the thread. The main window's own
  // client logs the call as one of its outgoing calls.
  transmitEvents_->OnCalled = [this](std::unique_ptr<TNotificationLogRecord> record) {
    PostOperation(kOpNotificationLog, std::move(record));
  };
  operationHandlers_[kOpNotificationLog] = [this](TMessage& msg) {
    auto* record = msg.Record<TNotificationLogRecord>();
    // The client and its log hook are optional; without either the record is dropped and nothing
    // is logged.
    if (record == nullptr || !record->Call || !rpcClient_ || !rpcClient_->OnBeforeExecute) return;
    rpcClient_->OnBeforeExecute(*record->Call, true, record->Host, record->Port);
  };
  transmitEvents_->Start();
}

// Turns one event into a notification struct and hands it to the sending thread. With no thread,
// no subscriber or a full queue it returns before building anything, so the event is lost to
// subscribers rather than making the caller wait.
void TfrmKesCore::QueueRpcEvent(const TRpcEventData& data) {
  if (!transmitEvents_ || !transmitEvents_->HasSubscribers() || transmitEvents_->QueueFull())
    return;
  try {
    auto event = std::make_shared<TRpcStruct>();
    event->AddItemString("DataType", "OnEvent");
    event->AddItemStruct("Address", OnEventAddress(data.Address));
    // The device of the address, or of the element at the address: a
    // device's address list holds only its own address, and a loop's,
    // reader's or output's event is its device's as much.
    auto deviceID = [&]() -> const model::TRSDevice* {
      int at = model_->IndexOfDeviceByAddress(data.Address);
      // Second try with the element byte cleared: when 0x02010305 is not found, 0x02010300 is
      // looked up, which is the device that holds element 5.
      if (at < 0 && (data.Address & 0xFF) != 0)
        at = model_->IndexOfDeviceByAddress(data.Address & ~std::uint64_t{0xFF});
      // The index can still be -1 here, so each use of the lambda tests the result for nullptr.
      return link::At<model::TRSDevice>(model_->Devices, at);
    };
    // The cast gives nullptr for a missing source as well as for one of another class; CompID and
    // MasterID are then sent as 0.
    const auto* owner = dynamic_cast<const model::TOwnerRsObj*>(data.Source);
    switch (data.Kind) {
      case kMonitorNewEvent:
        event->AddItemString("EventRpcType", "NewEvent");
        event->AddItemInteger("EventID", data.EventCode);
        // A scenario start leaves the switch here, before any device lookup, so it is sent even
        // when its address belongs to no device. Without a run record ScriptName is absent.
        if (data.EventCode == kScenarioStartEvent) {
          if (data.Scenario != nullptr)
            event->AddItemString("ScriptName", data.Scenario->Script.Name);
          break;
        }
        // SectionState decides the form of the event. With it the members are SectionID,
        // SectionIndex and State, and no device is needed; without it they are DeviceID and
        // ZoneID.
        if (data.SectionState == nullptr) {
          const model::TRSDevice* device = deviceID();
          // An event of an address no device holds is nobody's.
          if (device == nullptr) return;
          event->AddItemInteger("DeviceID", device->ID());
        }
        event->AddItemInteger("CompID", owner != nullptr ? owner->CompID : 0);
        event->AddItemInteger("MasterID", owner != nullptr ? owner->MasterID : 0);
        if (data.SectionState != nullptr) {
          event->AddItemInteger("SectionID", data.ID);
          // The address is 64 bits wide; a double carries it exactly up to 2 to the power 53.
          event->AddItemDouble("SectionIndex", static_cast<double>(data.Address));
          event->AddItemInteger("State", *data.SectionState);
        } else {
          event->AddItemInteger("ZoneID", data.ID);
        }
        break;
      case kMonitorInitiative: {
        // Nearly all members below come from the access body, so without one the event is dropped.
        if (data.Access == nullptr) return;
        const TAccessBlock& a = data.Access->Access;
        event->AddItemString("EventRpcType", "ControlInitiative");
        event->AddItemInteger("EventID", data.EventCode);
        const model::TRSDevice* device = deviceID();
        // An unknown device is sent as 0 here, while a kMonitorNewEvent without a device is
        // dropped.
        event->AddItemInteger("DeviceID", device != nullptr ? device->ID() : 0);
        event->AddItemInteger("AdditionalData", a.Flags);
        auto code = std::make_shared<rpc::TRpcArray>();
        for (std::uint8_t b : a.KeyCode) code->AddItemInteger(b);
        event->AddItemArray("Code", code);
        event->AddItemInteger("Person", a.PersonID);
        event->AddItemInteger("Reader", a.ReaderID);
        event->AddItemInteger("AccessPointID", a.AccessObjectID);
        event->AddItemInteger("ModeAccess", a.AccessNumber);
        event->AddItemInteger("ZoneID", a.Zone);
        break;
      }
      case kMonitorTextEvent:
        event->AddItemString("EventRpcType", "CommOutKey");
        event->AddItemInteger("EventID", data.EventCode);
        // The source only decides whether DeviceID is present; the device itself is found by
        // address.
        if (data.Source != nullptr) {
          const model::TRSDevice* device = deviceID();
          event->AddItemInteger("DeviceID", device != nullptr ? device->ID() : 0);
        }
        break;
      default:
        break;
    }
    event->AddItemString("TimeStamp", TimeStamp(data.Time));
    // The event goes out wrapped: the outer struct says which server and port it comes from, and
    // the event sits under EventData.
    auto notification = std::make_shared<TRpcStruct>();
    notification->AddItemString("ServerIP", TRpcServer::GetLocalIP());
    notification->AddItemInteger("ServerPort", GetRpcListenPort());
    notification->AddItemStruct("EventData", event);
    transmitEvents_->Enqueue(std::move(notification));
  } catch (const std::exception&) {
    // A notification that cannot be built is dropped; the event goes on.
  }
}

bool TfrmKesCore::AddEventListener(TNotifyClient listener) {
  // The limit is tested before the add, so a refused listener leaves the list unchanged.
  if (listeners_.size() >= kMaxEventListeners) return false;
  listeners_.Add(std::move(listener));
  return true;
}

bool TfrmKesCore::RemoveEventListener(const std::string& host) {
  return listeners_.RemoveFirstOf(host);
}

// Reads the fields straight from the raw record by byte offset, so a change to the record's layout
// must be repeated here.
void TfrmKesCore::NotifyEventListeners(const TCoreEventRecord& record, std::string_view kind) {
  if (listeners_.empty()) return;
  // Offsets written as body plus a number count from the event body; the plain ones count from the
  // start of the record.
  const std::size_t body = kEventRecordBodyOffset;
  auto call = std::make_shared<TRpcStruct>();
  call->AddItemString("type", kind);
  call->AddItemInteger("fromHozOrg", At<std::int32_t>(record, 20));
  call->AddItemInteger("fromComp", At<std::int32_t>(record, 24));
  call->AddItemInteger("event", At<std::int32_t>(record, body + 0));
  call->AddItemInteger("renameEvent", At<std::int32_t>(record, body + 16));
  call->AddItemDouble("date", At<double>(record, body + 8));
  call->AddItemInteger("objType", At<std::int32_t>(record, body + 20));
  call->AddItemDouble("objAddr", static_cast<double>(At<std::uint64_t>(record, 0)));
  call->AddItemInteger("id", At<std::int32_t>(record, 16));
  call->AddItemInteger("index", At<std::int32_t>(record, 28));
  // These two fields are one byte each, so they are indexed directly instead of being read through
  // At.
  call->AddItemInteger("keyCode", record[48]);
  call->AddItemInteger("codes", record[49]);
  call->AddItemInteger("passId", At<std::int32_t>(record, 66));
  call->AddItemInteger("rID", At<std::int32_t>(record, 70));
  call->AddItemInteger("pId", At<std::int32_t>(record, 74));
  call->AddItemInteger("apId", At<std::int32_t>(record, 86));
  call->AddItemInteger("etc", At<std::int32_t>(record, 90));
  listeners_.Notify(call);
}

}  // namespace kes::core
