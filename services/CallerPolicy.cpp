/*
 * Judges by address whether a caller may run a method of the main table. Refresh holds the two
 * host lists that come from outside, the registry value and the OPC host, and parses each again
 * only when its text differs. Refusal tests an address against them, the sources and this
 * machine's addresses. Admits turns a refusal into a fault and a rate-limited log line, unless the
 * call carries a GUID and its method checks gateway callers itself.
 */
#include "services/CallerPolicy.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/Registry.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"
#include "xmlrpc/XmlRpcCommon.h"

namespace kes::services {

using platform::Format;

namespace {

// The methods that let a subscribed gateway client in by its GUID.
constexpr std::array<std::string_view, 9> kGatewayChecked = {
    "ReadConfiguration", "GetKeyFullInformation", "SynchronizeOneKey",
    "ReadDeviceKeyList", "LoadAccessData",        "GetDeviceListAsync",
    "ArmDisarmShleif",   "ControlRelay",          "ControlAccess"};

// A missing key, a missing value and a failed read all come out as an empty string, so Refresh
// cannot tell them apart.
std::string ReadRpcClients() {
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(rpc::kCoreRegistryKey) && reg.ValueExists(kRpcClientsValue))
      return reg.ReadString(kRpcClientsValue);
  } catch (const std::exception&) {
    // A value of another type lists nobody.
  }
  return {};
}

}  // namespace

TCallerPolicy::TCallerPolicy(TCallerSources sources) : sources_(std::move(sources)) {}

bool TCallerPolicy::Refresh() {
  bool changed = false;
  const std::string list = ReadRpcClients();
  // An empty value equals the initial listText_; read_ makes the first Refresh parse it and report
  // a change all the same.
  if (!read_ || list != listText_) {
    read_ = true;
    listText_ = list;
    listed_ = platform::THostList::Parse(list, true);
    changed = true;
  }
  const std::string opc = sources_.OpcHost ? sources_.OpcHost() : std::string();
  if (opc != opcText_) {
    opcText_ = opc;
    opc_ = platform::THostList::Parse(opc, true);
    changed = true;
  }
  return changed;
}

std::string TCallerPolicy::Refusal(std::string_view ip) {
  if (ip.empty()) return "the caller's address is not known";
  const std::string caller = platform::CanonicalAddress(ip);
  // The tests that need nothing from the running core come first. The sources are asked only after
  // these fail, and an unset source simply admits nobody.
  if (platform::IsLoopbackAddress(caller) || listed_.Contains(caller) || opc_.Contains(caller))
    return {};
  if (sources_.IsComputer && sources_.IsComputer(caller)) return {};
  if (sources_.IsSubscriber && sources_.IsSubscriber(caller)) return {};
  const auto now = Clock::now();
  // An empty own_ forces the lookup whatever ownRead_ holds. Otherwise a list read 400 ms ago is
  // used again and one read 1000 ms ago is replaced.
  if (own_.empty() || now - ownRead_ >= std::chrono::milliseconds(kOwnAddressesMs)) {
    own_ = platform::OwnAddresses();
    ownRead_ = now;
  }
  if (std::find(own_.begin(), own_.end(), caller) != own_.end()) return {};
  return Format("%s is neither this machine, a computer of the installation, the OPC bridge, "
                "a gateway subscriber nor listed in the registry value %s",
                caller.c_str(), std::string(kRpcClientsValue).c_str());
}

bool TCallerPolicy::Admits(const TRpcCall& call) {
  const std::string ip = call.CallerIp();
  const std::string why = Refusal(ip);
  if (why.empty()) return true;
  // A subscribed gateway client names its token; the method's own check of
  // the caller decides then, so a client after a restart of the core still
  // hears that it has to subscribe again.
  if (const rpc::TRpcStruct* request = call.FirstStruct(); request && request->ItemExists("GUID"))
    for (std::string_view name : kGatewayChecked)
      if (platform::SameText(name, call.MethodName)) return true;
  // The client learns only how it could be allowed; the detailed reason in `why` goes to the log.
  call.Return.SetError(rpc::kFaultNotAllowed,
                       Format("Method %s is not served to the caller %s: add the caller to the "
                              "registry value %s of the core to allow it",
                              call.MethodName.c_str(), ip.c_str(),
                              std::string(kRpcClientsValue).c_str()));
  LogRefusal(Format("refused %s from %s:%d: %s", call.MethodName.c_str(), ip.c_str(),
                    call.CallerPort(), why.c_str()));
  return false;
}

std::string TCallerPolicy::Describe() const {
  // With "*" listed, the narrower description below would be untrue, so the warning replaces it
  // entirely.
  if (listed_.Any())
    return Format("WARNING: the registry value %s is \"*\": EVERY HOST that reaches the XML-RPC "
                  "port may work doors, relays, keys and access data",
                  std::string(kRpcClientsValue).c_str());
  std::string text =
      "XML-RPC methods served to loopback, this machine's addresses, the installation's "
      "computers, gateway subscribers";
  if (!opcText_.empty()) text += ", the OPC bridge " + opcText_;
  text += listed_.Empty() ? std::string(" and no host of ") + std::string(kRpcClientsValue)
                          : std::string(" and ") + std::string(kRpcClientsValue) + " " +
                                listed_.Text();
  if (!listed_.Unusable().empty()) {
    text += " (not resolved:";
    for (const auto& e : listed_.Unusable()) text += " " + e;
    text += ")";
  }
  return text + "; to others only Hello, system.* and the gateway's methods";
}

void TCallerPolicy::LogRefusal(const std::string& text) {
  const auto now = Clock::now();
  // The interval runs from the last line written, not from the last refusal, so a caller that
  // never pauses still shows up. With refusals at 0, 3, 6 and 11 s the first is written, two are
  // counted, and the fourth goes out with "(2 more since the last report)". logged_ lets the first
  // one through whatever the clock's starting value.
  if (logged_ && now - lastLog_ < std::chrono::milliseconds(kRefusalLogIntervalMs)) {
    ++unlogged_;
    return;
  }
  const std::string line =
      unlogged_ > 0 ? text + Format(" (%d more since the last report)", unlogged_) : text;
  std::fprintf(stderr, "kescore: xml-rpc caller policy: %s\n",
               platform::AnsiToUtf8(line).c_str());
  logged_ = true;
  lastLog_ = now;
  unlogged_ = 0;
}

}  // namespace kes::services
