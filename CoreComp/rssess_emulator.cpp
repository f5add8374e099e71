// The line's exchanges with the device emulator, in place of its transport,
// and the poll steps of the session thread's emulator loop.
#include <chrono>
#include <thread>

#include "CoreComp/Crc8.h"
#include "CoreComp/EmulatorLink.h"
#include "CoreComp/LineLog.h"
#include "CoreComp/LogFile.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/SessionNotify.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"

namespace kes::lines {

using namespace proto;
using platform::Format;
using platform::GetTickCount64;
using platform::Now;
using platform::TDateTime;

namespace {

constexpr const char* kMimorant = "Mimora.Mimorant";
constexpr const char* kMimora2 = "Mimora.Mimora2";
// Pauses before a call (ms), as each object wants them.
constexpr int kMimorantPauseMs = 10;
constexpr int kMimora2PauseMs = 5;
constexpr int kConfirmPauseMs = 2;
// After these answers the loop's object rests 1 ms before the next call.
constexpr uint8_t kRestAfter[] = {0x18, 0x1C, 0x1D, 0x22};
// The emulator loop takes a device for lost after more failures than
// weight x 132 / cycle total (a cycle total of 0 counts as 15) and more than
// 6e-5 days (5.184 s) of silence.
constexpr uint32_t kEmulatorLostShare = 132;
constexpr uint32_t kEmptyCycleTotal = 15;
constexpr double kEmulatorLostDays = 6e-5;
// A failure of the emulator is logged again only after this long (ms) unless
// it changes: the loop meets it at every poll.
constexpr uint64_t kFailureLogIntervalMs = 10000;

void Sleep(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Text(const TFrame& f) {
  std::string out;
  for (std::size_t i = 0; i < f.Length(); ++i) {
    if (i) out += ' ';
    out += std::to_string(f[i]);
  }
  return out;
}

}  // namespace

std::optional<TFrame> TRSSession::ParseEmulatorAnswer(std::string_view text) {
  TFrame out;
  if (text.empty()) {
    out.Resize(127);
    return out;
  }
  std::size_t at = 0;
  for (;;) {
    const std::size_t blank = text.find(' ', at);
    const std::string_view piece =
        text.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at);
    if (piece.empty() || piece.size() > 3) return std::nullopt;
    int v = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v > 255 || !out.Append(static_cast<uint8_t>(v))) return std::nullopt;
    if (blank == std::string_view::npos) return out;
    at = blank + 1;
  }
}

void TRSSession::EmulatorFailure(const std::string& what, const TFrame& sent) {
  std::lock_guard<std::mutex> lock(emulatorLogLock_);
  const uint64_t now = GetTickCount64();
  if (what == emulatorError_ && now - emulatorErrorAt_ < kFailureLogIntervalMs) return;
  emulatorError_ = what;
  emulatorErrorAt_ = now;
  LineLog(Format("COM%d: device emulator: %s; request%s", ComPort(), what.c_str(),
                 LogByteList(sent, TLogFrameForm::Request, " ").c_str()));
}

