// Where call-backs may go.
#include <gtest/gtest.h>

#include "services/CallbackPolicy.h"

using namespace kes::services;

TEST(CallbackPolicy, AllowsThePeerThisMachineAndListedHostsOnly) {
  // The first list holds the machine's own addresses, the second the hosts allowed by setting.
  const TCallbackFacts facts{{"10.1.2.3", "fe80::1"}, {"192.0.2.7", "relay.example"}};
  // The entry "*" opens the list to any host. It lifts no other check: ports outside 1 to 65535
  // and malformed hosts or end points are still refused.
  const TCallbackFacts everyone{{}, {"*"}};
  // Most malformed targets are paired with everyone and a loopback peer, so the host rule cannot
  // be what refuses them and the malformed part alone decides. An empty end point is accepted,
  // while one that is given must begin with a slash and hold no blanks or control characters.
  const struct {
    const char* name;
    TCallbackTarget target;
    const char* peer;
    // A reference, so facts and everyone must be declared before the table and outlive it.
    const TCallbackFacts& facts;
    bool allowed;
  } cases[] = {
      {"the peer", {"198.51.100.4", 9000, "/rpc"}, "198.51.100.4", facts, true},
      {"the peer, mapped form", {"198.51.100.4", 9000, ""}, "::ffff:198.51.100.4", facts, true},
      {"loopback", {"127.0.0.1", 9000, ""}, "198.51.100.4", facts, true},
      {"loopback, any of 127/8", {"127.8.9.10", 9000, ""}, "198.51.100.4", facts, true},
      {"loopback, IPv6", {"::1", 9000, ""}, "198.51.100.4", facts, true},
      {"localhost", {"localhost", 9000, ""}, "198.51.100.4", facts, true},
      {"an own address", {"10.1.2.3", 9000, ""}, "198.51.100.4", facts, true},
      {"listed", {"192.0.2.7", 9000, ""}, "198.51.100.4", facts, true},
      {"listed by name, any case", {"Relay.Example", 9000, ""}, "198.51.100.4", facts, true},
      {"everyone", {"203.0.113.9", 9000, ""}, "198.51.100.4", everyone, true},
      {"another host", {"192.0.2.1", 9000, ""}, "127.0.0.1", facts, false},
      {"no host", {"", 9000, ""}, "127.0.0.1", facts, false},
      {"port 0", {"127.0.0.1", 0, ""}, "127.0.0.1", everyone, false},
      {"port above 65535", {"127.0.0.1", 65536, ""}, "127.0.0.1", everyone, false},
      {"negative port", {"127.0.0.1", -1, ""}, "127.0.0.1", everyone, false},
      {"end point without /", {"127.0.0.1", 9000, "rpc"}, "127.0.0.1", everyone, false},
      {"end point with CR LF",
       {"127.0.0.1", 9000, "/a\r\nX-Evil: 1"},
       "127.0.0.1",
       everyone,
       false},
      {"end point with a blank", {"127.0.0.1", 9000, "/a b"}, "127.0.0.1", everyone, false},
      {"end point with a tab", {"127.0.0.1", 9000, "/a\tb"}, "127.0.0.1", everyone, false},
      {"end point with DEL", {"127.0.0.1", 9000, "/a\x7f"}, "127.0.0.1", everyone, false},
      {"a plain path", {"127.0.0.1", 65535, "/xml-rpc?x=1"}, "127.0.0.1", facts, true},
      {"host with CR LF", {"a\r\nX-Evil: 1", 9000, ""}, "127.0.0.1", everyone, false},
      {"host with a blank", {"a b", 9000, ""}, "127.0.0.1", everyone, false},
      {"host with DEL", {"a\x7f", 9000, ""}, "127.0.0.1", everyone, false},
      {"host with a path", {"relay.example/x", 9000, ""}, "127.0.0.1", everyone, false},
      {"host with a user part", {"u@relay.example", 9000, ""}, "127.0.0.1", everyone, false},
      {"host with its own port", {"relay.example:80", 9000, ""}, "127.0.0.1", everyone, false},
      {"host, IPv4 with a port", {"127.0.0.1:80", 9000, ""}, "127.0.0.1", everyone, false},
      {"bracketed IPv6", {"[2001:db8::1]", 9000, ""}, "127.0.0.1", everyone, true},
  };
  for (const auto& c : cases) {
    // An empty string means allowed; otherwise it holds the reason, which is printed when a case
    // fails.
    const std::string refusal = CheckCallbackTarget(c.target, c.peer, c.facts);
    EXPECT_EQ(refusal.empty(), c.allowed) << c.name << ": " << refusal;
  }
}

TEST(CallbackPolicy, TheMachineFactsNameItsLoopbackInterface) {
  const TCallbackFacts facts = CallbackFacts();
  bool loopback = false;
  for (const auto& a : facts.OwnAddresses) loopback = loopback || a == "127.0.0.1";
  EXPECT_TRUE(loopback);
}
