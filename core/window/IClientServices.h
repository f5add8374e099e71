// IClientServices: what the main window needs of the client services
// (services/), which sit above core/ and so cannot be called from here by
// name. main.cpp, the one file that links both folders, makes the services
// object and hands it to KesCoreMain; the window calls it while it is
// created and destroyed.
//
// All calls come in the main thread. The services object outlives the window.
#pragma once

#include <cstdint>
#include <string>

namespace kes::model {
class TMark;
class TRSDevice;
struct TRequestRecord;
}  // namespace kes::model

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
  // The port the SOAP bridge listens on; 0 without one.
  virtual int SoapPort() const { return 0; }

  // --- Device call-backs ---------------------------------------------------------
  // The main window gives these to every device object it registers
  // (CreateDeviceObject) and to the key operations. Request ids are the
  // pending-request table's ids as the devices carry them (0: no request).
  // Each does nothing here, so a core without the services still runs.
  //
  // One command of a long device operation has finished: a progress answer
  // to the pending request, and the final answer once all are done.
  virtual void OnDeviceOperationStep(model::TRequestRecord* /*command*/,
                                     const std::string& /*comment*/,
                                     const std::string& /*shortText*/,
                                     model::TRSDevice* /*device*/) {}
  // A device command was queued for the request: the request's new command
  // count, -1 when the request is not pending.
  virtual std::int32_t OnDeviceCommandQueued(std::uint64_t /*requestId*/) { return -1; }
  // A comment answer {Comment, ID, MessageType} under the method name; the
  // request stays pending.
  virtual void SendCommentAnswer(model::TRSDevice* /*device*/, const std::string& /*comment*/,
                                 std::int32_t /*id*/, const std::string& /*methodName*/,
                                 std::int32_t /*messageType*/, std::uint64_t /*requestId*/) {}
  // The number of device commands of the pending request; 0 when it is not
  // pending.
  virtual std::int32_t GetPendingCommandCount(std::uint64_t /*requestId*/) { return 0; }
  // A device command of a key operation has finished (the record names the
  // request and the key); `text` is the device's answer text.
  virtual void CommandDone(model::TRequestRecord* /*command*/, const std::string& /*text*/) {}
  // Progress of a configuration read and of a key-list read, in percent.
  virtual void SendConfigurationProgress(model::TRSDevice* /*device*/, std::int32_t /*percent*/,
                                         std::uint64_t /*requestId*/) {}
  virtual void SendKeysProgress(model::TRSDevice* /*device*/, std::int32_t /*percent*/,
                                std::uint64_t /*requestId*/) {}
  // A configuration transfer has ended; `remove` ends the pending request.
  virtual void ConfigurationTransferDone(model::TRSDevice* /*device*/, bool /*remove*/,
                                         std::uint64_t /*requestId*/) {}

  // --- Device configurations and keys ----------------------------------------------
  // After the device objects were linked (operation 10): every device's time
  // windows and access groups compared again with the configuration's.
  virtual void ApplyAllDeviceConfigurations() {}
  // At shut-down: every device configuration with a key list into its cache
  // files.
  virtual void SaveDeviceFiles() {}
  // The key loader gives every key these two: a level (kind 7) or a time
  // window (kind 22) written into the device for the request, answering the
  // device's number for it or -1; and, before a key is compared, the
  // devices that hold it outside its level.
  virtual std::int32_t StoreKeyItemInDevice(model::TRSDevice* /*device*/, std::int32_t /*id*/,
                                            std::int32_t /*kind*/, std::int64_t /*requestId*/) {
    return -1;
  }
  virtual void AddDevicesHoldingKey(model::TMark* /*key*/) {}

  // --- Gateway ------------------------------------------------------------------------
  // Subscribers of the hardware-server gateway (the model leaves access
  // decisions to them while there are any).
  virtual std::int32_t GatewaySubscriberCount() const { return 0; }
  // Those subscribers that would receive a key presented at the device at
  // `address` as an initiative call (the model leaves that device's access
  // decisions to them while there is one).
  virtual std::int32_t GatewayInitiativeReceivers(std::uint64_t /*address*/) const { return 0; }
};

}  // namespace kes::core
