// The main table's notification methods: Subscribe and Unsubscribe (the
// subscribers called from the notification thread with every "OnEvent"),
// EventNotifySign and EventNotifyUnsign (the listeners of the new and old
// event records). Main thread only.
#pragma once

#include "services/RpcCall.h"

namespace kes::services {

void SubscribeExecute(TClientServices& s, TRpcCall& call);
void UnsubscribeExecute(TClientServices& s, TRpcCall& call);
void EventNotifySignExecute(TClientServices& s, TRpcCall& call);
void EventNotifyUnsignExecute(TClientServices& s, TRpcCall& call);

}  // namespace kes::services
