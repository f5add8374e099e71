// Access control (kes::access): read this first. The real classes of the
// partitions, access levels, readers, keys, employees, doors, access zones,
// time windows, schedules and scenarios, over the views the model declares
// for them (model/base/AccessObjects.h, model/devices/Components.h).
// Everything here runs in the main thread; scripts reach it through the
// script host's marshalling.
//
//   Observed.h       ObserveReference: how one object points at another
//   Rights.h         right records (level rights, reader links, granted
//                    rights), loop rights, per-controller rights
//   LogObj.h         TCoreKesLogObj: the base of partitions and groups
//   Razdel.h         TRSrazdel: partitions
//   GpRazdel.h       TRSGprazdel: groups of partitions
//   GroupAccess.h    TGroupAccess: access levels
//   Readers.h        TReaders: readers
//   Mark.h           TMark: keys, the access decision, pending passes,
//                    key synchronisation
//   Personal.h       TKesPersonal, TDivision: employees, departments
//   InfoAccessDenied.h  the employees' pass-time records
//   AccessPoint.h    TControlKeys, TAccessPoint: doors and their binding
//   AccessZone.h     TAccessZone: access zones
//   TimeWindow.h     TTimeWindow, TTimeCont: time windows and intervals
//   Shedule.h        TShedule, TShedulesCollection: schedules
//   RSScripts.h      TRSScripts: scenario objects
//   IdenticalItemsList.h  correspondence lists of controllers
//
// References. Every reference one object keeps to another is registered in
// the other's observer list and cleared in ObservedDestroyed when the other
// dies: right records (their object, time window, controller), reader links
// and granted rights, a partition's source and notice queue, a reader's
// last and pending keys, a pending pass's target, reader and linked keys,
// an access zone's key collection. Observers are told from the dying
// object's base destructor, after its own lists are gone, so
// ObservedDestroyed only compares and forgets: it never calls the dying
// object (a dying owner's key list, a dying zone's employee list are not
// asked to let go).
//
// Ownership: a window owns its intervals, a schedule collection its
// schedules, an employee its key list and pass-time records, a door its
// binding, a reader a temporary key it keeps as its last key.
#pragma once

#include "access/AccessPoint.h"
#include "access/AccessZone.h"
#include "access/GpRazdel.h"
#include "access/GroupAccess.h"
#include "access/IdenticalItemsList.h"
#include "access/InfoAccessDenied.h"
#include "access/LogObj.h"
#include "access/Mark.h"
#include "access/Observed.h"
#include "access/Personal.h"
#include "access/RSScripts.h"
#include "access/Razdel.h"
#include "access/Readers.h"
#include "access/Rights.h"
#include "access/Shedule.h"
#include "access/TimeWindow.h"

namespace kes::access {

// Installs the creators through which the model makes access objects of
// its own accord; the core calls it at start-up, tests before they build
// devices. Installing twice changes nothing.
void InstallAccessCreators();

}  // namespace kes::access
