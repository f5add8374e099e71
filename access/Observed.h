// The one way an access object points at another: the holder registers in
// the other's observer list and clears its field in ObservedDestroyed.
// Observer lists are sets, so a holder that keeps the same object in two
// fields stays registered until the last of them lets go (`stillHeld`).
#pragma once

#include "script/AbstractRSObj.h"

namespace kes::access {

template <class T>
void ObserveReference(script::TAbstractRSObj& holder, T*& field, T* object,
                      bool stillHeld = false) {
  if (field == object) return;
  if (field && !stillHeld) field->RemoveObserver(&holder);
  field = object;
  if (field) field->AddObserver(&holder);
}

}  // namespace kes::access
