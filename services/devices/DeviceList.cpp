/*
 * Turns the array of live devices into the RPC structures a configuration client reads, and turns
 * an address in a request back into a number that devices can be matched against. Requests and the
 * list walk pack addresses in the same byte layout, so both go through the same linear search. The
 * list builder probes addresses in ascending order instead of sorting the devices, so its answer
 * is ordered by port and line address whatever the array order. Null slots in the device array are
 * skipped throughout. Nothing here changes a device; each answer is a freshly built structure.
 */
#include "services/devices/DeviceList.h"

#include <memory>
#include <string>

#include "devconf/DeviceConf.h"
#include "devconf/KeyList.h"
#include "model/base/CoreKesObj.h"
#include "model/devices/RSDevice.h"
#include "platform/Exception.h"
#include "services/access/KeyState.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

namespace {

// Ports and line addresses a list walks.
constexpr int kLastPort = 127;
constexpr int kLastLineAddress = 127;

// A member that does not come back as an integer counts as 0. The range check keeps each value
// within its own byte: a PKUAddress of 256 shifted by 16 would otherwise set the lowest bit of the
// port byte.
int32_t AddressMember(const rpc::TRpcStruct& s, const char* name) {
  const rpc::TTagValue v = rpc::ReadTagValue(name, s, rpc::kTagInteger, 0, true);
  const int32_t value = std::holds_alternative<int32_t>(v) ? std::get<int32_t>(v) : 0;
  if (value < 0 || value > 255) throw platform::ERangeError("Range check error");
  return value;
}

rpc::PRpcStruct DeviceItem(const model::TRSDevice& device, int address) {
  auto item = std::make_shared<rpc::TRpcStruct>();
  item->AddItemInteger("DeviceAddress", address);
  item->AddItemInteger("DeviceType", device.DevType);
  item->AddItemInteger("DeviceVersion", device.Version);
  return item;
}

// Null components are skipped, and the member is attached only if an entry remains, so a list of
// nothing but nulls leaves no trace in the structure.
template <class Components>
void AddList(const char* name, const Components& components, rpc::TRpcStruct& s) {
  auto list = std::make_shared<rpc::TRpcArray>();
  for (const auto* c : components) {
    if (!c) continue;
    auto entry = std::make_shared<rpc::TRpcStruct>();
    entry->AddItemInteger("ID", c->ID());
    entry->AddItemInteger("Address", model::AddressElement(c->RSAddress));
    list->AddItemStruct(entry);
  }
  if (list->GetCount() > 0) s.AddItemArray(name, list);
}

// The lowest byte stays 0, so the result names a whole device. Port 1, panel 2, device 3 gives
// 0x01020300.
uint64_t Address(int port, int panel, int device) {
  return uint64_t(port) << 24 | uint64_t(panel) << 16 | uint64_t(device) << 8;
}

}  // namespace

uint64_t AddressFromRpcStruct(const rpc::TRpcStruct& s) {
  // Widening before the shift matters: a port of 128 or more shifted by 24 does not fit a signed
  // 32-bit integer.
  return uint64_t(AddressMember(s, "ComPort")) << 24 |
         uint64_t(AddressMember(s, "PKUAddress")) << 16 |
         uint64_t(AddressMember(s, "DeviceAddress")) << 8 |
         uint64_t(AddressMember(s, "AggregateAddress"));
}

model::TRSDevice* FindDeviceByAddress(const std::vector<model::TRSDevice*>& devices,
                                      uint64_t address) {
  for (model::TRSDevice* d : devices)
    if (d && d->HasAddress(address)) return d;
  return nullptr;
}

model::TRSDevice* FindDeviceByID(const std::vector<model::TRSDevice*>& devices, int32_t id) {
  // An ID of -1 never matches, even if a device in the array carries it.
  if (id == -1) return nullptr;
  for (model::TRSDevice* d : devices)
    if (d && d->ID() == id) return d;
  return nullptr;
}

void AddZoneLists(const model::TRSDevice& device, rpc::TRpcStruct& s) {
  AddList("ShleifList", device.Loops(), s);
  AddList("ReaderList", device.Readers(), s);
  AddList("RelayList", device.Outputs(), s);
}

