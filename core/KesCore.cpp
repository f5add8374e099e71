#include "core/KesCore.h"

#include "core/Application.h"
#include "platform/Registry.h"
#include "xmlrpc/RpcLog.h"

namespace kes::core {

using platform::HKEY_LOCAL_MACHINE;
using platform::KillTimer;
using platform::PostMessage;
using platform::SetTimer;
using platform::TMessage;
using platform::TMessageWindow;
using platform::TRegistry;
using platform::WM_CLOSE;
using platform::WM_QUERYENDSESSION;
using platform::WM_TIMER;
using platform::WPARAM;
using rpc::kCoreRegistryKey;
using rpc::TLogFile;
using rpc::TRpcServer;

TfrmKesCore::~TfrmKesCore() = default;

void TfrmKesCore::Create() {
  wnd_ = TMessageWindow([this](TMessage& msg) { WndProc(msg); });
  closeAllowed_ = false;
  closing_ = false;
  PostMessage(Handle(), WM_CORE_OPERATION, kOpStartupPhase1);
  StartRpcServer();
}

void TfrmKesCore::StartRpcServer() {
  TLogFile::ReadSettings();
  rpcServer_ = std::make_unique<TRpcServer>();
  // The method table's entry without a handler: "Hello" is answered with an
  // empty response.
  rpcServer_->Methods.Add().MethodName = "Hello";
  // The configured port is bound directly, so that a core whose XMLIPPORT is
  // set never holds 8080 even for a moment.
  rpcServer_->SetListenPort(ReadXmlIpPort(rpcServer_->ListenPort()));
  rpcServer_->SetActive(true);
}

int TfrmKesCore::ReadXmlIpPort(int currentPort) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(kCoreRegistryKey, true)) return currentPort;
  if (reg.ValueExists("XMLIPPORT")) return reg.ReadInteger("XMLIPPORT");
  reg.WriteInteger("XMLIPPORT", currentPort);
  return currentPort;
}

void TfrmKesCore::Close() {
  // Through the window's own thread, as the end-of-session query does.
  PostMessage(Handle(), WM_QUERYENDSESSION);
}

void TfrmKesCore::WndProc(TMessage& msg) {
  switch (msg.Msg) {
    case WM_QUERYENDSESSION:
      // The session ends (or the system asks the core to stop): the close is
      // allowed now; the query itself is answered 0.
      closeAllowed_ = true;
      PostMessage(Handle(), WM_CLOSE);
      break;
    case WM_CLOSE: {
      bool canClose = true;
      FormCloseQuery(canClose);
      if (canClose) FormClose();
      break;
    }
    case WM_TIMER:
      if (msg.WParam == kCloseTimer) CloseTimerProc();
      break;
    case WM_CORE_OPERATION:
      DoOperation(msg.WParam, msg);
      break;
    default:
      break;
  }
}

void TfrmKesCore::DoOperation(WPARAM, TMessage&) {
  // The start-up phases and the other operations come with the parts that
  // need them; any other code does nothing.
}

void TfrmKesCore::FormCloseQuery(bool& canClose) {
  canClose = closeAllowed_;
}

void TfrmKesCore::FormClose() {
  if (!closing_) {
    // First phase: what still runs in other threads is stopped; the window
    // stays so that what they posted before is handled, and the timer starts
    // the second phase. A further close request meanwhile changes nothing.
    if (firstPhaseDone_) return;
    firstPhaseDone_ = true;
    SetTimer(Handle(), kCloseTimer, kCloseTimerMs);
    return;
  }
  // Second phase: the model is freed and the application ends.
  Application().Terminate();
}

void TfrmKesCore::CloseTimerProc() {
  closing_ = true;
  closeAllowed_ = true;
  PostMessage(Handle(), WM_CLOSE);
  KillTimer(Handle(), kCloseTimer);
}

}  // namespace kes::core
