#include "core/window/KesCore.h"

#include <cstdio>
#include <exception>

#include "core/startup/Application.h"
#include "core/window/IClientServices.h"
#include "core/config/LoadEnd.h"
#include "core/window/ScriptHost.h"
#include "core/window/SettingsTree.h"
#include "model/base/ElementItems.h"
#include "model/base/RSLines.h"
#include "model/devices/DevTypeTable.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/StateNames.h"
#include "model/plan/PlanLists.h"
#include "platform/DateTime.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "script/CollectMainObject.h"
#include "script/TypeElement.h"
#include "xmlrpc/RpcLog.h"

namespace kes::core {

using platform::Exception;
using platform::Format;
using platform::HKEY_LOCAL_MACHINE;
using platform::KillTimer;
using platform::PostMessage;
using platform::SetTimer;
using platform::TMessage;
using platform::TMessageWindow;
using platform::TRegistry;
using platform::UINT;
using platform::WM_TIMER;
using platform::WPARAM;
using rpc::kCoreRegistryKey;
using rpc::TLogFile;

namespace {

// The services of a core built without services/: its XML-RPC table holds
// the one entry without a handler, "Hello" answered with an empty response,
// by which clients see that the core is up.
class TCoreOnlyServices : public IClientServices {
 public:
  void CreateSoapBridge(TfrmKesCore&) override {}
  void RegisterMainMethods(TfrmKesCore& form) override {
    form.RpcServer()->Methods.Add().MethodName = "Hello";
  }
  void CreateGateway(TfrmKesCore&) override {}
  void DestroyGateway() override {}
  void DestroySoapBridge() override {}
};

IClientServices& CoreOnlyServices() {
  static TCoreOnlyServices services;
  return services;
}

void LogLine(const char* text) {
  std::fprintf(stderr, "kescore: %s\n", text);
}

}  // namespace

TfrmKesCore::TObjectRegistryScope::TObjectRegistryScope()
    : made_(script::MainObjectRegistry() == nullptr) {
  script::CreateMainObjectRegistry();
}

TfrmKesCore::TObjectRegistryScope::~TObjectRegistryScope() {
  if (made_) script::FreeMainObjectRegistry();
}

TfrmKesCore::TfrmKesCore(IClientServices* services)
    : services_(services != nullptr ? services : &CoreOnlyServices()) {
  // A right double click on the title bar hides the window.
  messageHandlers_[WM_NCRBUTTONDBLCLK] = [this](TMessage&) { Hide(); };
  // Accepted, and nothing happens.
  messageHandlers_[WM_IGNORED_1649] = [](TMessage&) {};
  messageHandlers_[WM_SHOW_MAIN_FORM] = [this](TMessage&) { ShowMainFormByParams(); };
  operationHandlers_[kOpStartupPhase1] = [this](TMessage&) { StartupPhase1(); };
  operationHandlers_[kOpStartupPhase2] = [this](TMessage&) { StartupPhase2(); };
  InstallShellHandlers();
  transfer_ = std::make_unique<TConfigTransfer>(*this);
  messageHandlers_[WM_COPYDATA] = [this](TMessage& m) { transfer_->WMCopyData(m); };
  messageHandlers_[WM_TRANSFER_END] = [this](TMessage& m) { transfer_->WMEndTransfer(m); };
  operationHandlers_[kOpConfigurationLoaded] = [this](TMessage&) {
    transfer_->SetConfigurationLoaded(true);
  };
  OnReplayTransfer = [this] { transfer_->ReplayTransfer(); };
  model_ = std::make_unique<TModelArrays>();
  model_->OnReport = [this](const std::string& text) {
    AddToLog(platform::FormatDateTime("hh:nn:ss", platform::Now()) + " \"" + text + "\"");
  };
  operationHandlers_[kOpAttachAllDevicesPartitions] = [this](TMessage&) {
    model_->AttachAllDevicesPartitions();
  };
  operationHandlers_[kOpSetOwnerCollections] = [this](TMessage&) { model_->SetOwnerCollections(); };
  settingsTree_ = std::make_unique<TSettingsTree>(*this);
  OnRefreshPortTree = [this] { settingsTree_->RefreshPortTree(); };
  messageHandlers_[WM_SEARCH_PROGRESS] = [this](TMessage& m) {
    settingsTree_->DeviceSearchStep(m.WParam, m.LParam);
  };
  InstallEventRoadOperations();
  InstallLoadOperations();
  InstallTimer();
  THandler timers = messageHandlers_[WM_TIMER];
  messageHandlers_[WM_TIMER] = [this, timers](TMessage& m) {
    if (m.WParam == TSettingsTree::kSearchTimer || m.WParam == kShellCloseTimer)
      return WindowTimerProc(m.WParam);
    if (timers) timers(m);
  };
  loadEnd_ = std::make_unique<TLoadEnd>(*this);
  operationHandlers_[kOpGiveAddedObjectsKeys] = [this](TMessage&) {
    model_->GiveAccessZonesKeys();
  };
  messageHandlers_[WM_CAMERA_DATA] = [this](TMessage& m) {
    model_->HandleCameraData(reinterpret_cast<const TCameraDataRecord*>(m.LParam));
  };
}

TfrmKesCore::~TfrmKesCore() {
  // No request reaches a handler, and no message the window's own, while the
  // rest goes.
  if (rpcServer_) rpcServer_->SetActive(false);
  // The notification thread posts to the window: it ends before the window.
  if (transmitEvents_) transmitEvents_->Stop();
  // The manager answers what its lines still hold while it goes, after the
  // model and the window's arrays are gone: nothing of that reaches here.
  ReleaseManagerHandlers();
  ReleaseAutomationClients();
  shellLink_.reset();
  // The model's objects go while the script host and the lines they use
  // are still there; the phone numbers and computers before the devices
  // and objects that name them.
  loadEnd_.reset();
  model_.reset();
  wnd_.Reset();
  FormDestroy();
  services_->DestroyGateway();
  services_->DestroySoapBridge();
}

void TfrmKesCore::Create() {
  wnd_ = TMessageWindow([this](TMessage& msg) { WndProc(msg); });
  senderEvent_ = std::make_unique<TSenderEvent>(Handle());
  FormCreate();
  AfterConstruction();
  settingsTree_->InitSettingsPages();
  SetTimer(Handle(), kCoreTimer, kCoreTimerMs);
  visible_ = Application().ShowMainForm;
}

void TfrmKesCore::FormCreate() {
  // A core that cannot start one of its services does not run half made: the
  // program ends with the step and the reason, before it tells anyone it is
  // ready.
  for (int step = 1; step <= kCreateSteps; ++step) {
    try {
      CreateStep(step);
    } catch (const platform::EAbort&) {
      throw;
    } catch (const std::exception& e) {
      throw ECreateStepError(
          step, Format("cannot %s (start-up step %d): %s", StepText(step).c_str(), step, e.what()));
    }
  }
}

void TfrmKesCore::CreateStep(int step) {
  // The steps without a case here have no counterpart on this system (the
  // tray, the pages, the window's own controls) or belong to parts of the
  // core still to come.
  switch (step) {
    case 2:
      rpcServer_ = std::make_unique<TRpcServer>();
      rpcClient_ = std::make_unique<TRpcClient>();
      // The answers and call-backs learn of a failed exchange by exception.
      rpcClient_->SetRaiseExceptions(true);
      StartNotifications();
      mRSS_ = std::make_unique<TMRSS>();
      InstallManagerHandlers();
      break;
    case 6:
      // From here on an exception that leaves a handler is reported in the
      // file, and the loop goes on.
      crashReporter_ =
          std::make_unique<T_ClassAppException>(platform::ProgramFile("Core.err"), reportFacts_);
      break;
    case 8:
      // Before any server starts: a core that already serves the link is
      // the one that runs, and this one ends as if it had never started.
      shellLink_ =
          std::make_unique<TShellLink>([this](const std::string& line) { AddToLog(line); });
      if (!shellLink_->Open(TShellLink::SocketPath())) {
        shellLink_.reset();
        throw platform::EAbort("another core serves the shell link");
      }
      shellLink_->ForwardTransferFrames(Handle());
      InstallAutomationClients();
      break;
    case 9:
      caption_ = std::string(kCaption);
      break;
    case 10:
      model::TClassTypeDevicesFRomDefault::LoadDeviceTypes();
      break;
    case 11:
      rpcStack_ = std::make_unique<TRPCStack>(kRpcStackGrowth);
      break;
    case 12:
      services_->CreateSoapBridge(*this);
      break;
    case 14:
      closeAllowed_ = false;
      closing_ = false;
      break;
    case 17:
      // Runs once the main loop runs, after the whole creation.
      if (!PostOperation(kOpStartupPhase1)) throw Exception("the window takes no messages");
      break;
    case 18:
      TLogFile::ReadSettings();
      // The core's own table first: the gateway's methods follow it.
      services_->RegisterMainMethods(*this);
      // The configured port is bound directly, so that a core whose
      // XMLIPPORT is set never holds 8080 even for a moment.
      rpcServer_->SetListenPort(ReadXmlIpPort(rpcServer_->ListenPort()));
      rpcServer_->SetActive(true);
      break;
    case 20:
      services_->CreateGateway(*this);
      break;
    default:
      break;
  }
}

std::string TfrmKesCore::StepText(int step) const {
  switch (step) {
    case 2:
      return "create the XML-RPC server and client and the line manager";
    case 6:
      return "install the crash report";
    case 8:
      return "open the shell link at " + TShellLink::SocketPath();
    case 9:
      return "set the window's caption";
    case 10:
      return "build the device type table";
    case 11:
      return "create the pending-request table";
    case 12:
      return "start the SOAP bridge";
    case 17:
      return "post the first start-up phase";
    case 18:
      return Format("start the XML-RPC server on port %d",
                    rpcServer_ ? rpcServer_->ListenPort() : 0);
    case 20:
      return "create the gateway";
    default:
      return "create the main window";
  }
}

void TfrmKesCore::FormDestroy() {
  // In the order the objects depend on each other: the scripts go before
  // the core object they may hold; what this system does not make yet (the
  // transfer record, the queued events) has no place here.
  if (scriptObject_) {
    if (script::GlobalScriptHost() == scriptObject_.get()) script::SetGlobalScriptHost(nullptr);
    scriptObject_.reset();
  }
  coreObject_.reset();
  rpcStack_.reset();
  SetElementTypes(nullptr);
  model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
  model::FreePlanLists();
  // Last: every object that read the description tables is gone.
  model::FreeModelTables();
}

void TfrmKesCore::SetElementTypes(std::unique_ptr<script::TCoreCollection> types) {
  elementTypes_ = std::move(types);
  // The model names element types through the collection the window holds.
  model::PublishElementTypes(dynamic_cast<script::TTypeElementCollection*>(elementTypes_.get()));
}

std::int32_t TfrmKesCore::GatewaySubscriberCount() const {
  return services_->GatewaySubscriberCount();
}

std::int32_t TfrmKesCore::GatewayInitiativeReceivers(std::uint64_t address) const {
  return services_->GatewayInitiativeReceivers(address);
}

int TfrmKesCore::ReadXmlIpPort(int currentPort) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(kCoreRegistryKey, true)) return currentPort;
  if (reg.ValueExists("XMLIPPORT")) return reg.ReadInteger("XMLIPPORT");
  reg.WriteInteger("XMLIPPORT", currentPort);
  return currentPort;
}

