// The main window TfrmKesCore: the core's one window, owned by the main
// thread. Every object of the model, the one-second timer and every handler
// that other threads reach by message run in its thread.
//
// Lifetime: Create in the main thread, then the main loop runs; the window
// closes only when the program itself asks (Close, the end-of-session query,
// a termination signal), in two phases joined by a 100 ms timer so that
// messages other threads posted before they stopped are still handled; the
// second phase ends the main loop; the destructor destroys the window.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/Messages.h"
#include "platform/Text.h"
#include "xmlrpc/RpcServer.h"

namespace kes::core {

using platform::HWND;
using platform::TMessage;
using platform::TMessageWindow;
using platform::UINT;
using platform::WPARAM;
using rpc::TRpcServer;

// Internal operations posted to the main window, the operation code in WParam
// (and a record in LParam for the codes that carry one).
inline constexpr UINT WM_CORE_OPERATION = 1126;
// Codes of WM_CORE_OPERATION.
inline constexpr WPARAM kOpStartupPhase1 = 50;

class TfrmKesCore {
 public:
  // The caption by which other programs find the core's window.
  static constexpr std::string_view kCaption = "ДП.Ядро Кестра NET"_w;

  TfrmKesCore() = default;
  virtual ~TfrmKesCore();
  TfrmKesCore(const TfrmKesCore&) = delete;
  TfrmKesCore& operator=(const TfrmKesCore&) = delete;

  // Main thread: makes the window and starts the core's services. Raises
  // when the XML-RPC port cannot be opened (the program then ends).
  void Create();
  HWND Handle() const { return wnd_.Handle(); }

  // Any thread: closes the core as its own close command does.
  void Close();

  // The XML-RPC server; its port is 8080 unless the registry value XMLIPPORT
  // names another (0: a port the system picks).
  TRpcServer* RpcServer() const { return rpcServer_.get(); }
  // The port the XML-RPC server listens on; 0 when there is none.
  int GetRpcListenPort() const { return rpcServer_ ? rpcServer_->BoundPort() : 0; }
  // XMLIPPORT of the core's key when present; otherwise `currentPort`, which
  // is written there.
  static int ReadXmlIpPort(int currentPort);

  bool CloseAllowed() const { return closeAllowed_; }
  // True from the second phase of the close on.
  bool Closing() const { return closing_; }

 protected:
  // Main thread: the window's message method.
  virtual void WndProc(TMessage& msg);
  // Main thread: the internal operation `code` (WM_CORE_OPERATION).
  virtual void DoOperation(WPARAM code, TMessage& msg);

 private:
  // Window timers.
  static constexpr std::uintptr_t kCloseTimer = 1112;  // joins the two close phases
  static constexpr unsigned kCloseTimerMs = 100;

  void FormCloseQuery(bool& canClose);
  void FormClose();
  void CloseTimerProc();

  void StartRpcServer();

  TMessageWindow wnd_;
  std::unique_ptr<TRpcServer> rpcServer_;
  bool closeAllowed_ = false;
  bool closing_ = false;  // second phase
  bool firstPhaseDone_ = false;
};

}  // namespace kes::core