rpc::PRpcStruct BuildDeviceList(const std::vector<model::TRSDevice*>& devices) {
  // The number of non-null devices lets the walk stop early, since each probe searches the whole
  // array. With two devices both found on port 1, ports 2 to 127 are not probed.
  std::size_t total = 0;
  for (const model::TRSDevice* d : devices)
    if (d) ++total;
  std::size_t found = 0;
  auto ports = std::make_shared<rpc::TRpcArray>();
  for (int port = 1; port <= kLastPort && found < total; ++port) {
    auto list = std::make_shared<rpc::TRpcArray>();
    for (int a = 1; a <= kLastLineAddress && found < total; ++a) {
      // A panel at this address takes precedence; the direct line is probed only when there is
      // none.
      const model::TRSDevice* panel = FindDeviceByAddress(devices, Address(port, a, 0));
      const model::TRSDevice* device =
          panel ? panel : FindDeviceByAddress(devices, Address(port, 0, a));
      if (!device) continue;
      ++found;
      // Counted as found before being skipped, so the early stop still works. For a panel this
      // also leaves out the devices behind it.
      if (device->Version == 0) continue;
      rpc::PRpcStruct item = DeviceItem(*device, a);
      // A panel's item carries the devices behind it and no zone lists of its own; a device on the
      // direct line carries its zone lists itself.
      if (panel) {
        auto behind = std::make_shared<rpc::TRpcArray>();
        for (int b = 1; b <= kLastLineAddress; ++b) {
          const model::TRSDevice* sub = FindDeviceByAddress(devices, Address(port, a, b));
          if (!sub) continue;
          ++found;
          if (sub->Version == 0) continue;
          rpc::PRpcStruct subItem = DeviceItem(*sub, b);
          AddZoneLists(*sub, *subItem);
          behind->AddItemStruct(subItem);
        }
        if (behind->GetCount() > 0) item->AddItemArray("DeviceList", behind);
      } else {
        AddZoneLists(*device, *item);
      }
      list->AddItemStruct(item);
    }
    if (list->GetCount() == 0) continue;
    auto entry = std::make_shared<rpc::TRpcStruct>();
    entry->AddItemInteger("ComPort", port);
    entry->AddItemArray("DeviceList", list);
    ports->AddItemStruct(entry);
  }
  // With nothing to list, the answer still holds an empty ComPortList, whereas the status answer
  // is then nil.
  auto answer = std::make_shared<rpc::TRpcStruct>();
  answer->AddItemArray("ComPortList", ports);
  return answer;
}

bool ConfigurationRead(const model::TRSDevice& device) {
  return device.Configuration() && device.Configuration()->TransferComplete();
}

rpc::PRpcStruct DeviceConfigurationStatus(const std::vector<model::TRSDevice*>& devices) {
  auto list = std::make_shared<rpc::TRpcArray>();
  for (const model::TRSDevice* d : devices) {
    if (!d) continue;
    auto entry = std::make_shared<rpc::TRpcStruct>();
    entry->AddItemInteger("ID", d->ID());
    entry->AddItemInteger("ComPort", model::AddressPort(d->DeviceAddress));
    entry->AddItemInteger("PKUAddress", model::AddressPanel(d->DeviceAddress));
    entry->AddItemInteger("DeviceAddress", model::AddressDevice(d->DeviceAddress));
    const bool read = ConfigurationRead(*d);
    // The key list is asked about only once the configuration is known to be read, and the count
    // below reaches through both pointers only when this is true.
    const bool keys = read && KeyListRead(*d);
    entry->AddItemBoolean("DeviceConfigurationStatus", read);
    entry->AddItemBoolean("DeviceKeyListStatus", keys);
    entry->AddItemInteger(
        "KeysCount", keys ? static_cast<int32_t>(d->Configuration()->KeyList()->GetCount()) : 0);
    list->AddItemStruct(entry);
  }
  if (list->GetCount() == 0) return nullptr;
  auto answer = std::make_shared<rpc::TRpcStruct>();
  answer->AddItemArray("DeviceList", list);
  return answer;
}

// The configuration is dereferenced unchecked, so call this only after ConfigurationRead returned
// true. Type and version come from the configuration, not from the device's own fields as in the
// device list. Without an EEPROM image the byte array is present but empty.
rpc::PRpcStruct ConfigurationAnswer(const model::TRSDevice& device) {
  const devconf::TDeviceConf& configuration = *device.Configuration();
  auto bytes = std::make_shared<rpc::TRpcArray>();
  if (const devconf::TEEPROM* image = configuration.EEPROM())
    for (int32_t a = 0; a < image->Size(); ++a) bytes->AddItemInteger(image->GetByte(a));
  auto answer = std::make_shared<rpc::TRpcStruct>();
  answer->AddItemInteger("DeviceType", configuration.DeviceType());
  answer->AddItemInteger("DeviceVersion", configuration.DeviceVersion());
  answer->AddItemArray("Configuration", bytes);
  return answer;
}

}  // namespace kes::services
