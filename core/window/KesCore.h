// The main window TfrmKesCore: the core's one window, owned by the main
// thread. Every object of the model, the one-second timer and every handler
// that other threads reach by message run in its thread.
//
// Lifetime: Create in the main thread, then the main loop runs; the window
// closes only when the program itself asks (Close, the end-of-session query,
// a termination signal), in two phases joined by a 100 ms timer so that
// messages other threads posted before they stopped are still handled; the
// second phase ends the main loop; the destructor destroys the window.
//
// Messages: every window message goes through a table of number -> handler,
// and the internal operation (WM_CORE_OPERATION) through a table of
// code -> handler (core/window/CoreMessages.h names both). The folders that own the
// operations fill the tables; a message or code without a handler changes
// nothing, and the record it carries is freed. An exception that leaves a
// handler goes to the message layer's exception handler and the loop goes on.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CoreComp/MRSS.h"
#include "core/startup/AppException.h"
#include "core/shell/AutomationClients.h"
#include "core/config/ConfigTransfer.h"
#include "core/window/CoreMessages.h"
#include "core/window/DllClass.h"
#include "core/events/EventRecord.h"
#include "core/events/EventRoad.h"
#include "core/window/MainTimer.h"
#include "core/window/ModelArrays.h"
#include "core/window/Monitor.h"
#include "core/window/NetLog.h"
#include "core/window/RawRequests.h"
#include "core/events/RpcNotifications.h"
#include "core/events/SenderEvent.h"
#include "core/shell/ShellCommands.h"
#include "core/shell/ShellHandlers.h"
#include "core/shell/ShellLink.h"
#include "core/startup/StartParams.h"
#include "model/devices/RSDevice.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Messages.h"
#include "platform/Text.h"
#include "script/CoreCollection.h"
#include "script/ScriptHost.h"
#include "xmlrpc/RpcClient.h"
#include "xmlrpc/RpcServer.h"
#include "xmlrpc/RpcStack.h"

namespace kes::model {
class TCoreMainFormObj;
class TCoreKesObj;
class TRSCoreKesObj;
class TRSDevice;
class IRSLines;
class TMRSSLines;
}  // namespace kes::model
namespace kes::access {
class TAccessPoint;
class TCoreKesLogObj;
class TMark;
}  // namespace kes::access
namespace kes::script {
class TEvent;
class TEventCollection;
class TGpEventCollection;
}  // namespace kes::script

namespace kes::core {

using lines::TMRSS;
using platform::HWND;
using platform::TMessage;
using platform::TMessageWindow;
using rpc::TRpcClient;
using rpc::TRpcServer;
using rpc::TRPCStack;

class IClientServices;
class TSettingsTree;
class TLoadEnd;
class TKesCoreScriptHost;
struct TLoadSettings;
class TRPCRSENEMTS;

// A step of the window's creation failed; the message names the step and the
// cause ("cannot start the XML-RPC server on port 8080 (start-up
// step 18): ...").
class ECreateStepError : public platform::Exception {
 public:
  ECreateStepError(int step, std::string_view message) : Exception(message), step_(step) {}
  int Step() const { return step_; }

 private:
  int step_;
};

class TfrmKesCore {
 public:
  // The caption by which other programs find the core's window.
  static constexpr std::string_view kCaption = "ДП.Ядро Кестра NET"_w;
  // Growth step of the pending-request table, in entries.
  static constexpr int kRpcStackGrowth = 100;
  // The steps of the creation.
  static constexpr int kCreateSteps = 21;

  using THandler = std::function<void(TMessage&)>;

  // `services`: the client services, which outlive the window; nullptr for
  // a core without them (its XML-RPC table then holds only "Hello").
  explicit TfrmKesCore(IClientServices* services = nullptr);
  virtual ~TfrmKesCore();
  TfrmKesCore(const TfrmKesCore&) = delete;
  TfrmKesCore& operator=(const TfrmKesCore&) = delete;

  // Main thread: makes the window and runs its creation, which starts the
  // core's services, then AfterConstruction. Raises ECreateStepError when a
  // step fails (an XML-RPC port that is taken, for one); the program then
  // ends, and the window's destruction frees what was made.
  void Create();
  // Where the crash report of step 6 takes its facts (nullptr: this
  // machine); set before Create. The facts outlive the window.
  void SetReportFacts(TReportFacts* facts) { reportFacts_ = facts; }
  T_ClassAppException* CrashReporter() const { return crashReporter_.get(); }
  HWND Handle() const { return wnd_.Handle(); }

  // Any thread: closes the core as its own close command does.
  void Close();

  // --- Dispatch (tables: main thread only) --------------------------------------
  // Enters the handler of a window message (an empty one removes it). The
  // close request, the end-of-session query and WM_CORE_OPERATION are the
  // window's own and raise; WM_TIMER reaches the handler for every timer
  // but the window's close timer.
  void SetMessageHandler(platform::UINT msg, THandler handler);
  // Enters the handler of an operation code (an empty one removes it).
  void SetOperationHandler(platform::WPARAM code, THandler handler);
  bool HasOperationHandler(platform::WPARAM code) const {
    return operationHandlers_.count(code) != 0;
  }
  // Any thread: posts the operation; with a record, the record goes with
  // the message (the handler reads it with msg.Record<T>()) and is freed
  // after the handler. False when the window is gone.
  bool PostOperation(platform::WPARAM code) const;
  template <class T>
  bool PostOperation(platform::WPARAM code, std::unique_ptr<T> record) const {
    return platform::PostRecord(Handle(), WM_CORE_OPERATION, code, std::move(record));
  }

