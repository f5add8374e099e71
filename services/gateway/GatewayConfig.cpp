#include "services/gateway/GatewayConfig.h"

#include <set>
#include <string>
#include <string_view>

#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "CoreComp/Protocol.h"
#include "core/window/KesCore.h"
#include "core/events/RpcAddress.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/gateway/GatewayDispatch.h"
#include "services/gateway/GatewayForm.h"
#include "services/gateway/GatewayOperations.h"

namespace kes::services {

using core::TfrmKesCore;
using rpc::TRpcArray;
using rpc::TRpcCustomItem;
using rpc::TRpcStruct;

namespace {

// Poll weights a client gives: a device in service is polled this many
// times per cycle; PRIORITYDEVICE -1 keeps it present without polling, any
// other value polls it once per cycle.
constexpr std::uint8_t kServiceWeight = 4;
constexpr std::uint8_t kOffWeight = lines::kWeightUnknown;            // 128: no device
constexpr std::uint8_t kNotPolledWeight = lines::kWeightNeverPolled;  // 129
constexpr std::uint8_t kOncePerCycleWeight = lines::kWeightLost;      // 255
// The console record's mode byte: polled, or switched off.
constexpr std::uint8_t kConsoleOn = 1;
constexpr std::uint8_t kConsoleOff = 128;
// Highest COM number, console and device byte a line takes.
constexpr int kMaxComNumber = lines::TMRSS::kMaxPorts;
constexpr int kMaxLineAddress = 127;
constexpr int kMaxDeviceType = 65535;
constexpr int kPriorities = 7;  // lpCritPriority .. lpLoopStoppedPriority
constexpr int kConverters = 3;  // piSTANDARTPI .. piQ715END_TO_END

// RPCSTATUSDEVICE switches the device off unless it is absent or "ON"; a
// value that is no text raises.
bool SwitchedOff(const TRpcStruct& element) {
  const TRpcCustomItem* status = MemberOf(element, "RPCSTATUSDEVICE");
  return status != nullptr && status->GetAsString() != "ON";
}

// An integer member of a port element: false (and 115) when it is of
// another kind; `value` is left unless it is present.
bool PortInteger(const TRpcStruct& element, std::string_view name, bool& present,
                 std::int32_t& value, TRPCObjError& error) {
  const TRpcCustomItem* v = MemberOf(element, name);
  present = v != nullptr;
  if (!present) return true;
  if (!v->IsInteger()) {
    error.SetID(115);
    return false;
  }
  value = v->GetAsInteger();
  return true;
}

// One port element; false when the port pass ends here.
bool ConfigurePort(lines::TMRSS& manager, const TRpcStruct& element, TRPCObjError& error) {
  if (const TRpcCustomItem* type = MemberOf(element, "TYPEPORT")) {
    if (!type->IsString()) {
      error.SetID(115);
      return false;
    }
    // Only serial lines are configured here; any other kind ends the pass
    // without an error.
    if (platform::UpperCase(type->GetAsString()) != "COM") return false;
  }
  const TRpcCustomItem* number = MemberOf(element, "NUMBERPORT");
  if (number == nullptr) return true;
  if (!number->IsInteger()) {
    error.SetID(115);
    return false;
  }
  const std::int32_t com = number->GetAsInteger();
  if (com < 1 || com > kMaxComNumber) {
    error.SetID(116);
    return false;
  }
  lines::TComPortProperty* port = manager.Ports().FindByNumber(com);
  if (port == nullptr) port = manager.AddPort(com);
  if (port == nullptr || port->Session() == nullptr) {
    error.SetID(117);
    return false;
  }
  bool present = false;
  std::int32_t v = 0;
  if (!PortInteger(element, "TYPEPROTOCOL", present, v, error)) return false;
  if (present && v == 1)
    port->SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopStandart));
  if (present && v == 2) port->SetLoopInterface(static_cast<int>(lines::TLoopInterface::loopPKU));
  if (!PortInteger(element, "TYPECONVERTER", present, v, error)) return false;
  if (present && v >= 0 && v < kConverters) port->SetInterfacePI(v);
  if (!PortInteger(element, "PORTPRIORITY", present, v, error)) return false;
  if (present && v >= 0 && v < kPriorities)
    port->SetPriorityPort(static_cast<lines::TLoopPriority>(v));
  if (!PortInteger(element, "PORTBAUD", present, v, error)) return false;
  if (present) {
    if (v < 0) throw platform::ERangeError("Range check error");
    port->Session()->SetBaudRate(v);
  }
  if (const TRpcCustomItem* state = MemberOf(element, "PORTSTATE")) {
    if (!state->IsString()) {
      error.SetID(115);
      return false;
    }
    lines::TRebuildRSS& session = *port->Session();
    if (state->GetAsString() == "OPEN") {
      if (!session.OpenPort()) {
        error.SetID(121);
        return false;
      }
    } else {
      session.SetWork(false);
      session.ClosePort();
      port->SetActive(false);
    }
  }
  return true;
}

