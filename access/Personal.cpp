// The employee's and the department's construction, their followed
// references and the refusals of the operations still to be built.
#include "access/Personal.h"

#include "access/AccessZone.h"
#include "access/GroupAccess.h"
#include "access/Observed.h"
#include "model/base/RSLines.h"
#include "model/devices/Components.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace kes::access {

TKesPersonal::TKesPersonal()
    : Keys(std::make_unique<model::TMarkObjectCollection>()),
      DeniedPasses(std::make_unique<TCollectInfoAccessDenied>()) {}

TKesPersonal::~TKesPersonal() {
  // A living zone lets the employee go; a dying one has been forgotten.
  if (TAccessZone* zone = AccessZone(); zone && zone->Employees)
    zone->Employees->RemovePerson(this);
  // T cannot be deduced from nullptr, so it is spelled out. Passing null takes this object off the
  // department's observer list, so no notice reaches it once it is gone.
  ObserveReference<TDivision>(*this, department_, nullptr);
  DeniedPasses.reset();
  Keys.reset();
}

void TKesPersonal::ObservedDestroyed(script::TAbstractRSObj* Object) {
  // Clearing the field is enough here: the dying object's observer list is not touched, and the
  // destructor will find null instead of a dead pointer.
  if (Object == department_) department_ = nullptr;
  model::TKesPersonal::ObservedDestroyed(Object);
}

bool TKesPersonal::ScriptProperty(script::TASMCodeRunner* Caller, std::string_view Name,
                                  const script::TEvRunningScript& Event,
                                  script::TCoreProcRetValueList& Results,
                                  script::TCoreProcArgList& Args) {
  using platform::literals::operator""_w;
  // The base answers first, so a name it accepts never reaches the list below.
  if (model::TKesPersonal::ScriptProperty(Caller, Name, Event, Results, Args)) return true;
  const auto is = [Name](std::string_view member) { return platform::SameText(Name, member); };
  // A null object still adds a cell, left unset, so the script gets one result for a known name
  // either way.
  const auto answerObject = [&Results](script::TAbstractRSObj* object) {
    script::TASMDataItem& cell = Results.Add();
    if (object) cell.SetObject(object);
  };
  if (is("ФИО"_w)) {
    Results.Add().SetString(GetShortName());
  } else if (is("ФАМИЛИЯ"_w)) {
    // The parameter Name hides the member, hence this->.
    Results.Add().SetString(this->Name);
  } else if (is("ДАТАРОЖДЕНИЯ"_w)) {
    Results.Add().SetReal(BirthDate);
  } else if (is("ИМЯ"_w)) {
    Results.Add().SetString(FirstName);
  } else if (is("ОТЧЕСТВО"_w)) {
    Results.Add().SetString(MidName);
  } else if (is("ТАБНОМЕР"_w)) {
    Results.Add().SetString(PersonnelNumber);
  } else if (is("ЗОНАДОСТУПА"_w)) {
    answerObject(model::TKesPersonal::AccessZone());
  } else if (is("ПАРОЛИ"_w)) {
    answerObject(Keys.get());
  } else if (is("ПОДРАЗДЕЛЕНИЕ"_w)) {
    answerObject(department_);
  } else {
    return false;
  }
  return true;
}

// Leaves the old department's list before the field changes and joins the new one after it. Null
// only leaves, and naming the same department again returns early, so the employee is not added
// twice.
void TKesPersonal::SetDivision(TDivision* department) {
  if (department == department_) return;
  if (department_ && department_->Employees) department_->Employees->RemoveObject(this);
  ObserveReference(*this, department_, department);
  if (department_ && department_->Employees) department_->Employees->AddObject(this, 1);
}

// Surname "Petrov", first name "Ivan" and an empty middle name give "Petrov I."; an empty part
// adds neither space nor dot.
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
    // Zone number 0 wipes the pass record. Other zones fill it only while PassTime is 0, so going
    // from zone 0 to 5 and then to 7 keeps the key and time of entering 5. A null zone leaves the
    // record as it was.
    if (next->Number == 0) {
      PassCode = 0;
      PassTime = 0;
    } else if (PassTime == 0) {
      PassCode = next->LastKeyID;
      PassTime = next->LastPassTime;
    }
  }
  // No move took place, so the employee is only put on the zone's list again and neither flag is
  // raised.
  if (zone == model::TKesPersonal::AccessZone()) {
    if (next && next->Employees) next->Employees->AddPerson(this);
    return;
  }
  if (TAccessZone* old = AccessZone()) {
    old->BecameOccupied = false;
    old->BecameEmpty = false;
    if (old->Employees) {
      // Removal comes before the count, so the last one to leave marks the old zone as empty.
      old->Employees->RemovePerson(this);
      if (old->Employees->Count() == 0) old->BecameEmpty = true;
    }
  }
  model::TKesPersonal::SetAccessZone(zone);
  if (next && next->Employees) {
    // Counted before the employee is added: 0 here means this is the first one in.
    if (next->Employees->Count() == 0) next->BecameOccupied = true;
    next->Employees->AddPerson(this);
  }
}

TAccessZone* TKesPersonal::AccessZone() const {
  return dynamic_cast<TAccessZone*>(model::TKesPersonal::AccessZone());
}

// Sends the zone for the employee's other keys: with keys 11, 12 and 13 and 12 shown, 11 and 13 go
// out. Without a shown key all of them do.
void TKesPersonal::BroadcastOtherKeys(const model::TAccessDataContrl& access, TDateTime time) {
  // Zone numbers travel in two bytes.
  constexpr int32_t kMaxZoneNumber = 65535;
  if (!access.Zone || !Keys) return;
  const int32_t zone = access.Zone->Number;
  // Tested before the port manager, so a number outside 0 to 65535 throws even when there is
  // nobody to send to.
  if (zone < 0 || zone > kMaxZoneNumber) throw platform::ERangeError("Range check error");
  if (!PortManager) return;
  for (int i = 0; i < Keys->Count(); ++i) {
    const auto* key = dynamic_cast<const model::TMark*>(Keys->GetItem(i));
    if (!key || (access.Key && key->ID() == access.Key->ID())) continue;
    PortManager->BroadcastKeyZone(key->GetCodeString(), zone, time, 0);
  }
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
  using platform::literals::operator""_w;
  // The base call returns nothing, so a grown result count is the only sign that it has answered.
  const int before = Results.Count();
  model::TCoreKesObj::ExecuteScriptCommand(Caller, Name, Args, Results, Event);
  if (Results.Count() != before) return;
  script::TAbstractRSObj* answer = nullptr;
  if (platform::SameText(Name, "ГрафикРаботы"_w)) {
    answer = workSchedule_;
  } else if (platform::SameText(Name, "СОТРУДНИКИ"_w)) {
    answer = Employees.get();
  } else {
    return;
  }
  // A known name with no object behind it yields an unset cell; an unknown name adds none.
  script::TASMDataItem& cell = Results.Add();
  if (answer) cell.SetObject(answer);
}

void TDivision::SetWorkSchedule(TGroupAccess* level) {
  ObserveReference(*this, workSchedule_, level);
}

}  // namespace kes::access
