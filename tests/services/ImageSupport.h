// What the tests of the device-image routines share: controllers whose
// configuration was read from a described image, with their
// correspondence lists, the configuration's time windows and access
// levels, and what the routines reported.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/TimeWindow.h"
#include "devconf/DevParams.h"
#include "model/devices/CorrespondenceList.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "services/devices/DeviceImage.h"
#include "tests/model/TransferSupport.h"

namespace kes::services::testing {

using access::TGroupAccess;
using access::TIdenticalItemsList;
using access::TTimeWindow;

class ImageHome : public model::testing::TransferHome, public IAccessData {
 public:
  ImageHome() {
    // A window made by another test reads enciphered descriptions; these
    // are plain.
    devconf::SetDescriptionTextReader({});
    model::SetCorrespondenceListCreator([] { return std::make_unique<TIdenticalItemsList>(); });
  }
  ~ImageHome() override {
    for (auto& level : levels) level->DeviceRights.clear();
    devices.clear();
    model::SetCorrespondenceListCreator({});
  }

  int TimeWindowCount() const override { return static_cast<int>(windows.size()); }
  TTimeWindow* TimeWindowAt(int i) const override { return windows[i].get(); }
  int LevelCount() const override { return static_cast<int>(levels.size()); }
  TGroupAccess* LevelAt(int i) const override { return levels[i].get(); }
  void ReportBadReference(const std::string& text) override {
    reports.push_back(platform::AnsiToUtf8(text));
  }
  void TimeSyncLog(const std::string& text) override { timeLog.push_back(text); }

  // A controller of the model whose (blank) configuration was read, its
  // lists made by the read.
  model::TRSDevice& Controller(int type, int version,
                               uint64_t address = model::testing::kTransferAddress) {
    auto device = Described({type, version, 8191, 64, ""}, address);
    device->SetID(100 + static_cast<int32_t>(devices.size()));
    device->Name = "dev";
    ReadImage(*device, true);
    devices.push_back(std::move(device));
    return *devices.back();
  }
  // A database window with the intervals {begin, end, days, mode}.
  struct Interval {
    platform::TDateTime Begin, End;
    int32_t Days;
    int32_t Mode = 0;
  };
  TTimeWindow& Window(int32_t id, std::vector<Interval> intervals, const char* name = "w") {
    auto w = std::make_unique<TTimeWindow>();
    w->SetID(id);
    w->Name = platform::Utf8ToAnsi(name);
    int32_t intervalID = 1;
    for (const Interval& i : intervals) {
      access::TTimeCont* t = w->GetInterval(intervalID++);
      t->Start = i.Begin;
      t->Finish = i.End;
      t->Days = i.Days;
      t->DaysMode = i.Mode;
    }
    windows.push_back(std::move(w));
    return *windows.back();
  }
  // A level with a rights record for the device (filled by the caller).
  access::TDeviceRights& Level(int32_t id, model::TRSDevice& device, const char* name = "l") {
    auto level = std::make_unique<TGroupAccess>();
    level->SetID(id);
    level->Name = platform::Utf8ToAnsi(name);
    access::TDeviceRights rights;
    rights.LineAddress = device.DeviceAddress;
    rights.Controller = &device;
    level->DeviceRights.push_back(rights);
    levels.push_back(std::move(level));
    return levels.back()->DeviceRights.back();
  }
  static TIdenticalItemsList& Windows(model::TRSDevice& d) { return *TimeWindowList(d); }
  static TIdenticalItemsList& Groups(model::TRSDevice& d) { return *GroupList(d); }

  std::vector<std::unique_ptr<TTimeWindow>> windows;
  std::vector<std::unique_ptr<TGroupAccess>> levels;
  std::vector<std::unique_ptr<model::TRSDevice>> devices;
  std::vector<std::string> reports, timeLog;
};

inline platform::TDateTime At(int h, int m, int s = 0) {
  return platform::EncodeTime(h, m, s, 0);
}

}  // namespace kes::services::testing
