// The address lists of the settings: which peer address a list lets in.
#include <gtest/gtest.h>

#include "platform/HostList.h"

using kes::platform::CanonicalAddress;
using kes::platform::IsLoopbackAddress;
using kes::platform::THostList;

namespace {

TEST(HostList, AddressesNetworksAndNamesMatchInEveryTextForm) {
  struct TCase {
    const char* list;
    const char* peer;
    bool in;
  };
  const TCase cases[] = {
      {"10.0.0.5", "10.0.0.5", true},
      {"10.0.0.5", "10.0.0.6", false},
      {"10.0.0.5", "::ffff:10.0.0.5", true},  // an IPv4 peer on an IPv6 socket
      {"10.1.0.0/16", "10.1.200.3", true},
      {"10.1.0.0/16", "10.2.0.1", false},
      {"10.1.2.128/25", "10.1.2.200", true},
      {"10.1.2.128/25", "10.1.2.127", false},
      {"0.0.0.0/0", "192.0.2.1", true},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"fd00::/8", "10.0.0.1", false},
      {"192.0.2.1; 192.0.2.2,192.0.2.3 192.0.2.4", "192.0.2.3", true},
      {"*", "203.0.113.9", true},
      {"", "127.0.0.1", false},  // loopback is the policy's, not the list's
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"Peer.Example", "peer.example", true},  // read without resolving: by name
  };
  for (const TCase& c : cases)
    EXPECT_EQ(THostList::Parse(c.list, false).Contains(c.peer), c.in) << c.list << " " << c.peer;
  EXPECT_EQ(THostList::Parse("10.0.0.0/33 10.0.0.0/x", false).Unusable().size(), 2u);
}

TEST(HostList, NamesAreResolvedWhenReadAndThenStandForTheirAddresses) {
  const THostList list = THostList::Parse("localhost no-such-host.invalid", true);
  EXPECT_TRUE(list.Contains("127.0.0.1"));
  EXPECT_FALSE(list.Contains("localhost"));  // a peer is an address, never a name
  EXPECT_EQ(list.Unusable(), std::vector<std::string>{"no-such-host.invalid"});
  EXPECT_EQ(list.Text(), "localhost, no-such-host.invalid");
}

TEST(HostList, LoopbackIsTheWholeNetworkAndCanonicalFormsAgree) {
  EXPECT_TRUE(IsLoopbackAddress("127.0.1.1"));
  EXPECT_TRUE(IsLoopbackAddress("::ffff:127.0.0.1"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_FALSE(IsLoopbackAddress("128.0.0.1"));
  EXPECT_EQ(CanonicalAddress("[::FFFF:10.0.0.1]"), "10.0.0.1");
  EXPECT_EQ(CanonicalAddress("FD00:0::1"), "fd00::1");
}

}  // namespace
