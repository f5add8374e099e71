// TfrmRpcDoor: the hardware-server gateway, an invisible window of its own
// that the client services make at creation step 20 of the main window and
// free with it. It reads its settings (LOGIN, Password), registers the 23
// gateway methods on the main window's server after the core's own table,
// takes over the main window's client events (every outgoing call reaches the
// network log and XMLLOGS\OUTCOMING; a failed call removes the subscriber at
// that address), keeps the pending device requests, and sends the event calls
// to the subscribers that gave a call-back address.
//
// The dispatcher's branches (GatewayDispatch.h) are filled by registration:
// a folder that builds the answers of some methods calls SetBranch for them
// from an installer that TClientServices::CreateGateway runs; a row left
// unfilled answers 114 "Unknown method".
//
// Main thread only: the server hands every request there, the event road
// calls the hooks there, and the client's events come back there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "devconf/RsCommands.h"
#include "model/base/ObjectHandle.h"
#include "platform/Messages.h"
#include "services/gateway/GatewayClients.h"
#include "services/gateway/GatewayDispatch.h"
#include "services/gateway/GatewayErrors.h"
#include "services/gateway/GatewayMethods.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcServer.h"
#include "xmlrpc/RpcStack.h"

namespace kes::core {
class TfrmKesCore;
class TRPCRSENEMTS;
}  // namespace kes::core
namespace kes::model {
class TRSDevice;
}
namespace kes::script {
class TAbstractRSObj;
}

namespace kes::services {

class TClientServices;

// Where the RS command decoding (through devconf's error-list link) and the
// core's control methods reach the gateway's error table.
class IRpcErrorSource : public devconf::IRsErrorList {
 public:
  virtual TCollectRPCError& GetErrors() = 0;
};

// What the request handlers need of the gateway form: the device requests
// with call-back answers and the configured credentials.
class IRpcDoor {
 public:
  virtual ~IRpcDoor() = default;
  // Queues a request with the object's device and keeps it pending; true
  // when it was queued.
  virtual bool SendDeviceRequest(script::TAbstractRSObj* object, const std::string& methodName,
                                 const rpc::TRpcStruct* commandRequest,
                                 const rpc::TRpcStruct* returnData, TPRCClientHWSrv* answerClient,
                                 const std::string& resultMethod) = 0;
  // The device's answer to pending request `requestId`: the call-back.
  virtual void HandleDeviceAnswer(script::TAbstractRSObj* object, std::uint8_t status,
                                  const std::string& answer, std::int64_t requestId) = 0;
  virtual const std::string& GetLogin() const = 0;
  virtual const std::string& GetPassword() const = 0;
};

// The form in place, stored at its creation; nullptr outside its life.
IRpcDoor* GatewaySettings();

// Message 1025 to the form's window: a device request answered at once with
// the object's present state. The record goes with the message; it names the
// object by handle, so an object a load freed meanwhile is answered as none.
inline constexpr platform::UINT WM_GATEWAY_DEVICE_ANSWER = platform::WM_USER + 1;
struct TGatewayAnswerRecord {
  model::TObjectHandle Object;
  std::int64_t RequestId = 0;
};

class TfrmRpcDoor : public IRpcErrorSource, public IRpcDoor {
 public:
  // Growth step of the pending device requests; the table's bound is the
  // pending-request table's (rpc::TRPCStack::kMaxPendingRequests), and a
  // request beyond it is refused with 127.
  static constexpr int kPendingGrowth = 100;
  // Files of the form, relative to the program folder.
  static constexpr std::string_view kLogFile = "xml_log_rpc.txt";
  static constexpr std::string_view kLastBaseFile = "LastBase.xml";
  static constexpr std::string_view kDefaultLogin = "ADMINISTRATOR";

  // The whole creation: the error link and GatewaySettings, the settings,
  // the 23 registrations, the hooks, the client's events.
  TfrmRpcDoor(TClientServices& services, core::TfrmKesCore& form);
  ~TfrmRpcDoor() override;
  TfrmRpcDoor(const TfrmRpcDoor&) = delete;
  TfrmRpcDoor& operator=(const TfrmRpcDoor&) = delete;

  // --- IRpcErrorSource / IRpcDoor ------------------------------------------------
  TCollectRPCError& GetErrors() override { return errors_; }
  rpc::PRpcStruct ErrorStruct(std::int32_t code) override;
  // Hooks of the folder that builds the device requests; until it sets
  // them, nothing is queued (false) and an answer is dropped.
  std::function<bool(script::TAbstractRSObj*, const std::string&, const rpc::TRpcStruct*,
                     const rpc::TRpcStruct*, TPRCClientHWSrv*, const std::string&)>
      OnSendDeviceRequest;
  std::function<void(script::TAbstractRSObj*, std::uint8_t, const std::string&, std::int64_t)>
      OnHandleDeviceAnswer;
  bool SendDeviceRequest(script::TAbstractRSObj* object, const std::string& methodName,
                         const rpc::TRpcStruct* commandRequest, const rpc::TRpcStruct* returnData,
                         TPRCClientHWSrv* answerClient, const std::string& resultMethod) override;
  void HandleDeviceAnswer(script::TAbstractRSObj* object, std::uint8_t status,
                          const std::string& answer, std::int64_t requestId) override;
  const std::string& GetLogin() const override { return login_; }
  const std::string& GetPassword() const override { return password_; }

