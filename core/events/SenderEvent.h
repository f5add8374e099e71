// TSenderEvent: the event sender, a message window of the main thread through
// which every core event record and every request to run a shell-side
// scenario leaves the core for the automation clients. It writes one monitor
// line per record and hands the bytes to the clients' queues; it never waits
// for a client.
//
// Messages (main thread):
//  - WM_SENDER_CORE_EVENT (1025): WParam the record type (1..500), LParam a
//    TCoreEventRecord of the sender's (sent, so it lives as long as the call).
//    Writes "Ответ:", the line number and the record's text, then broadcasts
//    the 821 bytes as a core event (empty when WParam is not the record's type).
//  - WM_SENDER_SCRIPT_REQUEST (1026): a posted TScriptRequestRecord (the
//    message owns it). Writes the line number, ":Запрос на выполнение
//    сценария: " and the quoted name, then broadcasts its first 821 bytes as a
//    script event.
// Monitor lines go to the main window as its operation kOpMonitorLine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Messages.h"

namespace kes::core {

inline constexpr platform::UINT WM_SENDER_CORE_EVENT = 1025;
inline constexpr platform::UINT WM_SENDER_SCRIPT_REQUEST = 1026;
// WParam of a script request.
inline constexpr platform::WPARAM kScriptRequestKind = 600;

// Kinds of what the clients receive.
inline constexpr int kClientEventCore = 1;
inline constexpr int kClientEventScript = 201;

// A request to run a scenario of the operator shell: its name as a counted
// string of at most 50 characters, the argument count (at most 6) and six
// arguments in the parameter layout of the shell command record.
struct TScriptRequestRecord {
  static constexpr std::size_t kSize = 1615;
  static constexpr std::size_t kNameLength = 50;
  std::array<std::uint8_t, kSize> Bytes{};

  std::string Name() const;
};

// Who receives what the sender broadcasts: the automation clients.
class IEventClients {
 public:
  virtual ~IEventClients() = default;
  // Main thread; queues and returns at once.
  virtual void Broadcast(int kind, std::string_view data) = 0;
};

class TSenderEvent {
 public:
  // Main thread: the sender's window is made in the calling thread.
  // `mainWindow` receives the monitor lines.
  explicit TSenderEvent(platform::HWND mainWindow);
  TSenderEvent(const TSenderEvent&) = delete;
  TSenderEvent& operator=(const TSenderEvent&) = delete;

  platform::HWND Handle() const { return wnd_.Handle(); }
  // nullptr: what is broadcast reaches nobody.
  void SetClients(IEventClients* clients) { clients_ = clients; }
  IEventClients* Clients() const { return clients_; }

 private:
  void WndProc(platform::TMessage& msg);
  void CoreEvent(platform::TMessage& msg);
  void ScriptRequest(platform::TMessage& msg);
  void Log(std::string text) const;
  void Broadcast(int kind, std::string_view data) const;

  platform::HWND mainWindow_;
  IEventClients* clients_ = nullptr;
  // Counts the lines of both messages, as the monitor shows them.
  std::uint32_t lineNumber_ = 0;
  platform::TMessageWindow wnd_;
};

}  // namespace kes::core