  // Called at the first phase of the close, before anything stops (the
  // service manager is told the core is stopping).
  std::function<void()> OnCloseBegin;
  // The close's core events: the clients' last record (phase 1), and the
  // scenarios' event of phase 2, which waits for them at most
  // kCoreExitWaitMs.
  static constexpr std::int32_t kEventCoreClosing = 310;
  static constexpr std::int32_t kEventCoreExit = 4003;
  static constexpr unsigned kCoreExitWaitMs = 5000;
  // Phase 2's core event to the scenarios, with the longest wait in ms;
  // empty: nothing.
  std::function<void(std::int32_t code, unsigned waitMs)> OnFireCoreEventAndWait;
  // Phase 2: the transfer's marks and tables, the pending raw commands,
  // the queued answers, the model, the settings tree's records and the
  // device-type table freed, the main timer stopped.
  void FreeModel();
  // Every queued asynchronous answer dropped.
  void ClearAnswerQueue();

  // --- Components ---------------------------------------------------------------
  // The XML-RPC server; its port is 8080 unless the registry value XMLIPPORT
  // names another (0: a port the system picks).
  TRpcServer* RpcServer() const { return rpcServer_.get(); }
  // The client of every answer and call-back; raises on transport failures.
  TRpcClient* RpcClient() const { return rpcClient_.get(); }
  // The link of the operator shell and the other local clients, listening
  // from step 8 until the second phase of the close.
  TShellLink* ShellLink() const { return shellLink_.get(); }
  // The configuration transfer from the shell and the configuration tables
  // it fills (messages 74 and 1648, code 499).
  TConfigTransfer& Transfer() { return *transfer_; }
  TConfigTables& ConfigTables() { return transfer_->Tables(); }
  // The model arrays, their views and lookups (codes 102, 103, 220,
  // message 1038).
  TModelArrays& Model() { return *model_; }
  // The settings page as a model: the port branch, the pages, the device
  // search (message 1034, timer 101).
  TSettingsTree& SettingsTree() { return *settingsTree_; }
  // The model taken down: the ports switched off, the phone numbers freed,
  // then every array in the order of the shut-down.
  void FreeObjectModel();
  // The schedules, computers and phone numbers the load completes the model
  // with (core/config/LoadEnd.h); made with the window.
  TLoadEnd& LoadEnd() { return *loadEnd_; }
  // The pending-request table of the long XML-RPC operations.
  TRPCStack* RpcStack() const { return rpcStack_.get(); }
  // Replaces the table (tests give one with a small bound).
  void SetRpcStack(std::unique_ptr<TRPCStack> stack) { rpcStack_ = std::move(stack); }
  // The network log: every XML-RPC call in and out, and its XMLLOGS number.
  TNetLog& NetLog() { return netLog_; }
  // The multi-port manager: one session per RS-485 line.
  TMRSS* mRSS() const { return mRSS_.get(); }
  // The port the XML-RPC server listens on; 0 when there is none.
  int GetRpcListenPort() const { return rpcServer_ ? rpcServer_->BoundPort() : 0; }
  // XMLIPPORT of the core's key when present; otherwise `currentPort`, which
  // is written there.
  static int ReadXmlIpPort(int currentPort);

  const std::string& Caption() const { return caption_; }
  // "Версия 1.0 (выпуск 0, постройка 0)": the version of this build.
  static std::string GetVersionText();

  // --- Start parameters and start-up -------------------------------------------
  // The start-up chain, all in the main thread: the creation posts code 50,
  // which reads the parameters (LoadParams) and posts code 100, which sets
  // the settings switch and posts WM_SHOW_MAIN_FORM, which shows or hides
  // the window.
  const TSysParamForKesCore& Params() const { return params_; }
  std::int32_t GetOldTimeCounter() const { return params_.GetOldTimeCounter(); }
  bool GetNotTranslateStatusObj() const { return params_.GetNotTranslateStatusObj(); }
  std::int32_t GetSecPingForContactId() const { return params_.GetSecPingForContactId(); }
  const std::string& GetOpcServerIP() const { return params_.GetOpcServerIP(); }
  std::int32_t GetReceiverPort() const { return params_.GetReceiverPort(); }
  // Reads the start parameters from the core's key (created when missing),
  // makes the access-check plug-in when NameDLL names one, and posts code
  // 100. A key that can be neither opened nor created: nothing is read and
  // nothing posted. A value of another type raises the registry's error.
  void LoadParams();

  // The settings switch "Активация настроек ядра". Setting a new state runs
  // its change action (cbReadConfClick): unchecked clears the transfer-ended
  // flag; checked, unless the program itself is updating the controls,
  // replays the last recorded transfer (LoadParam) and re-applies the
  // gateway's last port configuration (LoadParamHwSrv), through the hooks.
  bool ReadConfChecked() const { return cbReadConf_; }
  void SetReadConfChecked(bool checked);
  void cbReadConfClick();
  // Set while the program itself changes a control: the switch then starts nothing.
  bool ControlUpdate() const { return controlUpdate_; }
  void SetControlUpdate(bool on) { controlUpdate_ = on; }
  // A configuration transfer from the shell is running / has ended.
  bool TransferInProgress() const { return transferInProgress_; }
  void SetTransferInProgress(bool on) { transferInProgress_ = on; }
  bool TransferEnded() const { return transferEnded_; }
  void SetTransferEnded(bool on) { transferEnded_ = on; }
  // The two actions of the switch; an empty hook does nothing.
  std::function<void()> OnReplayTransfer;
  std::function<void()> OnLoadLastConfiguration;

