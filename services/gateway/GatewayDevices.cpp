/*
 * Builds the answers to the gateway's read requests: device lists, states of single elements, line
 * configuration and key lists. The door calls the branch of the method named in the request; the
 * branch walks the form's model, turns what it finds into nested structs and adds the result to
 * the request's return. The device lists and element states are filtered by the client's
 * subscriptions. Those requests report errors as codes on the request, and a null answer means
 * that nothing is added to the return. The key list instead carries its failures inside its own
 * answer struct.
 */
#include "services/gateway/GatewayDevices.h"

#include <exception>
#include <memory>
#include <string>

#include "CoreComp/LogFile.h"
#include "CoreComp/MRSS.h"
#include "CoreComp/PortOptions.h"
#include "CoreComp/mrssess.h"
#include "core/window/KesCore.h"
#include "core/window/ModelArrays.h"
#include "core/events/RpcAddress.h"
#include "devconf/DeviceConf.h"
#include "devconf/KeyCodeQ715_2.h"
#include "devconf/KeyCodeQ715_4.h"
#include "devconf/KeyList.h"
#include "model/base/PortRsObj.h"
#include "model/devices/RSDevice.h"
#include "model/devices/Zones.h"
#include "model/params/StateNames.h"
#include "model/rs/RSCoreKesObj.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "services/devices/DeviceList.h"
#include "services/devices/DeviceMethods.h"
#include "services/gateway/GatewayDispatch.h"
#include "services/gateway/GatewayForm.h"

