// The "OnEvent" notifications of the XML-RPC subscribers.
#include "core/KesCore.h"

namespace kes::core {

// No subscriber can register yet, and without one nothing is queued.
void TfrmKesCore::QueueRpcEvent(const TRpcEventData& /*data*/) {}

}  // namespace kes::core
