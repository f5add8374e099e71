// TCallerPolicy: who may call the core's own XML-RPC methods. The port is
// open on every address, and those methods work doors, relays, keys and
// access data, so each entry of the main table asks here before its handler
// runs (the server itself does not: the line driver's call-back server is a
// TRpcServer too, with a check of its own).
//
// Served to anyone: "Hello", the server's system.* methods and help page,
// and the gateway's catalogue, whose own checks (the password of
// SetSubscribe, then the GUID) decide; a call with a GUID to one of the
// methods that check gateway callers goes to that check. Every other method
// is served to loopback, this machine's own addresses, the installation's
// computers, the OPC bridge's host (OPCSRVIP), hosts holding a live gateway
// subscription and the hosts of the registry value RpcClients ("*": every
// host). The remote workplace method of the script folder asks the same.
//
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HostList.h"
#include "script/ScriptInterfaces.h"
#include "services/RpcCall.h"

namespace kes::services {

// The registry string (core key) naming further callers: host names,
// addresses or address/prefix networks, separated by ";", "," or blanks;
// "*" lets every host call every method. Names are resolved when the value
// is read (at start and when it changes), never per call.
inline constexpr std::string_view kRpcClientsValue = "RpcClients";

// What the policy asks of the running core (tests give their own).
struct TCallerSources {
  // The address is a computer of the installation's computer list.
  std::function<bool(std::string_view ip)> IsComputer;
  // A live gateway subscription is held from (or for) the address.
  std::function<bool(std::string_view ip)> IsSubscriber;
  // The OPC bridge's host as the settings name it; empty: none.
  std::function<std::string()> OpcHost;
};

class TCallerPolicy : public script::IRemoteCallerCheck {
 public:
  // A refusal is logged at most this often (ms), with the count of those
  // not logged meanwhile, so a looping caller cannot flood the log.
  static constexpr int kRefusalLogIntervalMs = 10000;
  // This machine's addresses are looked up again when a caller is not
  // found, at most this often (ms): an address gained since is seen.
  static constexpr int kOwnAddressesMs = 1000;

  explicit TCallerPolicy(TCallerSources sources);

  // Reads RpcClients and the OPC bridge's host again; names are resolved
  // when a value changed. Answers whether anything changed.
  bool Refresh();
  // Empty when `ip` may call every method; otherwise why not.
  std::string Refusal(std::string_view ip);
  // The check of one call of a main-table entry: true when the handler may
  // run; otherwise the call's fault is set and the refusal logged.
  bool Admits(const TRpcCall& call);
  // The start line: what the policy lets in.
  std::string Describe() const;

  std::string RemoteCallerRefusal(std::string_view ip) override { return Refusal(ip); }

 private:
  using Clock = std::chrono::steady_clock;
  void LogRefusal(const std::string& text);

  TCallerSources sources_;
  bool read_ = false;  // RpcClients was read once
  std::string listText_, opcText_;
  platform::THostList listed_, opc_;
  std::vector<std::string> own_;
  Clock::time_point ownRead_{};
  bool logged_ = false;
  Clock::time_point lastLog_{};
  int unlogged_ = 0;
};

}  // namespace kes::services
