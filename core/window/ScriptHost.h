// The main window's services to the script engine, the workplace objects and
// the object model: one object the window owns, handed to the script host as
// its form and to the core object as both its script interface and its
// owner. It answers from the window's arrays, parameters and components and
// forwards what other parts of the window do (the monitor, the event sender,
// the asynchronous answers).
//
// The interfaces, in the order the engine numbers their members:
//   script interface  RequestShellScript, ExecuteScriptFunction,
//                     QueueAsyncAnswer, AddTextToRSMonitor, GetComputers,
//                     IsCoreScriptMember, GetRpcListenPort, GetRpcClient,
//                     SetScriptEventContext, ClearScriptEventContext,
//                     GetNotTranslateStatusObj, IsAccessDllLoaded,
//                     CheckAccess, OnGetEvent, GetOldTimeCounter,
//                     GetWindowHandle, GetPersonals
//   owner             GetSysParams (QueryMainForm), GetDevConfFolder,
//                     GetSecPingForContactId, FindEventTypeByID
//                     (FindEventByID), and the model's other look-ups
//   form              CreateScriptObject (СОЗДАТЬОБЪЕКТ), AddScriptLogItem,
//                     ScriptLogCount, ClearScriptLog
// Main thread only: scripts reach it through the host's marshalling.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/events/SenderEvent.h"
#include "model/params/CoreMainFormObj.h"
#include "script/EvRunningScript.h"
#include "script/ScriptInterfaces.h"

namespace kes::model {
class TRSOutKey;
}  // namespace kes::model
namespace kes::platform {
class ISoundOutput;
}  // namespace kes::platform
namespace kes::script {
class TScripObj;
class TCoreCollection;
class TOperatorDialogs;
class IOperatorDialogs;
}  // namespace kes::script