  // --- Monitor pages ----------------------------------------------------------------
  TMonitorPage& MonitorPage() { return mmMonitorComm_; }
  TMonitorPage& RSMonitorPage() { return mmRSMonitor_; }
  // One line on the monitor page and in "TextLogs.txt" (when the XML-RPC
  // file log is on); with `save` and TextLogs on, the whole page replaces
  // "logs.txt" in the current folder.
  void AddToLog(std::string_view text, bool save = false);
  // The configuration linking's one report of a bad reference: when not
  // `ok`, the monitor line `hh:nn:ss, "text"` (not saved). True when the
  // reference is bad, so that the caller skips what needs it.
  bool ReportBadReference(bool ok, std::string_view text);
  // One line of a device event on the RS monitor page. `detail` and `state`
  // may be nullptr; `time` is the event's.
  void ShowEventOnMonitor(int kind, int eventNumber, const TEventDetail* detail,
                          const std::int32_t* state, std::uint64_t address,
                          platform::TDateTime time);
  // The event descriptions of the parameter document: the event's name, or
  // false when it is not described (always, until they are loaded).
  std::function<bool(int eventNumber, std::string& name)> OnGetEventName;
  // The main-form interface of automation clients.
  HWND ReturnHandle() const { return Handle(); }
  void AddTextToMonitor(std::string_view text) { mmRSMonitor_.Add(std::string(text)); }

  // --- Access-check plug-in -----------------------------------------------------
  // True when NameDLL named a plug-in, loaded or not.
  bool IsAccessDllLoaded() const { return accessDll_ != nullptr; }
  // The plug-in's answer, -1 without a plug-in or its export.
  std::int32_t CheckAccess(std::string_view code, std::string_view door,
                           std::uint8_t direction) const {
    return accessDll_ ? accessDll_->CheckAccess(code, door, direction) : -1;
  }
  std::int32_t OnGetEvent(std::string_view code, std::string_view door,
                          std::uint8_t direction) const {
    return accessDll_ ? accessDll_->OnGetEvent(code, door, direction) : -1;
  }

  script::TScriptObject* ScriptObject() const { return scriptObject_.get(); }
  // The window's services to the script engine, the workplaces and the
  // model (core/window/ScriptHost.h), made first in AfterConstruction.
  TKesCoreScriptHost* ScriptHost() const { return scriptHost_.get(); }
  // The core as a model object (ЯДРО), made after the script host; nullptr
  // before.
  model::TCoreMainFormObj* CoreObject() const { return coreObject_.get(); }

  // --- Window state -----------------------------------------------------------------
  // There is no screen: showing and hiding only set the flag, with a log line.
  bool Visible() const { return visible_; }
  void Show();
  void Hide();

  bool CloseAllowed() const { return closeAllowed_; }
  // True from the second phase of the close on.
  bool Closing() const { return closing_; }

  // The shared objects the core object asks for: kind 0 is the element-type
  // collection of the configuration (nullptr until there is one); any other
  // kind leaves `result` as it is.
  void GetSharedObject(int kind, script::TCoreCollection*& result) const;
  // The window owns the collection from here on; an element-type collection
  // is also published for the model's element-type names.
  void SetElementTypes(std::unique_ptr<script::TCoreCollection> types);
  // The controls' tags, cleared before a branch of the settings tree is
  // rebuilt; there are no controls here.
  void ClearControlTags() {}

  // --- Event record and shell commands (core/events/EventRecord.cpp, ShellCommands.cpp)
  // Builds the core event record and sends it to the event sender; nothing
  // once the window is closing, for a type the record does not carry or
  // without a body. After types 10 and 11 the event listeners hear of it.
  void SendEventRecord(std::int32_t id, std::int32_t type, std::uint64_t address, std::int64_t key,
                       const TEventRecordBody& body, const model::TCoreKesObj* object,
                       std::int32_t index);
  // The listeners registered by EventNotifySign, with "new" or "old" and the
  // record as it was sent; a failed call is not retried.
  virtual void NotifyEventListeners(const TCoreEventRecord& record, std::string_view kind);
  // The event sender, made with the window; nullptr before Create.
  TSenderEvent* SenderEvent() const { return senderEvent_.get(); }
  // Runs one shell command record for the client of that number (0: none,
  // the manual row) and writes the answer; false when it was refused.
  bool ExecuteShellCommand(int client, std::span<const std::uint8_t> record, TShellAnswer& reply);
  // The model's side of the shell commands (nullptr: a core without a
  // model); the operations outlive the window.
  void SetShellOperations(IShellOperations* operations);
  // The window's own operations over its model, used when none are set.
  TShellHandlers& ShellHandlers();
  TRawRequests& RawRequests() { return rawRequests_; }
  // The answer frame of a raw device request (WM_RAW_ANSWER): the request's
  // core event record, then the request is gone; an unknown id changes nothing.
  void AnswerRawRequest(std::int32_t commandID, const lines::TFrame& frame);
  // Window timer 102, started by shell command 25; its handler closes the window.
  static constexpr std::uintptr_t kShellCloseTimer = 102;
  static constexpr unsigned kShellCloseTimerMs = 500;
  // The automation clients of the shell link; nullptr without the link.
  TAutomationServer* Automation() const { return automation_.get(); }
  // The second close phase: every automation client is freed and every
  // connection of the link closed.
  void DisconnectComClients();

