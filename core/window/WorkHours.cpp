/*
 * Finds employees whose stay has reached the hour limit and generates a pass for them at a reader
 * leading to the zone numbered 0. CheckWorkHours walks the employees of each zone and asks
 * FindAccessPointReader for the reader only once the time and the key have passed their tests. The
 * employee's PassTime and PassCode carry the state between ticks.
 */
#include "core/window/WorkHours.h"

#include <cmath>

#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/Mark.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "core/window/ModelArrays.h"
#include "model/base/RSLines.h"

namespace kes::core {

using access::TAccessPoint;
using access::TAccessZone;
using access::TKesPersonal;
using access::TReaders;

access::TReaders* FindAccessPointReader(const TModelArrays& model, TAccessZone*& zone,
                                        model::TAccessPointRight& right) {
  const model::TRSObjectCollection* doors = model.AccessPointsView();
  if (doors == nullptr) return nullptr;
  for (int i = 0; i < doors->Count(); ++i) {
    auto* door = dynamic_cast<TAccessPoint*>(doors->GetItem(i));
    // Objects of another kind and doors without a binding are skipped.
    if (door == nullptr || !door->Binding) continue;
    const access::TControlKeys& binding = *door->Binding;
    TAccessZone* z1 = binding.Zone1();
    if (z1 != nullptr && z1->Number == 0 && binding.GetEntryReaderCount() > 0) {
      zone = z1;
      // Reset first, so no field from the caller's earlier use survives beside the door and
      // direction.
      right = {};
      right.Door = door;
      right.Direction = 1;
      return binding.GetEntryReader(0);
    }
    // Reached only when the entry side did not match: within one door, entry wins over exit.
    TAccessZone* z2 = binding.Zone2();
    if (z2 != nullptr && z2->Number == 0 && binding.GetExitReaderCount() > 0) {
      zone = z2;
      right = {};
      right.Door = door;
      right.Direction = 2;
      return binding.GetExitReader(0);
    }
  }
  return nullptr;
}

void CheckWorkHours(const TModelArrays& model, model::IRSLines* lines, std::int32_t maxHourInWork,
                    platform::TDateTime now) {
  const model::TAddingObjCollection* zones = model.AccessZonesView();
  if (zones == nullptr || maxHourInWork < 1) return;
  const model::TKesMarkObjectCollection* keys = model.MarksView();
  const int zoneCount = zones->Count();
  for (int z = 0; z < zoneCount; ++z) {
    auto* stay = dynamic_cast<TAccessZone*>(zones->GetItem(z));
    if (stay == nullptr || !stay->Employees) continue;
    // The pass below may move employees between lists: a position past a
    // list's current end reads as empty.
    const int employeeCount = stay->Employees->Count();
    for (int e = 0; e < employeeCount; ++e) {
      auto* employee = dynamic_cast<TKesPersonal*>(stay->Employees->GetItem(e));
      if (employee == nullptr) continue;
      const platform::TDateTime entered = employee->PassTime;
      const std::int32_t keyID = employee->PassCode;
      // Zero in either field means no entry is on record.
      if (keyID == 0 || entered == 0) continue;
      // Whole hours either way: an entry time ahead of the clock counts by
      // its distance too. Tested before the key is looked up: this runs
      // every second over every employee, and most are within their hours.
      const double hours = std::trunc(std::fabs(now - entered) * 24.0 + 1e-9);
      if (hours < maxHourInWork) continue;
      auto* key = keys ? dynamic_cast<model::TMark*>(keys->FindByID(keyID)) : nullptr;
      if (key == nullptr) continue;
      TAccessZone* passZone = nullptr;
      model::TAccessPointRight right;
      TReaders* reader = FindAccessPointReader(model, passZone, right);
      // The record is still untouched here, so without a reader the employee is tried again on the
      // next tick.
      if (reader == nullptr) continue;
      // The entry time lives on in `entered`, which the broadcast below still sends.
      employee->PassTime = 0;
      employee->PassCode = 0;
      // The cast holds because FindAccessPointReader stores only a TAccessPoint in Door.
      reader->GeneratePassEvent(employee, static_cast<TAccessPoint*>(right.Door), now, key, &right);
      if (lines != nullptr)
        lines->BroadcastKeyZone(key->GetCodeString(), stay->Number & 0xFFFF, entered, 0);
    }
  }
}

}  // namespace kes::core
