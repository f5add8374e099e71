/*
 * Connects the shell link's clients to the main window, in both directions. The server enters its
 * hooks and frame handlers in the link. A greeting adds a client to the list, and later frames
 * become messages to the main window or direct calls on it. Broadcasts and monitor lines go the
 * other way: the targets are picked by role from the list under m_, and the frames are sent after
 * the lock is released. The main window's functions at the end create the server once the link
 * exists, and detach it from the event sender before destroying it.
 */
#include "core/shell/AutomationClients.h"

#include "CoreComp/PortOptions.h"
#include "CoreComp/ProtocolTexts.h"
#include "core/window/ByteFields.h"
#include "core/window/KesCore.h"
#include "core/window/Statistics.h"
#include "platform/Convert.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::core {

using platform::Format;
using platform::IntToStr;

namespace {

// Texts of the manual row in MANUALCMD.
constexpr int kManualFields = 4;

// The span borrows the string's memory, so the string must stay alive and unchanged while the span
// is used.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TAutomationServer::TAutomationServer(TfrmKesCore& form, TShellLink& link)
    : form_(form), link_(link) {
  // Every function entered here captures this, so the destructor has to take each one out again.
  link_.OnClientHello = [this](const TShellClientInfo& info) { Hello(info); };
  link_.OnClientClosed = [this](int number) { Closed(number); };
  link_.SetFrameHandler(kFrameCommCore, [this](TShellRequest& r) { CommCore(r); });
  link_.SetFrameHandler(kFrameSendScript, [this](TShellRequest& r) { SendScript(r); });
  link_.SetFrameHandler(kFrameLoadBase, [this](TShellRequest& r) { LoadBase(r); });
  link_.SetFrameHandler(kFrameZoneToShell, [this](TShellRequest& r) { ZoneToShell(r); });
  link_.SetFrameHandler(kFrameManualCmd, [this](TShellRequest& r) { ManualCommand(r); });
  link_.SetFrameHandler(kFrameStatus, [this](TShellRequest& r) { Status(r); });
}

TAutomationServer::~TAutomationServer() {
  link_.OnClientHello = nullptr;
  link_.OnClientClosed = nullptr;
  // These are the six types the constructor enters. A type added there must be added here too, or
  // the link, which outlives the server, would keep calling into a destroyed object. kFrameStats
  // is absent because the main window enters and removes it itself.
  for (std::uint16_t type : {kFrameCommCore, kFrameSendScript, kFrameLoadBase, kFrameZoneToShell,
                             kFrameManualCmd, kFrameStatus})
    link_.SetFrameHandler(type, nullptr);
}

void TAutomationServer::Hello(const TShellClientInfo& info) {
  {
    std::lock_guard<std::mutex> lock(m_);
    auto client = std::make_unique<TKesCoreSrv>();
    client->Number = info.Client;
    client->Roles = info.Roles;
    clients_.push_back(std::move(client));
  }
  // Written after the lock is released: the monitor listener ends in MonitorLine, which takes m_
  // as well, and a std::mutex cannot be locked twice by one thread.
  form_.AddToLog(std::string("Подключен клиент:"_w) + IntToStr(info.Client));
}

void TAutomationServer::Closed(int number) {
  // A client already freed by DisconnectComClients is no longer in the list, so a later closing
  // report for it adds no second log line.
  if (!IsLive(number)) return;
  Release(number);
}

void TAutomationServer::Release(int number) {
  {
    std::lock_guard<std::mutex> lock(m_);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
      if ((*it)->Number != number) continue;
      (*it)->Closed = true;
      clients_.erase(it);
      // The erase invalidates the iterator, so the loop must not go on after it.
      break;
    }
  }
  form_.AddToLog(std::string("Отключен клиент:"_w) + IntToStr(number));
}

bool TAutomationServer::IsLive(int number) const {
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& c : clients_)
    if (c->Number == number) return !c->Closed;
  return false;
}

int TAutomationServer::ClientCount() const {
  std::lock_guard<std::mutex> lock(m_);
  return static_cast<int>(clients_.size());
}

