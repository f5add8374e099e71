// The ADC statistics of a line: the analogue zones, the step of the session
// thread that asks one zone's device for a value, and the dispatcher's side
// of the answers (message 1724) and of the events that ask for a value.
#include <chrono>
#include <mutex>

#include "CoreComp/LineLog.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/mrssess.h"
#include "CoreComp/rssess.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace kes::lines {

using namespace proto;
using platform::Format;

namespace {

// The frames of the ADC cycle: [device, 6, 0, command, data, data].
constexpr uint8_t kAdcRead = 0x1B;    // the ADC value of a loop; answered by kAdcAnswer
constexpr uint8_t kAdcAnswer = 0x1C;  // [address, length, 28, state, value, check]
constexpr std::size_t kAdcValueAt = 4;
// How long a nested statistics exchange of the main thread waits for the
// line (the session thread gives it up while its notification is handled).
constexpr auto kNestedLineWait = std::chrono::seconds(10);

TFrame ZoneFrame(uint8_t device, uint8_t command, uint8_t data) {
  return TFrame{device, 6, kPlainSalt, command, data, 0};
}

}  // namespace

void TRSSession::AddADCZone(const std::string& key, int32_t deviceType, int32_t deviceVersion,
                            int32_t typeZone, int32_t bdIndexZone, int32_t deviceDBIndex,
                            int32_t gisterezis, int32_t objectId) {
  auto zone =
      std::make_unique<TADCZone>(key, typeZone, gisterezis, bdIndexZone, deviceDBIndex, objectId);
  zone->DeviceType = deviceType;
  zone->DeviceVersion = deviceVersion;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  zones_.Add(std::move(zone));
}

void TRSSession::ClearADCZones() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  zones_.Clear();
  statisticsReady_ = false;
}

TFrame TRSSession::ConsoleAnswerToFrame(std::span<const uint8_t> answer) {
  auto at = [&](std::size_t i) -> uint8_t { return i < answer.size() ? answer[i] : 0; };
  const std::size_t l = at(kConsoleBodyLengthAt);
  // The body holds the console's two bytes before the device answer: a body
  // of three bytes or fewer carries no answer.
  if (l <= 3) return {};
  TFrame f{at(kConsoleBodyAt), static_cast<uint8_t>(l - 1)};
  for (std::size_t i = kConsoleBodyAt + 1; i <= 4 + l; ++i) f.Append(at(i));
  f.Append(0xFF);
  return f;
}

bool TRSSession::SendZoneRequest(const TFrame& frame, int console, const uint8_t* route, int loop) {
  if (console == 0) {
    TRetryRules rules;
    rules.attempts = 1;
    rules.answerWanted = true;
    const TExchangeOutcome out = RetryExchange(frame, rules);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    zoneAnswer_ = out.ok ? out.answer : TFrame{};
    return out.ok;
  }
  // Through the console: the request in console form, its answer later as
  // message 1724 with the statistics block.
  statisticsReady_ = false;
  TFrame request{frame[kAddressAt]};
  for (std::size_t i = kCommandAt; i < frame.Length(); ++i) request.Append(frame[i]);
  const int32_t id =
      PutCommandToBuffer(static_cast<uint32_t>(console), kMsgStatisticsRequest, request, 0, route,
                         -1, NextTransactionNumber(), loop, 1, nullptr);
  if (id == -1) {
    statisticsReady_ = true;
    return false;
  }
  return true;
}

void TRSSession::PollNextZoneADC() {
  const uint64_t t = platform::GetTickCount64();
  if (lastAdcTick_ != 0 && t >= lastAdcTick_ &&
      t - lastAdcTick_ < static_cast<uint64_t>(adcInterval_.load()))
    return;
  lastAdcTick_ = t;
  int a = 0, b = 0, c = 0;
  bool sent = false;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    TADCZone* zone = zones_.NextZone();
    if (!zone) return;
    a = zone->GetAddressPart(1);
    b = zone->GetAddressPart(2);
    c = zone->GetAddressPart(3);
    const uint8_t route[2] = {static_cast<uint8_t>(a), kConsoleRelayKind};
    const uint8_t* r = a != 0 ? route : nullptr;
    if (zone->DeviceType == kZoneTypeUnknown) {
      sent = SendZoneRequest(ZoneFrame(static_cast<uint8_t>(b), kTypeQuery, 0), a, r, c);
      if (sent) {
        zone->DeviceType = kZoneTypeAsked;
        zone->DeviceVersion = 0;
      }
    } else {
      sent = SendZoneRequest(ZoneFrame(static_cast<uint8_t>(b), kAdcRead, static_cast<uint8_t>(c)),
                             a, r, c);
    }
  }
  if (a == 0 && sent && window_ != 0) {
    statisticsReady_ = false;
    Notify(kMsgStatistics, static_cast<WPARAM>(b), static_cast<LPARAM>(c));
  }
}

