// The analogue zones of a line: the loops whose ADC value the core collects,
// each named by the key ".console.device.loop." (console 0 on a direct line),
// and the collection the session thread walks one zone per step.
//
// The collection is changed under the session lock (the main thread adds and
// clears, the session thread takes the next zone, the dispatcher stores the
// answers while the session thread waits); it has no lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DateTime.h"

namespace kes::lines {

// DeviceType of a zone: not yet known, asked (no answer yet), device lost.
inline constexpr int32_t kZoneTypeUnknown = -1;
inline constexpr int32_t kZoneTypeAsked = 0;
inline constexpr int32_t kZoneDeviceLost = -250;
// The element type whose ADC value is signed (above 128 it is negative).
inline constexpr int32_t kSignedZoneType = 7;

// ".%d.%d.%d." of console, device and loop.
std::string ZoneKey(int console, int device, int loop);

class TADCZone {
 public:
  TADCZone(std::string key, int32_t typeZone, int32_t gisterezis, int32_t bdIndexZone,
           int32_t deviceDBIndex, int32_t objectId);

  // Stores the newest value; it counts as a change (BDAdd) unless it lies
  // within Gisterezis of the last value that counted.
  void UpdateValue(int32_t value, platform::TDateTime time);
  // The n-th number of the key (1 console, 2 device, 3 loop); 0 when absent.
  int32_t GetAddressPart(int n) const;

  std::string Key;
  int32_t ConsoleAddress = 0;
  int32_t DeviceType = kZoneTypeUnknown;
  int32_t DeviceVersion = -1;
  int32_t TypeZone = 0;
  int32_t ADC = -1;
  platform::TDateTime ADCTime = 0;
  int32_t Gisterezis = 1;
  bool BDAdd = false;
  int32_t BDIndexZone = 0;
  int32_t DeviceDBIndex = 0;
  int32_t ObjectID = -1;
  int32_t StatusShl = 0;
  // The state codes of the model object at the zone's address, as the last
  // statistic event found them (the core's side writes both).
  std::vector<int32_t> States;
  int32_t ReportedADC = -1;
  int32_t Index = -1;
};

class TCollectZone {
 public:
  // A zone whose key is present only gives that zone its Gisterezis (-1);
  // otherwise it is appended, the cursor restarts and the count is returned.
  int32_t Add(std::unique_ptr<TADCZone> zone);
  void Clear();
  int32_t GetCount() const { return static_cast<int32_t>(zones_.size()); }
  TADCZone* GetItem(int32_t index) const { return zones_[static_cast<std::size_t>(index)].get(); }
  // The zone with the key, its Index set; nullptr when none.
  TADCZone* FindZone(const std::string& key);
  // The zones of a device: lost (skipped) or found again (type asked again).
  void MarkDeviceLost(int console, int device);
  void MarkDeviceFound(int console, int device);
  // The zone the ADC cycle asks about next; nullptr when there are none or
  // every zone belongs to a lost device.
  TADCZone* NextZone();
  TADCZone* Current() const { return current_; }
  int32_t Cursor() const { return cursor_; }

 private:
  void Mark(int console, int device, int32_t type);
  std::vector<std::unique_ptr<TADCZone>> zones_;
  int32_t cursor_ = -1;
  TADCZone* current_ = nullptr;
};

}  // namespace kes::lines
