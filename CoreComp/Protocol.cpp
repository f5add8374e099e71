// The clock frame builder of the protocol words.
#include "CoreComp/Protocol.h"

namespace kes::lines::proto {

// Gives ten bytes without a check byte; the length byte is written as passed, not computed. The
// year goes out as an offset from 2000, so 2024 becomes 24, and milliseconds are dropped.
TFrame ClockFrame(uint8_t a, platform::TDateTime time, uint8_t length, uint8_t salt) {
  int year, month, day, hour, minute, second, msec;
  platform::DecodeDateTime(time, year, month, day, hour, minute, second, msec);
  return TFrame{a,
                length,
                salt,
                kClock,
                static_cast<uint8_t>(hour),
                static_cast<uint8_t>(minute),
                static_cast<uint8_t>(second),
                static_cast<uint8_t>(day),
                static_cast<uint8_t>(month),
                static_cast<uint8_t>(year - kYearBase)};
}

bool FrameTime(const TFrame& f, platform::TDateTime& out) {
  const std::size_t L = f.Length();
  // The offsets below are unsigned, so a frame under seven bytes would make L - 7 wrap.
  if (L < kTimeBeforeEnd) return false;
  const int hour = f[L - 7], minute = f[L - 6], second = f[L - 5];
  const int day = f[L - 4], month = f[L - 3], year = kYearBase + f[L - 2];
  platform::TDateTime d, t;
  if (!platform::TryEncodeDate(year, month, day, d) ||
      !platform::TryEncodeTime(hour, minute, second, 0, t))
    return false;
  // Written only once both parts are valid; on false the caller's value is unchanged.
  out = d + t;
  return true;
}

TFrame KeyZoneRecord(const std::string& keyBytes, int zone, platform::TDateTime time,
                     uint8_t code) {
  int y, mo, d, h, mi, s, ms;
  platform::DecodeDateTime(time, y, mo, d, h, mi, s, ms);
  TFrame f{kBroadcast, kRelayLength, kTimedEvent, kKeyZone, 0x01, code};
  for (char c : keyBytes) f.Append(static_cast<uint8_t>(c));
  // Low byte first: zone 300 goes out as 0x2C, 0x01. Higher bits are lost.
  f.Append(static_cast<uint8_t>(zone & 0xFF));
  f.Append(static_cast<uint8_t>((zone >> 8) & 0xFF));
  for (int v : {h, mi, s, d, mo, y - kYearBase}) f.Append(static_cast<uint8_t>(v));
  // Fills the check byte's place, so FrameTime finds the time: with eight key bytes the record has
  // 23 bytes and the hour stands at 16.
  f.Append(0x01);
  return f;
}

}  // namespace kes::lines::proto
