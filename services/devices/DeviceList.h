// The device list of the installation as a configuration client reads it,
// the RS address a request names, and the configuration status and image
// answers. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "xmlrpc/XmlRpcTypes.h"

namespace kes::model {
class TRSDevice;
}

namespace kes::services {

// The members ComPort, PKUAddress, DeviceAddress and AggregateAddress
// (missing ones 0) as bytes 3..0; a value outside 0..255 raises
// "Range check error".
uint64_t AddressFromRpcStruct(const rpc::TRpcStruct& s);

// The first device (in array order) known under the address; nil.
model::TRSDevice* FindDeviceByAddress(const std::vector<model::TRSDevice*>& devices,
                                      uint64_t address);
model::TRSDevice* FindDeviceByID(const std::vector<model::TRSDevice*>& devices, int32_t id);

// ShleifList, ReaderList and RelayList of the device, each only when it
// has such components.
void AddZoneLists(const model::TRSDevice& device, rpc::TRpcStruct& s);
// {ComPortList: [{ComPort, DeviceList: [...]}]}: ports 1..127, panels
// with the devices behind them, devices on the direct line; devices whose
// version is 0 and ports without devices are left out.
rpc::PRpcStruct BuildDeviceList(const std::vector<model::TRSDevice*>& devices);
// {DeviceList: [status entry per device]}; nil without devices.
rpc::PRpcStruct DeviceConfigurationStatus(const std::vector<model::TRSDevice*>& devices);
// Whether the device's configuration was read.
bool ConfigurationRead(const model::TRSDevice& device);
// {DeviceType, DeviceVersion, Configuration: [byte, ...]} of a read
// configuration.
rpc::PRpcStruct ConfigurationAnswer(const model::TRSDevice& device);

}  // namespace kes::services
