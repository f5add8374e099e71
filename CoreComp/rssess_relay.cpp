// Relays of passage events from one device to all devices of a line.
#include <algorithm>
#include <iterator>
#include <memory>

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

bool TRSSession::RelayToOtherConsoles(const TFrame& frame, int leaveOut) {
  // The consoles that pass passages on: those with a device of these types.
  constexpr uint8_t kPassageTypes[] = {4, 16};
  // A copy, on the heap: the tables are large for a thread's stack.
  auto snapshot = std::make_unique<TConsoleTables>();
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    *snapshot = *consoles_;
  }
  bool result = false;
  for (int c = 1; c <= TConsoleTables::kConsoles; ++c) {
    const TTpPKU& k = snapshot->Consoles[c];
    if (k.Address == 0 || !k.InService || k.Address == leaveOut) continue;
    const bool passes = std::any_of(std::begin(k.Devices), std::end(k.Devices), [&](const auto& d) {
      return d.Address != 0 && std::find(std::begin(kPassageTypes), std::end(kPassageTypes),
                                         d.Type) != std::end(kPassageTypes);
    });
    if (!passes) continue;
    TFrame f = frame;
    f.Set(kAddressAt, kBroadcast);
    // The source address means nothing behind another console.
    if (f.Length() > kRelaySourceAt) f.Set(kRelaySourceAt, 0);
    ConvertToConsoleFrame(f);
    const uint8_t route[2] = {k.Address, kConsoleRelayKind};
    result = AddCommand(f, route);
  }
  return result;
}

bool TRSSession::AnyDeviceResponsive() const {
  for (int a = 1; a <= kMaxAddress; ++a)
    if (Weight(a) != kWeightUnknown && !IsAbsent(a)) return true;
  return false;
}

}  // namespace kes::lines
