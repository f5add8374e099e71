#include "model/devices/NewTypeElementCollection.h"

#include "model/base/TypeNames.h"
#include "model/devices/DevTypeTable.h"
#include "model/params/StateNames.h"

namespace kes::model {

void TNewTypeElementCollection::AfterLoad() {
  for (int i = 0; i < Count(); ++i) {
    const auto* element = dynamic_cast<const script::TTypeElement*>(GetItem(i));
    if (!element || element->ElementType() != otDevice) continue;
    const script::TTypeElement::TDeviceInfo& info = element->DeviceInfo();
    TDevType row;
    TConvertToSTRClass::GetDeviceTypeRecord(info[0], 0, row);
    row.DevType = info[0];
    row.Name = element->Name();
    row.Version = info[1];
    row.CountShl = info[2];
    row.CountOutKey = info[3];
    row.CountReader = info[4];
    TClassTypeDevicesFRomDefault::AddDeviceType(row);
  }
}

}  // namespace kes::model
