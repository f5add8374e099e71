// SetConfigurationHwSrv: a gateway client takes over the line configuration
// of the core: how many ports the manager has, how each port is driven and
// whether it is open, which devices sit on each line (type, version, poll
// weight) and which lines poll. A core configured this way polls and makes
// its device objects without a transfer from the operator shell; the form
// keeps the last request that succeeded and applies it again at start.
//
// The request's members are handled in a fixed order, whatever their order
// in the request: COUNTPORTS, PORTS (port settings), DEVICES, then the
// LOOPSTATE of each port and the port list. An error of the port or device
// pass ends that pass only; the request still ends with its fault. A member
// read without a kind test (RPCSTATUSDEVICE, PRIORITYDEVICE, an element of
// PORTS in the loop-state pass) or a value out of its range (a negative
// PORTBAUD, TYPE outside 0..65535, a port byte above 127) raises, and the
// server answers its generic fault; what was set before stays set.
//
// A port is named only by its COM number: the device a number opens comes
// from the installation's port table (\Software\kescore\Ports), never from
// the request.
//
// Main thread only.
#pragma once

#include "services/gateway/GatewayErrors.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {
class TfrmKesCore;
}

namespace kes::services {

class TfrmRpcDoor;
struct TGatewayRequest;

// COUNTPORTS: the manager's port count; below kMinPorts it becomes that, a
// value above kMaxPorts is refused (116) and the request changes nothing.
void SetConfigurationHwSrv(core::TfrmKesCore& form, const rpc::TRpcStruct& request,
                           TRPCObjError& error);
// The port settings and open states of PORTS; nothing without an array or
// an error record.
void ConfigurePorts(core::TfrmKesCore& form, const rpc::TRpcArray* ports, TRPCObjError* error);
// The devices of DEVICES into their line sessions; after the whole array,
// each touched port's present set, device objects and poll schedule.
// Nothing without an array or an error record.
void ConfigureDevices(core::TfrmKesCore& form, const rpc::TRpcArray* devices, TRPCObjError* error);

// Fills the form's SetConfigurationHwSrv row.
void InstallConfigBranches(TfrmRpcDoor& door);

}  // namespace kes::services
