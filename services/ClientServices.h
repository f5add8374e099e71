// TClientServices: the client services of the core (the object app/main.cpp
// makes and hands to the main window). It registers the main XML-RPC method
// table, sends the asynchronous answers of pending requests, holds the
// gateway's client registry and catalogue, and runs the services' part of
// the one-second timer (expiry of pending requests).
//
// Main thread only. The object outlives the window; between the window's
// creation (RegisterMainMethods) and its destruction (DestroyGateway) it
// holds the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/window/IClientServices.h"
#include "platform/Messages.h"
#include "services/CallbackPolicy.h"
#include "services/gateway/GatewayClients.h"
#include "services/gateway/GatewayMethods.h"
#include "services/RpcCall.h"
#include "xmlrpc/RpcStack.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {
class TfrmKesCore;
}
namespace kes::model {
class TRSDevice;
struct TRequestRecord;
}  // namespace kes::model

namespace kes::services {

class TfrmRpcDoor;
class TMeasurements;
class TSoapBridge;

class TClientServices : public core::IClientServices {
 public:
  // Period of the services' timer (ms): the expiry of pending requests.
  static constexpr unsigned kTimerMs = 1000;

  TClientServices();
  ~TClientServices() override;
  TClientServices(const TClientServices&) = delete;
  TClientServices& operator=(const TClientServices&) = delete;

  void CreateSoapBridge(core::TfrmKesCore& form) override;
  // The 62 entries, the before-execute log and the services' timer.
  void RegisterMainMethods(core::TfrmKesCore& form) override;
  void CreateGateway(core::TfrmKesCore& form) override;
  void DestroyGateway() override;
  void DestroySoapBridge() override;
  int SoapPort() const override;

  // The window (between RegisterMainMethods and DestroyGateway).
  core::TfrmKesCore& Form() const;
  bool HasForm() const { return form_ != nullptr; }
  rpc::TRPCStack& Pending() const;

  // --- Asynchronous answers -----------------------------------------------------
  // Keeps the request pending (tag -1, the peer's IP kept with it); raises
  // rpc::ERPCStackFull when the table is full.
  std::int64_t PushRequest(const TRpcCall& call);
  // The answer of pending request `requestId`: one call-back per struct
  // parameter of the request that names an address the policy allows (the
  // data members only in the first); `remove` ends the request. `data` is
  // the call's from here on.
  void SendAsyncAnswer(model::TRSDevice* device, std::string_view methodName, rpc::PRpcStruct data,
                       bool remove, bool result, std::int64_t requestId);
  // Calls `call` at the target when the policy allows it for a request from
  // `peerIp`, asynchronously; otherwise one line on the monitor and false.
  bool SendCallback(const TCallbackTarget& target, std::string_view peerIp,
                    rpc::TRpcFunction& call);

  // --- Device call-backs --------------------------------------------------------
  void SendCommentAnswer(model::TRSDevice* device, const std::string& comment, std::int32_t id,
                         const std::string& methodName, std::int32_t messageType,
                         std::uint64_t requestId);
  std::int32_t GetPendingCommandCount(std::uint64_t requestId);
  void CommandDone(model::TRequestRecord* command, const std::string& text);
  void SendConfigurationProgress(model::TRSDevice* device, std::int32_t percent,
                                 std::uint64_t requestId) override;
  void SendKeysProgress(model::TRSDevice* device, std::int32_t percent,
                        std::uint64_t requestId) override;
  void ConfigurationTransferDone(model::TRSDevice* device, bool remove,
                                 std::uint64_t requestId) override;
  // The device-operation call-backs, the device configurations and the key
  // call-backs (services/devices/DeviceMethods.cpp).
  void OnDeviceOperationStep(model::TRequestRecord* command, const std::string& comment,
                             const std::string& shortText, model::TRSDevice* device) override;
  std::int32_t OnDeviceCommandQueued(std::uint64_t requestId) override;
  void ApplyAllDeviceConfigurations() override;
  void SaveDeviceFiles() override;
  std::int32_t StoreKeyItemInDevice(model::TRSDevice* device, std::int32_t id, std::int32_t kind,
                                    std::int64_t requestId) override;
  void AddDevicesHoldingKey(model::TMark* key) override;

  // --- Gateway ---------------------------------------------------------------------
  // Whether a call of a checked method may go on: a request whose struct
  // has no GUID always; else the caller must be a subscriber (113) with that
  // GUID (128) and the right of bit 16 (112). A refusal sets the fault.
  bool CheckGatewayCaller(const TRpcCall& call, const rpc::TRpcStruct* request);
  TCollectRPCClient& GatewayClients() { return clients_; }
  // The gateway form between CreateGateway and DestroyGateway; nullptr
  // outside.
  TfrmRpcDoor* Gateway() const { return door_.get(); }
  std::int32_t GatewaySubscriberCount() const override { return clients_.Count(); }
  std::int32_t GatewayInitiativeReceivers(std::uint64_t address) const override;
  const TCollectRPCMethods& Catalogue() const { return catalogue_; }

  // --- ZeziDeda report ---------------------------------------------------------------
  // Set once a report with PersonList was processed: operation 207 then asks
  // no more.
  bool ZeziDedaReceived() const { return zeziDedaReceived_; }
  void SetZeziDedaReceived(bool on) { zeziDedaReceived_ = on; }

  // --- Timer -------------------------------------------------------------------------
  // One tick: pending requests untouched for their lifetime are dropped,
  // each with a monitor line.
  void TimerTick();

 private:
  void BeforeExecute(const std::string& method, rpc::TRpcParamList& params,
                     rpc::TRpcFunction& result, rpc::TRpcStruct& caller,
                     const std::string& request);

  core::TfrmKesCore* form_ = nullptr;
  TCollectRPCClient clients_;
  TCollectRPCMethods catalogue_;
  std::unique_ptr<TfrmRpcDoor> door_;
  platform::TMessageWindow timerWindow_;
  bool zeziDedaReceived_ = false;
  // The measurements' clients, window messages and line events (with the
  // window).
  std::unique_ptr<TMeasurements> measurements_;
  // The SOAP interface's listener (creation step 12 until the window goes).
  std::unique_ptr<TSoapBridge> soap_;
};

}  // namespace kes::services
