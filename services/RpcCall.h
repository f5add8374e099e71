// One call of the main method table as a handler sees it, and the handler
// type of the table's entries.
#pragma once

#include <string>

#include "xmlrpc/XmlRpcTypes.h"

namespace kes::services {

class TClientServices;

struct TRpcCall {
  const std::string& MethodName;  // as the client sent it
  rpc::TRpcParamList& Params;
  rpc::TRpcFunction& Return;
  rpc::TRpcStruct& Caller;  // {IP, Port} of the request's connection

  // The peer's IP and port; empty and 0 when the caller struct lacks them.
  std::string CallerIp() const;
  int CallerPort() const;
  // The first parameter's struct, nullptr when the first parameter is
  // missing or no struct.
  rpc::TRpcStruct* FirstStruct() const;
};

using TMainHandler = void (*)(TClientServices& services, TRpcCall& call);

}  // namespace kes::services