  // --- Parts --------------------------------------------------------------------------
  TClientServices& Services() const { return services_; }
  core::TfrmKesCore& Form() const { return form_; }
  TCollectRPCClient& Clients() const;
  const TCollectRPCMethods& Catalogue() const;
  rpc::TRpcClient* RpcClient() const;
  // The pending device requests.
  rpc::TRPCStack& PendingRequests() { return pending_; }
  // Queued device requests not answered yet (log lines only).
  std::int32_t OutstandingCount = 0;
  platform::HWND Handle() const { return wnd_.Handle(); }
  // The handler of the form's window message `msg` (an empty one removes it).
  void SetMessageHandler(platform::UINT msg, std::function<void(platform::TMessage&)> handler);

  // --- Dispatcher branches ----------------------------------------------------------
  // Fills the row of the dispatch table named `method` (any case). A name
  // that is not a row raises: branches are wired by the program, not by
  // clients.
  void SetBranch(std::string_view method, TGatewayBranch branch);
  TGatewayBranchTable& Branches() { return branches_; }

  // --- Settings and files --------------------------------------------------------
  // LOGIN (written as "ADMINISTRATOR" when missing) and Password (never
  // written: until it is set every login fails) of the core's key.
  void ReadSettings();
  // "XMLLOGS\LastBase.xml" in the program folder.
  const std::string& LastBasePath() const { return lastBasePath_; }
  // Bytes of a call document the core keeps to read back at start
  // (LastBase.xml): a configuration whose document would be larger is
  // refused before it changes anything, never saved cut.
  static constexpr std::size_t kMaxSavedDocumentBytes = 16u << 20;
  // The text of the call method(params), as SaveCallDocument writes it.
  static std::string CallDocument(std::string_view methodName, const rpc::TRpcStruct& params);
  // Writes a call document into XMLLOGS\<fileName>: with `document` empty
  // the call method(params) (nothing without params), otherwise `document`
  // re-read as a call. Replaces the file whole; false when nothing was
  // written.
  bool SaveCallDocument(std::string_view methodName, const rpc::TRpcStruct* params,
                        std::string_view document, std::string_view fileName);
  // The first parameter of the call document XMLLOGS\<fileName> when it is a
  // struct, and its method name; nullptr otherwise.
  rpc::PRpcStruct ReadCallDocument(std::string_view fileName, std::string& methodName);
  // Re-applies XMLLOGS\LastBase.xml through ApplyHwServerConfiguration;
  // false when there is none or its first parameter is no struct.
  bool LoadLastConfiguration();
  // One line of "xml_log_rpc.txt" (only while the XML-RPC file log is on).
  static void WriteLog(std::string_view text);

  // --- The main window's client ------------------------------------------------------
  // Every call the client sends: a network-log line and XMLLOGS\OUTCOMING.
  void ClientBeforeExecute(rpc::TRpcFunction& call, const std::string& host, int port);
  // A failed call: the subscriber registered at that address goes.
  void ClientError(int port, const std::string& host);

  // --- Event calls --------------------------------------------------------------------
  void SendRSEvent(core::TRPCRSENEMTS& event);
  void SendStateChange(script::TAbstractRSObj* object);
  void SendNewDeviceEvent(model::TRSDevice* device);
  void SendInitiativeEvent(script::TAbstractRSObj* device, const std::string& message,
                           bool& handled);

 private:
  // The entry handler of every registered gateway method.
  void OnGatewayMethod(const std::string& methodName, rpc::TRpcParamList& params,
                       rpc::TRpcFunction& result, rpc::TRpcStruct& caller);
  // Calls the subscribers with a call-back address, the bit and the
  // address; `build` makes the call's struct for one GUID.
  void SendToSubscribers(std::int32_t bit, std::int64_t address, std::string_view method,
                         const std::function<rpc::PRpcStruct(const std::string& guid)>& build);

  TClientServices& services_;
  core::TfrmKesCore& form_;
  TCollectRPCError errors_;
  rpc::TRPCStack pending_;
  TGatewayBranchTable branches_;
  std::string login_{kDefaultLogin};
  std::string password_;
  std::string lastBasePath_;
  platform::TMessageWindow wnd_;
  std::map<platform::UINT, std::function<void(platform::TMessage&)>> messageHandlers_;
  // Where the registered entries start in the server's collection.
  int firstEntry_ = -1;
  int entryCount_ = 0;
};

}  // namespace kes::services