void TAutomationServer::DisconnectComClients() {
  std::vector<int> numbers;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : clients_) numbers.push_back(c->Number);
  }
  // Works from a copy of the numbers, because Release locks m_ itself and erases from the list
  // being walked.
  for (int number : numbers) Release(number);
}

void TAutomationServer::Broadcast(int kind, std::string_view data) {
  // Only kind 201 goes out as a script event; any other kind is sent as a core event.
  const std::uint16_t type = kind == kClientEventScript ? kFrameScriptEvent : kFrameCoreEvent;
  std::vector<int> targets;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : clients_)
      if (!c->Closed && (c->Roles & kRoleEvents)) targets.push_back(c->Number);
  }
  // A client whose queue is full is closed by the link; the others go on.
  for (int number : targets) link_.Send(number, type, data);
}

void TAutomationServer::MonitorLine(const std::string& line) {
  std::vector<int> targets;
  {
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& c : clients_)
      if (!c->Closed && (c->Roles & kRoleMonitor)) targets.push_back(c->Number);
  }
  for (int number : targets) link_.Send(number, kFrameMonitor, line);
}

// On true the refusal is already in the request, so the caller just returns.
bool TAutomationServer::Unserved(TShellRequest& req) const {
  // The core ends, or has let this client go: nothing was done, and the
  // client must not read an empty answer as done.
  if (!IsLive(req.Client)) {
    req.Refuse("the core has let this client go");
    return true;
  }
  if (!platform::IsWindow(form_.Handle())) {
    req.Refuse("the core's main window is gone");
    return true;
  }
  return false;
}

void TAutomationServer::CommCore(TShellRequest& req) {
  if (Unserved(req)) return;
  const std::string& data = req.Frame.Payload;
  // Both limits are inclusive: 1596 and 4096 bytes pass, 1595 and 4097 do not. A wrong length is
  // answered with an error record carrying the address from the payload, not with a refusal, and
  // never reaches the main window.
  if (data.size() < TShellCommandRecord::kSize || data.size() > kMaxCommandBytes) {
    const auto bytes = Bytes(data);
    const TShellAnswer answer = ShellErrorAnswer(GetLE<std::uint64_t>(bytes, 0), kShellBadTelegram);
    form_.AddToLog(IntToStr(req.Client) + ":" +
                   std::string(lines::CommandErrorText(kShellBadTelegram).value_or("")) + " " +
                   std::string(lines::CommandName(GetLE<std::int32_t>(bytes, 28))));
    req.Reply.assign(answer.begin(), answer.end());
    return;
  }
  std::vector<std::uint8_t> reply;
  // The message only points at the payload and at the local reply. That holds because SendMessage
  // returns after the handler has finished; a posted message would leave both pointers dangling.
  TShellCommandMessage m{reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &reply};
  platform::SendMessage(form_.Handle(), WM_SHELL_COMMAND, static_cast<platform::WPARAM>(req.Client),
                        reinterpret_cast<platform::LPARAM>(&m));
  req.Reply.assign(reply.begin(), reply.end());
}

void TAutomationServer::SendScript(TShellRequest& req) {
  if (Unserved(req)) return;
  std::string text = req.Frame.Payload;
  platform::SendMessage(form_.Handle(), WM_CORE_OPERATION, kOpExternalControl,
                        reinterpret_cast<platform::LPARAM>(&text));
}

void TAutomationServer::LoadBase(TShellRequest& req) {
  // Posted, so the empty reply means the base was queued, not that it was loaded. The handler runs
  // after this request is over, hence the copy of the payload.
  platform::PostRecord(form_.Handle(), WM_LOAD_BASE, 0,
                       std::make_unique<std::string>(req.Frame.Payload));
}

void TAutomationServer::ZoneToShell(TShellRequest& req) {
  const std::string& p = req.Frame.Payload;
  // The host takes bytes 0 to 3 and the index bytes 4 to 7; bytes after these are ignored.
  if (p.size() < 8)
    return req.Refuse("ZONE_TO_SHELL needs the host (u32) and the zone index (i32)");
  const auto bytes = Bytes(p);
  platform::PostMessage(form_.Handle(), WM_ZONE_TO_SHELL, GetLE<std::uint32_t>(bytes, 0),
                        GetLE<std::int32_t>(bytes, 4));
}

