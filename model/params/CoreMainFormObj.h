// The core as an object of the model (type 25): scripts reach the core's
// members through it, and model objects reach the main window's services
// through its owner interface. One instance, made by the main window after
// the script host. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "model/base/OwnerRsObj.h"
#include "model/params/DescTables.h"
#include "model/params/SysParams.h"
#include "platform/Messages.h"
#include "script/ScriptInterfaces.h"

namespace kes::model {

class TVideoCam;

// The main window's services to the model, beyond the script services.
// The main window implements it; the core object and the model call it.
class IOwnerMainClass : public script::IKesScriptInterface {
 public:
  // A line on the monitor page.
  virtual void AddToLog(const std::string& text, bool save) = 0;
  // With `ok` false a monitor line with the text; answers !ok.
  virtual bool ReportBadReference(bool ok, const std::string& text) = 0;
  virtual TVideoCam* FindVideoCam(int32_t id) = 0;
  virtual script::TEvent* FindEventByID(int32_t id) = 0;
  // Minutes; events and states older than this are not acted on.
  virtual int32_t GetOldTimeCounter() = 0;
  virtual bool GetNotTranslateStatusObj() = 0;
  virtual script::TCoreCollection* GetPersonals() = 0;
  // The access-check plug-in: whether loaded, and its event entry (-1
  // without the plug-in).
  virtual bool IsAccessDllLoaded() = 0;
  // The plug-in's access decision for a key code at a door, -1 without the
  // plug-in or its export.
  virtual int32_t CheckAccess(const std::string& keyCode, const std::string& door,
                              int32_t direction) = 0;
  virtual int32_t OnGetEvent(const std::string& keyCode, const std::string& door,
                             int32_t direction) = 0;
  // The folder of the device caches; empty before the configuration load.
  virtual std::string GetDevConfFolder() = 0;
  // A core command to the operator shell as a script request.
  virtual void RequestShellScript(std::string_view name, script::TCoreProcArgList& args) = 0;
  // An asynchronous answer for the main window's timer to deliver.
  virtual void QueueAsyncAnswer(uint32_t postHandle, int32_t commandId, uint64_t value,
                                int32_t number) = 0;
  virtual std::string GetOpcServerIP() = 0;
  virtual bool GetOpcEnabled() = 0;
  // Subscribers of the hardware-server gateway.
  virtual int32_t GetGatewaySubscriberCount() = 0;
  // Subscribers of the gateway that would hear of a key presented at the
  // device at `address` (they asked for initiatives and gave a call-back
  // address, and the command catalogue can decode the frame for them).
  // While there is one the decision at that device is theirs; a gateway
  // client that only watches must not stop every door.
  virtual int32_t GetGatewayInitiativeReceivers(uint64_t /*address*/) { return 0; }
  // A copy of the main window's system parameters.
  virtual void QueryMainForm(TSysParamForKesCore& params) = 0;
  // The silence countdown of subscriber devices on phone lines, in main
  // timer ticks; 0 leaves it stopped.
  virtual int32_t GetSecPingForContactId() = 0;
  // The text as a line of the RS monitor; always 1.
  virtual int32_t AddTextToRSMonitor(const std::string& text) = 0;
  // True for the names of the core's own script members (collections and
  // a few built-ins), compared upper-cased.
  virtual bool IsCoreScriptMember(std::string_view name) = 0;
  virtual platform::HWND GetWindowHandle() = 0;
  // The OPC bridge's port on the host of GetOpcServerIP.
  virtual int32_t GetOpcBridgePort() = 0;
};

class TCoreMainFormObj : public TOwnerRsObj, public IMainFormObject {
 public:
  static constexpr int32_t kCoreType = 25;
  using TOnRequestObject = std::function<void(int32_t kind, TAbstractRSObj*& out)>;

  // Reads the core commands of the document; a "counts" there that is not
  // a number raises out of the construction. Takes the core-object slot.
  TCoreMainFormObj(script::IKesScriptInterface* scriptInterface, IOwnerMainClass* owner);
  ~TCoreMainFormObj() override;

  // The command names of the first "RS_ЯДРО" with a "ЯДРО" child whose
  // "command_core" is "at_send".
  void LoadCommands() override;
  void ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                            script::TCoreProcArgList& Args, script::TCoreProcRetValueList& Results,
                            const script::TEvRunningScript& Event) override;
  // A listed command goes to the operator shell (only with arguments), any
  // other name to the main window's members.
  virtual void ExecuteCoreCommand(std::string_view Name, script::TCoreProcArgList* Args,
                                  script::TCoreProcRetValueList& Results);
  void SendToMainForm(int32_t commandId, int32_t number, uint64_t value);
  void RequestMainFormObject(int32_t kind, TAbstractRSObj*& out) override;
  // The main window's system parameters; the defaults without an owner.
  void QueryMainForm(TSysParamForKesCore& params) const;

  IOwnerMainClass* Owner() const { return owner_; }
  const TXMLSStatus_RZD& PartitionStates() const { return *partitionStates_; }
  const TXMLSStatus_SHS& LoopStates() const { return *loopStates_; }

  TOnRequestObject OnRequestObject;

 private:
  script::IKesScriptInterface* script_;
  IOwnerMainClass* owner_;
  std::unique_ptr<TXMLSStatus_RZD> partitionStates_;
  std::unique_ptr<TXMLSStatus_SHS> loopStates_;
};

}  // namespace kes::model
