#include "core/events/SenderEvent.h"

#include "core/window/CoreMessages.h"
#include "core/events/EventRecord.h"
#include "platform/Convert.h"
#include "platform/Text.h"

namespace kes::core {

using platform::TMessage;

namespace {

// Record types the sender hands on; others are not the sender's.
constexpr platform::WPARAM kFirstRecordType = 1;
constexpr platform::WPARAM kLastRecordType = 500;

}  // namespace

std::string TScriptRequestRecord::Name() const {
  const std::size_t n = Bytes[0] < kNameLength ? Bytes[0] : kNameLength;
  return std::string(reinterpret_cast<const char*>(Bytes.data()) + 1, n);
}

TSenderEvent::TSenderEvent(platform::HWND mainWindow)
    : mainWindow_(mainWindow), wnd_([this](TMessage& msg) { WndProc(msg); }) {}

void TSenderEvent::WndProc(TMessage& msg) {
  if (msg.Msg == WM_SENDER_CORE_EVENT) CoreEvent(msg);
  if (msg.Msg == WM_SENDER_SCRIPT_REQUEST) ScriptRequest(msg);
}

void TSenderEvent::CoreEvent(TMessage& msg) {
  if (msg.WParam < kFirstRecordType || msg.WParam > kLastRecordType || msg.LParam == 0) return;
  const auto& record = *reinterpret_cast<const TCoreEventRecord*>(msg.LParam);
  ++lineNumber_;
  Log(std::string("Ответ:"_w) + platform::IntToStr(lineNumber_) + RecordText(record));
  // A record whose type is not the one it was sent as goes out empty, as it
  // always has: a client sees the event, not bytes of another layout.
  std::string_view data;
  if (static_cast<std::int64_t>(msg.WParam) == RecordType(record))
    data = std::string_view(reinterpret_cast<const char*>(record.data()), record.size());
  Broadcast(kClientEventCore, data);
}

void TSenderEvent::ScriptRequest(TMessage& msg) {
  const auto* request = msg.Record<TScriptRequestRecord>();
  if (!request) return;
  ++lineNumber_;
  Log(platform::IntToStr(lineNumber_) + std::string(":Запрос на выполнение сценария: \""_w) +
      request->Name() + "\"");
  Broadcast(
      kClientEventScript,
      std::string_view(reinterpret_cast<const char*>(request->Bytes.data()), kEventRecordSize));
}

void TSenderEvent::Log(std::string text) const {
  platform::SendMessage(mainWindow_, WM_CORE_OPERATION, kOpMonitorLine,
                        reinterpret_cast<platform::LPARAM>(&text));
}

void TSenderEvent::Broadcast(int kind, std::string_view data) const {
  if (clients_) clients_->Broadcast(kind, data);
}

}  // namespace kes::core