  // --- Device event road (core/events/EventRoad.cpp, core/events/EventCallbacks.cpp) ---------
  // Everything here runs in the main thread: the manager raises its events
  // there and the model calls its callbacks there.
  //
  // The manager's six events; the window's creation installs them on mRSS
  // (InstallManagerHandlers). Sender 1: straight from the device; 2: relayed
  // by a console, with its event record in dataPKU.
  void mRSSMNewEvent(lines::TRebuildRSS* rs, std::uint8_t port, platform::TDateTime dmtm,
                     const lines::TFrame& event, std::uint8_t sender, const void* dataPKU);
  void mRSSMNewDevice(lines::TRebuildRSS* rs, std::uint8_t port, std::uint8_t addr,
                      std::int32_t devType, std::int32_t devVersion, std::uint8_t sender,
                      const void* dataPKU, platform::TDateTime dm);
  void mRSSMLostDevice(lines::TRebuildRSS* rs, std::uint8_t port, std::uint8_t addr,
                       std::uint8_t sender, const void* dataPKU, platform::TDateTime dm);
  void mRSSMFalseDevice(lines::TRebuildRSS* rs, std::uint8_t port, std::uint8_t addr);
  void mRSSMAsynchAnswer(lines::TRebuildRSS* rs, std::uint8_t port, std::uint32_t postHandle,
                         std::int32_t fast, std::int32_t reserv, std::int64_t fullAddress,
                         const TMessage& mAnswer);
  void mRSSMNewInitializationDeviceConnectToPKU(lines::TRebuildRSS* rs, const lines::TTpPKU& pkuDev,
                                                std::int32_t addrHook);
  void InstallManagerHandlers();
  void ReleaseManagerHandlers();
  // The device objects' view of the manager's lines; nullptr before the
  // manager is made.
  model::IRSLines* RSLines() const;

  // The device object of the record's address (or ID), made when there is
  // none, set up from the record and given the window's slots; its
  // position in the device array, -1 when none could be made.
  int CreateDeviceObject(lines::TRebuildRSS* session, const TRecDev& record);
  // The result of a line's device search: known devices take the detected
  // type, unknown addresses are registered.
  void ApplyDeviceSearch(lines::TRebuildRSS* session);
  // Code 221: every connected device is set online and announced.
  void RaiseDeviceDetectedEvents();
  // Code 206: subscriber devices on a line of transport kind 1 move their
  // panel byte into the device byte.
  void ReaddressSubscriberDevices();
  // The device announced to the gateway's subscribers (OnGatewayNewDevice).
  void BroadcastNewDevice(model::TRSDevice* device);
  // The description of an event code, made unnamed when missing; nullptr
  // only while there is no event-description collection.
  script::TEvent* FindEventDescription(std::int32_t code);
  // The event-description collection (one description per event code); the
  // window owns it.
  script::TEventCollection* EventDescriptions() const { return eventDescriptions_.get(); }
  void SetEventDescriptions(std::unique_ptr<script::TEventCollection> events);

  // The callbacks the window installs in the objects' slots. Each sends the
  // core event record, the monitor line, the "OnEvent" notification and the
  // gateway's packed event that its kind of event asks for.
  void ObjectEvent(script::TAbstractRSObj* sender, std::int32_t senderID, platform::TDateTime time,
                   std::uint64_t address, std::uint8_t messageKind, std::int32_t eventCode,
                   std::uint8_t element, script::TEvent* event, script::TEvent* renameTarget,
                   script::TAbstractRSObj* source, const std::string& frame);
  void DeviceEventRecord(script::TAbstractRSObj* sender, std::uint8_t kind, std::uint64_t address,
                         const model::TConsoleEventData& data, script::TEvent* event,
                         script::TEvent* renameTarget, script::TAbstractRSObj* source,
                         std::int32_t code);
  void DeviceAccessEvent(std::int32_t eventCode, std::uint8_t mode, platform::TDateTime time,
                         script::TAbstractRSObj* reader, script::TAbstractRSObj* device,
                         model::TDataInitiative* initiative, const model::TAccessDataContrl& access,
                         script::TEvent* renameTarget, script::TAbstractRSObj** extraObject);
  void DeviceTypeChanged(model::TRSDevice* device, std::int32_t id, std::int32_t type,
                         std::uint64_t address);
  // The state of a loop, reader, output, partition, group or device;
  // `address` is the RS address (partitions and groups: their number).
  void ObjectStateChanged(script::TAbstractRSObj* object, std::int32_t id, std::int32_t state,
                          std::int64_t address);
  void ObjectStateToGateway(script::TAbstractRSObj* object);
  void AccessPointStateChanged(script::TAbstractRSObj* object);
  void PartitionEvent(script::TAbstractRSObj* sender, std::int32_t senderID,
                      platform::TDateTime time, std::int32_t value, std::int32_t eventCode,
                      std::int32_t number, script::TEvent* event, script::TEvent* renameTarget,
                      script::TAbstractRSObj* element);
  void ScriptRunEvent(script::TAbstractRSObj* sender, const script::TEvRunningScript& event);

  // The slots of each kind of object, filled with the callbacks above.
  // Devices: every slot (CreateDeviceObject calls it).
  void InstallDeviceSlots(model::TRSDevice* device);
  // Loops, readers, outputs: state change and state notify.
  void InstallStateSlots(model::TRSCoreKesObj* object);
  // Partitions and groups of partitions: their events, state and owner
  // event.
  void InstallPartitionSlots(access::TCoreKesLogObj* partition);
  // Access zones, schedules, scenarios: the owner event.
  void InstallOwnerEventSlot(script::TAbstractRSObj* object);
  void InstallAccessPointSlot(access::TAccessPoint* door);

  // Gateway hooks, installed by the gateway; a hook that is not set is
  // skipped. The packed event lives only during the call.
  std::function<void(TRPCRSENEMTS& event)> OnGatewayEvent;
  std::function<void(script::TAbstractRSObj* object)> OnGatewayState;
  std::function<void(model::TRSDevice* device)> OnGatewayNewDevice;
  // An initiative (message kind 14) of the device; the hook sets `handled`.
  std::function<void(script::TAbstractRSObj* device, const std::string& message, bool& handled)>
      OnGatewayInitiative;

