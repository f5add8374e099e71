// The failure forms of the main method table's handlers: each handler runs
// its body through the one form its method has, so a failure always reaches
// the client in that method's shape and never as an unplanned fault.
//
//   RunCode1        fault 1 with the exception's message
//   RunCode1Method  fault 1 "Ошибка выполнения метода %s: %s"
//   RunGateway      the gateway fault: EXmlRpcError's code, 119 for a
//                   missing obligatory member where the method tells it
//                   apart, 127 for a full pending table, else 258
//   RunValues       an ordinary answer carrying the failure (the handler's own)
//   RunSwallowed    an empty answer; the failure is dropped
// A handler of the form "none" runs its body plainly: the server answers an
// escaping exception with fault 1001.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/Exception.h"
#include "services/gateway/GatewayErrors.h"
#include "services/RpcCall.h"
#include "xmlrpc/RpcStack.h"

namespace kes::services {

// Fault 1 with `message`, or with the method form when `method` is given.
void SetCode1Fault(rpc::TRpcFunction& result, std::string_view message);
void SetCode1MethodFault(rpc::TRpcFunction& result, std::string_view method,
                         std::string_view message);
// The gateway fault of a caught exception (see RunGateway).
void SetGatewayFaultOf(const std::exception& e, rpc::TRpcFunction& result, bool missingMemberIs119);

template <class Body>
void RunCode1(TRpcCall& call, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    SetCode1Fault(call.Return, e.what());
  }
}

template <class Body>
void RunCode1Method(TRpcCall& call, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    SetCode1MethodFault(call.Return, call.MethodName, e.what());
  }
}

template <class Body>
void RunGateway(TRpcCall& call, bool missingMemberIs119, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    SetGatewayFaultOf(e, call.Return, missingMemberIs119);
  }
}

// `answerFailure(message)` writes the method's own failure answer after the
// values the body had added are cleared.
template <class Body, class Failure>
void RunValues(TRpcCall& call, Body&& body, Failure&& answerFailure) {
  try {
    body();
  } catch (const std::exception& e) {
    call.Return.Clear();
    answerFailure(std::string(e.what()));
  }
}

template <class Body>
void RunSwallowed(TRpcCall& call, Body&& body) {
  try {
    body();
  } catch (const std::exception&) {
    call.Return.Clear();
  }
}

}  // namespace kes::services
