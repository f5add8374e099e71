// The configuration's element types, as the model keeps them: once they are
// loaded, every element type that describes a device gives the device type
// table a row for its device type and version, so models and versions known
// only from the configuration have their counts. Main thread only.
#pragma once

#include "script/TypeElement.h"

namespace kes::model {

class TNewTypeElementCollection : public script::TTypeElementCollection {
 public:
  // For each device element type in slot order: the row of its device type
  // at version 0 (a cleared row of that type without one) takes the
  // element's name, version and loop, output and reader counts, keeping its
  // zone count, configuration kind and query lists, and is merged into the
  // table.
  void AfterLoad() override;
};

}  // namespace kes::model
