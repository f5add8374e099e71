// The employee's and the department's construction, their followed
// references and the refusals of the operations still to be built.
#include "access/Personal.h"

#include "access/AccessZone.h"
#include "access/GroupAccess.h"
#include "access/Observed.h"
#include "access/Placeholder.h"

namespace kes::access {

TKesPersonal::TKesPersonal()
    : Keys(std::make_unique<model::TMarkObjectCollection>()),
      DeniedPasses(std::make_unique<TCollectInfoAccessDenied>()) {}

TKesPersonal::~TKesPersonal() {
  ObserveReference<TDivision>(*this, department_, nullptr);
  DeniedPasses.reset();
  Keys.reset();
}

void TKesPersonal::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == department_) department_ = nullptr;
  model::TKesPersonal::ObservedDestroyed(Object);
}

bool TKesPersonal::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                  const script::TEvRunningScript& Event,
                                  script::TCoreProcRetValueList& Results,
                                  script::TCoreProcArgList& Args) {
  if (model::TKesPersonal::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  AccessPlaceholder();
  return false;
}

void TKesPersonal::SetDivision(TDivision*) {
  AccessPlaceholder();
}

std::string TKesPersonal::GetShortName() const {
  AccessPlaceholder();
  return {};
}

void TKesPersonal::SetAccessZone(model::TCoreKesObj* zone) {
  model::TKesPersonal::SetAccessZone(zone);
  // The move between the zones' employee lists.
  AccessPlaceholder();
}

TAccessZone* TKesPersonal::AccessZone() const {
  return dynamic_cast<TAccessZone*>(model::TKesPersonal::AccessZone());
}

void TKesPersonal::BroadcastOtherKeys(const model::TAccessDataContrl&, TDateTime) {
  AccessPlaceholder();
}

TDivision::TDivision()
    : model::TCoreKesObj(model::otDepartment),
      Employees(std::make_unique<model::TCollectOwnerRSObject>()) {}

TDivision::~TDivision() {
  ObserveReference<TGroupAccess>(*this, workSchedule_, nullptr);
  Employees.reset();
}

void TDivision::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == workSchedule_) workSchedule_ = nullptr;
  model::TCoreKesObj::ObservedDestroyed(Object);
}

void TDivision::ExecuteScriptCommand(script::TASMCodeRunner* Caller, std::string_view Name,
                                     script::TCoreProcArgList& Args,
                                     script::TCoreProcRetValueList& Results,
                                     const script::TEvRunningScript& Event) {
  model::TCoreKesObj::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  AccessPlaceholder();
}

void TDivision::SetWorkSchedule(TGroupAccess*) {
  AccessPlaceholder();
}

}  // namespace kes::access
