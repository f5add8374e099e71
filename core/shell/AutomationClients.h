// The automation clients: every connection of the shell link that has said
// HELLO is one client object (TKesCoreSrv), numbered as the link numbers it.
// The server (TAutomationServer) keeps the client list, hands the event
// sender's broadcasts to the clients of the EVENTS role and the monitor lines
// to those of the MONITOR role, and answers the automation frames:
//
//   type    frame          payload -> reply payload
//   0x0012  ZONE_TO_SHELL  u32 host, i32 zone index -> empty; posts
//                          WM_ZONE_TO_SHELL (WParam host, LParam the index)
//   0x0020  COMMCORE       a shell command record, 1596..4096 bytes -> the
//                          1596-byte answer (another length: error answer 5)
//   0x0021  SENDSCRIPT     a script text (Windows-1251) -> empty; the text
//                          is external control of the core object
//                          (COMMCORE and SENDSCRIPT are refused once the core
//                          has let the client go or its main window is gone)
//   0x0022  LOADBASE       a configuration base as an XML document -> empty;
//                          a copy is posted as WM_LOAD_BASE
//   0x0030  MANUALCMD      the manual row as four 0-ended texts: address,
//                          command, D1, object ID -> the answer record, or a
//                          refusal with the conversion error
//   0x0031  STATUS         -> text lines "name=value": version, visible (0/1),
//                          ports (number:active, comma-separated), transfer
//                          (running), received (ended), loaded
//                          (configuration loaded), clients (count)
//   0x0102  CORE_EVENT     (core to EVENTS clients) an 821-byte event record
//   0x0103  SCRIPT_EVENT   (core to EVENTS clients) the first 821 bytes of a
//                          script request
//   0x0104  MONITOR        (core to MONITOR clients) one monitor line
//
// Delivery: each client's frames go through its connection's writer, in
// order, woken as soon as a frame is queued; the writer's queue is bounded,
// and a client that stops reading is cut off there (a log line) while the
// others go on.
//
// Threads: the frame handlers, the hooks and Broadcast run in the main
// thread; the client list is also read by ClientCount from any thread, so
// it is kept under one lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/events/SenderEvent.h"
#include "core/shell/ShellLink.h"

namespace kes::core {

class TfrmKesCore;

// One automation client: its number, its roles and whether it is going.
struct TKesCoreSrv {
  int Number = 0;
  std::uint32_t Roles = 0;
  bool Closed = false;
};

class TAutomationServer : public IEventClients {
 public:
  // The largest COMMCORE record taken; the first 1596 bytes are the command.
  static constexpr std::size_t kMaxCommandBytes = 4096;

  // Main thread: enters the frame handlers and the client hooks in `link`.
  // Both outlive the server.
  TAutomationServer(TfrmKesCore& form, TShellLink& link);
  ~TAutomationServer() override;
  TAutomationServer(const TAutomationServer&) = delete;
  TAutomationServer& operator=(const TAutomationServer&) = delete;

  // Main thread: the event sender's core events (kind 1) and script
  // requests (kind 201) to every EVENTS client.
  void Broadcast(int kind, std::string_view data) override;
  // Main thread: one monitor line to every MONITOR client.
  void MonitorLine(const std::string& line);
  int ClientCount() const;
  // Main thread: frees every client object (the connections themselves are
  // the link's to close).
  void DisconnectComClients();

 private:
  void Hello(const TShellClientInfo& info);
  void Closed(int number);
  void Release(int number);
  bool IsLive(int number) const;
  // Refuses the request of a client the core has let go, or one that comes
  // when the main window is gone; true when it did.
  bool Unserved(TShellRequest& req) const;
  void CommCore(TShellRequest& req);
  void SendScript(TShellRequest& req);
  void LoadBase(TShellRequest& req);
  void ZoneToShell(TShellRequest& req);
  void ManualCommand(TShellRequest& req);
  void Status(TShellRequest& req);

  TfrmKesCore& form_;
  TShellLink& link_;
  mutable std::mutex m_;
  std::vector<std::unique_ptr<TKesCoreSrv>> clients_;
};

}  // namespace kes::core
