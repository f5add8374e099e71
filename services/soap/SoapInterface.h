// The SOAP 1.1 interface IIKesCoreInterface: four operations that answer
// fixed values (ReadConfiguration and ReadKeyList true, Testing a fixed
// text, ContrlZone a TClassResult with a random ID), so that a client can
// test that the core answers. They read nothing of the model, so every
// request is answered where it was read, on the I/O thread of the XML-RPC
// server, on a listener of its own (SoapPort, default 27024).
//
// Routes: POST to a path beginning "/soap" is a call (rpc/encoded,
// answered in UTF-8); any method on "/wsdl/IIKesCoreInterface" gives the
// WSDL, on any other path beginning "/wsdl" the service overview; anything
// else 404. A call that cannot be read (not XML, a DOCTYPE, no Envelope or
// Body, an unknown operation, a parameter of the wrong kind) is HTTP 500
// with a SOAP Fault of faultcode Client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xmlrpc/HttpSide.h"

namespace kes::rpc {
class TRpcServer;
}

namespace kes::services {

// The registry value (core key) of the SOAP listener's port; 0 picks a free
// port.
inline constexpr std::string_view kSoapPortValue = "SoapPort";
inline constexpr int kDefaultSoapPort = 27024;
// The namespace of the operations and that of the types.
inline constexpr std::string_view kSoapOperationsNamespace =
    "urn:IKesCoreInterfaceIntf-IIKesCoreInterface";
inline constexpr std::string_view kSoapTypesNamespace = "urn:IKesCoreInterfaceIntf";

// The answer of one HTTP request (any thread).
rpc::THttpReply AnswerSoapRequest(const rpc::THttpCall& call);
// The WSDL whose soap:address is http://`hostPort`/soap/IIKesCoreInterface.
std::string SoapWsdl(std::string_view hostPort);
// Whether a Host header may name the service's address: a host name, an
// IPv4 address or a bracketed IPv6 address, and an optional port 1..65535.
bool IsHostHeader(std::string_view host);

// SoapPort of the core's key, kDefaultSoapPort when missing or unreadable.
int SoapPortSetting();

// The listener on the XML-RPC server's bind address, served by that
// server's I/O thread; removed from the server with the bridge.
class TSoapBridge {
 public:
  // Binds now: a port that is taken raises ESocketError.
  TSoapBridge(rpc::TRpcServer& server, int port);
  ~TSoapBridge();
  TSoapBridge(const TSoapBridge&) = delete;
  TSoapBridge& operator=(const TSoapBridge&) = delete;
  int Port() const;

 private:
  rpc::TRpcServer& server_;
  std::shared_ptr<rpc::THttpSideListener> listener_;
};

}  // namespace kes::services
