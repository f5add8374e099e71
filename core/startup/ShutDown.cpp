// The close of the main window in its two phases, joined by timer 1112, and
// the release of the tables, the model and the queues in the second.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/startup/Application.h"
#include "core/window/IClientServices.h"
#include "core/window/KesCore.h"
#include "core/window/ScriptHost.h"
#include "core/window/SettingsTree.h"
#include "model/devices/DevTypeTable.h"
#include "platform/DateTime.h"
#include "platform/Messages.h"
#include "platform/Text.h"

namespace kes::core {

using platform::KillTimer;
using platform::PostMessage;
using platform::SetTimer;

namespace {

// A close that fails half way leaves threads and half-freed objects that
// nothing can stop in order: the process ends at once.
[[noreturn]] void CloseFailed(const char* what) {
  std::fprintf(stderr, "kescore: the close failed: %s\n", platform::AnsiToUtf8(what).c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

void TfrmKesCore::FormClose() {
  // Phase 1 runs once: a close request while its timer runs changes nothing.
  if (!closing_ && firstPhaseDone_) return;
  try {
    KillTimer(Handle(), kCoreTimer);
    if (!closing_) {
      firstPhaseDone_ = true;
      ClosePhase1();
    } else {
      ClosePhase2();
    }
    // Both phases: the listeners go, and the device configurations are
    // written (phase 2 wrote them before it freed the model).
    listeners_.Clear();
    if (!closing_ && deviceConfiguration_) services_->SaveDeviceFiles();
  } catch (const std::exception& e) {
    CloseFailed(e.what());
  } catch (...) {
    CloseFailed("an exception of no known kind");
  }
}

int TfrmKesCore::Phase1WaitMs() {
  const char* text = std::getenv("KESCORE_CLOSE_WAIT_MS");
  if (text == nullptr) return kPhase1WaitMs;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return end != text && *end == 0 && ms >= 0 && ms <= kPhase1WaitMs ? static_cast<int>(ms)
                                                                    : kPhase1WaitMs;
}

void TfrmKesCore::ClosePhase1() {
  // What still runs in other threads is stopped; the window stays, so that
  // what they posted before is handled, and the timer starts phase 2.
  if (OnCloseBegin) OnCloseBegin();
  if (scriptHost_) scriptHost_->FreeBuiltins();
  if (rpcServer_) rpcServer_->SetActive(false);
  // Threads that send to this one meanwhile are served.
  platform::WaitServingSends([] { return false; }, Phase1WaitMs());
  SendEventRecord(0, kRecNewEvent, 0, kNoConfigurationKey,
                  TEventBody{kEventCoreClosing, 0, platform::Now(), 0, 0}, nullptr, 0);
  // The clients hear nothing after the close's own record.
  recordsStopped_ = true;
  AddToLog("Closed Form", true);
  if (mRSS_)
    for (int i = 0; i < mRSS_->Ports().Count(); ++i)
      if (lines::TComPortProperty* port = mRSS_->Ports().GetItem(i)) port->SetActive(false);
  AddToLog("Closed Ports");
  SetTimer(Handle(), kCloseTimer, kCloseTimerMs);
  AddToLog("Set Closed timer");
}

void TfrmKesCore::ClosePhase2() {
  AddToLog("Exit Form");
  if (OnFireCoreEventAndWait) OnFireCoreEventAndWait(kEventCoreExit, kCoreExitWaitMs);
  DisconnectComClients();
  // Before the model goes: the configurations are the devices'.
  if (deviceConfiguration_) services_->SaveDeviceFiles();
  FreeModel();
  senderEvent_.reset();
  AddToLog("Exit exit");
  Application().Terminate();
}

void TfrmKesCore::CloseTimerProc() {
  try {
    AddToLog("Begin Closed timer");
    closing_ = true;
    closeAllowed_ = true;
    PostMessage(Handle(), WM_CLOSE);
    AddToLog("End Closed timer");
    KillTimer(Handle(), kCloseTimer);
  } catch (const std::exception& e) {
    CloseFailed(e.what());
  } catch (...) {
    CloseFailed("an exception of no known kind");
  }
}

void TfrmKesCore::WindowTimerProc(std::uintptr_t timer) {
  if (timer == TSettingsTree::kSearchTimer) return settingsTree_->OnSearchTimer();
  // The shell's close command: the close is allowed from here on.
  closeAllowed_ = true;
  PostMessage(Handle(), WM_CLOSE);
  KillTimer(Handle(), kShellCloseTimer);
}

void TfrmKesCore::FreeModel() {
  transfer_->ClearReceived();
  KillTimer(Handle(), kCoreTimer);
  rawRequests_.ClearRawCommands();
  ClearAnswerQueue();
  transfer_->FreeConfigurationTables();
  FreeObjectModel();
  FreeEventCollections();
  settingsTree_->FreeTreeNodeData();
  // The automation clients went with DisconnectComClients.
  model::TClassTypeDevicesFRomDefault::FreeDeviceTypeTable();
  KillTimer(Handle(), kCoreTimer);
  // The port tree's rebuild and the device search read the model: a tick of
  // theirs still due would find it freed.
  KillTimer(Handle(), kPortTreeTimer);
  KillTimer(Handle(), TSettingsTree::kSearchTimer);
}

void TfrmKesCore::ClearAnswerQueue() {
  asyncAnswers_.clear();
}

}  // namespace kes::core
