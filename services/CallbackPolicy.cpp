#include "services/CallbackPolicy.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/Exception.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "xmlrpc/RpcLog.h"

namespace kes::services {

using platform::Format;

namespace {

// The address in a canonical text form when the text is an IPv4 or IPv6
// address, else the text itself; so "127.000.0.1" style variants cannot
// slip past and ::ffff:a.b.c.d equals a.b.c.d.
std::string Canonical(std::string_view text) {
  std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return buf;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr mapped{};
      std::memcpy(&mapped, &v6.s6_addr[12], 4);
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &mapped, buf, sizeof buf);
      return buf;
    }
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    return buf;
  }
  return platform::LowerCase(s);
}

bool IsLoopback(const std::string& canonical) {
  in_addr v4{};
  if (inet_pton(AF_INET, canonical.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return canonical == "::1" || canonical == "localhost";
}

bool Contains(const std::vector<std::string>& list, const std::string& canonical) {
  for (const auto& item : list)
    if (Canonical(item) == canonical) return true;
  return false;
}

std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text) {
    if (c == ';' || c == ',' || static_cast<unsigned char>(c) <= ' ') {
      if (!item.empty()) out.push_back(std::move(item));
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

}  // namespace

TCallbackFacts CallbackFacts() {
  TCallbackFacts facts;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr) continue;
      char buf[INET6_ADDRSTRLEN] = {};
      if (a->ifa_addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
      else if (a->ifa_addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf,
                  sizeof buf);
      if (buf[0] != 0) facts.OwnAddresses.emplace_back(buf);
    }
    freeifaddrs(list);
  }
  try {
    platform::TRegistry reg(platform::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly(rpc::kCoreRegistryKey) && reg.ValueExists(kCallbackHostsValue))
      facts.ListedHosts = Split(reg.ReadString(kCallbackHostsValue));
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
    for (char c : target.EndPoint)
      if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
        return "the end point holds a blank or a control byte";
  }
  // The host goes into the call-back's Host header and the log lines: only
  // a bare name or address, never a user part, a path or a port of its own.
  for (char c : target.Host)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '/' || c == '@')
      return "the host holds a blank, a control byte, \"/\" or \"@\"";
  if (target.Host.find(':') != std::string::npos) {
    std::string literal = target.Host;
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']')
      literal = literal.substr(1, literal.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, literal.c_str(), &v6) != 1)
      return "the host holds \":\" outside an IPv6 address";
  }
  const std::string host = Canonical(target.Host);
  if (host.empty()) return "no host";
  bool allowed = (!peerIp.empty() && host == Canonical(peerIp)) || IsLoopback(host) ||
                 Contains(facts.OwnAddresses, host) || Contains(facts.ListedHosts, host);
  for (const auto& listed : facts.ListedHosts)
    if (listed == "*") allowed = true;
  if (!allowed)
    return Format("host %s is neither the caller, this machine nor listed in %s",
                  target.Host.c_str(), std::string(kCallbackHostsValue).c_str());
  return {};
}

std::string CheckCallbackTarget(const TCallbackTarget& target, std::string_view peerIp) {
  return CheckCallbackTarget(target, peerIp, CallbackFacts());
}

}  // namespace kes::services
