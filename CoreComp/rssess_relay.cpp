// Relays of passage events from one device to all devices of a line.
#include "CoreComp/rssess.h"

namespace kes::lines {

using platform::DecodeDateTime;
using platform::Now;

namespace {

constexpr uint8_t kRelayCommand = 0x2B;
constexpr uint8_t kRelayLength = 0x18;
constexpr uint8_t kPassageWithGrant = 28;
constexpr uint8_t kPassage = 32;
constexpr uint8_t kPanelType = 16;       // the panel whose passages are relayed
constexpr uint32_t kRelayVersion = 104;  // 1.04: from this version its code 28 too

}  // namespace

uint8_t TRSSession::NextRelayNumber() {
  int cur = relayNumber_.load();
  int next;
  do {
    next = cur < 0 ? 0 : (cur >= 255 ? 1 : cur + 1);
  } while (!relayNumber_.compare_exchange_weak(cur, next));
  return static_cast<uint8_t>(next);
}

TFrame TRSSession::BuildRelayFrame(const TFrame& e) {
  const std::size_t L = e.Length();
  if (L < 9 || e[0] > kMaxAddress) return {};
  const uint8_t code = e[3];
  if (code != kPassageWithGrant && code != kPassage) return {};
  if (code == kPassageWithGrant &&
      (GetDeviceType(e[0]) != kPanelType || GetVersion(e[0]) < kRelayVersion))
    return {};
  TFrame out{0,
             kRelayLength,
             NextRelayNumber(),
             kRelayCommand,
             static_cast<uint8_t>(code == kPassageWithGrant ? 20 : 19),
             e[0],
             e[4],
             e[5]};
  if (e[6] != 0) {
    for (std::size_t i = 6; i + 1 < L; ++i) out.Append(e[i]);
    if (e[2] == 4 && !(e[L - 3] == 0xFF && e[L - 2] == 0xFF)) {
      int y, mo, d, h, mi, s, ms;
      DecodeDateTime(Now(), y, mo, d, h, mi, s, ms);
      for (int v : {h, mi, s, d, mo, y - 2000}) out.Append(static_cast<uint8_t>(v));
    }
  }
  // The devices read the frame by its length byte: it must count what is
  // there (0x18 for the usual event with an eight-byte code).
  out.Set(1, static_cast<uint8_t>(out.Length()));
  return out;
}

bool TRSSession::SendBroadcast(const TFrame& frame) {
  if (frame.Length() < 3) return false;
  TFrame f = frame;
  f.Set(0, 0);
  f.Set(2, NextRelayNumber());
  // In a relay frame byte 5 is the source address, which means nothing on
  // another line.
  if (f.Length() > 5) f.Set(5, 0);
  return AddCommand(f);
}

}  // namespace kes::lines
