/*
 * Decides whether a call-back may leave, answering with an empty string for yes and with a reason
 * for no. The two-argument form collects the machine's facts anew on each call and hands them to
 * the three-argument form. That one checks the shape of port, end point and host first, and only
 * then weighs who the host is.
 */
#include "services/CallbackPolicy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/Exception.h"
#include "platform/HostList.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"

namespace kes::services {

using platform::Format;


TCallbackFacts CallbackFacts() {
  TCallbackFacts facts;
  facts.OwnAddresses = platform::OwnAddresses();
  // OwnAddresses is filled before the try, so a registry failure costs only the listed hosts.
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(rpc::kCoreRegistryKey) && reg.ValueExists(kCallbackHostsValue))
      facts.ListedHosts = platform::SplitHostList(reg.ReadString(kCallbackHostsValue));
  } catch (const std::exception&) {
    // A value of another type lists nothing.
  }
  return facts;
}

std::string CheckCallbackTarget(const TCallbackTarget& target, std::string_view peerIp,
                                const TCallbackFacts& facts) {
  if (target.Port < 1 || target.Port > 65535)
    return Format("port %d is outside 1..65535", target.Port);
  if (!target.EndPoint.empty()) {
    if (target.EndPoint[0] != '/') return "the end point does not start with \"/\"";
    // The cast matters where char is signed: a byte such as 0xE0 would be negative there, compare
    // below the blank and be refused.
    for (char c : target.EndPoint)
      if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
        return "the end point holds a blank or a control byte";
  }
  // The host goes into the call-back's Host header and the log lines: only
  // a bare name or address, never a user part, a path or a port of its own.
  for (char c : target.Host)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '/' || c == '@')
      return "the host holds a blank, a control byte, \"/\" or \"@\"";
  // A colon is accepted only in an IPv6 literal: "[::1]" loses its brackets and parses, while
  // "host:8080" fails inet_pton and is refused.
  if (target.Host.find(':') != std::string::npos) {
    std::string literal = target.Host;
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
      literal = literal.substr(1, literal.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, literal.c_str(), &v6) != 1)
      return "the host holds \":\" outside an IPv6 address";
  }
  const std::string host = platform::CanonicalAddress(target.Host);
  if (host.empty()) return "no host";
  std::string listed;
  // Parse takes one text, so the entries are joined again: "a" and "b" become "a;b;".
  for (const auto& item : facts.ListedHosts) listed += item + ";";
  bool allowed = (!peerIp.empty() && host == platform::CanonicalAddress(peerIp)) ||
                 platform::IsLoopbackAddress(host) ||
                 platform::THostList::Parse(listed, false).Contains(host);
  for (const auto& own : facts.OwnAddresses)
    if (platform::CanonicalAddress(own) == host) allowed = true;
  if (!allowed)
    return Format("host %s is neither the caller, this machine nor listed in %s",
                  target.Host.c_str(), std::string(kCallbackHostsValue).c_str());
  return {};
}

std::string CheckCallbackTarget(const TCallbackTarget& target, std::string_view peerIp) {
  return CheckCallbackTarget(target, peerIp, CallbackFacts());
}

}  // namespace kes::services
