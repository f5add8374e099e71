// Addresses as the core's settings name them: lists of hosts that may call
// the core or be called back ("CallbackHosts", "RpcClients"), and the
// address forms a peer's address may take. One reading for every check, so
// that "127.000.0.1", "::ffff:10.0.0.5" or an upper-case host name cannot
// pass one check and fail another.
//
// Any thread; THostList is a value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes::platform {

// An IPv4 or IPv6 address in one text form (an IPv4-mapped IPv6 address as
// its IPv4 form); any other text lower-cased (a host name).
std::string CanonicalAddress(std::string_view text);
// 127.0.0.0/8 (a Debian host name resolves to 127.0.1.1), ::1 and "localhost".
bool IsLoopbackAddress(std::string_view text);
// The entries of a list setting: separated by ';', ',' or blanks.
std::vector<std::string> SplitHostList(std::string_view text);
// This machine's interface addresses, canonical.
std::vector<std::string> OwnAddresses();

// A parsed list: "*" (every host), addresses, address/prefix networks and
// host names. Names are resolved only when asked (Resolve), never when an
// address is looked up, so a check costs no name service.
class THostList {
 public:
  THostList() = default;
  // `resolve`: each host name is looked up now and stands for its
  // addresses; otherwise names only match the same name.
  static THostList Parse(std::string_view text, bool resolve);

  bool Any() const { return any_; }
  bool Empty() const { return !any_ && nets_.empty() && names_.empty(); }
  // The address (or, for a name, the same name) is on the list.
  bool Contains(std::string_view host) const;
  // Entries that are neither an address, a network nor a name that resolved.
  const std::vector<std::string>& Unusable() const { return unusable_; }
  // The entries as read, joined by ", ".
  std::string Text() const;

 private:
  struct TNet {
    int Family = 0;  // AF_INET or AF_INET6
    std::uint8_t Bytes[16] = {};
    int Prefix = 0;  // bits that must match
  };
  static bool ParseNet(std::string_view text, TNet& net);
  static bool Matches(const TNet& net, const TNet& address);

  bool any_ = false;
  std::vector<TNet> nets_;
  std::vector<std::string> names_;  // canonical, for lists read without resolving
  std::vector<std::string> entries_;
  std::vector<std::string> unusable_;
};

}  // namespace kes::platform
