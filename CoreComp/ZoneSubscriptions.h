// The zone ADC subscriptions of a line: for a device (key: its address, or
// console x 256 + address through a console) and one of its zones, the read
// command and class found at set-up, the last value reported and a payload
// handed back with every report. The table is changed only by the table
// messages 666..669 that travel through the session's intake, so every change
// is made by the session thread in the order it was put.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/DateTime.h"

namespace kes::lines {

struct TSubscriptionRecord {
  uint8_t Zone = 0;
  uint8_t Command = 0;     // 27 or 57 after set-up; 0 before
  int32_t TypeEvent = 0;   // the zone class 0..4; 0 forces the set-up
  int32_t LastValue = -1;  // -1: none reported
  std::vector<uint8_t> Data;
  platform::TDateTime LastReport = 0;
  uint8_t ZoneTypePending = 0;
};

struct TStructDeviceA {
  int32_t SubCursor = 0;
  uint16_t DeviceKey = 0;
  int32_t DeviceType = -1;  // -1: not yet known
  std::vector<TSubscriptionRecord> Subscriptions;
  uint8_t TypeQueryPending = 0;
};

// What a zone's set-up decides: the read command and the zone class, from
// the device type and (devices that classify their zones) the zone type.
struct TZoneClass {
  uint8_t Command = 27;
  int32_t Class = 2;
  bool Fails = false;  // the zone cannot be read (a direct set-up fails)
  bool Keep = false;   // a console's answer that changes nothing
};
// Device types whose zones are classified by their zone type.
bool ClassifiesZones(int32_t deviceType);
// `fromConsole`: the classification of a console's zone-type answer, which
// differs for a few zone types. A zone type of 140 and above (255: none
// answered) gives class 0.
TZoneClass ClassifyZone(int32_t deviceType, int zoneType, bool fromConsole);
// The class of a read after an event of the zone: by event code, and by the
// answer kind (4 polled event, 26 zone event answer) or where the event came
// from. -99 for codes without a class of their own.
int32_t FollowUpClass(uint8_t eventCode, uint8_t answerKind, bool fromConsole);
// Classes after which a zone without a subscription is not read.
inline constexpr int32_t kClassNoRead1 = -8, kClassNoRead2 = -9;

class TDeviceA {
 public:
  // Appends the device and the zone when absent; the subscription starts
  // afresh (class 0, no value) and takes a copy of a payload longer than 0.
  void AddSubscription(uint16_t deviceKey, uint8_t zone, std::vector<uint8_t> payload);
  // True when the device was there.
  bool RemoveDeviceSubscriptions(uint16_t deviceKey);
  void RemoveSubscription(uint16_t deviceKey, uint8_t zone);
  void ClearSubscriptions();
  // -1 when absent. On a direct line (lowByteOnly) the low byte of the key is
  // compared with the stored keys.
  int32_t FindSubscriptionDevice(uint16_t deviceKey, bool lowByteOnly = false) const;
  int32_t FindSubscription(int32_t device, uint8_t zone) const;
  // deviceKey x 256 + zone -> (device, subscription), -1 each when absent.
  std::pair<int32_t, int32_t> FindSubscriptionByKey(uint32_t key) const;
  // console x 65536 + device x 256 + zone.
  TSubscriptionRecord* FindSubscriptionByAddress(uint32_t address);
  // The round robin's next subscription (device, subscription), the cursors
  // moved on; none for an empty table, a device without subscriptions or a
  // device whose subscriptions have all been taken this round.
  std::optional<std::pair<int32_t, int32_t>> NextForIssue();

  int32_t DeviceCount() const { return static_cast<int32_t>(devices_.size()); }
  TStructDeviceA& operator[](int32_t i) { return devices_[static_cast<std::size_t>(i)]; }
  const TStructDeviceA& operator[](int32_t i) const {
    return devices_[static_cast<std::size_t>(i)];
  }
  int32_t Cursor() const { return cursor_; }

  // The payload of (device key, zone), nullptr when not subscribed.
  const std::vector<uint8_t>* Find(uint16_t deviceKey, uint8_t zone) const;
  // The subscriptions of every device.
  std::size_t Count() const;

 private:
  int32_t cursor_ = 0;
  std::vector<TStructDeviceA> devices_;
};

}  // namespace kes::lines
