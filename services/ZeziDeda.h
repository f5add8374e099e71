// The ZeziDeda report: the core asks the local report service where every
// employee was last registered (operation 207), and the service answers by
// calling the method ZeziDeda, which puts each listed employee into the
// report's access zone with its last pass time.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/RpcCall.h"

namespace kes::services {

// The registry value (core key) of the report service's port on 127.0.0.1.
inline constexpr std::string_view kZeziDedaPortValue = "ZeziDedaPort";
inline constexpr std::int32_t kDefaultZeziDedaPort = 8084;

// The method: no PersonList changes nothing; a malformed report reaches the
// client as fault 1001, the employees placed before it staying placed.
void ZeziDeda(TClientServices& s, TRpcCall& call);
// Operation 207: the report request, unless a report was received.
void RequestZeziDedaReport(TClientServices& s);

}  // namespace kes::services
