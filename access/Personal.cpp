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
  // A living zone lets the employee go; a dying one has been forgotten.
  if (TAccessZone* zone = AccessZone(); zone && zone->Employees)
    zone->Employees->RemovePerson(this);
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

void TKesPersonal::SetDivision(TDivision* department) {
  if (department == department_) return;
  if (department_ && department_->Employees) department_->Employees->RemoveObject(this);
  ObserveReference(*this, department_, department);
  if (department_ && department_->Employees) department_->Employees->AddObject(this, 1);
}

std::string TKesPersonal::GetShortName() const {
  std::string text = Name;
  if (!FirstName.empty()) text += " " + FirstName.substr(0, 1) + ".";
  if (!MidName.empty()) text += " " + MidName.substr(0, 1) + ".";
  return text;
}

void TKesPersonal::SetAccessZone(model::TCoreKesObj* zone) {
  auto* next = dynamic_cast<TAccessZone*>(zone);
  if (next) {
    next->BecameOccupied = false;
    next->BecameEmpty = false;
    if (next->Number == 0) {
      PassCode = 0;
      PassTime = 0;
    } else if (PassTime == 0) {
      PassCode = next->LastKeyID;
      PassTime = next->LastPassTime;
    }
  }
  if (zone == model::TKesPersonal::AccessZone()) {
    if (next && next->Employees) next->Employees->AddPerson(this);
    return;
  }
  if (TAccessZone* old = AccessZone()) {
    old->BecameOccupied = false;
    old->BecameEmpty = false;
    if (old->Employees) {
      old->Employees->RemovePerson(this);
      if (old->Employees->Count() == 0) old->BecameEmpty = true;
    }
  }
  model::TKesPersonal::SetAccessZone(zone);
  if (next && next->Employees) {
    if (next->Employees->Count() == 0) next->BecameOccupied = true;
    next->Employees->AddPerson(this);
  }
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
