#include "CoreComp/ZoneSubscriptions.h"

namespace kes::lines {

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
  cursor_ = 0;
  devices_.erase(devices_.begin() + d);
  return true;
}

void TDeviceA::RemoveSubscription(uint16_t deviceKey, uint8_t zone) {
  const int32_t d = FindSubscriptionDevice(deviceKey);
  const int32_t s = d < 0 ? -1 : FindSubscription(d, zone);
  if (s < 0) return;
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
    if (lowByteOnly ? (k == (deviceKey & 0xFF)) : (k == deviceKey)) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TDeviceA::FindSubscription(int32_t device, uint8_t zone) const {
  if (device < 0 || device >= DeviceCount()) return -1;
  const auto& subs = devices_[static_cast<std::size_t>(device)].Subscriptions;
  for (std::size_t i = 0; i < subs.size(); ++i)
    if (subs[i].Zone == zone) return static_cast<int32_t>(i);
  return -1;
}

std::pair<int32_t, int32_t> TDeviceA::FindSubscriptionByKey(uint32_t key) const {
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

std::size_t TDeviceA::Count() const {
  std::size_t n = 0;
  for (const auto& d : devices_) n += d.Subscriptions.size();
  return n;
}

}  // namespace kes::lines