  // Subscribers of the hardware-server gateway; 0 without the client services.
  std::int32_t GatewaySubscriberCount() const;
  // Those of them that would receive a key presented at the device at
  // `address`; 0 without the client services.
  std::int32_t GatewayInitiativeReceivers(std::uint64_t address) const;

  // One "OnEvent" notification for the XML-RPC subscribers; nothing while
  // none is subscribed, the queue is full or the event lacks what its kind
  // needs.
  virtual void QueueRpcEvent(const TRpcEventData& data);
  // The notification thread with the subscriber list (from step 2 until
  // the window is destroyed; nullptr outside).
  TTransmitEventThread* TransmitEvents() const { return transmitEvents_.get(); }
  // The listeners of EventNotifySign: at most kMaxEventListeners; false
  // for one more.
  static constexpr std::size_t kMaxEventListeners = 256;
  bool AddEventListener(TNotifyClient listener);
  // Removes the first listener of that host; false when there is none.
  bool RemoveEventListener(const std::string& host);
  const std::vector<TNotifyClient>& EventListeners() const { return listeners_.List(); }

  // The asynchronous answer array, worked off by the main timer.
  std::vector<TAsyncAnswer>& AsyncAnswers() { return asyncAnswers_; }
  // An answer with no text and a zero block (the script host's); false for
  // a negative command id, which is refused.
  bool QueueAsyncAnswer(std::uint32_t postHandle, std::uint64_t address, std::int32_t commandID,
                        std::uint32_t wParam);
  // Hands every queued answer to its device and empties the array; the main
  // timer's delivery sets it. Without one the answers wait.
  std::function<void()> OnDeliverAsyncAnswers;
  void DeliverAsyncAnswers() {
    if (OnDeliverAsyncAnswers) OnDeliverAsyncAnswers();
  }
  // Set while the configuration load fills the ports: type changes then
  // change nothing here.
  bool FillingPorts() const { return fillingPorts_; }
  void SetFillingPorts(bool on) { fillingPorts_ = on; }

  // --- Linking access control and scenarios (core/config/LinkAccess.cpp,
  // core/config/LinkScenarios.cpp) ------------------------------------------------------
  // Steps of the configuration load, each from the tables as stored; each
  // stands alone (the access-data loader calls them one by one) and always
  // finishes: a bad reference is reported and skips only what needs it.
  // Access zones (19): found by number first, then by ID, never removed.
  void LoadAccessZones();
  // Doors (20, with the outputs of 4 and the zones of 19).
  void LoadAccessPoints();
  // Time windows (22, with the intervals of 24), rebuilt from nothing; the
  // schedules are rebuilt after them.
  void LoadTimeWindows();
  // Frees every time window and empties the array.
  void ClearTimeWindows();
  // The position of the first window with that ID, -1 when none.
  int IndexOfTimeWindow(std::int32_t id) const;
  // Links of the readers to doors, partitions and groups (28).
  void LoadRdrAccessPoints();
  // Access levels (25), rebuilt from nothing.
  void LoadGroups();
  // The levels' rights (26, with 22 and 25); table 26 itself is left as
  // received.
  void LoadGroupAccesses();
  // Departments (29), employees (27), keys (30, with 25 and 27).
  void LoadDivisions();
  void LoadPersons();
  void LoadPasswords();
  // Video systems (38), cameras (37), scenarios (31), event replies (32),
  // event renames (36).
  void LoadVideoSysts();
  void LoadVideoCams();
  void LoadScripts();
  void LoadEventReplies();
  void LoadEventRenames();

  // A set of table numbers (bit n: table n).
  using TTableSet = std::bitset<TConfigTables::kTableCount + 1>;
  // The tables whose linking steps a load must run for the tables
  // received: those, and the steps that would otherwise keep references to
  // the objects the received ones free (the rights after 22 or 25, the
  // departments and keys after 25).
  static TTableSet WithDependentSteps(const TTableSet& received);

  // The levels' device callback: while rights are collected
  // (BeginCollectRightsDevices), the device joins the list unless a device
  // with its ID is in it; otherwise nothing.
  void CollectRightsDevice(model::TRSDevice* device);
  void BeginCollectRightsDevices();
  // Ends the collection and answers the devices collected.
  std::vector<model::TRSDevice*> EndCollectRightsDevices();
  bool CollectingRightsDevices() const { return collectingRights_; }
  // Every reader's granted rights and every key's pending pass are
  // dropped: they hold rights a relink of the windows, levels or rights
  // frees or changes.
  void ClearGrantedAccess();

  // Hooks of the steps into what other parts of the window build; an empty
  // hook does nothing.
  // The schedules rebuilt after the time windows.
  std::function<void()> OnLoadSchedules;
  // A key's change handler (code 7 access level, 20 owner, with the ID).
  std::function<void(access::TMark* key, std::int32_t code, std::int32_t value)> OnMarkChange;
  // The keys' write-object and device-list handlers.
  std::function<std::int32_t(model::TRSDevice* device, std::int32_t objectID, std::int32_t code,
                             std::int32_t value1, std::int32_t value2)>
      OnMarkWriteObject;
  std::function<void(access::TMark* key)> OnMarkBuildDeviceList;