void TRSSession::ConsoleStatisticsAnswer(const TLoopMessage& r) {
  if (r.Msg != kMsgStatisticsRequest) return;
  const TFrame answer = r.Data ? *r.Data : TFrame{};
  TStatisticsBlock block;
  block.Answer = ConsoleAnswerToFrame(std::span<const uint8_t>(answer.Data(), answer.Length()));
  if (!block.Answer.Empty()) {
    block.Request = block.Answer;
    block.Request.Set(0, static_cast<uint8_t>(r.PostHandle));
    if (r.DecodeKind != 0) block.Request.Set(1, static_cast<uint8_t>(r.DecodeKind));
    NotifyRecord<kMsgStatistics, kStatisticsEnded>(block);
  }
  // However the request ended (answered, failed, given up), the cycle goes on.
  statisticsReady_ = true;
}

// --- The dispatcher's side (main thread) --------------------------------------------

void TRSSession::MarkZones(int console, int device, bool lost) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (lost)
    zones_.MarkDeviceLost(console, device);
  else
    zones_.MarkDeviceFound(console, device);
}

void TRSSession::ConsoleEventZones(const TConsoleEvent& e) {
  const int c = e.ConsoleAddress, d = e.DeviceAddress;
  const uint8_t zone = e.Zone();
  if (e.Kind == kConsoleEventDevice && zone != 0) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (zones_.FindZone(ZoneKey(c, d, zone))) {
      // Queued through the console; its answer comes as 1724 with the block.
      const uint8_t route[2] = {static_cast<uint8_t>(c), kConsoleRelayKind};
      SendZoneRequest(ZoneFrame(static_cast<uint8_t>(d), kAdcRead, zone), c, route, zone);
    }
  }
  if (e.EventCode == kConsoleEventDeviceLost) MarkZones(c, d, true);
  if (e.EventCode == kConsoleEventDeviceFound) MarkZones(c, d, false);
}

bool TRSSession::NestedZoneExchange(const TFrame& frame) {
  // The line before the session lock, as the session thread takes them.
  std::unique_lock<TLineLock> line(line_, std::defer_lock);
  if (!line.try_lock_for(kNestedLineWait)) {
    LineLog(Format("COM%d: the line stayed busy; the zone's value was not read", ComPort()));
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!emulatorMode_ && IsPortClosed()) return false;
  return SendZoneRequest(frame, 0, nullptr, frame[kDataAt]);
}

void TRSSession::ZoneEventRequest(const TFrame& event) {
  if (event[kAnswerAt] != kEvent || event[kElementAt] == 0 || lineMode_ != 1) return;
  const uint8_t device = event[kAddressAt] & kAddressBits;
  const uint8_t zone = event[kElementAt];
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!zones_.FindZone(ZoneKey(0, device, zone))) return;
  }
  if (!NestedZoneExchange(ZoneFrame(device, kAdcRead, zone)) || window_ == 0) return;
  statisticsReady_ = false;
  Notify(kMsgStatistics, device, zone);
}

void TRSSession::DispatchStatistics(WPARAM wParam, LPARAM lParam) {
  int console = 0, device = 0, loop = 0;
  TFrame answer;
  if (wParam == kStatisticsEnded) {
    if (const auto* block = NoticeRecord<kMsgStatistics, kStatisticsEnded>(lParam)) {
      answer = block->Answer;
      console = block->Request[0];
      device = answer[kAddressAt];
      loop = block->Request[1];
    }
  } else {
    device = static_cast<int>(wParam);
    loop = static_cast<int>(lParam);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    answer = zoneAnswer_;
  }
  TMasIndexOfZone result;
  if (!answer.Empty()) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    TADCZone* zone = zones_.FindZone(ZoneKey(console, device, loop));
    if (zone && answer[kAnswerAt] == kTypeAnswer && answer[kTypeAt] != 0) {
      zone->DeviceType = answer[kTypeAt];
      zone->DeviceVersion = answer[kVersionAt];
    } else if (zone && answer[kAnswerAt] == kAdcAnswer) {
      int32_t v = answer[kAdcValueAt];
      if (v > 128 && zone->TypeZone == kSignedZoneType) v -= 256;
      zone->UpdateValue(v, platform::Now());
      result.push_back(zone->Index);
    }
  }
  statisticsReady_ = true;
  if (OnStatisticAnswer) OnStatisticAnswer(result, static_cast<int32_t>(result.size()));
}

}  // namespace kes::lines
