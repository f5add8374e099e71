// The main XML-RPC method table: 62 entries in a fixed order, registered on
// the core's server before the gateway's methods. The order is the order of
// evaluation: when two entries share a name (case does not matter), both
// run, this table's first. An entry whose handler is still to come answers
// fault 1001 "<name>: not built yet"; its builder replaces the row's handler
// in place (MainTable.cpp), keeping its position.
#pragma once

#include <string_view>
#include <vector>

#include "services/RpcCall.h"
#include "xmlrpc/RpcServer.h"

namespace kes::services {

struct TMainEntry {
  std::string_view MethodName;  // empty for entry 43
  std::string_view Name;        // the entry's own name
  TMainHandler Handler;         // nullptr: the entry only marks the call handled ("Hello")
};

// The 62 entries, in table order.
const std::vector<TMainEntry>& MainTable();

// Appends the 62 entries to `methods`, each calling its handler with `services`.
void RegisterMainTable(TClientServices& services, rpc::TXRMethods& methods);

// The handler of an entry not built yet: raises "<name>: not built yet".
void NotBuilt(TClientServices& services, TRpcCall& call);
// Entry 43's handler, which does nothing.
void Nothing(TClientServices& services, TRpcCall& call);

}  // namespace kes::services
