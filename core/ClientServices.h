// IClientServices: what the main window needs of the client services
// (services/), which sit above core/ and so cannot be called from here by
// name. main.cpp, the one file that links both folders, makes the services
// object and hands it to KesCoreMain; the window calls it while it is
// created and destroyed.
//
// All calls come in the main thread. The services object outlives the window.
#pragma once

namespace kes::core {

class TfrmKesCore;

class IClientServices {
 public:
  virtual ~IClientServices() = default;

  // Creation step 12: the SOAP bridge on its port, activated.
  virtual void CreateSoapBridge(TfrmKesCore& form) = 0;
  // Before creation step 18 activates the XML-RPC server: the main method
  // table (62 entries) enters form.RpcServer()->Methods, ahead of the
  // gateway's, so that a look-up by name finds the core's own first.
  virtual void RegisterMainMethods(TfrmKesCore& form) = 0;
  // Creation step 20: the gateway window, which registers its methods after
  // the main table and installs its hooks in the window.
  virtual void CreateGateway(TfrmKesCore& form) = 0;

  // The window's destruction, after its server has stopped: the gateway,
  // then the SOAP bridge. Called also when the window's creation failed
  // part way; each must then do nothing for what was never made.
  virtual void DestroyGateway() = 0;
  virtual void DestroySoapBridge() = 0;
};

}  // namespace kes::core