bool TRSSession::ExchangeViaEmulator(TEmulatorEndpoint& endpoint, bool keep, int pauseMs,
                                     const TFrame& frame, bool answerWanted, TFrame& answer) {
  answer.Clear();
  const std::size_t n = frame.Length();
  if (n <= 4) return false;
  const uint8_t addressByte = frame[kAddressAt];
  const bool ciphered = addressByte > 0x7F;
  const uint8_t key =
      ciphered ? static_cast<uint8_t>(SessionKey(addressByte & kAddressBits) ^ frame[kSaltAt]) : 0;
  // A frame prepared for ciphering is only marked (address bit 7, salt):
  // its command and data are still plain, which is how the emulator takes
  // them. Its answer comes ciphered, as a device's would.
  TFrame request = frame;
  request.Append(Crc8Direct(request.Data(), request.Length()));

  const std::string path = keep ? TEmulatorEndpoint::PathOf(kMimora2, "Mimora2")
                                : TEmulatorEndpoint::PathOf(kMimorant, "Mimorant");
  Sleep(pauseMs);
  auto call = [&](const TFrame& f, std::string& reply) {
    if (!endpoint.IsOpen() && !endpoint.Connect(path)) return false;
    if (endpoint.Call(Text(f), reply)) return true;
    // A connection that failed once is not trusted again.
    endpoint.Close();
    return false;
  };
  std::string reply;
  const bool called = call(request, reply);
  if (!keep) endpoint.Close();
  if (!called) {
    EmulatorFailure(endpoint.Error(), frame);
    return false;
  }
  if (!answerWanted) return true;
  if (reply.size() > TFrame::kMaxLength) reply.resize(TFrame::kMaxLength);
  const std::optional<TFrame> parsed = ParseEmulatorAnswer(reply);
  if (!parsed) {
    EmulatorFailure("an answer that is not a list of bytes", frame);
    return false;
  }
  const TFrame& b = *parsed;
  const std::size_t L = b[kLengthAt];
  if (b[kAddressAt] == 0 || L + 1 > b.Length() || L < kLengthAt + 1 ||
      Crc8Direct(b.Data(), L) != b[L])
    return false;
  answer.Append(static_cast<uint8_t>(b[kAddressAt] & kAddressBits));
  for (std::size_t i = kLengthAt; i <= L; ++i)
    answer.Append(ciphered && i >= kAnswerAt ? b[i] ^ key : b[i]);
  const uint8_t kind = answer[kAnswerAt];
  if (IsEventAnswer(kind)) {
    Sleep(kConfirmPauseMs);
    TFrame confirm = Confirmation(static_cast<uint8_t>(addressByte & kAddressBits));
    confirm.Append(Crc8Direct(confirm.Data(), confirm.Length()));
    std::string ignored;
    if (!call(confirm, ignored)) EmulatorFailure(endpoint.Error(), confirm);
    if (!keep) endpoint.Close();
  }
  if (keep)
    for (uint8_t c : kRestAfter)
      if (answer[kCommandAt] == c) Sleep(1);
  return true;
}

bool TRSSession::ExchangeViaMimorant(const TFrame& frame, bool answerWanted, TFrame& answer) {
  TEmulatorEndpoint endpoint;
  return ExchangeViaEmulator(endpoint, false, kMimorantPauseMs, frame, answerWanted, answer);
}

bool TRSSession::ExchangeViaMimora2(const TFrame& frame, bool answerWanted, TFrame& answer) {
  if (!mimora2_) mimora2_ = std::make_unique<TEmulatorEndpoint>();
  return ExchangeViaEmulator(*mimora2_, true, kMimora2PauseMs, frame, answerWanted, answer);
}

int TRSSession::NextEmulatorAddress() {
  ++counters_.Polls;
  const int a = ScheduleLength() ? NextSlot() : 0;
  emulatorAddress_ = a >= 1 && a <= kMaxAddress ? a : 0;
  if (emulatorAddress_)
    table_.Update(emulatorAddress_, [](TAddressRecord& r) {
      if (++r.Link.Polls == 1) {
        r.Link.Unanswered = 0;
        r.Link.LastRatio = 0;
      }
    });
  return emulatorAddress_;
}

void TRSSession::ProcessEmulatorAnswer(const TFrame& answer) {
  const int a = emulatorAddress_;
  if (!work_ || a < 1 || a > kMaxAddress) return;
  if (answer.Length() >= kMinAnswer) {
    table_.Update(a, [](TAddressRecord& r) { r.LastAnswer = Now(); });
    AnsweredPoll(a, answer);
    return;
  }
  // The loop's own lost rule: more failures than the device's share of a
  // cycle allows, and silent for longer than kEmulatorLostDays.
  ++counters_.Unanswered;
  if (!lastPollAnswered_) ++counters_.RepeatedUnanswered;
  lastPollAnswered_ = false;
  uint32_t cycle;
  {
    std::lock_guard<std::mutex> lock(scheduleLock_);
    cycle = schedule_.CycleTotal();
  }
  if (cycle == 0) cycle = kEmptyCycleTotal;
  const TDateTime now = Now();
  bool lost = false;
  table_.Update(a, [&](TAddressRecord& r) {
    ++r.Failures[0];
    ++r.Failures[1];
    if (r.Absent || r.Failures[0] <= r.Weight * kEmulatorLostShare / cycle ||
        now - r.LastAnswer <= kEmulatorLostDays)
      return;
    r.Weight = kWeightLost;
    r.Absent = true;
    lost = true;
  });
  if (lost) AnnounceLost(a);
}

}  // namespace kes::lines
