/*
 * Keeps the ADC zones of a line and picks the one to ask about next. The collection owns its zones
 * and tells them apart by key, and the numbers in the key decide which zones share a device.
 * NextZone passes over lost devices, puts zones without a type ahead of value readings, and
 * spreads a type already known to other loops of the same device. Marking a device found therefore
 * sends its zones back through the type step.
 */
#include "CoreComp/AdcZones.h"

#include <cstdio>
#include <cstdlib>

namespace kes::lines {

std::string ZoneKey(int console, int device, int loop) {
  char buf[48];
  std::snprintf(buf, sizeof buf, ".%d.%d.%d.", console, device, loop);
  return buf;
}

TADCZone::TADCZone(std::string key, int32_t typeZone, int32_t gisterezis, int32_t bdIndexZone,
                   int32_t deviceDBIndex, int32_t objectId)
    : Key(std::move(key)),
      TypeZone(typeZone),
      Gisterezis(gisterezis),
      BDIndexZone(bdIndexZone),
      DeviceDBIndex(deviceDBIndex),
      ObjectID(objectId) {
  ConsoleAddress = GetAddressPart(1);
}

// The comparison is with the last value that counted, not the newest, so slow drift adds up to a
// change: with Gisterezis 3 and 100 counted, 102 does not count but 103 does. While ReportedADC is
// -1 the value counts whatever it is.
void TADCZone::UpdateValue(int32_t value, platform::TDateTime time) {
  ADC = value;
  ADCTime = time;
  if (ReportedADC != -1 && std::abs(value - ReportedADC) < Gisterezis) {
    BDAdd = false;
  } else {
    ReportedADC = value;
    BDAdd = true;
  }
}

int32_t TADCZone::GetAddressPart(int n) const {
  // The numbers stand between the dots: ".a.b.c.".
  int part = 0;
  std::size_t i = 0;
  while (i < Key.size()) {
    if (Key[i] != '.') {
      ++i;
      continue;
    }
    ++i;
    // Empty parts are skipped uncounted, so in "..5." the number 5 is part 1.
    if (i >= Key.size() || Key[i] == '.') continue;
    ++part;
    const std::size_t start = i;
    while (i < Key.size() && Key[i] != '.') ++i;
    if (part == n) return std::atoi(Key.substr(start, i - start).c_str());
  }
  return 0;
}

int32_t TCollectZone::Add(std::unique_ptr<TADCZone> zone) {
  if (!zone) return -1;
  for (auto& z : zones_)
    if (z->Key == zone->Key) {
      z->Gisterezis = zone->Gisterezis;
      return -1;
    }
  zones_.push_back(std::move(zone));
  cursor_ = 0;
  return GetCount();
}

void TCollectZone::Clear() {
  // Reset along with the zones, because it points at an object they own.
  current_ = nullptr;
  zones_.clear();
  cursor_ = -1;
}

TADCZone* TCollectZone::FindZone(const std::string& key) {
  for (std::size_t i = 0; i < zones_.size(); ++i)
    if (zones_[i]->Key == key) {
      zones_[i]->Index = static_cast<int32_t>(i);
      return zones_[i].get();
    }
  return nullptr;
}

void TCollectZone::Mark(int console, int device, int32_t type) {
  for (auto& z : zones_)
    if (z->GetAddressPart(1) == console && z->GetAddressPart(2) == device) z->DeviceType = type;
}

void TCollectZone::MarkDeviceLost(int console, int device) {
  Mark(console, device, kZoneDeviceLost);
}

void TCollectZone::MarkDeviceFound(int console, int device) {
  Mark(console, device, kZoneTypeUnknown);
}

namespace {

bool SameDevice(const TADCZone& a, const TADCZone& b) {
  return a.GetAddressPart(1) == b.GetAddressPart(1) && a.GetAddressPart(2) == b.GetAddressPart(2);
}

}  // namespace

TADCZone* TCollectZone::NextZone() {
  const int32_t n = GetCount();
  if (n == 0) {
    current_ = nullptr;
    return nullptr;
  }
  if (cursor_ < 0 || cursor_ >= n) cursor_ = 0;
  if (zones_[cursor_]->DeviceType == kZoneDeviceLost) {
    // The next zone of a device in service, the search wrapping round once,
    // so zones before the cursor are not left out for good.
    int32_t found = -1;
    for (int32_t k = 1; k < n && found < 0; ++k) {
      // With n = 4 and the cursor at 2 this tries 3, 0, 1.
      const int32_t i = (cursor_ + k) % n;
      if (zones_[i]->DeviceType != kZoneDeviceLost) found = i;
    }
    if (found < 0) {
      current_ = nullptr;
      return nullptr;
    }
    cursor_ = found;
  }
  for (int32_t i = cursor_; i < n; ++i) {
    TADCZone& z = *zones_[i];
    if (z.DeviceType != kZoneTypeUnknown) continue;
    if (i == cursor_) {
      // Another loop of the same device may have had its type answered.
      const TADCZone* known = nullptr;
      for (int32_t j = 0; j < i && !known; ++j) {
        const TADCZone& o = *zones_[j];
        if (SameDevice(o, z) && o.DeviceType != kZoneTypeUnknown && o.DeviceType != kZoneDeviceLost)
          known = &o;
      }
      if (known) {
        z.DeviceType = known->DeviceType;
        z.DeviceVersion = known->DeviceVersion;
        continue;
      }
      current_ = &z;
      ++cursor_;
      return &z;
    }
    const TADCZone& prev = *zones_[i - 1];
    // An asked mark is copied as well, so neighbouring loops do not each put the same question to
    // one device.
    if (SameDevice(prev, z) && prev.DeviceType != kZoneTypeUnknown) {
      z.DeviceType = prev.DeviceType;
      z.DeviceVersion = prev.DeviceVersion;
      continue;
    }
    current_ = &z;
    return &z;
  }
  current_ = zones_[cursor_].get();
  // The cursor is still in range, since the loop returns right after its only increment. A zone
  // with TypeZone or StatusShl at -1 holds the cursor in place.
  if (current_->TypeZone != -1 && current_->StatusShl != -1) ++cursor_;
  return current_;
}

}  // namespace kes::lines
