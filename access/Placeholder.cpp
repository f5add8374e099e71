/*
 * Gives AccessPlaceholder its empty body, so calling it changes no state.
 */
#include "access/Placeholder.h"

namespace kes::access {

void AccessPlaceholder() {}

}  // namespace kes::access
