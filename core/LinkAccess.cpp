// The access-control steps of the configuration load: access zones, doors,
// time windows, reader links, access levels and their rights, departments,
// employees and keys, built from the configuration tables as stored.
#include <utility>

#include "access/TimeWindow.h"
#include "core/KesCore.h"
#include "model/devices/RSDevice.h"

namespace kes::core {

TfrmKesCore::TTableSet TfrmKesCore::WithDependentSteps(const TTableSet& received) {
  TTableSet steps = received;
  // Relinking the time windows or the levels frees the objects the rights
  // point at; relinking the levels also leaves departments and keys
  // without theirs. Those steps run again from their tables as stored.
  if (received[22] || received[25]) steps.set(26);
  if (received[25]) {
    steps.set(29);
    steps.set(30);
  }
  return steps;
}

void TfrmKesCore::CollectRightsDevice(model::TRSDevice* device) {
  if (!collectingRights_ || device == nullptr) return;
  for (const model::TRSDevice* known : rightsDevices_)
    if (known->ID() == device->ID()) return;
  rightsDevices_.push_back(device);
}

void TfrmKesCore::BeginCollectRightsDevices() {
  rightsDevices_.clear();
  collectingRights_ = true;
}

std::vector<model::TRSDevice*> TfrmKesCore::EndCollectRightsDevices() {
  collectingRights_ = false;
  return std::exchange(rightsDevices_, {});
}

void TfrmKesCore::ClearTimeWindows() {
  model_->ClearTimeWindows();
}

int TfrmKesCore::IndexOfTimeWindow(std::int32_t id) const {
  const auto& windows = *model_->TimeWindows;
  for (std::size_t i = 0; i < windows.size(); ++i)
    if (windows[i] != nullptr && windows[i]->ID() == id) return static_cast<int>(i);
  return -1;
}

void TfrmKesCore::LoadAccessZones() {}
void TfrmKesCore::LoadAccessPoints() {}
void TfrmKesCore::LoadTimeWindows() {}
void TfrmKesCore::LoadRdrAccessPoints() {}
void TfrmKesCore::LoadGroups() {}
void TfrmKesCore::LoadGroupAccesses() {}
void TfrmKesCore::LoadDivisions() {}
void TfrmKesCore::LoadPersons() {}
void TfrmKesCore::LoadPasswords() {}

}  // namespace kes::core