void TAutomationServer::ManualCommand(TShellRequest& req) {
  std::vector<std::string_view> fields;
  std::string_view rest = req.Frame.Payload;
  // A field counts only when its 0 byte is found, so a fourth text without one leaves three fields
  // and is refused. Whatever follows the fourth 0 byte is ignored. The views point into the
  // request's payload.
  while (static_cast<int>(fields.size()) < kManualFields) {
    const std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) break;
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (static_cast<int>(fields.size()) < kManualFields)
    return req.Refuse(
        "MANUALCMD needs four texts ended by a 0 byte: address, command, D1, object ID");
  TShellCommandRecord record;
  try {
    record = BuildManualCommand(fields[0], fields[1], fields[2], fields[3]);
  } catch (const platform::Exception& e) {
    return req.Refuse(e.what());
  }
  TShellAnswer answer{};
  // Called directly as client 0, since ShellCommandMessage turns that number away; the log prefix
  // is then "0:". The result can be ignored because the answer record is filled for a refused
  // command too.
  form_.ExecuteShellCommand(0, record.Write(), answer);
  req.Reply.assign(answer.begin(), answer.end());
}

void TAutomationServer::Status(TShellRequest& req) {
  std::string s;
  s += "version=" + TfrmKesCore::GetVersionText() + "\n";
  s += Format("visible=%d\n", form_.Visible() ? 1 : 0);
  s += "ports=";
  if (lines::TMRSS* m = form_.mRSS()) {
    for (int i = 0; i < m->Ports().Count(); ++i) {
      const lines::TComPortProperty* port = m->Ports().GetItem(i);
      if (!port) continue;
      if (i) s += ",";
      s += Format("%d:%d", port->Number(), port->Active() ? 1 : 0);
    }
  }
  s += "\n";
  s += Format("transfer=%d\n", form_.TransferInProgress() ? 1 : 0);
  s += Format("received=%d\n", form_.TransferEnded() ? 1 : 0);
  s += Format("loaded=%d\n", form_.Transfer().ConfigurationLoaded() ? 1 : 0);
  // ClientCount locks m_ itself, so m_ must not be held here.
  s += Format("clients=%d\n", ClientCount());
  req.Reply = std::move(s);
}

}  // namespace kes::core

// --- The main window's side --------------------------------------------------

namespace kes::core {

void TfrmKesCore::InstallAutomationClients() {
  if (!shellLink_ || automation_) return;
  automation_ = std::make_unique<TAutomationServer>(*this, *shellLink_);
  if (senderEvent_) senderEvent_->SetClients(automation_.get());
  // The listener stays registered after ReleaseAutomationClients, so it goes through the window
  // and tests automation_ for each line instead of holding the server's address.
  mmMonitorComm_.AddListener([this](const std::string& line) {
    if (automation_) automation_->MonitorLine(line);
  });
  shellLink_->SetFrameHandler(kFrameStats,
                              [this](TShellRequest& r) { StatisticsFrame(mRSS(), r); });
}

void TfrmKesCore::ReleaseAutomationClients() {
  // The sender keeps a plain pointer, which must be cleared before the server is destroyed below,
  // and only if it still names this server.
  if (senderEvent_ && senderEvent_->Clients() == automation_.get())
    senderEvent_->SetClients(nullptr);
  if (shellLink_) shellLink_->SetFrameHandler(kFrameStats, nullptr);
  // The server's destructor clears its entries in the link, so the link must still exist at this
  // point.
  automation_.reset();
}

void TfrmKesCore::DisconnectComClients() {
  // The client objects go first: if the link then reports the closed connections, Closed finds no
  // live client and logs nothing more.
  if (automation_) automation_->DisconnectComClients();
  if (shellLink_) shellLink_->DisconnectComClients();
}

}  // namespace kes::core
