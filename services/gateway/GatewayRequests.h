// Gateway requests that a device answers later: GetDevice (a device's type
// and version), the state of a loop, device, reader or output, and an RS
// command to a device. The request is queued with the object's device, kept
// in the form's pending table, answered at once, and the device's answer
// goes back as a call of the method the client named (RESULTRETURNMETHOD) on
// the answer client's registered address.
//
// The device's pending action carries the pending request's id, the address
// and the kind of the object asked; its command-answer hook leads to the
// form's HandleDeviceAnswer. A console device (type 0), which is never asked,
// is answered with its present state through the form's window (message
// 1025), whose record names the object by handle: a load that frees the
// object in between leaves nothing to answer for.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/gateway/GatewayClients.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::script {
class TAbstractRSObj;
}

namespace kes::services {

class TfrmRpcDoor;
struct TGatewayRequest;

// The Scribe bit of a client that takes the call-back answers.
inline constexpr std::int32_t kScribeDeviceAnswers = 256;

// The request kinds a pending request names; compared without regard to case.
inline constexpr std::string_view kGetDeviceRequest = "GetDevice";
inline constexpr std::string_view kStateRequest = "GETSTATEELEMENT";
inline constexpr std::string_view kRsCommandRequest = "RSCOMMANDDEVICE";

// Queues the request with the object's device and keeps it pending; true
// when it was taken. `commandRequest` (RS commands) and `returnData` are
// copied; an answer client names where the answer goes.
bool SendDeviceRequest(TfrmRpcDoor& door, script::TAbstractRSObj* object,
                       const std::string& methodName, const rpc::TRpcStruct* commandRequest,
                       const rpc::TRpcStruct* returnData, TPRCClientHWSrv* answerClient,
                       const std::string& resultMethod);
// The device's answer to pending request `requestId`: the call-back, when
// the answer client is still registered and takes call-backs (Scribe 256).
// Raises nothing.
void HandleDeviceAnswer(TfrmRpcDoor& door, script::TAbstractRSObj* object, std::uint8_t status,
                        const std::string& answer, std::int64_t requestId);

// The registered client at these IPSERVER and PORTSERVER members (one of
// another kind counts as empty text or port 0), when it takes the core's
// methods (Scribe 16). nullptr, with 113 on the request when none is
// registered there and 112 when it does not take them.
TPRCClientHWSrv* FindAnswerClient(TGatewayRequest& r, const rpc::TRpcCustomItem& ip,
                                  const rpc::TRpcCustomItem& port);

// GetDevice: {RESULT, RESULTDATA {NAMERESULT "GetDevice", METHODNAME}} once
// every device named was asked; the first failed check ends the request
// (devices asked before it stay asked).
void GetDeviceAnswer(TGatewayRequest& r);

// The form's device-request hooks and the rows of GetDevice, RsCommand,
// GetListRsCommand and GetInfo.
void InstallRequestBranches(TfrmRpcDoor& door);

}  // namespace kes::services