  // --- Linking devices' elements, partitions and groups (core/config/LinkElements.cpp,
  // core/config/LinkPartitions.cpp) -------------------------------------------------------
  // Steps of the configuration load over the tables as stored; each always
  // finishes, a bad reference reported and skipping only what needs it.
  // Event descriptions (12), then the event groups (17, 18, 12) over them.
  void LoadEvents();
  void LoadEventGroups();
  // Loop, output and reader counts of device types (1).
  void LoadDeviceTypeCounts();
  // Element types (34), published for the model.
  void LoadElementTypes();
  // Loops (2), outputs (4), readers (3): the device objects' components get
  // their records.
  void LoadShleifs();
  void LoadOutKeys();
  void LoadReaders();
  // The loops of all devices that the loop array does not hold.
  int CountUnattachedLoops() const;
  // Outputs to the partitions they follow (10).
  void LoadOutputLinks();
  // Broadcast lines (16, 35).
  void LoadBroadcast();
  // Code 10: every device joins the port object of its port byte.
  void AttachDevicesToPorts();
  // Partitions (5, 6) and groups of partitions (7, 8).
  void LoadRazdels();
  void LoadGpRazdels();
  // Frees the event groups, then the event descriptions.
  void FreeEventCollections();
  void FreeEventGroups();
  script::TGpEventCollection* EventGroups() const { return eventGroups_.get(); }
  // The workplaces the linked objects get by ComputerID (the list of
  // workplaces and computers; not owned); nullptr, and every workplace
  // nil, until the list is filled.
  void SetWorkplaces(script::TCoreCollection* workplaces) { workplaces_ = workplaces; }
  script::TAbstractCoreObject* FindWorkplace(std::int32_t id) const;
  // The ID of the workplace the core object belongs to; none: the core
  // serves every workplace's groups.
  void SetCoreWorkplaceID(std::optional<std::int32_t> id) { coreWorkplaceID_ = id; }
  // The window's slots for a loop, reader or output (state change, change,
  // object event) and for a partition or group; virtual so that a test's
  // window can record what the linking installs.
  virtual void InstallElementSlots(model::TRSCoreKesObj* element);
  virtual void InstallLogicalSlots(access::TCoreKesLogObj* object);

  // --- Configuration load and port set-up (core/config/ConfigLoad.cpp) ------------------
  // The load of the received tables into the model, three timer ticks after
  // a transfer ended: the linking steps of the tables received (and those
  // that depend on them), the ports and devices, the analogue zones, and the
  // end-of-load records. Always true.
  bool LoadConfiguration();
  // The port objects and the manager's ports from the port table (11).
  void LoadPorts();
  // The device objects from the device table (9) and the line sessions'
  // addresses, weights, types and console records; every port with a
  // device is switched on.
  void FillMRSS();
  // Every central console on a line takes the devices behind it.
  void LinkSubDevices();
  // Starts the GSM transmitter helper of the port; false when it is not
  // there or may not be run.
  bool StartZEBHelper(int comPort);
  // What the load keeps of each manager port: its devices and whether it
  // polls through a console.
  struct TLoadedPort {
    int Devices = 0;
    bool ConsoleMode = false;
    std::bitset<256> Addresses;  // the configured line addresses
    // The directly polled ones (weight 255), found by their first answer.
    std::bitset<256> FindOnAnswer;
  };
  const std::map<int, TLoadedPort>& LoadedPorts() const { return loadedPorts_; }
  // The device whose configuration transfer switched its line to direct
  // polling (the device keeps the line's mode of before as its transfer
  // mode): its ID, -1 for none, and its RS address, which finds a device
  // the line registered (those carry ID -1).
  std::int32_t TransferModeDevice() const { return transferModeDevice_; }
  std::uint64_t TransferModeAddress() const { return transferModeAddress_; }
  void SetTransferModeDevice(std::int32_t id, std::uint64_t address = 0) {
    transferModeDevice_ = id;
    transferModeAddress_ = address;
  }
  // Set by every load: device configuration files are read and saved.
  bool DeviceConfigurationOn() const { return deviceConfiguration_; }
  // The device-configuration cache folder, no trailing separator; empty
  // while the cache is off.
  const std::string& DevConfPath() const { return devConfPath_; }
  bool FirstLoadDone() const { return firstLoadDone_; }
  // A core event to the scenarios through the core object (the load's
  // 4001, 4000 and 4002); empty: nothing.
  std::function<void(std::int32_t code)> OnFireCoreEvent;
  // The list of workplaces asked of the shell's receiver, the phone
  // numbers (41, 42), the settings tree's port branch; empty: nothing.
  std::function<void()> OnRequestComputerList;
  std::function<void()> OnLoadPhoneNumbers;
  std::function<void()> OnRefreshPortTree;
  // Every manager port's change handler; ComPortPropertyChange unless a
  // test replaces it (empty: none).
  std::function<void(lines::TComPortProperty&)> OnComPortPropertyChange;
  // A port's option changed: the port check list takes the port's Active
  // flag, the settings tree's selected node is shown again, OnPortShown runs,
  // and window timer kPortTreeTimer is started, or started again while it
  // runs, so a burst of changes rebuilds the port tree once, kPortTreeTimerMs
  // after the last change.
  void ComPortPropertyChange(lines::TComPortProperty& port);
  static constexpr std::uintptr_t kPortTreeTimer = 1113;
  static constexpr unsigned kPortTreeTimerMs = 5000;
  // The tick of kPortTreeTimer: the timer stops itself and the port tree is
  // rebuilt (OnRefreshPortTree).
  void PortTreeTimerProc();
  // The port check list and the selected node's page brought in line with
  // the changed port; empty: nothing.
  std::function<void(lines::TComPortProperty&)> OnPortShown;
  // The linking step of a table this window does not link itself; empty:
  // nothing.
  std::function<void(int table)> OnLinkStep;
  // A configuration folder read into the tables, which then count as
  // received, and the transfer ended as the shell ends one (the load three
  // ticks later). False, with one stderr line naming the file and line,
  // when the folder does not read: nothing is loaded.
  bool LoadConfigurationFolder(const std::string& dir);
  // The folder is read once the start-up has shown or hidden the window.
  void SetStartConfigurationFolder(std::string dir);
  // A configuration base as one XML document (WM_LOAD_BASE, core/config/XmlBase.h):
  // its tables replace the configuration tables' when every one loaded,
  // with a monitor line either way; nothing is marked received or loaded.
  void LoadXmlBase(std::string_view document);