namespace kes::services {

using platform::literals::operator""_w;
using rpc::PRpcArray;
using rpc::PRpcStruct;
using rpc::TRpcStruct;

namespace {

// Device types whose keys carry members of their own.
constexpr int32_t kQ715_4Type = 4;
constexpr int32_t kQ715_2Type = 16;
// Q715-4 versions whose keys hold one time window of their own.
constexpr int32_t kFirstWindowVersion = 107;
// Both ends belong to the range: version 106 has no window member in its keys, 107 and 199 have
// one, 200 has none.
constexpr int32_t kLastWindowVersion = 199;
constexpr int kQ715_4Loops = 4;
// Ports of these protocol types are the RS-485 lines the manager works.
constexpr int32_t kFirstOtherProtocol = 2;
// The session's SmartPI option reads as this converter code.
constexpr int32_t kConverterSmartPI = 2;

PRpcStruct NewStruct() {
  return std::make_shared<TRpcStruct>();
}

// The model keeps addresses as unsigned 64-bit numbers, while the address packing works on signed
// ones; the cast only changes the type, so StructToAddress results can be compared with RSAddress
// after the same cast.
PRpcStruct AddressStruct(uint64_t address) {
  return core::TRPCDiscription::AddressToStruct(static_cast<int64_t>(address));
}

// What every listed device leaves in the device-list log.
void LogListedDevice(const model::TRSDevice& device) {
  const std::string head = platform::Format(
      "%s: %s", platform::FormatDateTime("dd.mm.yyyy hh:nn:ss", platform::Now()).c_str(),
      device.GetAddressText().c_str());
  const std::string state = platform::Format(
      "state:%s", model::TConvertToSTRClass::GetStateName(&device, device.State).c_str());
  const std::string type = platform::Format("type:%d version:%d", device.DevType, device.Version);
  // The parts are joined by single spaces, so a line ends for instance in "type:4 version:107".
  lines::TLogFile::WriteLine(kDeviceListLog, head + " " + state + " " + type);
}

// The device's zones with an object of their own, in the device's order.
template <class F>
void ForEachZoneObject(const model::TRSDevice& device, F&& apply) {
  // A device without a zone collection gives a null pointer here and the loop does not run. Zones
  // without an object are passed over, so the callback may run fewer times than Count().
  const model::TRSCollectZone* zones = device.Zones();
  for (int i = 0; zones != nullptr && i < zones->Count(); ++i) {
    const model::TRSZone* zone = zones->Zone(i);
    if (zone != nullptr && zone->Component() != nullptr) apply(*zone->Component());
  }
}

// Returns one struct for each zone object and sets count to the number of structs, not to the
// number of zones the device has. With 8 zones of which 5 have an object, the array holds 5
// entries and count is 5. Whatever count held before is overwritten.
PRpcArray ZoneEntries(const model::TRSDevice& device, int32_t& count) {
  auto zones = std::make_shared<rpc::TRpcArray>();
  count = 0;
  ForEachZoneObject(device, [&](const model::TRSComponentDevice& object) {
    PRpcStruct entry = NewStruct();
    entry->AddItemStruct("ADDRESS", AddressStruct(object.RSAddress));
    entry->AddItemInteger("TYPE", object.ObjectType());
    entry->AddItemString("NAMETYPE", object.GetObjectTypeName());
    entry->AddItemInteger("STATE", object.State);
    entry->AddItemString("NAMESTATE",
                         model::TConvertToSTRClass::GetStateName(&object, object.State));
    zones->AddItemStruct(entry);
    ++count;
  });
  return zones;
}

// The entry of GetListDevice. The zones are built first because COUNT is known only after they
// have been walked; both therefore describe the same walk.
PRpcStruct DeviceEntry(const model::TRSDevice& device) {
  int32_t count = 0;
  PRpcArray zones = ZoneEntries(device, count);
  PRpcStruct entry = NewStruct();
  entry->AddItemString(
      "NAMEDEVICE",
      platform::UpperCase(model::TConvertToSTRClass::GetDeviceTypeName(device.DevType)));
  entry->AddItemInteger("TYPE", device.DevType);
  entry->AddItemInteger("VERSION", device.Version);
  // The type code a second time, under the name clients of old read it by.
  entry->AddItemInteger("NAME", device.DevType);
  entry->AddItemStruct("ADDRESS", AddressStruct(device.RSAddress));
  entry->AddItemInteger("STATE", device.State);
  entry->AddItemString("NAMESTATE", model::TConvertToSTRClass::GetStateName(&device, device.State));
  entry->AddItemInteger("COUNT", count);
  entry->AddItemArray("ZONES", zones);
  return entry;
}

// The entry of GetListDevices: the members of DeviceEntry without the type name and the repeated
// type code. COUNT is again the number of zone entries, not of devices.
PRpcStruct PortDeviceEntry(const model::TRSDevice& device) {
  int32_t count = 0;
  PRpcArray zones = ZoneEntries(device, count);
  PRpcStruct entry = NewStruct();
  entry->AddItemStruct("ADDRESS", AddressStruct(device.RSAddress));
  entry->AddItemInteger("STATE", device.State);
  entry->AddItemString("NAMESTATE", model::TConvertToSTRClass::GetStateName(&device, device.State));
  entry->AddItemInteger("VERSION", device.Version);
  entry->AddItemInteger("TYPE", device.DevType);
  entry->AddItemArray("ZONES", zones);
  entry->AddItemInteger("COUNT", count);
  return entry;
}

// Describes one line from two sources: the number comes from the model's port object, everything
// else from the manager's session. The caller must have found a session for the port.
PRpcStruct PortEntry(const model::TPortRsObj& port, const lines::TRebuildRSS& session) {
  // Reading the configuration leaves the line as it is: a closed port reads
  // as closed instead of being opened by the question.
  auto& line = const_cast<lines::TRebuildRSS&>(session);
  PRpcStruct entry = NewStruct();
  entry->AddItemInteger("NUMBERPORT", port.PortNumber());
  entry->AddItemString("PORTSTATE", line.IsPortClosed() ? "CLOSE" : "OPEN");
  entry->AddItemInteger("TYPEPROTOCOL", session.LineMode());
  entry->AddItemString("TYPEPROTOCOLNAME", session.GetLoopInterfaceName());
  entry->AddItemString("TYPEPORT", "COM");
  entry->AddItemInteger("PORTPRIORITY", static_cast<int32_t>(session.Priority()));
  entry->AddItemString("PORTPRIORITYNAME", session.GetPriorityName());
  // Only two codes are ever given: 2 when the SmartPI option is set, 0 otherwise. The converter's
  // name is asked of the session separately.
  entry->AddItemInteger("TYPECONVERTER", session.Settings().SmartPI ? kConverterSmartPI : 0);
  entry->AddItemString("NAMECONVERTER", session.GetInterfaceName());
  entry->AddItemInteger("PORTBAUD", static_cast<int32_t>(session.Template().BaudRate));
  // Independent of PORTSTATE above: that one tells whether the port is closed, this one whether
  // the session is set to work.
  entry->AddItemString("LOOPSTATE", session.Work() ? "ACTIVE" : "DISACTIVE");
  return entry;
}

// Whether the request's PORTS names the port: some struct element whose
// NUMBERPORT is that number. A struct without NUMBERPORT raises the struct
// reader's error, as any member read that is not there.
bool PortRequested(const rpc::TRpcArray& ports, int32_t number) {
  // The search stops at the first match, so a struct without NUMBERPORT raises only when it is
  // reached. With elements {NUMBERPORT 3} and {}, port 3 is found before the second element is
  // read, while a question for port 5 reaches it and raises. A NUMBERPORT that is no integer
  // matches nothing.
  for (int i = 0; i < ports.GetCount(); ++i) {
    const rpc::TRpcCustomItem& item = ports.GetItem(i);
    if (!item.IsStruct()) continue;
    const rpc::TRpcCustomItem& n = item.GetAsStruct()->GetItemByName("NUMBERPORT");
    if (n.IsInteger() && n.GetAsInteger() == number) return true;
  }
  return false;
}

// Has the outer shape of a successful key answer, RESULT and RESULTDATA with METHODNAME, so a
// client can read RESULT first and then expect either COMMENT or KeyList.
PRpcStruct KeyFailure(const std::string& methodName, const std::string& comment) {
  PRpcStruct answer = NewStruct();
  answer->AddItemBoolean("RESULT", false);
  PRpcStruct data = NewStruct();
  data->AddItemString("METHODNAME", methodName);
  data->AddItemString("COMMENT", comment);
  answer->AddItemStruct("RESULTDATA", data);
  return answer;
}

}  // namespace

PRpcStruct GetListDeviceAnswer(const std::string& methodName, core::TfrmKesCore& form,
                               const TPRCClientHWSrv& client) {
  PRpcStruct data = NewStruct();
  data->AddItemString("NAMERESULT", "List of devices");
  data->AddItemString("METHODNAME", methodName);
  auto devices = std::make_shared<rpc::TRpcArray>();
  int32_t count = 0;
  for (model::TRSDevice* device : DevicesOf(form)) {
    // A device the client is not subscribed to leaves no trace: no entry, no log line, no count
    // and no error code.
    if (device == nullptr || !client.IsSubscribed(static_cast<int64_t>(device->RSAddress)))
      continue;
    devices->AddItemStruct(DeviceEntry(*device));
    LogListedDevice(*device);
    ++count;
  }
  // Added after the loop because the number is final only then; it counts the listed devices, not
  // those of the installation.
  data->AddItemInteger("COUNTDEVICE", count);
  data->AddItemArray("DEVICES", devices);
  return ExecutedStruct(data);
}

// Lists the devices of the ports named by address in PORTS, all in one flat array. A missing PORTS
// gives 119, one that is no array 115, and both return null. Elements that can't be used are
// skipped without a code, so the answer may hold an empty array. A port named twice has its
// devices listed twice.
PRpcStruct GetListDevicesAnswer(TGatewayRequest& r) {
  if (!r.Request.ItemExists("PORTS")) {
    r.Fail(119);
    return nullptr;
  }
  const rpc::TRpcCustomItem& portsItem = r.Request.GetItemByName("PORTS");
  if (!portsItem.IsArray()) {
    r.Fail(115);
    return nullptr;
  }
  PRpcStruct data = NewStruct();
  data->AddItemString("METHODNAME", r.MethodName);
  auto list = std::make_shared<rpc::TRpcArray>();
  const PRpcArray ports = portsItem.GetAsArray();
  model::TRSObjectCollection* portObjects = r.Door.Form().Model().PortsView();
  for (int i = 0; portObjects != nullptr && ports && i < ports->GetCount(); ++i) {
    const rpc::TRpcCustomItem& item = ports->GetItem(i);
    if (!item.IsStruct()) continue;
    const PRpcStruct element = item.GetAsStruct();
    const int at = element->IndexOfName("ADDRESS");
    if (at < 0 || !element->GetItem(at).IsStruct()) continue;
    const int64_t address =
        core::TRPCDiscription::StructToAddress(element->GetItem(at).GetAsStruct().get());
    // The subscription is tested on the port's address, before the port is looked up.
    if (r.Client == nullptr || !r.Client->IsSubscribed(address)) continue;
    const auto* port = dynamic_cast<const model::TPortRsObj*>(
        portObjects->FindByAddress(static_cast<uint64_t>(address)));
    // The found port's own address is compared once more, so that only an exact match is listed,
    // whatever the lookup returned.
    if (port == nullptr || static_cast<int64_t>(port->RSAddress) != address) continue;
    for (int d = 0; d < port->DeviceCount(); ++d) {
      const model::TRSDevice* device = port->GetDevice(d);
      if (device == nullptr) continue;
      LogListedDevice(*device);
      list->AddItemStruct(PortDeviceEntry(*device));
    }
  }
  data->AddItemArray("STATEDEVICES", list);
  return ExecutedStruct(data);
}

// Describes the RS-485 ports that the manager works, in the order of the model's port list. It
// sets no error codes: ports that are filtered out or have no session are simply absent.
PRpcStruct GetConfigurationAnswer(const std::string& methodName, const TRpcStruct& request,
                                  core::TfrmKesCore& form) {
  PRpcStruct data = NewStruct();
  data->AddItemString("NAMERESULT", "Configuration of HWServer");
  data->AddItemString("METHODNAME", methodName);
  auto list = std::make_shared<rpc::TRpcArray>();
  const int at = request.IndexOfName("PORTS");
  // Null here means no filter, so a PORTS that is absent or is no array lists all ports. An array
  // that names none of them is still a filter and gives an empty list.
  const PRpcArray wanted =
      at >= 0 && request.GetItem(at).IsArray() ? request.GetItem(at).GetAsArray() : nullptr;
  const script::TCoreItems& ports = form.Model().Ports;
  lines::TMRSS* manager = form.mRSS();
  for (std::size_t i = 0; ports && i < ports->size(); ++i) {
    const auto* port = dynamic_cast<const model::TPortRsObj*>((*ports)[i]);
    // Protocol types 0 and 1 pass, 2 and above are left out. This comes before the test against
    // the request, so naming such a port doesn't bring it back.
    if (port == nullptr || port->ProtokolType >= kFirstOtherProtocol) continue;
    if (wanted && !PortRequested(*wanted, port->PortNumber())) continue;
    lines::TComPortProperty* options =
        manager ? manager->FindPortByNumber(port->PortNumber()) : nullptr;
    // A port the manager does not work has no line to describe.
    if (options == nullptr || options->Session() == nullptr) continue;
    list->AddItemStruct(PortEntry(*port, *options->Session()));
  }
  data->AddItemArray("PORTS", list);
  return ExecutedStruct(data);
}

// The first three members are given for keys of every device type. The rest depend on the device
// type and also on the class of the key: if the cast fails, the entry keeps just the common
// members instead of raising.
PRpcStruct KeyEntryOf(const model::TRSDevice& device, const devconf::TKeyCodeTM& key) {
  PRpcStruct entry = NewStruct();
  entry->AddItemString("KeyCode", key.GetCodeHexStr());
  entry->AddItemBoolean("Blocked", key.GetBlocked());
  entry->AddItemBoolean("Deleted", key.GetDeleted());
  if (device.DevType == kQ715_4Type) {
    if (const auto* k = dynamic_cast<const devconf::TKeyCodeTM_Q715_4*>(&key)) {
      entry->AddItemBoolean("Control", k->GetControl());
      // GetShleif counts from 1, as the member names do: Shleif1 to Shleif4.
      for (int n = 1; n <= kQ715_4Loops; ++n)
        entry->AddItemBoolean("Shleif" + std::to_string(n), k->GetShleif(n));
      entry->AddItemBoolean("Access", k->GetAccess());
      if (device.Version >= kFirstWindowVersion && device.Version <= kLastWindowVersion)
        entry->AddItemInteger("TimeWinAccess", k->TimeWin());
    }
  } else if (device.DevType == kQ715_2Type) {
    if (const auto* k = dynamic_cast<const devconf::TKeyCodeTM_Q715_2*>(&key)) {
      entry->AddItemInteger("AccessGroup", k->AccessGroup());
      entry->AddItemInteger("KeyType", k->GetKeyType());
      entry->AddItemInteger("KeyCodeType", k->GetKeyCodeType());
      entry->AddItemBoolean("WithoutAdditionalCode", k->GetWithoutAddCode());
      entry->AddItemDouble("DateStart", k->GetDateStart());
      entry->AddItemInteger("DateFinish", k->EndDay());
    }
  }
  return entry;
}

// Index selects the keys and counts from 1; 0 or no Index asks for the whole list. With 5 keys,
// Index 3 gives the third one alone, 6 and -1 are answered as failures.
PRpcStruct GetKeyListAnswer(const std::string& methodName, const TRpcStruct& request,
                            core::TfrmKesCore& form) {
  // Covers the reading of the request too: an address or an Index that raises becomes the COMMENT
  // of a failure answer.
  try {
    const model::TRSDevice* device =
        FindDeviceByAddress(DevicesOf(form), AddressFromRpcStruct(request));
    if (device == nullptr) return KeyFailure(methodName, std::string("Прибор не найден"_w));
    // Must stay before the key list is fetched, because Configuration() is dereferenced right
    // after it.
    if (!ConfigurationRead(*device))
      return KeyFailure(methodName, std::string("Конфигурация прибора не считана"_w));
    const devconf::TKeysTouchMemory* keys = device->Configuration()->KeyList();
    if (keys == nullptr)
      return KeyFailure(methodName, std::string("У прибора нет списка ключей"_w));
    const int at = request.IndexOfName("Index");
    const int32_t index = at < 0 ? 0 : request.GetItem(at).GetAsInteger();
    if (index < 0) return KeyFailure(methodName, "Range check error");
    if (index > static_cast<int64_t>(keys->GetCount()))
      return KeyFailure(methodName,
                        std::string("Номер запрашиваемого ключа выходит за границы количества"_w));
    auto list = std::make_shared<rpc::TRpcArray>();
    // With Index 0 and an empty list the range is 1 to 0, the loop doesn't run and the answer is a
    // success with an empty KeyList. Index 1 on the same list has already failed the bounds test
    // above.
    const int64_t first = index == 0 ? 1 : index;
    const int64_t last = index == 0 ? keys->GetCount() : index;
    // Positions without a key are skipped, so KeyList may be shorter than the range asked for.
    for (int64_t n = first; n <= last; ++n)
      if (const devconf::TKeyCodeTM* key = keys->GetKey(n))
        list->AddItemStruct(KeyEntryOf(*device, *key));
    PRpcStruct answer = NewStruct();
    answer->AddItemBoolean("RESULT", true);
    PRpcStruct data = NewStruct();
    data->AddItemString("METHODNAME", methodName);
    data->AddItemArray("KeyList", list);
    answer->AddItemStruct("RESULTDATA", data);
    return answer;
  } catch (const std::exception& e) {
    // The client always gets this struct, never a fault.
    return KeyFailure(methodName, e.what());
  }
}

// Answers the states of single objects, for up to four kinds in one request. A member of the wrong
// shape returns null and drops the kinds already built. A wrong address inside a list only sets a
// code and is left out, and the remaining addresses are still answered.
PRpcStruct GetStateElementsAnswer(TGatewayRequest& r) {
  PRpcStruct data = NewStruct();
  data->AddItemString("METHODNAME", r.MethodName);
  core::TModelArrays& model = r.Door.Form().Model();
  struct TKind {
    const char* Member;
    model::TRSObjectCollection* Objects;
    const char* Answer;
    bool AskDevice;  // a state not known yet is asked of the object's device
    bool NeedsCollection;
  };
  // The kinds are handled in this order, whatever their order in the request.
  const TKind kinds[] = {
      {"DEVICES", model.DevicesView(), "STATEDEVICES", false, false},
      {"ZONES", model.ShleifsView(), "STATEZONES", true, true},
      {"OUTKEYS", model.OutKeysView(), "STATEOUTKEYS", true, false},
      {"READERS", model.ReadersView(), "STATEREADERS", true, false},
  };
  for (const TKind& kind : kinds) {
    const int at = r.Request.IndexOfName(kind.Member);
    // A kind that was not asked for gets no array at all, which differs from the empty array of a
    // kind whose addresses all failed.
    if (at < 0) continue;
    const rpc::TRpcCustomItem& member = r.Request.GetItem(at);
    if (!member.IsStruct()) return r.Fail(115), nullptr;
    const PRpcStruct wanted = member.GetAsStruct();
    const int addressAt = wanted->IndexOfName("ADDRESS");
    if (addressAt < 0) return r.Fail(119), nullptr;
    if (!wanted->GetItem(addressAt).IsArray()) return r.Fail(115), nullptr;
    auto list = std::make_shared<rpc::TRpcArray>();
    const PRpcArray addresses = wanted->GetItem(addressAt).GetAsArray();
    const bool missing = kind.Objects == nullptr || !kind.Objects->Items();
    if (missing) {
      // Only ZONES reports 123 for a missing collection. The other kinds answer an empty array
      // without a code; the array is added below in both cases.
      if (kind.NeedsCollection) r.Fail(123);
    } else {
      for (int i = 0; addresses && i < addresses->GetCount(); ++i) {
        const rpc::TRpcCustomItem& item = addresses->GetItem(i);
        if (!item.IsStruct()) continue;
        const int64_t address = core::TRPCDiscription::StructToAddress(item.GetAsStruct().get());
        // Tested before the lookup, so an address outside the subscription gives 113 whether or
        // not an object exists there.
        if (r.Client == nullptr || !r.Client->IsSubscribed(address)) {
          r.Fail(113);
          continue;
        }
        auto* object = dynamic_cast<model::TRSCoreKesObj*>(
            kind.Objects->FindByAddress(static_cast<uint64_t>(address)));
        if (object == nullptr) {
          // The answer may be shorter than the list of addresses, so entries must be matched by
          // their ADDRESS and not by position.
          r.Fail(123);
          continue;
        }
        PRpcStruct entry = NewStruct();
        entry->AddItemStruct("ADDRESS", AddressStruct(object->RSAddress));
        entry->AddItemInteger("STATE", object->State);
        entry->AddItemString("NAMESTATE",
                             model::TConvertToSTRClass::GetStateName(object, object->State));
        list->AddItemStruct(entry);
        // Devices are never asked: their state comes with every poll.
        const model::TRSCoreKesObj* device = object->GetParentDevice();
        // The entry was filled before this point, so the current answer shows the state as it
        // stood before the question. Nothing is asked when the object has no parent device or that
        // device has no state itself.
        if (kind.AskDevice && !object->StateKnown && device != nullptr &&
            device->State != model::TRSCoreKesObj::kStateNone)
          object->RequestState(true);
      }
    }
    data->AddItemArray(kind.Answer, list);
  }
  return ExecutedStruct(data);
}

void InstallDeviceBranches(TfrmRpcDoor& door) {
  door.SetBranch("GetListDevice", [](TGatewayRequest& r) {
    // Only the plain list is built: a STATE other than 0 asks for nothing.
    const int at = r.Request.IndexOfName("STATE");
    // Leaves without adding anything or setting a code. STATE is read without a kind test, so one
    // that is no integer raises.
    if (at >= 0 && r.Request.GetItem(at).GetAsInteger() != 0) return;
    if (!r.Door.Form().Model().Devices || r.Client == nullptr) return;
    r.Return.AddItemStruct(GetListDeviceAnswer(r.MethodName, r.Door.Form(), *r.Client));
  });
  door.SetBranch("GetListDevices", [](TGatewayRequest& r) {
    // A null answer has already set its code on the request, so there is nothing to add.
    if (PRpcStruct answer = GetListDevicesAnswer(r)) r.Return.AddItemStruct(answer);
  });
  door.SetBranch("GetStateElements", [](TGatewayRequest& r) {
    if (PRpcStruct answer = GetStateElementsAnswer(r)) r.Return.AddItemStruct(answer);
  });
  door.SetBranch("GetConfigurationHwServer", [](TGatewayRequest& r) {
    r.Return.AddItemStruct(GetConfigurationAnswer(r.MethodName, r.Request, r.Door.Form()));
  });
  // The result needs no null test: GetKeyListAnswer returns a struct for failures as well.
  const auto keys = [](TGatewayRequest& r) {
    r.Return.AddItemStruct(GetKeyListAnswer(r.MethodName, r.Request, r.Door.Form()));
  };
  door.SetBranch("GetKeyListFromDevice", keys);
  door.SetBranch("SetKey", keys);
}

}  // namespace kes::services