// The loop-state pass: LOOPSTATE "ACTIVE" opens and polls a port, any
// other text closes it. False (with 115) when a NUMBERPORT is no integer.
bool ApplyLoopStates(lines::TMRSS& manager, const TRpcArray& ports, TRPCObjError& error) {
  for (int i = 0; i < ports.GetCount(); ++i) {
    const rpc::PRpcStruct element = ports.GetItem(i).GetAsStruct();
    if (!element) continue;
    const TRpcCustomItem* number = MemberOf(*element, "NUMBERPORT");
    if (number == nullptr) continue;
    if (!number->IsInteger()) {
      error.SetID(115);
      return false;
    }
    lines::TComPortProperty* port = manager.FindPortByNumber(number->GetAsInteger());
    if (port == nullptr || port->Session() == nullptr) continue;
    const TRpcCustomItem* state = MemberOf(*element, "LOOPSTATE");
    if (state == nullptr || !state->IsString()) continue;
    lines::TRebuildRSS& session = *port->Session();
    if (state->GetAsString() == "ACTIVE") {
      if (session.IsPortClosed()) session.OpenPort();
      if (!session.IsPortClosed()) port->SetActive(true);
    } else {
      if (!session.IsPortClosed()) session.ClosePort();
      port->SetActive(false);
    }
  }
  return true;
}

// What one device element of a direct line leaves in the session.
struct TDirectDevice {
  std::uint8_t Weight = kServiceWeight;
  std::uint16_t Type = 0;
  bool HasVersion = false;
  std::uint32_t Version = 0;
};

// One device element; false when the device pass ends here.
bool ConfigureDevice(lines::TMRSS& manager, const TRpcCustomItem& item, std::set<int>& touched,
                     TRPCObjError& error) {
  if (!item.IsStruct() || !item.GetAsStruct()) {
    error.SetID(115);
    return false;
  }
  const TRpcStruct& element = *item.GetAsStruct();
  const TRpcCustomItem* addressItem = MemberOf(element, "ADDRESS");
  if (addressItem == nullptr) return true;
  if (!addressItem->IsStruct()) {
    error.SetID(115);
    return false;
  }
  const auto address = static_cast<std::uint32_t>(
      core::TRPCDiscription::StructToAddress(addressItem->GetAsStruct().get()));
  const int com = static_cast<int>(address >> 24);
  const int console = static_cast<int>(address >> 16 & 0xFF);
  const int d = static_cast<int>(address >> 8 & 0xFF);
  if (com > kMaxComNumber) throw platform::ERangeError("Range check error");
  lines::TComPortProperty* port = manager.FindPortByNumber(com);
  if (port == nullptr || port->Session() == nullptr) return true;
  lines::TRebuildRSS& session = *port->Session();
  touched.insert(com);
  const TRpcCustomItem* type = MemberOf(element, "TYPE");
  const TRpcCustomItem* version = MemberOf(element, "VERSION");

  if (port->LoopInterface() != lines::TLoopInterface::loopPKU) {
    if (type == nullptr || !type->IsInteger() || d == 0 || d > kMaxLineAddress) return true;
    TDirectDevice set;
    set.Weight = SwitchedOff(element) ? kOffWeight : kServiceWeight;
    const std::int32_t code = type->GetAsInteger();
    if (code < 0 || code > kMaxDeviceType) throw platform::ERangeError("Range check error");
    set.Type = static_cast<std::uint16_t>(code);
    bool ok = true;
    bool priorityRaises = false;
    if (version != nullptr) {
      if (!version->IsInteger()) {
        error.SetID(115);
        ok = false;
      } else {
        set.HasVersion = true;
        set.Version = static_cast<std::uint8_t>(version->GetAsInteger());
        if (const TRpcCustomItem* priority = MemberOf(element, "PRIORITYDEVICE")) {
          if (!priority->IsInteger())
            priorityRaises = true;
          else
            set.Weight = priority->GetAsInteger() == -1 ? kNotPolledWeight : kOncePerCycleWeight;
        }
      }
    }
    // One update: the session thread never polls a half-configured address.
    session.Addresses().Update(d, [&set](lines::TAddressRecord& r) {
      r.Weight = set.Weight;
      r.Type = set.Type;
      if (set.HasVersion) r.Version = set.Version;
    });
    if (priorityRaises) MemberOf(element, "PRIORITYDEVICE")->GetAsInteger();
    return ok;
  }

  if (console == 0 || console > kMaxLineAddress) return true;
  lines::TTpPKU record = session.GetConsoleDevice(console);
  const bool off = SwitchedOff(element);
  record.Address = off ? 0 : static_cast<std::uint8_t>(console);
  record.InService = off ? kConsoleOff : kConsoleOn;
  if (d != 0) {
    lines::TConsoleDeviceEntry* slot = record.Device(d);
    if (slot == nullptr) return true;
    slot->Address = off ? 0 : static_cast<std::uint8_t>(d);
    if (type == nullptr) return true;
    if (!type->IsInteger() || (version != nullptr && !version->IsInteger())) {
      error.SetID(115);
      return false;
    }
    slot->Type = static_cast<std::uint8_t>(type->GetAsInteger());
    // The console reports the version of a device behind it itself.
    if (version != nullptr) slot->Version = 0;
  } else {
    if (type == nullptr) return true;
    if (!type->IsInteger() || (version != nullptr && !version->IsInteger())) {
      error.SetID(115);
      return false;
    }
    record.Type = static_cast<std::uint8_t>(type->GetAsInteger());
    if (version != nullptr) record.Version = static_cast<std::uint8_t>(version->GetAsInteger());
  }
  // A console switched off keeps its previous record.
  if (record.Address != 0) session.AddConsoleDevice(record);
  return true;
}

}  // namespace