void TfrmKesCore::FreeObjectModel() {
  if (mRSS_) {
    for (int i = 0; i < mRSS_->CountCollectPorts(); ++i)
      if (auto* session = mRSS_->GetSession(i)) session->SetWork(false);
  }
  loadEnd_->FreePhoneNumbers();
  model_->FreeObjectModel();
}

void TfrmKesCore::Close() {
  // Through the window's own thread, as the end-of-session query does.
  PostMessage(Handle(), WM_QUERYENDSESSION);
}

void TfrmKesCore::SetMessageHandler(UINT msg, THandler handler) {
  if (msg == WM_CLOSE || msg == WM_QUERYENDSESSION || msg == WM_CORE_OPERATION)
    throw Exception(Format("message %u is the main window's own", msg));
  if (handler)
    messageHandlers_[msg] = std::move(handler);
  else
    messageHandlers_.erase(msg);
}

void TfrmKesCore::SetOperationHandler(WPARAM code, THandler handler) {
  if (handler)
    operationHandlers_[code] = std::move(handler);
  else
    operationHandlers_.erase(code);
}

bool TfrmKesCore::PostOperation(WPARAM code) const {
  return PostMessage(Handle(), WM_CORE_OPERATION, code);
}

void TfrmKesCore::Show() {
  visible_ = true;
  LogLine("the main window is shown");
}

