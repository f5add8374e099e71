/*
 * Passes an assignment nobody took to the source's AssignTo, whose base form throws EConvertError;
 * AssignError never returns, so Assign does not go on to dereference a null source.
 */
#include "devconf/Persistent.h"

#include "platform/Exception.h"

namespace kes::devconf {

void TPersistent::Assign(const TPersistent* source) {
  if (source == nullptr) AssignError(nullptr);
  source->AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& dest) const {
  dest.AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
  throw platform::EConvertError("Cannot assign a " +
                                (source ? source->ClassName() : std::string("nil")) + " to a " +
                                ClassName());
}

}  // namespace kes::devconf
