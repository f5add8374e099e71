// Employees (kind 20) and departments (kind 22). An employee carries keys,
// is in at most one access zone and keeps its pass-time records; a
// department groups employees and names a work schedule. The model's
// employee view holds the personnel number (TabNumber) and the user number;
// the surname is the object's name. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "access/InfoAccessDenied.h"
#include "model/base/AccessData.h"
#include "model/base/AccessObjects.h"
#include "model/base/Collections.h"

namespace kes::access {

class TAccessZone;
class TDivision;
class TGroupAccess;

class TKesPersonal : public model::TKesPersonal {
 public:
  TKesPersonal();
  ~TKesPersonal() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  bool ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                      const script::TEvRunningScript& Event, script::TCoreProcRetValueList& Results,
                      script::TCoreProcArgList& Args) override;

  void SetFirstName(std::string text) { FirstName = std::move(text); }
  void SetMidName(std::string text) { MidName = std::move(text); }
  void SetTabNumber(std::string text) { PersonnelNumber = std::move(text); }
  void SetBirthDate(TDateTime date) { BirthDate = date; }
  void SetDivision(TDivision* department);
  // The surname followed by the initials.
  std::string GetShortName() const;
  // Into a zone, or out of every zone with nil; the employee view keeps
  // the zone.
  void SetAccessZone(model::TCoreKesObj* zone) override;
  // The access data of the pass that named a zone and the key shown.
  void BroadcastOtherKeys(const model::TAccessDataContrl& access, TDateTime time) override;

  TAccessZone* AccessZone() const;
  TDivision* Department() const { return department_; }

  std::string FirstName;
  std::string MidName;
  int32_t PassCode = 0;
  TDateTime BirthDate = 0;
  std::unique_ptr<model::TMarkObjectCollection> Keys;
  std::unique_ptr<TCollectInfoAccessDenied> DeniedPasses;
  TDateTime PassTime = 0;

 private:
  TDivision* department_ = nullptr;
};

class TDivision : public model::TCoreKesObj {
 public:
  TDivision();
  ~TDivision() override;

  void ObservedDestroyed(script::TAbstractRSObj* Object) override;
  void ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                            script::TCoreProcArgList& Args, script::TCoreProcRetValueList& Results,
                            const script::TEvRunningScript& Event) override;

  void SetWorkSchedule(TGroupAccess* level);
  TGroupAccess* WorkSchedule() const { return workSchedule_; }

  std::unique_ptr<model::TCollectOwnerRSObject> Employees;

 private:
  TGroupAccess* workSchedule_ = nullptr;
};

}  // namespace kes::access
