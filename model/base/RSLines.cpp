/*
 * Lets the model reach the line sessions through IRSLine and IRSLines. TMRSSLines asks the manager
 * for a port, takes its session and hands out a TSessionLine, which forwards each call to that
 * session. The line holds only a reference, so it must not be used after its session is gone.
 */
#include "model/base/RSLines.h"

#include "CoreComp/MRSS.h"
#include "CoreComp/rssess.h"

namespace kes::model {

TFrame DirectToConsoleFrame(const TFrame& frame) {
  // Too short to hold a command byte at position 3, so it is returned unchanged. Otherwise bytes 1
  // and 2 are dropped: 05 06 00 23 01 becomes 05 23 01.
  if (frame.Length() < 4) return frame;
  TFrame out;
  out.Append(frame[0]);
  for (std::size_t i = 3; i < frame.Length(); ++i) out.Append(frame[i]);
  return out;
}

namespace {

class TSessionLine : public IRSLine {
 public:
  explicit TSessionLine(lines::TRebuildRSS& session) : session_(session) {}
  int32_t WorkMode() const override { return session_.LineMode(); }
  bool Work() const override { return session_.Work(); }
  int32_t ComNumber() const override { return session_.ComPort(); }
  bool AddCommand(const TFrame& frame, const TRoute* route) override {
    // Panel first, then kind. A nil route is passed on as nil, not as two zeros.
    const uint8_t word[2] = {route ? route->Panel : uint8_t{0}, route ? route->Kind : uint8_t{0}};
    return session_.AddCommand(frame, route ? word : nullptr);
  }
  int32_t PutCommandToBuffer(int32_t id, const TFrame& frame, const TRoute* route,
                             uint64_t address) override {
    const uint8_t word[2] = {route ? route->Panel : uint8_t{0}, route ? route->Kind : uint8_t{0}};
    return session_.PutCommandToBuffer(0, id, frame, 1, route ? word : nullptr,
                                       static_cast<int64_t>(address), 0, 0, 1, nullptr);
  }
  bool ExchangeCommand(const TFrame& frame, TFrame& answer) override {
    const bool ok = session_.ExchangeCommand(frame, true);
    // Copied even when the exchange failed, so callers must check the result before using the
    // answer.
    answer = session_.LastCommandAnswer();
    return ok;
  }
  TFrame ConvertToConsoleFrame(const TFrame& frame) const override {
    return DirectToConsoleFrame(frame);
  }
  bool HasConsoleRecord(uint8_t address) const override {
    // Guards the table index below; address 0 is refused too.
    if (address < 1 || address > lines::TConsoleTables::kConsoles) return false;
    return session_.Consoles().Consoles[address].Address != 0;
  }
  void NewEvent(const TFrame& frame) override {
    if (session_.OnNewEvent) session_.OnNewEvent(frame);
  }

 private:
  lines::TRebuildRSS& session_;
};

}  // namespace

TMRSSLines::TMRSSLines(lines::TMRSS& manager) : manager_(manager) {}
TMRSSLines::~TMRSSLines() = default;

IRSLine* TMRSSLines::FindPortByNumber(int32_t comPort) {
  lines::TComPortProperty* port = manager_.FindPortByNumber(comPort);
  lines::TRebuildRSS* session = port ? port->Session() : nullptr;
  if (!session) return nullptr;
  // Keyed by session, so repeated calls give the same line, and a port with a new session gets a
  // new one.
  auto& view = views_[session];
  if (!view) view = std::make_unique<TSessionLine>(*session);
  return view.get();
}

void TMRSSLines::BroadcastKeyZone(const std::string& keyBytes, int zone, platform::TDateTime time,
                                  uint8_t code) {
  manager_.BroadcastKeyZone(keyBytes, zone, time, code);
}

}  // namespace kes::model
