// Access zones (kind 11): an area behind doors. The zone knows the
// employees inside it, the reader, time and key of the last pass into it,
// and whether the latest move made it occupied or empty. It observes its
// last reader and its key collection. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "model/base/Collections.h"
#include "model/devices/Components.h"

namespace kes::access {

using platform::TDateTime;

class TReaders;

// The last reader, the last pass's time and key, the time stamp and the
// occupied/empty flags are the zone view's.
class TAccessZone : public model::TAccessZoneView {
 public:
  TAccessZone();
  ~TAccessZone() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  bool ScriptClassMember(std::string_view Name, script::TCoreProcArgList& Args,
                         script::TCoreProcRetValueList& Results) override;

  // The key collection the last pass's key is looked up in.
  void SetKeys(script::TCoreCollection* keys);
  script::TCoreCollection* KeysCollection() const { return keys_; }

  int32_t GetEmployeeCount() const;
  int32_t CountEmployees(const model::TKesPersonal* employee, int32_t& others) const;
  int32_t CountKeysOfLevel(int32_t levelID) const;
  int32_t CountEmployeesOfDepartment(int32_t departmentID) const;
  void OnPersonAdded(model::TKesPersonal* employee);
  void OnPersonRemoved(model::TKesPersonal* employee);

  std::unique_ptr<model::TKesPersonalObjectCollection> Employees;

 private:
  script::TCoreCollection* keys_ = nullptr;
};

}  // namespace kes::access
