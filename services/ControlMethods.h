// The control methods of the main table: partitions armed and disarmed,
// loops, readers and outputs controlled by zone, raw loop, relay and access
// commands to a device by address (answered later through the device's
// control answer), an employee moved or a door opened (EventGen), a camera
// event passed on, a text on a running-text display, a subscriber device's
// report, and the zone list sent back to a caller (code 223).
#pragma once

#include <cstdint>
#include <string>

#include "services/RpcCall.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {
class TModelArrays;
}
namespace kes::model {
class TRSDevice;
}

namespace kes::services {

void ArmObject(TClientServices& s, TRpcCall& call);
void DisarmObject(TClientServices& s, TRpcCall& call);
void ControlZone(TClientServices& s, TRpcCall& call);
void ArmDisarmShleif(TClientServices& s, TRpcCall& call);
void ControlRelay(TClientServices& s, TRpcCall& call);
void ControlAccess(TClientServices& s, TRpcCall& call);
void EventGen(TClientServices& s, TRpcCall& call);
void VideoCamEvent(TClientServices& s, TRpcCall& call);
// A text with its attributes on a running-text display by device ID.
void SetInfBoardText(TClientServices& s, TRpcCall& call);
// A report of the GSM event transmitter raised on the subscriber device
// that owns the phone, else the one with the subscriber number.
void CreateZEBEvent(TClientServices& s, TRpcCall& call);
void GetZoneList(TClientServices& s, TRpcCall& call);

// The record of the operations posted with a copy of the request's struct
// (223, 225): the copy and the IP of the request's peer, which the
// operation's call-back is checked against.
struct TPostedRequest {
  rpc::TRpcStruct Request;
  std::string PeerIp;
};

// Position of the first partition whose number is `number`; -1.
int IndexOfPartitionByIndex(const core::TModelArrays& model, std::int32_t number);
// Posts operation `code` with a copy of the first parameter's struct;
// raises "Неверное количество параметров" for an empty list.
void PostStructOperation(TClientServices& s, std::uintptr_t code, const TRpcCall& call);
// Code 223: the zone list to the caller's ClientIP:ClientPort, as its
// MethodName; failures are dropped.
void AnswerGetZoneList(TClientServices& s, const TPostedRequest& posted);
// The control answer of a device: {ADDRESS, Answer, Code} to the pending
// request under its METHODNAME.
void SendControlAnswer(TClientServices& s, model::TRSDevice* device, const std::string& answer,
                       std::uint64_t requestId);

}  // namespace kes::services
