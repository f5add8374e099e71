/*
 * Reduces addresses to one text form and tests hosts against parsed lists. Parse splits a setting
 * and sorts its entries into the wildcard flag, binary networks, plain names and unusable entries.
 * Contains sends the host it is asked about through the same ParseNet and CanonicalAddress, so
 * both sides are compared in the same form. Only Parse calls the name service, and only when told
 * to resolve.
 */
#include "platform/HostList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/Text.h"

namespace kes::platform {

std::string CanonicalAddress(std::string_view text) {
  std::string s(text);
  // Brackets, as in "[::1]", come off for the address attempts only; text that turns out to be a
  // name is lower-cased with them still on.
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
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
  return LowerCase(std::string(text));
}

bool IsLoopbackAddress(std::string_view text) {
  const std::string canonical = CanonicalAddress(text);
  in_addr v4{};
  if (inet_pton(AF_INET, canonical.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return canonical == "::1" || canonical == "localhost";
}

std::vector<std::string> SplitHostList(std::string_view text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text) {
    // The cast keeps Windows-1251 letters above 0x7F from counting as negative, and so as blanks,
    // where char is signed.
    if (c == ';' || c == ',' || static_cast<unsigned char>(c) <= ' ') {
      if (!item.empty()) out.push_back(std::move(item));
      // A moved-from string has no promised content, so it is emptied before the next item.
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) out.push_back(std::move(item));
  return out;
}

std::vector<std::string> OwnAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface may be listed without an address.
    if (a->ifa_addr == nullptr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ifa_addr->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    else if (a->ifa_addr->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, buf,
                sizeof buf);
    if (buf[0] != 0) out.push_back(CanonicalAddress(buf));
  }
  freeifaddrs(list);
  return out;
}

bool THostList::ParseNet(std::string_view text, TNet& net) {
  std::string address(text);
  int prefix = -1;
  const std::size_t slash = address.find('/');
  if (slash != std::string::npos) {
    const std::string bits = address.substr(slash + 1);
    address.erase(slash);
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    prefix = std::stoi(bits);
  }
  const std::string canonical = CanonicalAddress(address);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, canonical.c_str(), &v4) == 1) {
    // Without a slash prefix is still -1, which passes here and becomes the full 32 below. A
    // mapped address counts as IPv4, so its prefix may not exceed 32 either.
    if (prefix > 32) return false;
    net.Family = AF_INET;
    std::memcpy(net.Bytes, &v4, 4);
    net.Prefix = prefix < 0 ? 32 : prefix;
    return true;
  }
  if (inet_pton(AF_INET6, canonical.c_str(), &v6) == 1) {
    if (prefix > 128) return false;
    net.Family = AF_INET6;
    std::memcpy(net.Bytes, &v6, 16);
    net.Prefix = prefix < 0 ? 128 : prefix;
    return true;
  }
  return false;
}

// Compares the prefix's whole bytes first, then the bits left over. For /20 that is 2 bytes and 4
// bits, with mask 0xF0 on the third byte.
bool THostList::Matches(const TNet& net, const TNet& address) {
  if (net.Family != address.Family) return false;
  const int whole = net.Prefix / 8;
  if (std::memcmp(net.Bytes, address.Bytes, static_cast<std::size_t>(whole)) != 0) return false;
  const int rest = net.Prefix % 8;
  // Also keeps a /128 from reading Bytes[16], one past the end.
  if (rest == 0) return true;
  const std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (net.Bytes[whole] & mask) == (address.Bytes[whole] & mask);
}

THostList THostList::Parse(std::string_view text, bool resolve) {
  THostList list;
  for (const std::string& entry : SplitHostList(text)) {
    // Recorded before sorting, so Text shows unusable entries too.
    list.entries_.push_back(entry);
    if (entry == "*") {
      list.any_ = true;
      continue;
    }
    TNet net;
    if (ParseNet(entry, net)) {
      list.nets_.push_back(net);
      continue;
    }
    // ParseNet has refused it, and a host name holds no slash, so it is not looked up.
    if (entry.find('/') != std::string::npos) {
      list.unusable_.push_back(entry);
      continue;
    }
    if (!resolve) {
      list.names_.push_back(CanonicalAddress(entry));
      continue;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, so that an address is not returned once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(entry.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      list.unusable_.push_back(entry);
      continue;
    }
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char buf[INET6_ADDRSTRLEN] = {};
      if (a->ai_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
      else if (a->ai_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, buf,
                  sizeof buf);
      TNet resolved;
      // Text without a slash gets the full prefix, so a resolved name matches exactly its
      // addresses.
      if (buf[0] != 0 && ParseNet(buf, resolved)) list.nets_.push_back(resolved);
    }
    freeaddrinfo(found);
  }
  return list;
}

bool THostList::Contains(std::string_view host) const {
  if (any_) return true;
  TNet address;
  if (ParseNet(host, address) && address.Prefix == (address.Family == AF_INET ? 32 : 128)) {
    for (const TNet& net : nets_)
      if (Matches(net, address)) return true;
    return false;
  }
  const std::string name = CanonicalAddress(host);
  for (const std::string& n : names_)
    if (n == name) return true;
  return false;
}

std::string THostList::Text() const {
  std::string out;
  for (const std::string& e : entries_) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

}  // namespace kes::platform
