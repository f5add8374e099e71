/*
 * Keeps a two-level table, devices and under each its zones, and walks it round robin with one
 * cursor over the devices and one in each device over its zones. Lookups are linear scans that
 * give indexes, on which the other methods build. Both levels are vectors, so an index or pointer
 * taken from the table holds only until the next addition or removal. The free functions keep no
 * state and turn device types, zone types and event codes into commands and classes. No lock is
 * taken here, so calls must not overlap.
 */
#include "CoreComp/ZoneSubscriptions.h"

namespace kes::lines {

// A pair that is already there is restarted in place, without a duplicate; its Command and
// LastReport keep their old values. New entries go to the end, so the cursors still point at the
// same entries.
void TDeviceA::AddSubscription(uint16_t deviceKey, uint8_t zone, std::vector<uint8_t> payload) {
  int32_t d = FindSubscriptionDevice(deviceKey);
  if (d < 0) {
    devices_.emplace_back();
    d = DeviceCount() - 1;
  }
  TStructDeviceA& dev = devices_[static_cast<std::size_t>(d)];
  int32_t s = FindSubscription(d, zone);
  if (s < 0) {
    dev.Subscriptions.emplace_back();
    s = static_cast<int32_t>(dev.Subscriptions.size()) - 1;
  }
  dev.DeviceKey = deviceKey;
  // The type is forgotten for the whole device, even when other zones of it were set up before.
  dev.DeviceType = -1;
  TSubscriptionRecord& r = dev.Subscriptions[static_cast<std::size_t>(s)];
  r.Zone = zone;
  r.TypeEvent = 0;
  r.LastValue = -1;
  if (!payload.empty()) r.Data = std::move(payload);
}

bool TDeviceA::RemoveDeviceSubscriptions(uint16_t deviceKey) {
  const int32_t d = FindSubscriptionDevice(deviceKey);
  if (d < 0) return false;
  // Erasing moves the later devices down one index, so the round starts again at device 0.
  cursor_ = 0;
  devices_.erase(devices_.begin() + d);
  return true;
}

void TDeviceA::RemoveSubscription(uint16_t deviceKey, uint8_t zone) {
  const int32_t d = FindSubscriptionDevice(deviceKey);
  const int32_t s = d < 0 ? -1 : FindSubscription(d, zone);
  if (s < 0) return;
  // The device stays in the table even when its last zone goes; NextForIssue then answers none for
  // it and passes on.
  cursor_ = 0;
  auto& subs = devices_[static_cast<std::size_t>(d)].Subscriptions;
  subs.erase(subs.begin() + s);
}

void TDeviceA::ClearSubscriptions() {
  devices_.clear();
  cursor_ = 0;
}

int32_t TDeviceA::FindSubscriptionDevice(uint16_t deviceKey, bool lowByteOnly) const {
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    const uint16_t k = devices_[i].DeviceKey;
    // Only the sought key is masked: 0x0205 matches a stored 0x0005, but not a stored 0x0205.
    if (lowByteOnly ? (k == (deviceKey & 0xFF)) : (k == deviceKey)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TDeviceA::FindSubscription(int32_t device, uint8_t zone) const {
  // Takes the -1 of a failed device lookup, which lets Find chain the two searches without a test
  // between them.
  if (device < 0 || device >= DeviceCount()) return -1;
  const auto& subs = devices_[static_cast<std::size_t>(device)].Subscriptions;
  for (std::size_t i = 0; i < subs.size(); ++i)
    if (subs[i].Zone == zone) return static_cast<int32_t>(i);
  return -1;
}

std::pair<int32_t, int32_t> TDeviceA::FindSubscriptionByKey(uint32_t key) const {
  // Key 0x010203 splits into device key 0x0102 and zone 0x03; the casts drop the higher bits.
  const int32_t d = FindSubscriptionDevice(static_cast<uint16_t>(key >> 8));
  if (d < 0) return {-1, -1};
  const int32_t s = FindSubscription(d, static_cast<uint8_t>(key));
  return s < 0 ? std::make_pair(-1, -1) : std::make_pair(d, s);
}

TSubscriptionRecord* TDeviceA::FindSubscriptionByAddress(uint32_t address) {
  const auto [d, s] = FindSubscriptionByKey(address & 0xFFFFFF);
  if (s < 0) return nullptr;
  return &devices_[static_cast<std::size_t>(d)].Subscriptions[static_cast<std::size_t>(s)];
}

std::optional<std::pair<int32_t, int32_t>> TDeviceA::NextForIssue() {
  if (devices_.empty()) return std::nullopt;
  if (cursor_ < 0 || cursor_ >= DeviceCount()) {
    cursor_ = 0;
    devices_[0].SubCursor = 0;
  }
  TStructDeviceA& dev = devices_[static_cast<std::size_t>(cursor_)];
  const int32_t s = dev.SubCursor;
  const bool within = s >= 0 && s < static_cast<int32_t>(dev.Subscriptions.size());
  const int32_t d = cursor_;
  if (within) {
    ++dev.SubCursor;
    return std::make_pair(d, s);
  }
  // The end of a device costs one call that answers none. With two zones on device 0 and one on
  // device 1 the calls give (0,0), (0,1), none, (1,0), none, (0,0).
  cursor_ = cursor_ + 1 >= DeviceCount() ? 0 : cursor_ + 1;
  devices_[static_cast<std::size_t>(cursor_)].SubCursor = 0;
  return std::nullopt;
}

const std::vector<uint8_t>* TDeviceA::Find(uint16_t deviceKey, uint8_t zone) const {
  const int32_t d = FindSubscriptionDevice(deviceKey);
  const int32_t s = FindSubscription(d, zone);
  if (s < 0) return nullptr;
  return &devices_[static_cast<std::size_t>(d)].Subscriptions[static_cast<std::size_t>(s)].Data;
}

bool ClassifiesZones(int32_t deviceType) {
  return deviceType == 9 || deviceType == 12;
}

TZoneClass ClassifyZone(int32_t deviceType, int zoneType, bool fromConsole) {
  TZoneClass c;
  switch (deviceType) {
    case 1:
    case 2:
    case 4:
    case 11:
      return c;
    case 12:
      c.Command = 57;
      c.Class = zoneType == 31 ? 1 : 0;
      return c;
    case 9:
      break;
    default:
      // A console's answer for a device of another type: the zone type is
      // its class.
      if (fromConsole) c.Class = zoneType;
      return c;
  }
  // Only device type 9 gets this far. Zone type 35 gives class 0, 85 gives 1, and 65 gives 4 from
  // a console but 3 directly.
  c.Command = 57;
  const int t = zoneType;
  if (t == 1) {
    if (fromConsole)
      c.Keep = true;
    else
      c.Fails = true;
    return c;
  }
  if (t == 0 || t == 8 || (t >= 30 && t <= 39) || t >= 140)
    c.Class = 0;
  else if (t == 3 || (t >= 80 && t <= 89))
    c.Class = 1;
  else if (t >= 40 && t <= 49)
    c.Class = 3;
  else if (t >= 60 && t <= 69)
    c.Class = fromConsole ? 4 : 3;
  else
    c.Class = 2;  // 2, 4..7, 9..29, 50..59, 70..79, 90..139
  return c;
}

int32_t FollowUpClass(uint8_t code, uint8_t kind, bool fromConsole) {
  switch (code) {
    case 3:
    case 36:
    case 37:
    case 44:
    case 58:
    case 149:
    case 214:
    case 216:
      // The answer kind matters for this group of codes only; the later groups look at the source
      // or at the code alone.
      return kind == 26 ? -7 : -1;
    case 17:
      return fromConsole ? -11 : -5;
    case 24:
    case 35:
      return fromConsole ? -10 : -4;
    case 109:
      return fromConsole ? -12 : -6;
    case 117:
      return -8;
    case 119:
      return -9;
    case 187:
      return -13;
    default:
      return -99;
  }
}

std::size_t TDeviceA::Count() const {
  std::size_t n = 0;
  for (const auto& d : devices_) n += d.Subscriptions.size();
  return n;
}

}  // namespace kes::lines