void TfrmKesCore::Hide() {
  visible_ = false;
  LogLine("the main window is hidden");
}

void TfrmKesCore::GetSharedObject(int kind, script::TCoreCollection*& result) const {
  if (kind == 0) result = elementTypes_.get();
}

void TfrmKesCore::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case WM_QUERYENDSESSION:
      // The session ends (or the system asks the core to stop): the close is
      // allowed now; the query itself is answered 0.
      closeAllowed_ = true;
      PostMessage(Handle(), WM_CLOSE);
      return;
    case WM_CLOSE: {
      bool canClose = true;
      FormCloseQuery(canClose);
      if (canClose) FormClose();
      return;
    }
    case WM_CORE_OPERATION:
      DispatchOperation(msg);
      return;
    case WM_TIMER:
      if (msg.WParam == kCloseTimer) return CloseTimerProc();
      break;
    default:
      break;
  }
  auto it = messageHandlers_.find(msg.Msg);
  if (it == messageHandlers_.end()) return;
  // A copy: the handler may replace its own entry while it runs.
  THandler handler = it->second;
  handler(msg);
}

void TfrmKesCore::DispatchOperation(TMessage& msg) {
  auto it = operationHandlers_.find(msg.WParam);
  // Without a handler nothing changes; the message layer frees the record.
  if (it == operationHandlers_.end()) return;
  THandler handler = it->second;
  handler(msg);
}

void TfrmKesCore::FormCloseQuery(bool& canClose) {
  canClose = closeAllowed_;
}

}  // namespace kes::core
