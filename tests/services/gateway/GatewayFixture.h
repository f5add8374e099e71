// A main window with the real client services and the gateway, a password
// configured ("pa55"), and the Python helpers of the gateway tests: sub()
// subscribes with the configured login, call() gives a fault as the tuple
// (code, text).
#pragma once

#include <string>

#include "platform/Registry.h"
#include "services/gateway/GatewayForm.h"
#include "tests/services/gateway/GatewayPy.h"
#include "tests/services/ServicesFixture.h"
#include "xmlrpc/RpcLog.h"

namespace kes::services::testing {

class GatewayCore : public ServicesCore {
 protected:
  void BeforeCreate() override { folder_->SetCoreValues(CoreValues()); }
  // The core key's values besides XMLIPPORT.
  virtual std::string CoreValues() const { return "\"Password\"=\"pa55\"\r\n"; }
  TfrmRpcDoor& Door() { return *services_.Gateway(); }
  // The script's head: url, the proxy p and the helpers.
  std::string Py() const { return "url = '" + Url() + "'\n" + Proxy() + kGatewayPy; }
};

}  // namespace kes::services::testing
