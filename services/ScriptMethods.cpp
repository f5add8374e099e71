/*
 * Starts scenarios for remote clients and serves an OPC client with the object tree, commands by
 * GUID and a ping. BuildOpcTree walks the model recursively through AddOpcChildList and OpcItem;
 * the GUIDs it hands out are the names by which OPCExecCommand2 later finds an object. A queried
 * state goes back as a separate update, not in the method's answer. The list, ping and stop
 * methods share the script host's registered flag. Several OPC handlers post the back-ping
 * operation, which InstallScriptOperations must have bound to OpcBackPing beforehand.
 */
#include "services/ScriptMethods.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "access/AccessPoint.h"
#include "access/LogObj.h"
#include "access/RSScripts.h"
#include "access/Readers.h"
#include "core/window/CoreMessages.h"
#include "core/events/EventRecord.h"
#include "core/window/KesCore.h"
#include "core/window/Monitor.h"
#include "core/window/ScriptHost.h"
#include "model/base/PortRsObj.h"
#include "model/devices/Components.h"
#include "model/devices/RSDevice.h"
#include "model/devices/Zones.h"
#include "model/params/CoreMainFormObj.h"
#include "model/rs/OutsidePeer.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "services/ClientServices.h"
#include "services/FailureForms.h"

namespace kes::services {

using platform::Exception;
using platform::Format;
using platform::literals::operator""_w;
using rpc::PRpcArray;
using rpc::PRpcStruct;
using rpc::TRpcArray;
using rpc::TRpcFunction;
using rpc::TRpcStruct;
using script::TAbstractRSObj;

namespace {

// Event codes of a scenario started from outside.
constexpr std::int32_t kExternalControlEvent = 306;
// The code that is recorded, shown on the monitor and queued for RPC. The one above it goes just
// into the script record's EventNumber.
constexpr std::int32_t kScenarioStartEvent = 360;
// OPCExecCommand2's object kinds and special commands.
constexpr std::int32_t kOpcElement = 0;
constexpr std::int32_t kOpcPartition = 1;
constexpr std::int32_t kOpcGroup = 2;
constexpr std::int32_t kOpcDoor = 3;
// A command that changes nothing: CommandElement skips negative commands and CommandLogical has no
// case for -1, so the state is read and then sent by OPCExecCommand2.
constexpr std::int32_t kOpcStateQuery = -1;
// This value and the next are special for elements alone, where they are taken out before
// CommandElement could use them as a reset or relay code. For partitions and groups they fall into
// CommandLogical's default.
constexpr std::int32_t kOpcValueRequest = 100;
constexpr std::int32_t kOpcVoltageRequest = 200;
// The kind "OPCUpdateItem" reports a state under.
constexpr std::int32_t kOpcStateKind = 1;

// The OPC handlers that use it have no failure form, so this exception leaves them and reaches the
// server.
core::TKesCoreScriptHost& Host(TClientServices& s) {
  core::TKesCoreScriptHost* host = s.Form().ScriptHost();
  if (host == nullptr) throw Exception("the script host is not made");
  return *host;
}

// --- OPC object tree ------------------------------------------------------------------

std::string Blank(std::string text) {
  return text + " ";
}

// Needed because a vector of derived pointers does not convert to a vector of base pointers. Nulls
// are dropped, and the result borrows the objects without owning them.
template <class T>
std::vector<TAbstractRSObj*> Objects(const std::vector<T*>& items) {
  std::vector<TAbstractRSObj*> out;
  for (T* item : items)
    if (item != nullptr) out.push_back(item);
  return out;
}

// Indexes that yield null are skipped, so the result may be shorter than DeviceCount.
std::vector<model::TRSDevice*> PortDevices(const model::TPortRsObj& port) {
  std::vector<model::TRSDevice*> devices;
  for (int i = 0; i < port.DeviceCount(); ++i)
    if (model::TRSDevice* d = port.GetDevice(i)) devices.push_back(d);
  return devices;
}

std::vector<model::TRSDevice*> SubDevices(const model::TRSDevice& device) {
  std::vector<model::TRSDevice*> devices;
  for (int i = 0; i < device.SubDeviceCount(); ++i)
    if (model::TRSDevice* d = device.GetSubDevice(i)) devices.push_back(d);
  return devices;
}

// A control panel: device type 0 at device byte 0 of its address.
bool IsControlPanel(const model::TRSDevice& device) {
  return device.DevType == 0 && model::AddressDevice(device.DeviceAddress) == 0;
}

// Builds one node and, through AddOpcChildList, the nodes below it. The recursion ends at objects
// that are neither port nor device, since they get no child lists. The object must not be null;
// AddOpcChildList filters nulls before calling.
PRpcStruct OpcItem(TAbstractRSObj* object) {
  auto item = std::make_shared<TRpcStruct>();
  auto* port = dynamic_cast<model::TPortRsObj*>(object);
  auto* device = dynamic_cast<model::TRSDevice*>(object);
  if (port != nullptr) {
    // Ports and devices are told apart by "Address", other objects by "Number". Both are strings
    // with a trailing blank: number 12 is sent as "12 ".
    item->AddItemString("Address", Blank(model::TCoreKesObj::AddressText(port->RSAddress)));
  } else if (device != nullptr) {
    item->AddItemString("Address", Blank(model::TCoreKesObj::AddressText(device->DeviceAddress)));
  } else if (auto* logical = dynamic_cast<access::TCoreKesLogObj*>(object)) {
    item->AddItemString("Number", Blank(std::to_string(logical->Number)));
  } else {
    // A component's number is the element part of its address; an object of a still different type
    // is sent as "0 ".
    const auto* rs = dynamic_cast<model::TCoreKesObj*>(object);
    item->AddItemString(
        "Number", Blank(std::to_string(rs != nullptr ? model::AddressElement(rs->RSAddress) : 0)));
  }
  item->AddItemString("Guid", object->GUID());
  item->AddItemInteger("GIndex", object->Index());
  if (port != nullptr) {
    const std::vector<model::TRSDevice*> devices = PortDevices(*port);
    // One device with sub-devices is enough to name the whole list "Pults". A port with three
    // devices, one of them having sub-devices, gives "Pults" with Count 3, not two separate lists.
    if (CountPortPanels(devices) > 0)
      AddOpcChildList(*item, Objects(devices), "Pults", "Pult");
    else
      AddOpcChildList(*item, Objects(devices), "Devices", "Device");
  } else if (device != nullptr) {
    // A control panel gets its "Devices" list even when that is empty, with Count 0, while the
    // three component lists below are left out when they have no items.
    if (IsControlPanel(*device))
      AddOpcChildList(*item, Objects(SubDevices(*device)), "Devices", "Device");
    if (!device->Readers().empty())
      AddOpcChildList(*item, Objects(device->Readers()), "Readers", "Reader");
    if (!device->Outputs().empty())
      AddOpcChildList(*item, Objects(device->Outputs()), "OutKeys", "OutKey");
    if (!device->Loops().empty())
      AddOpcChildList(*item, Objects(device->Loops()), "Shleifs", "Shleif");
  }
  return item;
}

// --- Saving the answer ------------------------------------------------------------------

// The call document of the answer, replacing the file whole: written
// beside and renamed, so a reader never sees half of it.
void SaveOpcConfiguration(const std::string& method, const PRpcStruct& answer) {
  TRpcFunction document;
  document.SetObjectMethod(method);
  // The document gets a struct of its own, filled by Assign, because the caller afterwards adds
  // the answer itself to its Return.
  auto copy = std::make_shared<TRpcStruct>();
  copy->Assign(*answer);
  document.AddItemStruct(copy);
  const std::string text = document.GetRequestXML();
  const std::string file = platform::DesignPath(
      platform::ProgramFile(std::string("XMLLOGS\\") + std::string(kOpcConfigurationFile)));
  // Without the directory the save is skipped silently, and the client still gets its tree.
  if (!platform::ForceDirectories(platform::ExtractFilePath(file))) return;
  // Mode 0600 lets just the owner of the process read and write the file.
  platform::WriteFileAtomically(file, text, 0600);
}

// --- OPCExecCommand2 ------------------------------------------------------------------------

template <class T>
T* FindByGuid(const script::TCoreItems& items, const std::string& guid) {
  // The first item with the GUID decides. If it is not a T, the cast gives nullptr and the search
  // does not go on.
  for (TAbstractRSObj* item : *items)
    if (item != nullptr && item->GUID() == guid) return dynamic_cast<T*>(item);
  return nullptr;
}

// The object of kind 0: the component of the first zone that has the GUID,
// else the first device with it.
model::TRSCoreKesObj* FindElement(core::TModelArrays& m, const std::string& guid,
                                  bool& isComponent) {
  // Set first, so that the flag is also defined when the result is a device or null.
  // OPCExecCommand2 lets a value request through for components alone.
  isComponent = false;
  if (model::TCollectZones* zones = m.ZonesView()) {
    for (int i = 0; i < zones->Count(); ++i) {
      auto* zone = dynamic_cast<model::TRSZone*>(zones->GetItem(i));
      if (zone == nullptr || zone->Component() == nullptr) continue;
      if (zone->Component()->GUID() == guid) {
        isComponent = true;
        return zone->Component();
      }
    }
  }
  return FindByGuid<model::TRSDevice>(m.Devices, guid);
}

// Commands of a component or device; the state to report.
std::int32_t CommandElement(model::TRSCoreKesObj* object, std::int32_t command) {
  // An unknown element is no error here: its state is reported as 0.
  if (object == nullptr) return 0;
  if (command >= 0) {
    // ObjectType chooses the static_casts below, so it has to agree with the object's real class.
    // The reader case tests the class with dynamic_cast and does nothing on a mismatch.
    switch (object->ObjectType()) {
      case model::otLoop: {
        auto* loop = static_cast<model::TRSShl*>(object);
        // Zero arms and a positive command of whatever value disarms, so 1 and 7 do the same.
        if (command == 0)
          loop->Arm(0, false, 0, nullptr);
        else
          loop->Disarm(0, 0, nullptr);
        break;
      }
      case model::otDevice:
        static_cast<model::TRSDevice*>(object)->SendResetCommand(
            nullptr, static_cast<std::uint8_t>(command & 0xFF));
        break;
      case model::otReader:
        if (auto* reader = dynamic_cast<access::TReaders*>(object))
          reader->SendAccessCommand(command, -1, 0, nullptr, 0);
        break;
      case model::otOutput:
        // The relay gets the low byte of the command: 258 arrives as 2. The device reset above
        // cuts in the same way.
        static_cast<model::TRSOutKey*>(object)->ControlRelay(
            static_cast<std::uint8_t>(command & 0xFF), 0, 0, 0);
        break;
      default:
        break;
    }
  }
  // Read right after the command was given, so a change that comes in later is not in the reported
  // state.
  return object->State;
}

// The object must not be null; the caller returns earlier when its search finds nothing. Commands
// without a case change nothing and just yield the state.
std::int32_t CommandLogical(access::TCoreKesLogObj* object, std::int32_t command) {
  switch (command) {
    case 0:
      object->Arm(0, nullptr, nullptr);
      break;
    case 1:
      object->Disarm(0, nullptr, nullptr);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      // Commands 2 to 5 become automation commands 0 to 3; 4, for example, is sent as 2.
      object->AutomationCommand(static_cast<std::uint8_t>(command - 2), 0, 0);
      break;
    default:
      break;
  }
  return object->State;
}

// Checks the index before use. A call of OPCExecCommand2 with two parameters raises "List index
// out of bounds (2)" before an object is searched or commanded.
const rpc::TRpcCustomItem& Parameter(const TRpcCall& call, std::size_t i) {
  if (i >= call.Params.size())
    throw Exception(Format("List index out of bounds (%d)", static_cast<int>(i)));
  return *call.Params[i];
}

}  // namespace

// --- Helpers ----------------------------------------------------------------------------------

int CountPortPanels(const std::vector<model::TRSDevice*>& devices) {
  // A panel is counted here by having sub-devices, not by the type and address test of
  // IsControlPanel. Null entries are passed over.
  int n = 0;
  for (const model::TRSDevice* d : devices)
    if (d != nullptr && d->SubDeviceCount() > 0) ++n;
  return n;
}

// Adds {plural: {"Count": n, item: [...]}} to the parent. It calls OpcItem, which calls back here
// for the children, so one call writes a whole subtree.
void AddOpcChildList(TRpcStruct& parent, const std::vector<TAbstractRSObj*>& objects,
                     std::string_view plural, std::string_view item) {
  auto array = std::make_shared<TRpcArray>();
  for (TAbstractRSObj* object : objects)
    if (object != nullptr) array->AddItemStruct(OpcItem(object));
  auto list = std::make_shared<TRpcStruct>();
  // Count is taken from the array, not from the input, so it agrees with the nodes written: three
  // objects with one null give 2.
  list->AddItemInteger("Count", array->GetCount());
  list->AddItemArray(item, array);
  parent.AddItemStruct(plural, list);
}

void AddOpcList(TRpcStruct& parent, const script::TCoreCollection* collection,
                std::string_view plural, std::string_view item) {
  // A missing collection leaves the member out altogether, whereas an empty one is written with
  // Count 0.
  if (collection == nullptr) return;
  std::vector<TAbstractRSObj*> objects;
  for (int i = 0; i < collection->Count(); ++i) objects.push_back(collection->GetItem(i));
  AddOpcChildList(parent, objects, plural, item);
}

// The answer is {"System": {Ports, Sections, GpSections, Doors}}. Devices and their components
// have no list at this level; they hang below their port.
PRpcStruct BuildOpcTree(core::TfrmKesCore& form) {
  core::TModelArrays& m = form.Model();
  auto system = std::make_shared<TRpcStruct>();
  AddOpcList(*system, m.PortsView(), "Ports", "Port");
  AddOpcList(*system, m.RazdelsView(), "Sections", "Section");
  AddOpcList(*system, m.GpRazdelsView(), "GpSections", "GpSection");
  AddOpcList(*system, m.AccessPointsView(), "Doors", "Door");
  auto answer = std::make_shared<TRpcStruct>();
  answer->AddItemStruct("System", system);
  return answer;
}

// Sends the text to the receiver port on this same machine. The false it returns therefore says
// nothing about delivery, and SendEventFromOpc ignores it.
bool SendProtocolText(core::TfrmKesCore& form, const std::string& text, int index) {
  TRpcFunction call;
  call.SetObjectMethod("SendedTextInProtocolKestra");
  auto data = std::make_shared<TRpcStruct>();
  data->AddItemString("SendedTextEvent", text);
  data->AddItemInteger("IdEventIndex", index);
  call.AddItemStruct(data);
  // Asynchronous: there is never a result to look at here.
  form.RpcClient()->Execute(&call, true, "127.0.0.1", form.GetReceiverPort());
  return false;
}

// Tells the OPC client that the core is alive by posting one integer, 1. It does nothing without a
// script host, with OPC not enabled, or with no active peer.
void OpcBackPing(core::TfrmKesCore& form) {
  core::TKesCoreScriptHost* host = form.ScriptHost();
  if (host == nullptr || !host->GetOpcEnabled()) return;
  model::TOutsidePeer* peer = model::ActiveOpcPeer();
  if (peer == nullptr) return;
  peer->Post("OPCBackPing", [](TRpcFunction& call) { call.AddItemInteger(1); });
}

// Has to run before a back-ping operation is handled, since the handlers post the code and do not
// call OpcBackPing themselves. The lambda refers to the form, which must live as long as the
// binding.
void InstallScriptOperations(core::TfrmKesCore& form) {
  form.SetOperationHandler(core::kOpOpcBackPing,
                           [&form](platform::TMessage&) { OpcBackPing(form); });
}

// --- Handlers -------------------------------------------------------------------------------

void ExecuteScriptExecute(TClientServices& s, TRpcCall& call) {
  core::TfrmKesCore& form = s.Form();
  core::TModelArrays& m = form.Model();
  // Without a scenario collection the call ends with an empty answer and no report.
  if (m.ScriptsView() == nullptr) return;
  try {
    model::TCoreMainFormObj* core = form.CoreObject();
    if (core != nullptr) form.InstallOwnerEventSlot(core);
    const TRpcStruct* request = call.FirstStruct();
    // Raised inside the try block, so it ends in the catch below and not as a fault. "Name" and
    // "Text" are obligatory, while "ID" and "IDPerson" fall back to 0.
    if (request == nullptr) throw Exception("List index out of bounds (0)");
    const std::string name = request->GetItemByName("Name").GetAsString();
    const std::string text = request->GetItemByName("Text").GetAsString();
    const std::int32_t id =
        request->ItemExists("ID") ? request->GetItemByName("ID").GetAsInteger() : 0;
    const std::int32_t person =
        request->ItemExists("IDPerson") ? request->GetItemByName("IDPerson").GetAsInteger() : 0;
    script::TEvRunningScript record;
    record.EventNumber = kExternalControlEvent;
    record.ScriptID = id;
    record.Word10 = person;
    record.Script.Name = Format("%s%s", "Ручной запуск:"_w.data(), name.c_str());

    // An ID that finds nothing does not stop the call: the start is still announced, with scenario
    // index 0. A disabled scenario ends it here, before an event has gone out.
    auto* scenario = dynamic_cast<access::TRSScripts*>(m.ScriptsView()->FindByID(id));
    if (scenario != nullptr) {
      if (scenario->Disabled()) return;
      scenario->MasterID = person;
    }
    if (core != nullptr) core->RaiseExternalControl(text);
    // One time is taken for the event record, the monitor and the RPC event, so the three
    // announcements of the same start agree.
    const platform::TDateTime now = platform::Now();
    core::TEventBody body;
    body.Event = kScenarioStartEvent;
    body.Time = now;
    form.SendEventRecord(id, core::kRecNewEvent, 0, 0, body, scenario,
                         scenario != nullptr ? scenario->Index() : 0);
    core::TEventDetail detail;
    detail.Text = record.Script.Name;
    const std::int32_t state = 0;
    form.ShowEventOnMonitor(core::kMonitorNewEvent, kScenarioStartEvent, &detail, &state, 0, now);
    core::TRpcEventData data;
    data.ID = id;
    data.Kind = core::kMonitorNewEvent;
    data.Scenario = &record;
    data.EventCode = kScenarioStartEvent;
    data.Time = now;
    form.QueueRpcEvent(data);
  } catch (const std::exception& e) {
    // The client gets an empty answer here as it does on success, so the failure shows just in the
    // form's own report.
    call.Return.Clear();
    form.ReportBadReference(
        false,
        Format("%s%s", "Ошибка выполнения удаленно запущенного сценария: "_w.data(), e.what()));
  }
}

void SendEventFromOpcExecute(TClientServices& s, TRpcCall& call) {
  RunValues(
      call,
      [&] {
        if (call.Params.empty()) throw Exception("Неверное количество параметров"_w);
        // A first parameter that is not a string sends nothing but is still answered with "TRUE".
        // That answer means the request was taken, not that the text arrived.
        if (call.Params[0]->IsString())
          SendProtocolText(s.Form(), call.Params[0]->GetAsString(), 0);
        call.Return.AddItemString("TRUE");
      },
      [&](const std::string& message) {
        call.Return.AddItemString("False");
        call.Return.AddItemString(message);
      });
}

void ExecuteScriptFromOpcClientExecute(TClientServices& s, TRpcCall& call) {
  RunValues(
      call,
      [&] {
        if (call.Params.empty()) throw Exception("Неверное количество параметров"_w);
        model::TRSScriptCollection* scenarios = s.Form().Model().ScriptsView();
        access::TRSScripts* scenario = nullptr;
        const auto& first = *call.Params[0];
        if (scenarios != nullptr) {
          // The parameter's type picks the search: a string "5" is looked up as a name, an integer
          // 5 as an ID. Other types leave the scenario null and get the "unknown scenario" answer.
          if (first.IsString())
            scenario =
                dynamic_cast<access::TRSScripts*>(scenarios->FindByName(first.GetAsString()));
          else if (first.IsInteger())
            scenario = dynamic_cast<access::TRSScripts*>(scenarios->FindByID(first.GetAsInteger()));
        }
        if (scenario != nullptr) {
          // Runs before "True" is added. If it throws, RunValues clears the answer and the client
          // gets "False" with the message.
          scenario->Run();
          call.Return.AddItemString("True");
        } else {
          call.Return.AddItemString("False");
          call.Return.AddItemString("Неизвестный сценарий!"_w);
        }
      },
      [&](const std::string& message) {
        call.Return.AddItemString("False");
        call.Return.AddItemString(message);
      });
}

void OPCGetDevListExecute(TClientServices& s, TRpcCall& call) {
  core::TfrmKesCore& form = s.Form();
  // Comes first, so a missing script host raises before the tree is built or the file is written.
  Host(s).SetOpcRegistered(true);
  PRpcStruct answer = BuildOpcTree(form);
  SaveOpcConfiguration(call.MethodName, answer);
  call.Return.AddItemStruct(answer);
  form.PostOperation(core::kOpOpcBackPing);
}

void OPCExecCommand2Execute(TClientServices& s, TRpcCall& call) {
  core::TfrmKesCore& form = s.Form();
  core::TModelArrays& m = form.Model();
  // Without zones the call ends with an empty answer, whatever kind was asked for, and before the
  // parameters are checked.
  if (m.ZonesView() == nullptr) return;
  const auto& itemParam = Parameter(call, 0);
  const auto& commandParam = Parameter(call, 1);
  const auto& kindParam = Parameter(call, 2);
  if (!itemParam.IsString() || !commandParam.IsInteger() || !kindParam.IsInteger())
    throw Exception(call.MethodName +
                    ": the item name, command and kind are a string and two integers");
  const std::string item = itemParam.GetAsString();
  const std::int32_t command = commandParam.GetAsInteger();
  const std::int32_t kind = kindParam.GetAsInteger();

  std::int32_t state = 0;
  if (kind == kOpcDoor) {
    // For a door the command is not carried out; the GUID is just checked. State stays 0, so a
    // state query of an existing door reports 0.
    if (FindByGuid<access::TAccessPoint>(m.AccessPoints, item) == nullptr) return;
  } else if (kind == kOpcPartition || kind == kOpcGroup) {
    // Kinds 1 and 2 are treated alike: partitions are searched first, then groups, so the kind
    // sent need not match where the GUID is found.
    auto* logical = FindByGuid<access::TCoreKesLogObj>(m.Razdels, item);
    if (logical == nullptr) logical = FindByGuid<access::TCoreKesLogObj>(m.GpRazdels, item);
    if (logical == nullptr) return;
    state = CommandLogical(logical, command);
  } else {
    bool isComponent = false;
    // A kind outside 0 to 3 leaves the object null and runs on, so a state query is then answered
    // with 0. An unknown GUID of kinds 1 to 3 instead ends the call.
    model::TRSCoreKesObj* object =
        kind == kOpcElement ? FindElement(m, item, isComponent) : nullptr;
    if (command == kOpcValueRequest || command == kOpcVoltageRequest) {
      // A failed request changes nothing and answers nothing more.
      try {
        // The request goes to the parent device of the element found, since a component cannot be
        // asked itself.
        auto* device = object != nullptr
                           ? dynamic_cast<model::TRSDevice*>(object->GetParentDevice())
                           : nullptr;
        if (device == nullptr) return;
        if (command == kOpcValueRequest) {
          if (!isComponent || device->State == model::TRSCoreKesObj::kStateNone) return;
          // The request is stored before the device is asked, because its ID travels with the
          // question and ties the later reply to this caller. If the device does not take the
          // question, the entry is removed at once; otherwise it would wait for a reply to a
          // question that was not taken.
          const std::int64_t id = s.PushRequest(call);
          if (!device->RequestLoopValue(object->GetElementNumber(), item,
                                        static_cast<std::uint64_t>(id)))
            s.Pending().Remove(id);
        } else {
          const std::int64_t id = s.PushRequest(call);
          if (!device->QueryVoltages(static_cast<std::uint64_t>(id))) s.Pending().Remove(id);
        }
      } catch (const std::exception&) {
      }
      // Value and voltage requests end here, without a state update and without a back ping.
      return;
    }
    state = CommandElement(object, command);
  }
  if (command == kOpcStateQuery) model::SendOpcUpdateItem(item, state, kOpcStateKind);
  form.PostOperation(core::kOpOpcBackPing);
}

void OPCStopExecute(TClientServices& s, TRpcCall&) {
  Host(s).SetOpcRegistered(false);
}

void OPCPingExecute(TClientServices& s, TRpcCall& call) {
  // A ping also sets the registered flag, so after OPCStop the next ping turns it on again without
  // a new list request.
  Host(s).SetOpcRegistered(true);
  call.Return.AddItemInteger(1);
  s.Form().PostOperation(core::kOpOpcBackPing);
}

void AddNewEventForRpcExecute(TClientServices& s, TRpcCall& call) {
  if (call.Params.empty()) throw Exception("List of parameters is empty");
  std::int32_t code = 0;
  platform::TDateTime time = 0;
  // A first parameter that is no struct, or a struct without these members, is accepted: the event
  // is queued with code 0 and time 0.
  if (const TRpcStruct* request = call.FirstStruct()) {
    if (request->ItemExists("ItemDateTimeEvent"))
      time = request->GetItemByName("ItemDateTimeEvent").GetAsDateTime();
    if (request->ItemExists("IdEvent")) code = request->GetItemByName("IdEvent").GetAsInteger();
  }
  // Added after the members are read, so a value that cannot be converted raises before a record
  // is made. Null means the queue is full.
  core::TListeventRecord* record = s.Form().QueuedEvents().Add();
  if (record == nullptr)
    throw Exception(Format("%s: at most %d queued events", call.MethodName.c_str(),
                           static_cast<int>(core::TListevent::kMaxRecords)));
  record->EventCode = code;
  record->EventTime = time;
  auto answer = std::make_shared<TRpcStruct>();
  answer->AddItemString("AnswerResultNewEvent", "ISOK");
  call.Return.AddItemStruct(answer);
}

}  // namespace kes::services
