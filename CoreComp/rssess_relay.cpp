// Relays of passage events from one device to all devices of a line.
#include <algorithm>
#include <iterator>
#include <memory>

#include "CoreComp/LineLog.h"
#include "CoreComp/Protocol.h"
#include "CoreComp/rssess.h"
#include "platform/Exception.h"

namespace kes::lines {

using platform::DecodeDateTime;
using platform::Format;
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
  const uint8_t source = e[kAddressAt];
  if (source > kMaxAddress) return {};
  return BuildRelayFrame(e, GetDeviceType(source), GetVersion(source));
}

void TRSSession::ConsoleEventSource(const TConsoleEvent& e, uint16_t& type,
                                    uint32_t& version) const {
  const TTpPKU record = GetConsoleDevice(e.ConsoleAddress);
  const TConsoleDeviceEntry* entry = record.Device(e.DeviceAddress);
  type = entry ? entry->Type : record.Type;
  version = entry ? entry->Version : record.Version;
}

TFrame TRSSession::BuildRelayFrame(const TFrame& e, uint16_t sourceType, uint32_t sourceVersion) {
  const std::size_t L = e.Length();
  const uint8_t source = e[kAddressAt];
  if (L < kMinRelayedEvent || source > kMaxAddress) return {};
  const uint8_t code = e[kEventAt];
  if (code != kPassageWithGrant && code != kPassage) return {};
  if (code == kPassageWithGrant &&
      (sourceType != kTypeRelayPanel || sourceVersion < kRelayFromVersion))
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

bool TRSSession::RelayDeviceEvent(const TFrame& e) {
  // The device types whose events other devices of the line must learn of.
  constexpr uint16_t kTypeExtinguisher = 14, kTypeControlPanel = 15;
  // The event to the extinguishing devices: [device, 15, 0, 0x31, number,
  // code, element, source, 0, 0, 0, 0, hour, minute, second].
  constexpr uint8_t kExtinguisherEvent = 0x31, kExtinguisherLength = 15;
  // A device's request to forward a frame: kind 14, code 18, the target in
  // byte 5, the frame's bytes from byte 6 to the check byte.
  constexpr uint8_t kForwardCode = 18;
  constexpr std::size_t kForwardMin = 8, kForwardTargetAt = 5, kForwardFrom = 6;
  constexpr uint8_t kClockWanted = 203;
  const std::size_t L = e.Length();
  const uint8_t source = e[kAddressAt];
  if (L < kMinEventRecord || source == 0 || source > kMaxAddress || e[kEventAt] == kClockWanted)
    return false;
  const TDateTime now = Now();
  const uint16_t type = GetDeviceType(source);
  if (type == kTypeControlPanel) {
    const uint8_t n = ++extinguisherRelay_;
    int y, mo, d, h, mi, sec, ms;
    DecodeDateTime(now, y, mo, d, h, mi, sec, ms);
    for (int a = 1; a <= kMaxAddress; ++a) {
      if (GetDeviceType(a) != kTypeExtinguisher) continue;
      AddCommand(TFrame{static_cast<uint8_t>(a), kExtinguisherLength, 0, kExtinguisherEvent, n,
                        e[kEventAt], e[kElementAt], source, 0, 0, 0, 0, static_cast<uint8_t>(h),
                        static_cast<uint8_t>(mi), static_cast<uint8_t>(sec)});
    }
    return false;
  }
  if (type != kTypeExtinguisher && type != kTypeRelayPanel) return false;
  const uint8_t code = e[kEventAt];
  if (type == kTypeRelayPanel && (code == kPassageWithGrant || code == kPassage)) {
    if (L < kMinRelayedEvent || e[kEventBodyAt] == 0) return false;
    if (code == kPassageWithGrant && GetVersion(source) < kRelayFromVersion) return false;
    // The two bytes that mark an event without a card: in front of the
    // check byte for a current event, else in front of its time.
    const std::size_t end = e[kAnswerAt] == kEvent ? L - 1 : L - 1 - kTimeBytes;
    if (end >= 2 && e[end - 2] == kLongEventMark && e[end - 1] == kLongEventMark) return false;
    const TFrame relay = BuildRelayFrame(e);
    if (!relay.Empty()) AddCommand(relay);
    return false;
  }
  if (L < kForwardMin || e[kAnswerAt] != kEvent14 || code != kForwardCode) return false;
  TFrame f{e[kForwardTargetAt], 0, 0};
  for (std::size_t i = kForwardFrom; i + 1 < L; ++i) f.Append(e[i]);
  f.Set(kLengthAt, static_cast<uint8_t>(f.Length()));
  // A frame the exchange would refuse is not queued.
  if (f.Length() < kMinRequest || f[kAddressAt] > kMaxAddress) {
    LineLog(Format("COM%d: device %d asked to forward a frame the line cannot send (%s)", ComPort(),
                   source, f.Hex().c_str()));
    return false;
  }
  AddCommand(f);
  return true;
}

bool TRSSession::AnyDeviceResponsive() const {
  for (int a = 1; a <= kMaxAddress; ++a)
    if (Weight(a) != kWeightUnknown && !IsAbsent(a)) return true;
  return false;
}

}  // namespace kes::lines
