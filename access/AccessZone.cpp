// The access zone's construction, its followed references and the
// refusals of the operations still to be built.
#include "access/AccessZone.h"

#include "access/Observed.h"
#include "access/Placeholder.h"
#include "access/Readers.h"
#include "model/base/TypeNames.h"

namespace kes::access {

TAccessZone::TAccessZone()
    : model::TAccessZoneView(), Employees(std::make_unique<model::TKesPersonalObjectCollection>()) {
  Employees->OnAdd = [this](model::TKesPersonal* employee) { OnPersonAdded(employee); };
  Employees->OnRemove = [this](model::TKesPersonal* employee) { OnPersonRemoved(employee); };
}

TAccessZone::~TAccessZone() {
  ObserveReference<script::TCoreCollection>(*this, keys_, nullptr);
  Employees.reset();
}

void TAccessZone::ObservedDestroyed(script::TAbstractRSObj* Object) {
  if (Object == keys_) keys_ = nullptr;
  model::TAccessZoneView::ObservedDestroyed(Object);
}

bool TAccessZone::ScriptClassMember(std::string_view, script::TCoreProcArgList&,
                                    script::TCoreProcRetValueList&) {
  AccessPlaceholder();
  return false;
}

void TAccessZone::SetKeys(script::TCoreCollection*) {
  AccessPlaceholder();
}

int32_t TAccessZone::GetEmployeeCount() const {
  AccessPlaceholder();
  return 0;
}

int32_t TAccessZone::CountEmployees(const model::TKesPersonal*, int32_t& others) const {
  AccessPlaceholder();
  others = 0;
  return 0;
}

int32_t TAccessZone::CountKeysOfLevel(int32_t) const {
  AccessPlaceholder();
  return 0;
}

int32_t TAccessZone::CountEmployeesOfDepartment(int32_t) const {
  AccessPlaceholder();
  return 0;
}

void TAccessZone::OnPersonAdded(model::TKesPersonal*) {
  AccessPlaceholder();
}
void TAccessZone::OnPersonRemoved(model::TKesPersonal*) {
  AccessPlaceholder();
}

}  // namespace kes::access