  // --- Main timer (core/window/MainTimer.cpp) ------------------------------------------
  // Window timer kCoreTimer, once a second from the creation on.
  static constexpr std::uintptr_t kCoreTimer = 1;
  static constexpr unsigned kCoreTimerMs = 1000;
  // A battery query of a power supply waits this long for its answer before
  // another is asked.
  static constexpr std::chrono::seconds kBatteryAnswerWait{30};
  // One tick: queued events (after a completed load), the work-hour check,
  // the load countdown, the device rebuild, the asynchronous answers, the
  // model's ticks, the subscriber devices and the battery queries.
  void TimerCoreTimer();
  // Hands every queued asynchronous answer to its window or device and
  // empties the queue.
  void DeliverQueuedAnswers();
  // The events clients queued for the scenarios.
  TListevent& QueuedEvents() { return listEvent_; }
  // Set when the gateway rebuilt the devices: the next tick links them.
  void SetDeviceRebuild(bool on) { deviceRebuild_ = on; }
  bool DeviceRebuild() const { return deviceRebuild_; }
  // The work-hour check of access zones and the schedules' tick; empty:
  // nothing.
  std::function<void()> OnCheckWorkHours;
  std::function<void()> OnTickSchedules;
  // The battery queries still waiting for their answer.
  std::size_t PendingBatteryQueries() const { return batteryQueries_.size(); }
  // The clock of the battery queries (tests move it).
  void SetBatteryClock(std::function<std::chrono::steady_clock::time_point()> clock) {
    batteryClock_ = std::move(clock);
  }
  // Where a capacity answer goes after the window has seen it; empty: the
  // answer is not taken.
  model::TRSDevice::TOnMeasureAnswer OnCapacityAnswer;
  // Gives the device the window's capacity call-back (the battery query's
  // bookkeeping, then OnCapacityAnswer) unless it has one.
  void InstallCapacityAnswer(model::TRSDevice* device);

 protected:
  // Main thread: the window's message method.
  virtual void WndProc(TMessage& msg);
  // One step of the creation (1..kCreateSteps), in order; a step whose
  // owner has not landed does nothing.
  virtual void CreateStep(int step);

 private:
  // Window timers.
  static constexpr std::uintptr_t kCloseTimer = 1112;  // joins the two close phases
  static constexpr unsigned kCloseTimerMs = 100;
  // Phase 1's pause (ms) after the server went off, before the ports go:
  // what the connections were doing ends meanwhile. The environment value
  // KESCORE_CLOSE_WAIT_MS (0..1000) shortens it, for tests that only need
  // the program to stop; nothing lengthens it.
  static constexpr int kPhase1WaitMs = 1000;
  static int Phase1WaitMs();

  void FormCreate();
  void AfterConstruction();
  void FormDestroy();
  // Steps of AfterConstruction and of the start-up phases whose classes are
  // not part of this core yet: each does nothing until its class lands.
  void CheckMSXML() {}
  // The description tables of the parameter document (a number attribute
  // that is not an integer stops the start-up with its error).
  void CreateObjects();
  // The RS command catalogue of the parameter document (a number there that
  // is not one stops the start-up with its conversion error).
  void LoadRSCommands();
  void CreateCoreObject();
  // The request kind of the core object's element-type collection.
  static constexpr std::int32_t kElementTypesRequest = 0;
  // A core event fired on the core object, waiting up to `waitMs` for the
  // scenarios it starts; an error is one monitor line.
  void FireCoreEvent(std::int32_t code, unsigned waitMs);
  void CreateModelCollections() {}
  void CreateScriptBuiltIns() {}
  void InstallAccessCreators();
  void SetPassConfirmationWait() {}
  // The state names of the parameter document; a number there that is not
  // one stops the start-up phase with its conversion error.
  void LoadStateTables();
  void StartupPhase1();
  void StartupPhase2();
  void ShowMainFormByParams();
  std::string StepText(int step) const;
  void DispatchOperation(TMessage& msg);
  void FormCloseQuery(bool& canClose);
  // The close: the window's close handler runs once per phase; an error in
  // either phase ends the process with exit code 1.
  void FormClose();
  void ClosePhase1();
  void ClosePhase2();
  void CloseTimerProc();
  // Timers 101 (the device search's next step) and 102 (the shell's close).
  void WindowTimerProc(std::uintptr_t timer);
  // The handlers of the shell commands' messages and operations.
  void InstallShellHandlers();
  // The automation clients over the link, made once the link listens, and
  // let go before the link.
  void InstallAutomationClients();
  void ReleaseAutomationClients();
  void ShellCommandMessage(TMessage& msg);
  bool RunShellCommand(const TShellCommandRecord& r, const std::string& prefix,
                       TShellAnswer& reply);
  bool ShellSwitchLines(const TShellCommandRecord& r, std::int32_t& error);
  bool ShellPollType(const TShellCommandRecord& r, std::int32_t& error);
  void ShellRestartLines();
  // Command 420: the configuration is loaded again three timer ticks later.
  void RestartConfigurationLoad();
  // The ID, key and index of the device at an RS address; false when the
  // core has no such device.
  bool DeviceRecordSource(std::uint64_t address, std::int32_t& id, std::int64_t& key,
                          std::int32_t& index) const;
  // The event road's operation codes (206, 221) and the components' state
  // slots.
  void InstallEventRoadOperations();
  // The notification thread started and its log (code 224) installed.
  void StartNotifications();
  // The session of the manager's port with that COM number; nullptr.
  lines::TRebuildRSS* PortSession(int port) const;
  // The device's loops, readers and outputs into the window's arrays.
  void AttachDeviceComponents(model::TRSDevice* device);
  // The slots of a device made by the window: command answers, comments
  // and the request counter, all to the client services.
  void InstallRequestSlots(model::TRSDevice* device);
  // Steps of the configuration load.
  void RunLinkStep(int table);
  void SetDevConfFolder();
  // Every directly polled configured address of a direct line into its
  // session's absent set.
  void MarkConfiguredDevicesAbsent();
  void RegisterAnalogueZones(const TLoadSettings& settings);
  void InstallLoadOperations();
  void InstallTimer();

