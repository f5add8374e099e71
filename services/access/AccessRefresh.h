// RefreshTablesData: a client changes the access data of a running core
// item by item (keys, employees, access levels and their rights, time
// windows and their intervals, doors, access zones, reader links, relays
// and readers), without a configuration transfer. Each table of the
// request runs the routine named "Refresh" + its name in the fixed table
// of 18 routines below (ExecuteMethod runs them by the same names); the
// routines change the model objects directly. Changed keys are compared
// with and written into the controllers at once, their progress answered
// to the client as asynchronous answers of the request.
//
// The request is kept only while key commands it queued are outstanding:
// a refresh that queues none, or that fails, frees it (a failure with a
// monitor line).
//
// Dates of the converting routines are texts in the fixed form
// "dd.mm.yyyy hh:nn:ss" (services/access/AccessDataLoader.h).
//
// Main thread only, as the whole model.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "services/RpcCall.h"
#include "xmlrpc/XmlRpcTypes.h"

namespace kes::core {
class TfrmKesCore;
}
namespace kes::access {
class TMark;
}

namespace kes::services {

class TClientServices;

// What one run of the routines shares.
struct TRefreshRun {
  TClientServices& Services;
  // The request the key commands answer; 0 for none.
  std::int64_t RequestId = 0;
  // Set while RefreshTablesData runs its tables: only then are changed
  // keys written into the controllers.
  bool Refreshing = false;
  // A key command went to a controller for the request.
  bool Queued = false;
};

// A routine: the table's action (0 add, 1 edit, 2 delete; each routine
// says which it uses) and its items, which the converting routines change
// in place.
using TRefreshRoutine = void (*)(TRefreshRun& run, std::uint8_t action, rpc::TRpcArray& items);

struct TRefreshEntry {
  std::string_view Name;  // "Refresh" + table name
  TRefreshRoutine Routine;
};

// The 18 routines, in a fixed order.
const std::array<TRefreshEntry, 18>& RefreshRoutines();
// The routine of that name without regard to case; nullptr.
const TRefreshEntry* FindRefreshRoutine(std::string_view name);

// Operation 208: the tables of pending request `requestId`.
void ExecuteRefreshTablesData(TClientServices& s, std::int64_t requestId);

// A key's change handler: code 7 gives it the access level of that ID
// (an unknown one leaves the level), code 20 the employee (unknown: none).
void OnMarkChange(TClientServices& s, access::TMark* key, std::int32_t code, std::int32_t id);
// With AutoRebuildKey set: every key whose level has `levelID`, or uses
// time window `windowID` (-1: not asked), is compared and written again
// without a request; an error for one key is answered to no one and the
// walk goes on.
void ResyncKeysOfLevel(TClientServices& s, std::int32_t levelID, std::int32_t windowID);

void RefreshTablesDataExecute(TClientServices& s, TRpcCall& call);
// Operation 208 and the keys' change handler.
void InstallRefreshOperations(TClientServices& s, core::TfrmKesCore& form);

}  // namespace kes::services
