// The four plan lists of the core (partition shapes, loops, devices,
// links): made empty at start-up and freed at the end. Nothing else of the
// core fills or reads them yet. Main thread only.
#pragma once

#include "model/plan/PlanItems.h"
#include "model/plan/PlanLinks.h"
#include "model/plan/PlanShapes.h"

namespace kes::model {

// Makes the lists that are missing.
void CreatePlanLists();
void FreePlanLists();
// nullptr before CreatePlanLists and after FreePlanLists.
TObjectsInfoNew* PlanObjects();
TShleifsInfoNew* PlanLoops();
TDevicesInfoNew* PlanDevices();
TLinksInfoNew* PlanLinks();

}  // namespace kes::model
