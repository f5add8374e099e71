// The gateway's answers that describe the installation to a subscriber: the
// device list (GetListDevice), the devices of chosen ports (GetListDevices),
// the states of named elements (GetStateElements),
// the configuration of the lines (GetConfigurationHwServer) and the key list
// of a device (GetKeyListFromDevice, also served as SetKey). Each builder
// returns the struct the dispatcher appends; only the devices and ports the
// client is subscribed to are listed. Main thread only.
#pragma once

#include <string>

#include "services/gateway/GatewayClients.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {
class TfrmKesCore;
}
namespace kes::devconf {
class TKeyCodeTM;
}
namespace kes::model {
class TRSDevice;
}

namespace kes::services {

class TfrmRpcDoor;
struct TGatewayRequest;

// Where every listed device leaves a line, in the current folder.
inline constexpr const char* kDeviceListLog = "getListDevces.txt";

// {RESULT, RESULTDATA {NAMERESULT "List of devices", METHODNAME,
// COUNTDEVICE, DEVICES}}: the devices of the main window the client may see,
// in collection order.
rpc::PRpcStruct GetListDeviceAnswer(const std::string& methodName, core::TfrmKesCore& form,
                                    const TPRCClientHWSrv& client);
// {RESULT, RESULTDATA {METHODNAME, STATEDEVICES}} for the ports the request
// names; 119 without PORTS, 115 when it is no array.
rpc::PRpcStruct GetListDevicesAnswer(TGatewayRequest& r);
// {RESULT, RESULTDATA {METHODNAME, STATEDEVICES, STATEZONES, STATEOUTKEYS,
// STATEREADERS}} for the members the request has; a loop, output or reader
// whose state is not known yet is asked of its device (devices never are).
rpc::PRpcStruct GetStateElementsAnswer(TGatewayRequest& r);
// {RESULT, RESULTDATA {NAMERESULT "Configuration of HWServer", METHODNAME,
// PORTS}}: the RS-485 lines (protocol type 0 or 1), all or those of the
// request's PORTS.
rpc::PRpcStruct GetConfigurationAnswer(const std::string& methodName,
                                       const rpc::TRpcStruct& request, core::TfrmKesCore& form);
// {RESULT, RESULTDATA {METHODNAME, KeyList}} or, on any failure,
// {RESULT false, RESULTDATA {METHODNAME, COMMENT}}: never a fault.
rpc::PRpcStruct GetKeyListAnswer(const std::string& methodName, const rpc::TRpcStruct& request,
                                 core::TfrmKesCore& form);
// One key of the device's list, with the members its device type carries.
rpc::PRpcStruct KeyEntryOf(const model::TRSDevice& device, const devconf::TKeyCodeTM& key);

// Fills the form's rows of the six methods.
void InstallDeviceBranches(TfrmRpcDoor& door);

}  // namespace kes::services
