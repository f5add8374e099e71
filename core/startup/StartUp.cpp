// The main window's start-up after its creation: AfterConstruction, the
// start parameters, the two start-up phases and the settings switch.
#include <memory>

#include "core/config/LoadEnd.h"
#include "core/startup/About.h"
#include "core/startup/Application.h"
#include "core/startup/Version.h"
#include "core/window/KesCore.h"
#include "core/window/ScriptHost.h"
#include "devconf/DevParams.h"
#include "model/params/CoreMainFormObj.h"
#include "model/params/DataFiles.h"
#include "model/params/DescTables.h"
#include "model/params/EncryptedFile.h"
#include "model/params/ParamsDocument.h"
#include "model/params/RSCommandLoader.h"
#include "model/plan/PlanLists.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "xmlrpc/RpcLog.h"

namespace kes::core {

using platform::HKEY_LOCAL_MACHINE;
using platform::PostMessage;
using platform::TRegistry;
using rpc::kCoreRegistryKey;

std::string TfrmKesCore::GetVersionText() {
  return FileVersionLabel(version::kFileVersion);
}

void TfrmKesCore::CreateObjects() {
  model::TCreateObjectXmlClass::CreateObjects();
}

void TfrmKesCore::LoadRSCommands() {
  model::TXMLCLASSLOADRSCOMMAND::LoadRSCommands();
}

void TfrmKesCore::AfterConstruction() {
  // The order matters: the script host must exist before the core object
  // and the collections, whose objects remember the host they were made with.
  CheckMSXML();
  // Before anything reads them: a damaged data file stops the start here.
  model::CheckProgramDataFiles();
  // The device description files ship enciphered; only tests and samples
  // read them plain, through the reader's default.
  devconf::SetDescriptionTextReader(&model::ReadEncryptedFile);
  CreateObjects();
  // The RS monitor names the events the parameter document describes.
  OnGetEventName = [](int eventNumber, std::string& name) {
    if (!model::XMLEvents) return false;
    const model::TRSEvents event = model::XMLEvents->GetEvent(eventNumber);
    if (event.number == 0) return false;
    name = event.name;
    return true;
  };
  LoadRSCommands();
  // Empty; nothing of the core fills them yet.
  model::CreatePlanLists();
  scriptHost_ = std::make_unique<TKesCoreScriptHost>(*this);
  scriptObject_ =
      std::make_unique<script::TScriptObject>(scriptHost_.get(), script::TScriptRunProc());
  script::SetGlobalScriptHost(scriptObject_.get());
  CreateCoreObject();
  CreateModelCollections();
  CreateScriptBuiltIns();
  InstallAccessCreators();
}

void TfrmKesCore::CreateCoreObject() {
  // The same services serve the scripts and the model.
  coreObject_ = std::make_unique<model::TCoreMainFormObj>(scriptHost_.get(), scriptHost_.get());
  // Every object binds its element type through the core object: without
  // the answer no object has an event group, so no rename applies.
  coreObject_->OnRequestObject = [this](std::int32_t kind, auto*& out) {
    if (kind != kElementTypesRequest) return;
    script::TCoreCollection* types = nullptr;
    GetSharedObject(kind, types);
    out = types;
  };
  // The load's, the clients' queued and the close's core events reach the
  // scenarios on the core's workplace.
  OnFireCoreEvent = [this](std::int32_t code) { FireCoreEvent(code, 0); };
  OnFireCoreEventAndWait = [this](std::int32_t code, unsigned waitMs) {
    FireCoreEvent(code, waitMs);
  };
  // The computers of the computer list run their members and reach the
  // other workplaces through the window's script services.
  loadEnd_->SetScriptHost(scriptHost_.get());
}

void TfrmKesCore::FireCoreEvent(std::int32_t code, unsigned waitMs) {
  if (!coreObject_) return;
  try {
    coreObject_->FireEventAndWait(code, waitMs);
  } catch (const std::exception& e) {
    // The road of the event goes on without the scenarios: a load still
    // ends, a close still closes.
    AddToLog(platform::Format("core event %d: %s", static_cast<int>(code), e.what()));
  }
}

void TfrmKesCore::LoadStateTables() {
  model::TXMLReadWriteClass::LoadStateTables();
}

void TfrmKesCore::StartupPhase1() {
  LoadStateTables();
  LoadParams();
  if (params_.LoadParamHwSrv) SetReadConfChecked(true);
}

void TfrmKesCore::LoadParams() {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(kCoreRegistryKey, true)) return;
  // A value of another type leaves here with the registry's error: the
  // values after it keep what they held, and code 100 is not posted.
  ReadStartParams(reg, params_);
  ReadSystemIni(platform::TIniFile(platform::ProgramFile("cursys.ini")), params_);
  if (!params_.NameDLL.empty())
    accessDll_ = std::make_unique<TDllClass>(params_.NameDLL,
                                             [this](const std::string& line) { AddToLog(line); });
  SetPassConfirmationWait();
  // Present with any data, even 0.
  params_.TextLogs = reg.ValueExists("TextLogs");
  reg.CloseKey();
  PostOperation(kOpStartupPhase2);
}

void TfrmKesCore::StartupPhase2() {
  // A transfer that the shell has begun or ended decides the switch itself.
  if (!transferInProgress_ && !transferEnded_)
    SetReadConfChecked(params_.ActiveManualReloadDataBase);
  PostMessage(Handle(), WM_SHOW_MAIN_FORM);
}

void TfrmKesCore::ShowMainFormByParams() {
  Application().ShowMainForm = params_.ShowMainForm;
  if (params_.ShowMainForm == visible_) return;
  if (params_.ShowMainForm)
    Show();
  else
    Hide();
}

void TfrmKesCore::SetReadConfChecked(bool checked) {
  if (cbReadConf_ == checked) return;
  cbReadConf_ = checked;
  cbReadConfClick();
}

void TfrmKesCore::cbReadConfClick() {
  if (!cbReadConf_) {
    transferEnded_ = false;
    return;
  }
  // The load checks the box itself when it ends: that starts nothing.
  if (controlUpdate_) return;
  if (params_.LoadParam && OnReplayTransfer) OnReplayTransfer();
  if (params_.LoadParamHwSrv && OnLoadLastConfiguration) OnLoadLastConfiguration();
}

}  // namespace kes::core
