// The access zone: its employee list and the pass-time records it keeps
// for them, the counts and the script members.
#include "access/AccessZone.h"

#include "access/Observed.h"
#include "access/Personal.h"
#include "access/Readers.h"
#include "model/base/TypeNames.h"
#include "platform/Text.h"

namespace kes::access {

// Keeps the employees now inside a zone, stamps their pass-time records as they enter, and answers
// scripts about the zone. The add and remove hooks of the employee list do the stamping, so
// changes must go through that list for the records to follow. The last pass is held as a key ID
// and looked up in the observed key collection when asked. The counts walk the current list on
// each call, so nothing is cached.
TAccessZone::TAccessZone()
    : model::TAccessZoneView(), Employees(std::make_unique<model::TKesPersonalObjectCollection>()) {
  Employees->OnAdd = [this](model::TKesPersonal* employee) { OnPersonAdded(employee); };
  Employees->OnRemove = [this](model::TKesPersonal* employee) { OnPersonRemoved(employee); };
}

TAccessZone::~TAccessZone() {
  // Stops observing the key collection first, then drops the employee list while the zone is still
  // whole, since the list's hooks point back to it.
  ObserveReference<script::TCoreCollection>(*this, keys_, nullptr);
  Employees.reset();
}

void TAccessZone::ObservedDestroyed(script::TAbstractRSObj* Object) {
  // Without this the next script question about the last pass would search a dead collection.
  if (Object == keys_) keys_ = nullptr;
  model::TAccessZoneView::ObservedDestroyed(Object);
}

bool TAccessZone::ScriptClassMember(std::string_view Name, script::TCoreProcArgList& Args,
                                    script::TCoreProcRetValueList& Results) {
  using platform::literals::operator""_w;
  const auto is = [Name](std::string_view member) { return platform::SameText(Name, member); };
  if (is("СОТРУДНИКИ"_w)) {
    script::TASMDataItem& cell = Results.Add();
    if (Employees) cell.SetObject(Employees.get());
    return true;
  }
  if (is("КОЛИЧЕСТВОСОТРУДНИКОВВЗОНЕДОСТУПА"_w)) {
    Results.Add().SetNumber(GetEmployeeCount());
    return true;
  }
  const bool lastLevel = is("УРОВЕНЬДОСТУПАПОСЛЕДНЕГО"_w);
  const bool lastKey = is("ПАРОЛЬПОСЛЕДНЕГО"_w);
  const bool lastOwner = is("СОТРУДНИКПОСЛЕДНЕГО"_w);
  const bool lastDepartment = is("ПОДРАЗДЕЛЕНИЕПОСЛЕДНЕГОСОТРУДНИКА"_w);
  if (lastLevel || lastKey || lastOwner || lastDepartment) {
    // Looked up now: a key removed since the pass answers 0.
    const auto* key =
        keys_ ? dynamic_cast<const model::TMark*>(keys_->FindByID(LastKeyID)) : nullptr;
    int32_t value = 0;
    if (key) {
      // The department needs the owner as this module's TKesPersonal, while the owner's ID is read
      // from any owner. A missing level, owner or department leaves 0.
      const auto* owner = dynamic_cast<const TKesPersonal*>(key->Owner());
      if (lastLevel) value = key->Level() ? key->Level()->ID() : 0;
      if (lastKey) value = key->ID();
      if (lastOwner) value = key->Owner() ? key->Owner()->ID() : 0;
      if (lastDepartment) value = owner && owner->Department() ? owner->Department()->ID() : 0;
    }
    Results.Add().SetNumber(value);
    return true;
  }
  const bool byLevel = is("КОЛИЧЕСТВОСОТРУДНИКОВПОУРОВНЮ"_w);
  const bool byDepartment = is("КОЛИЧЕСТВОСОТРУДНИКОВПОПОДРАЗДЕЛЕНИЮ"_w);
  if (byLevel || byDepartment) {
    int32_t id = 0;
    // Without a usable number no result cell is added, yet the member still counts as handled.
    if (model::ScriptNumberArgument(Args, id))
      Results.Add().SetNumber(byLevel ? CountKeysOfLevel(id) : CountEmployeesOfDepartment(id));
    return true;
  }
  return false;
}

void TAccessZone::SetKeys(script::TCoreCollection* keys) {
  // LastKeyID is not reset, so the next lookup searches the new collection for the old ID.
  ObserveReference(*this, keys_, keys);
}

int32_t TAccessZone::GetEmployeeCount() const {
  return Employees ? Employees->Count() : 0;
}

// Returns the full count, the given employee included, and puts the number of different employees
// in others. With three inside, one of them the given employee, it returns 3 and sets others to 2;
// a null employee sets others to 3.
int32_t TAccessZone::CountEmployees(const model::TKesPersonal* employee, int32_t& others) const {
  others = 0;
  if (!Employees) return 0;
  for (int i = 0; i < Employees->Count(); ++i) {
    const script::TAbstractRSObj* item = Employees->GetItem(i);
    if (!employee || (item && item->ID() != employee->ID())) ++others;
  }
  return Employees->Count();
}

// Counts keys, not people: an employee with two keys of the level adds 2. IDs below 1 give 0.
int32_t TAccessZone::CountKeysOfLevel(int32_t levelID) const {
  if (levelID < 1 || !Employees) return 0;
  int32_t count = 0;
  for (int i = 0; i < Employees->Count(); ++i) {
    const auto* employee = dynamic_cast<const TKesPersonal*>(Employees->GetItem(i));
    if (!employee || !employee->Keys) continue;
    for (int k = 0; k < employee->Keys->Count(); ++k) {
      const auto* key = dynamic_cast<const model::TMark*>(employee->Keys->GetItem(k));
      if (key && key->Level() && key->Level()->ID() == levelID) ++count;
    }
  }
  return count;
}

int32_t TAccessZone::CountEmployeesOfDepartment(int32_t departmentID) const {
  if (departmentID < 1 || !Employees) return 0;
  int32_t count = 0;
  for (int i = 0; i < Employees->Count(); ++i) {
    const auto* employee = dynamic_cast<const TKesPersonal*>(Employees->GetItem(i));
    if (employee && employee->Department() && employee->Department()->ID() == departmentID) ++count;
  }
  return count;
}

void TAccessZone::OnPersonAdded(model::TKesPersonal* employee) {
  auto* person = dynamic_cast<TKesPersonal*>(employee);
  if (!person || !person->DeniedPasses) return;
  // LastPassTime must be set before the employee is added, because it is copied here.
  // TMark::CheckAccess measures the pardon time from this record: a pass is refused while now
  // minus that time is below PardonTime.
  person->DeniedPasses->FindOrAdd(nullptr, this)->SetTime(LastPassTime);
}

void TAccessZone::OnPersonRemoved(model::TKesPersonal* employee) {
  auto* person = dynamic_cast<TKesPersonal*>(employee);
  if (!person || !person->DeniedPasses) return;
  // Drops the record that OnPersonAdded made, so a later check finds no time for a zone the
  // employee has left.
  person->DeniedPasses->Remove(nullptr, this);
}

}  // namespace kes::access
