// Relays of passage events from one device to all devices of a line.
#include "CoreComp/Protocol.h"
#include "CoreComp/rssess.h"

namespace kes::lines {

using platform::DecodeDateTime;
using platform::Now;

using namespace proto;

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
  const uint8_t source = e[kAddressAt];
  if (L < kMinRelayedEvent || source > kMaxAddress) return {};
  const uint8_t code = e[kEventAt];
  if (code != kPassageWithGrant && code != kPassage) return {};
  if (code == kPassageWithGrant &&
      (GetDeviceType(source) != kTypeRelayPanel || GetVersion(source) < kRelayFromVersion))
    return {};
  TFrame out{kBroadcast,
             kRelayLength,
             NextRelayNumber(),
             kRelay,
             code == kPassageWithGrant ? kRelayOfGrant : kRelayOfPassage,
             source,
             e[kElementAt],
             e[kEventZoneAt]};
  if (e[kEventBodyAt] != 0) {
    for (std::size_t i = kEventBodyAt; i + 1 < L; ++i) out.Append(e[i]);
    // An event without a time of its own gets the time it is relayed.
    if (e[kAnswerAt] == kEvent && !EndsInMarks(e)) {
      int y, mo, d, h, mi, s, ms;
      DecodeDateTime(Now(), y, mo, d, h, mi, s, ms);
      for (int v : {h, mi, s, d, mo, y - kYearBase}) out.Append(static_cast<uint8_t>(v));
    }
  }
  // The devices read the frame by its length byte: it must count what is
  // there (0x18 for the usual event with an eight-byte code).
  out.Set(kLengthAt, static_cast<uint8_t>(out.Length()));
  return out;
}

bool TRSSession::SendBroadcast(const TFrame& frame) {
  if (frame.Length() <= kSaltAt) return false;
  TFrame f = frame;
  f.Set(kAddressAt, kBroadcast);
  f.Set(kRelayNumberAt, NextRelayNumber());
  // In a relay frame this byte is the source address, which means nothing on
  // another line.
  if (f.Length() > kRelaySourceAt) f.Set(kRelaySourceAt, 0);
  return AddCommand(f);
}

}  // namespace kes::lines