namespace kes::core {

class TfrmKesCore;

// The request to run a scenario of the operator shell: name (counted string
// at offset 0), argument count (offset 51) and six 260-byte arguments from
// offset 55 in the parameter layout of the shell command record. A number
// cell becomes kind 2 (64-bit), a text cell kind 4 (at most 255 bytes), a
// logical cell kind 0 (1 or 0); other cells leave their slot zero. More
// than six arguments: the first six.
struct TScriptRequestLayout {
  static constexpr std::size_t kNameOffset = 0;
  static constexpr std::size_t kCountOffset = 51;
  static constexpr std::size_t kArgumentsOffset = 55;
  static constexpr std::size_t kArgumentSize = 260;
  static constexpr int kMaxArguments = 6;
  static constexpr std::size_t kMaxArgumentText = 255;
};
TScriptRequestRecord BuildScriptRequest(std::string_view name, script::TCoreProcArgList& args);

// The control tactics of an output, by number (0..35).
inline constexpr int kOutputTactics = 36;
// The tactic's name; empty outside 0..35.
std::string_view OutputTacticName(int tactic);

class TKesCoreScriptHost final : public model::IOwnerMainClass,
                                 public script::IMainSciptObjFromForm {
 public:
  // Items the script log keeps; the next one empties it first.
  static constexpr int kMaxScriptLogItems = 10'000;
  // Event numbers of the outputs' control programs: this plus the tactic.
  static constexpr std::int32_t kOutputProgramEventBase = 310;
  // The monitor and notification event of an output program's start.
  static constexpr std::int32_t kOutputProgramEvent = 22;
  // Longest monitor text of an output program's start, in bytes.
  static constexpr std::size_t kMaxOutputProgramText = 255;

  explicit TKesCoreScriptHost(TfrmKesCore& form);
  ~TKesCoreScriptHost() override;
  TKesCoreScriptHost(const TKesCoreScriptHost&) = delete;
  TKesCoreScriptHost& operator=(const TKesCoreScriptHost&) = delete;

  // --- Script interface ----------------------------------------------------------
  void RequestShellScript(std::string_view name, script::TCoreProcArgList& args) override;
  void ExecuteScriptFunction(std::string_view Name, script::TCoreProcArgList& Args,
                             script::TCoreProcRetValueList& Results) override;
  // `value`: the RS address; `number`: the word parameter.
  void QueueAsyncAnswer(std::uint32_t postHandle, std::int32_t commandId, std::uint64_t value,
                        std::int32_t number) override;
  std::int32_t AddTextToRSMonitor(const std::string& text) override;
  script::TCollWorkPlace* GetComputers() override;
  bool IsCoreScriptMember(std::string_view name) override;
  int GetRpcListenPort() override;
  script::TRpcClient* GetRpcClient() override;
  void SetScriptEventContext(const script::TEvRunningScript& Event) override;
  void ClearScriptEventContext() override;
  bool GetNotTranslateStatusObj() override;
  bool IsAccessDllLoaded() override;
  std::int32_t CheckAccess(const std::string& keyCode, const std::string& door,
                           std::int32_t direction) override;
  std::int32_t OnGetEvent(const std::string& keyCode, const std::string& door,
                          std::int32_t direction) override;
  std::int32_t GetOldTimeCounter() override;
  platform::HWND GetWindowHandle() override;
  script::TCoreCollection* GetPersonals() override;

  // --- Owner ------------------------------------------------------------------------
  void QueryMainForm(model::TSysParamForKesCore& params) override;
  std::string GetDevConfFolder() override;
  std::int32_t GetSecPingForContactId() override;
  // The event description with that ID; nil when none (none is made).
  script::TEvent* FindEventByID(std::int32_t id) override;
  void AddToLog(const std::string& text, bool save) override;
  bool ReportBadReference(bool ok, const std::string& text) override;
  model::TVideoCam* FindVideoCam(std::int32_t id) override;
  std::string GetOpcServerIP() override;
  std::int32_t GetOpcBridgePort() override;
  // The OPC bridge's registration: set by OPCGetDevList and OPCPing,
  // cleared by OPCStop; while set, states go to the bridge.
  bool GetOpcEnabled() override { return opcRegistered_; }
  void SetOpcRegistered(bool on) { opcRegistered_ = on; }
  std::int32_t GetGatewaySubscriberCount() override;
  std::int32_t GetGatewayInitiativeReceivers(std::uint64_t address) override;

  // --- Form -------------------------------------------------------------------------
  void CreateScriptObject(script::TCoreProcArgList& Args,
                          script::TCoreProcRetValueList& Results) override;
  script::TScriptLogItem* AddScriptLogItem() override;
  int ScriptLogCount() override { return static_cast<int>(log_.size()); }
  void ClearScriptLog() override { log_.clear(); }
  const std::deque<script::TScriptLogItem>& ScriptLog() const { return log_; }

  // --- The rest of the window's script side -----------------------------------------
  // The collection a script reaches by that name (ПОРТЫ, Разделы, ...,
  // compared upper-cased); nil for another name or one not built yet.
  // `known` tells the two apart.
  script::TCoreCollection* CollectionByName(std::string_view name, bool& known);
  // The current script event record the built-ins read.
  const script::TEvRunningScript& ScriptEventContext() const { return context_; }
  // The built-ins that members the core does not know go to (ВОСПРОИЗВЕСТИФАЙЛ,
  // ЗАПИСЬВФАЙЛ, ...): the given ones, else the host's own, made at the
  // first such call.
  void SetBuiltins(script::TScripObj* builtins) { builtins_ = builtins; }
  script::TScripObj* Builtins();
  // The close frees the built-ins first (their mail thread, their sound
  // output); a script call after that reaches none.
  void FreeBuiltins();
  bool HasBuiltins() const { return builtins_ != nullptr; }
  // The operator dialogs of the host's own built-ins; nullptr until the
  // first built-in call made them.
  script::TOperatorDialogs* Dialogs() const { return ownDialogs_.get(); }
  // Who is told of every dialog that opens, counts down and closes (the web
  // page); given to the dialogs now, or when they are made. nullptr: nobody.
  void SetDialogPresenter(script::IOperatorDialogs* presenter);
  // The phone numbers' collection once they are loaded (not owned).
  void SetPhoneNumbers(script::TCoreCollection* phones) { phones_ = phones; }
  // The gateway's subscriber count: the window's (its client services')
  // unless replaced; empty: 0. The model leaves access decisions and the
  // state requests of unassigned loops to the gateway's clients by it.
  std::function<std::int32_t()> OnGatewaySubscriberCount;
  // The gateway's subscribers that would receive a key presented at the
  // device at an address; the window's, unless replaced; empty: 0.
  std::function<std::int32_t(std::uint64_t)> OnGatewayInitiativeReceivers;
  // An output started or ended its control program (priority: the
  // program's entry): the monitor line, the "OnEvent" notification and the
  // core event record. A tactic outside 0..35 is ignored.
  void OnOutputProgram(model::TRSOutKey* output, bool start, std::uint8_t priority,
                       std::uint8_t tactic);

 private:
  TfrmKesCore& form_;
  script::TEvRunningScript context_;
  std::deque<script::TScriptLogItem> log_;
  script::TScripObj* builtins_ = nullptr;
  // The host's own built-ins with their dialogs and sound output (the
  // built-ins go first).
  std::unique_ptr<script::TOperatorDialogs> ownDialogs_;
  script::IOperatorDialogs* dialogPresenter_ = nullptr;
  std::unique_ptr<platform::ISoundOutput> ownSound_;
  std::unique_ptr<script::TScripObj> ownBuiltins_;
  script::TCoreCollection* phones_ = nullptr;
  bool opcRegistered_ = false;
  bool builtinsFreed_ = false;
};

}  // namespace kes::core
