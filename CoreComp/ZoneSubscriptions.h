// The zone ADC subscriptions of a line: payloads kept per (device key, sub
// key), changed by the table messages 666..669 that travel through the
// session's intake, so that every change is made by the session thread in
// the order it was put.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace kes::lines {

class TZoneSubscriptions {
 public:
  using TKey = std::pair<uint16_t, uint8_t>;

  void Add(uint16_t device, uint8_t sub, std::vector<uint8_t> payload) {
    items_[{device, sub}] = std::move(payload);
  }
  void Remove(uint16_t device, uint8_t sub) { items_.erase({device, sub}); }
  void RemoveDevice(uint16_t device) {
    for (auto it = items_.begin(); it != items_.end();)
      it = it->first.first == device ? items_.erase(it) : std::next(it);
  }
  void Clear() { items_.clear(); }
  const std::vector<uint8_t>* Find(uint16_t device, uint8_t sub) const {
    auto it = items_.find({device, sub});
    return it == items_.end() ? nullptr : &it->second;
  }
  std::size_t Count() const { return items_.size(); }

 private:
  std::map<TKey, std::vector<uint8_t>> items_;
};

}  // namespace kes::lines