void ConfigurePorts(TfrmKesCore& form, const TRpcArray* ports, TRPCObjError* error) {
  lines::TMRSS* manager = form.mRSS();
  if (ports == nullptr || error == nullptr || manager == nullptr) return;
  for (int i = 0; i < manager->Ports().Count(); ++i)
    if (lines::TComPortProperty* port = manager->Ports().GetItem(i)) {
      port->OnChange = nullptr;
      port->SetActive(false);
    }
  for (int i = 0; i < ports->GetCount(); ++i) {
    const TRpcCustomItem& item = ports->GetItem(i);
    if (!item.IsStruct() || !item.GetAsStruct()) continue;
    // An early end leaves the ports without change handlers until the
    // next rebuild.
    if (!ConfigurePort(*manager, *item.GetAsStruct(), *error)) return;
  }
  RebuildPortObjects(form);
}

void ConfigureDevices(TfrmKesCore& form, const TRpcArray* devices, TRPCObjError* error) {
  lines::TMRSS* manager = form.mRSS();
  if (devices == nullptr || error == nullptr || manager == nullptr) return;
  std::set<int> touched;
  for (int i = 0; i < devices->GetCount(); ++i)
    if (!ConfigureDevice(*manager, devices->GetItem(i), touched, *error)) return;
  for (int com : touched) {
    lines::TComPortProperty* port = manager->FindPortByNumber(com);
    if (port == nullptr || port->Session() == nullptr) continue;
    lines::TRebuildRSS& session = *port->Session();
    // A configured device is expected: it is announced lost when it does
    // not answer, not found when it does.
    session.Addresses().UpdateAll([](int, lines::TAddressRecord& r) {
      if (r.Weight != kOffWeight && r.Weight != kOncePerCycleWeight) r.Absent = false;
    });
    CreateGatewayDevices(form, port);
    session.BuildPollSchedule();
  }
}

void SetConfigurationHwSrv(TfrmKesCore& form, const TRpcStruct& request, TRPCObjError& error) {
  lines::TMRSS* manager = form.mRSS();
  if (manager == nullptr) return;
  const TRpcCustomItem* count = MemberOf(request, "COUNTPORTS");
  if (count != nullptr && count->IsInteger()) {
    const std::int32_t n = count->GetAsInteger();
    // The manager holds at most kMaxPorts sessions: a larger count is
    // refused before anything changes, not cut to another count.
    if (n > lines::TMRSS::kMaxPorts) return error.SetID(116);
    manager->SetCountCollectPorts(n < lines::TMRSS::kMinPorts ? lines::TMRSS::kMinPorts : n);
    RebuildPortObjects(form);
  }
  const TRpcCustomItem* ports = MemberOf(request, "PORTS");
  if (ports != nullptr && ports->IsArray()) ConfigurePorts(form, ports->GetAsArray().get(), &error);
  const TRpcCustomItem* devices = MemberOf(request, "DEVICES");
  if (devices != nullptr && devices->IsArray())
    ConfigureDevices(form, devices->GetAsArray().get(), &error);
  if (ports != nullptr) {
    if (!ports->IsArray() || !ports->GetAsArray()) return;
    if (!ApplyLoopStates(*manager, *ports->GetAsArray(), error)) return;
  }
  SyncPortStates(form);
}

void InstallConfigBranches(TfrmRpcDoor& door) {
  door.SetBranch("SetConfigurationHwSrv", [](TGatewayRequest& r) {
    // Kept in LastBase.xml and read back whole at start: one too large to
    // keep is refused before it changes anything.
    if (r.Params.size() == 1 &&
        TfrmRpcDoor::CallDocument(r.MethodName, r.Request).size() >
            TfrmRpcDoor::kMaxSavedDocumentBytes) {
      r.Fail(116, "the configuration's document would pass the bound of LastBase.xml");
      return;
    }
    SetConfigurationHwSrv(r.Door.Form(), r.Request, r.Error);
  });
}

}  // namespace kes::services