  // The process-wide object registry, made before any object of the model
  // (so before every other member) and freed after the last of them; one
  // that was made before the window stays its maker's.
  class TObjectRegistryScope {
   public:
    TObjectRegistryScope();
    ~TObjectRegistryScope();
    TObjectRegistryScope(const TObjectRegistryScope&) = delete;
    TObjectRegistryScope& operator=(const TObjectRegistryScope&) = delete;

   private:
    bool made_;
  };

  TObjectRegistryScope objectRegistry_;
  TMessageWindow wnd_;
  IClientServices* services_;
  std::map<platform::UINT, THandler> messageHandlers_;
  std::map<platform::WPARAM, THandler> operationHandlers_;
  std::unique_ptr<TRpcServer> rpcServer_;
  std::unique_ptr<TRpcClient> rpcClient_;
  // The listeners' calls, one-way, through a client that lives as long as
  // the window (a call queued on it is sent after the handler returns).
  std::unique_ptr<TTransmitEventThread> transmitEvents_;
  TEventListeners listeners_;
  std::unique_ptr<TMRSS> mRSS_;
  std::unique_ptr<model::TMRSSLines> rsLines_;  // goes before the manager
  std::unique_ptr<TShellLink> shellLink_;
  std::unique_ptr<TConfigTransfer> transfer_;
  std::unique_ptr<TModelArrays> model_;
  std::unique_ptr<TSettingsTree> settingsTree_;
  std::unique_ptr<TLoadEnd> loadEnd_;
  std::unique_ptr<TRPCStack> rpcStack_;
  TNetLog netLog_;
  std::unique_ptr<script::TCoreCollection> elementTypes_;
  TReportFacts* reportFacts_ = nullptr;
  std::unique_ptr<T_ClassAppException> crashReporter_;
  // The script host and the core object refer to it: it goes after them.
  std::unique_ptr<TKesCoreScriptHost> scriptHost_;
  std::unique_ptr<script::TScriptObject> scriptObject_;
  std::unique_ptr<model::TCoreMainFormObj> coreObject_;
  TSysParamForKesCore params_;
  std::unique_ptr<TDllClass> accessDll_;
  TMonitorPage mmMonitorComm_{"kescore: "};
  TMonitorPage mmRSMonitor_{"kescore: rs: "};
  std::uint32_t rsLineCounter_ = 0;
  bool cbReadConf_ = false;
  bool controlUpdate_ = false;
  std::int32_t transferModeDevice_ = -1;
  std::uint64_t transferModeAddress_ = 0;
  bool transferInProgress_ = false;
  bool transferEnded_ = false;
  std::string caption_ = ".";  // the caption until step 9
  bool visible_ = false;
  bool closeAllowed_ = false;
  bool closing_ = false;  // second phase
  bool firstPhaseDone_ = false;
  bool recordsStopped_ = false;  // from the close's own record on
  std::unique_ptr<TSenderEvent> senderEvent_;
  std::unique_ptr<TAutomationServer> automation_;
  TRawRequests rawRequests_;
  IShellOperations* shellOperations_ = nullptr;
  std::unique_ptr<TShellHandlers> shellHandlers_;
  std::unique_ptr<script::TEventCollection> eventDescriptions_;
  std::vector<TAsyncAnswer> asyncAnswers_;
  bool fillingPorts_ = false;
  bool collectingRights_ = false;
  // Held only while one refresh of the rights runs.
  std::vector<model::TRSDevice*> rightsDevices_;
  // After eventDescriptions_: the groups go first, while the events they
  // name still exist.
  std::unique_ptr<script::TGpEventCollection> eventGroups_;
  script::TCoreCollection* workplaces_ = nullptr;
  std::optional<std::int32_t> coreWorkplaceID_;

  std::map<int, TLoadedPort> loadedPorts_;
  bool deviceConfiguration_ = false;
  std::string devConfPath_;
  bool firstLoadDone_ = false;
  TListevent listEvent_;
  bool deviceRebuild_ = false;
  struct TBatteryQuery {
    std::int64_t RequestID = 0;
    std::chrono::steady_clock::time_point Asked;
  };
  // By device: a device freed meanwhile leaves an entry that only expires.
  std::map<const model::TRSDevice*, TBatteryQuery> batteryQueries_;
  std::function<std::chrono::steady_clock::time_point()> batteryClock_;
  void QueryBatteries();
  bool CapacityAnswered(model::TRSDevice* device, const std::string& answer,
                        const model::TRequestPtr& request);
};

}  // namespace kes::core
