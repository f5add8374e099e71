// The XML-RPC method LoadBase: the table documents of a configuration base,
// stored as files in the program folder and not loaded (the base itself
// reaches the core through its automation clients, core/config/XmlBase.h).
#pragma once

#include "services/RpcCall.h"

namespace kes::services {

// "data" + i + ".xml" per base64 item of the first parameter's array, mode
// 0600; the answer carries no value. A first parameter of another kind, or a
// file that cannot be written, reaches the client as fault 1001.
void LoadBaseExecute(TClientServices& s, TRpcCall& call);

}  // namespace kes::services
