// The gateway's RsCommand request and its three sub-requests, with which a
// client asks element by element for device work whose result comes back
// later as a call-back (GatewayRequests.h): GETSTATEELEMENT (the state of a
// device, loop, output or reader), RSCOMMANDDEVICE (an RS command of the
// catalogue to a device) and RSGETCONFIGURATION (checked, then refused: the
// form reads no configuration this way). Also the list of the RS command
// templates (GetListRsCommand) and the server's description (GetInfo).
//
// Each sub-request sets its codes on the request's error record (a later
// one overwrites an earlier one); elements handed on before a failure stay
// handed on and their call-backs still come. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "services/gateway/GatewayClients.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::services {

class IRpcDoor;
class TfrmRpcDoor;
struct TGatewayRequest;

// The request kind of the configuration sub-request, which the form refuses.
inline constexpr std::string_view kConfigurationRequest = "RSGETCONFIGURATION";

// The part of a request a sub-request reads and writes.
struct TRsSubRequest {
  TfrmRpcDoor& Door;              // the model and the lines
  IRpcDoor* Requests;             // where elements are handed on; none: checked only
  const TPRCClientHWSrv* Client;  // the caller, whose subscription limits the elements
  TPRCClientHWSrv* AnswerClient;  // where the results go; none: nowhere
  TGatewayRequest& Request;       // for its error record
};

void GetStateElementRequest(TRsSubRequest& s, const rpc::TRpcStruct& sub);
void RsCommandDeviceRequest(TRsSubRequest& s, const rpc::TRpcStruct& sub);
void RsGetConfigurationRequest(TRsSubRequest& s, const rpc::TRpcStruct& sub);

// {RESULT, RESULTDATA {METHODNAME}} after the sub-requests the request has.
void RsCommandAnswer(TGatewayRequest& r);

// {RESULT, RESULTDATA {METHODNAME, RSDESCRIPTION}}; an empty struct without
// a catalogue.
rpc::PRpcStruct GetListRsCommandAnswer(const std::string& methodName);

// {RESULTDATA {METHODNAME "GETINFO", LOGOCOMPANY, RPCXMLSERVER, RESULT}}: the
// program's icon and version texts, compiled in (no file is read or
// written).
rpc::PRpcStruct GetInfoAnswer();
// The icon LOGOCOMPANY carries, in icon file form.
std::string ProgramIconBytes();

// The rows of RsCommand, GetListRsCommand and GetInfo.
void InstallRsCommandBranches(TfrmRpcDoor& door);

}  // namespace kes::services
