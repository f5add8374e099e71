// Where the core may call a client back. Every call-back to an address a
// client named (the asynchronous answers, GetZoneList, the notifications,
// the measurements) passes here first, so that a request cannot make the
// core post to other services of this machine or its network, or smuggle
// header lines in through the end point.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kes::services {

// The registry string (core key) naming further hosts that call-backs may
// go to (host names, addresses or address/prefix networks), separated by
// ";", "," or blanks; "*" allows every host.
inline constexpr std::string_view kCallbackHostsValue = "CallbackHosts";

struct TCallbackTarget {
  std::string Host;
  int Port = 0;
  std::string EndPoint;
};

// The facts the policy weighs; read from the machine and the registry by
// CallbackFacts, given directly by tests.
struct TCallbackFacts {
  std::vector<std::string> OwnAddresses;  // this machine's addresses
  std::vector<std::string> ListedHosts;   // CallbackHosts, split
};

// This machine's interface addresses and the registry's list.
TCallbackFacts CallbackFacts();

// Empty when the call-back may go; otherwise why not (for the log line).
// The host must be the request's peer, a loopback address, one of this
// machine's own addresses or a listed host ("*": any); the port 1..65535;
// the end point empty or a path from "/" without blanks or control bytes.
std::string CheckCallbackTarget(const TCallbackTarget& target, std::string_view peerIp,
                                const TCallbackFacts& facts);
// The same with the machine's facts.
std::string CheckCallbackTarget(const TCallbackTarget& target, std::string_view peerIp);

}  // namespace kes::services
