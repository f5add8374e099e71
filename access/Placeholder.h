// Operations of the access classes whose behaviour is not built yet answer
// their refusal (nil, false, -1, 0, nothing sent; the access decision 0x02)
// and call AccessPlaceholder(), so that a search for it lists what is left.
// An operation loses the call when its behaviour is built.
#pragma once

namespace kes::access {

// Does nothing.
void AccessPlaceholder();

}  // namespace kes::access
