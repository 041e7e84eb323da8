// Host:port splitting, address parsing, resolution and interface listing of base::net.
#include "base/net.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/net_support_test.h"

namespace tavix::base::net {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// Each case holds either the expected host and port or the full error text; an empty err selects
// the success branch.
TEST(SplitHostPortTest, Table) {
  struct Case {
    std::string_view in, host, port, err;
  };
  // Brackets are removed from the host while a zone such as %eth0 stays. Without brackets "::1:80"
  // is refused, as its last colon could belong to the address. An empty port is accepted here;
  // judging the port is left to later steps.
  const Case cases[] = {
      {"127.0.0.1:5000", "127.0.0.1", "5000", ""},
      {"example.com:80", "example.com", "80", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[fe80::1%eth0]:9", "fe80::1%eth0", "9", ""},
      {":14550", "", "14550", ""},
      {"host:", "host", "", ""},
      {"[]:1", "", "1", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"", "", "", "missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1]:80:1", "", "", "address [::1]:80:1: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"ab]:80", "", "", "address ab]:80: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message. A failed ASSERT ends the whole test, so the cases
    // after it do not run.
    SCOPED_TRACE(c.in);
    auto r = SplitHostPort(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

// The brackets keep the colons of an IPv6 host apart from the one before the port, so
// SplitHostPort can undo the join.
TEST(SplitHostPortTest, JoinAddsBracketsForIPv6) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", uint16_t{80}), "127.0.0.1:80");
  EXPECT_EQ(JoinHostPort("::1", uint16_t{80}), "[::1]:80");
  EXPECT_EQ(JoinHostPort("example.com", "http"), "example.com:http");
  EXPECT_EQ(JoinHostPort("", uint16_t{0}), ":0");
}

TEST(AddrTest, ParseAndPrint) {
  auto v4 = Addr::Parse("127.0.0.1:5000");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->ToString(), "127.0.0.1:5000");
  EXPECT_EQ(v4->IP(), "127.0.0.1");
  EXPECT_EQ(v4->Port(), 5000);
  EXPECT_FALSE(v4->IsIPv6());
  EXPECT_TRUE(v4->IsLoopback());
  EXPECT_FALSE(v4->IsUnspecified());

  auto v6 = Addr::Parse("[::1]:5000");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->ToString(), "[::1]:5000");
  EXPECT_TRUE(v6->IsIPv6());
  EXPECT_TRUE(v6->IsLoopback());

  // The unspecified address is the wildcard of its family, whatever the port.
  EXPECT_TRUE(Addr::Parse("0.0.0.0:1")->IsUnspecified());
  EXPECT_TRUE(Addr::Parse("[::]:1")->IsUnspecified());
  EXPECT_FALSE(Addr::Parse("10.0.0.1:1")->IsLoopback());

  EXPECT_FALSE(Addr::Parse("localhost:80").has_value());  // no resolution here
  // Ports are 16 bits wide, so 65535 is the largest and 70000 must be refused rather than wrapped
  // to 4464.
  EXPECT_FALSE(Addr::Parse("1.2.3.4:70000").has_value());
  // The message quotes only the port part, not the whole input.
  EXPECT_EQ(Addr::Parse("1.2.3.4:x").error().Message(), "address x: invalid port");
  EXPECT_FALSE(Addr::Parse("1.2.3.4").has_value());
  // A default Addr can still be printed, which error messages with a missing address rely on not
  // to fail.
  EXPECT_EQ(Addr().ToString(), "<nil>");
}

TEST(AddrTest, Equality) {
  auto a = *Addr::Parse("127.0.0.1:5000");
  EXPECT_EQ(a, *Addr::FromIPPort("127.0.0.1", 5000));
  // Equality includes the port, while SameHost below ignores it.
  EXPECT_FALSE(a == a.WithPort(5001));
  EXPECT_TRUE(a.SameHost(a.WithPort(5001)));
  EXPECT_EQ(a.WithPort(7).Port(), 7);
  // An IPv4-mapped IPv6 address is the same host as the IPv4 address.
  EXPECT_TRUE(a.SameHost(*Addr::Parse("[::ffff:127.0.0.1]:1")));
  EXPECT_FALSE(a.SameHost(*Addr::Parse("127.0.0.2:5000")));
  // The mapped form is also printed as plain IPv4, without brackets.
  EXPECT_EQ(Addr::Parse("[::ffff:127.0.0.1]:1")->ToString(), "127.0.0.1:1");
}

TEST(ResolveTest, LiteralsNamesAndEmptyHost) {
  Context ctx;
  // A literal gives exactly one address, with the requested port attached.
  auto lit = Resolve(ctx, "127.0.0.1", 9);
  ASSERT_TRUE(lit.has_value());
  ASSERT_EQ(lit->size(), 1u);
  EXPECT_EQ(lit->front().ToString(), "127.0.0.1:9");

  auto local = Resolve(ctx, "localhost", 80);
  ASSERT_TRUE(local.has_value()) << local.error().Message();
  ASSERT_FALSE(local->empty());
  // Checks only the first entry, as the number of addresses for localhost depends on the system's
  // configuration.
  EXPECT_TRUE(local->front().IsLoopback());
  // IPv4 addresses come before IPv6 ones.
  EXPECT_TRUE(
      std::is_partitioned(local->begin(), local->end(), [](const Addr& a) { return !a.IsIPv6(); }));

  // An empty host means the wildcard address, and the IPv4 one is chosen.
  auto any = ResolveHostPort(ctx, ":14550");
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->ToString(), "0.0.0.0:14550");
  EXPECT_EQ(ResolveHostPort(ctx, "[::1]:1")->ToString(), "[::1]:1");
  // The host would resolve, but the text has no port.
  EXPECT_FALSE(ResolveHostPort(ctx, "localhost").has_value());
}

TEST(ResolveTest, EndedContextFailsNameLookupAtOnce) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = Resolve(ctx, "localhost", 80);
  ASSERT_FALSE(r.has_value());
  // The wrapping adds the looked-up name to the text, and the cause can still be found with Is.
  EXPECT_EQ(r.error().Message(), "lookup localhost: context canceled");
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  EXPECT_TRUE(Resolve(ctx, "127.0.0.1", 80).has_value());  // literals need no lookup
}

TEST(InterfacesTest, ListsLoopback) {
  auto list = Interfaces();
  ASSERT_TRUE(list.has_value()) << list.error().Message();
  // Searches by flag rather than by name, so the name can be checked as a result of its own.
  auto lo = std::find_if(list->begin(), list->end(),
                         [](const Interface& i) { return (i.flags & kFlagLoopback) != 0; });
  ASSERT_NE(lo, list->end());
  EXPECT_EQ(lo->name, "lo");
  EXPECT_GT(lo->index, 0);
  EXPECT_GT(lo->mtu, 0);
  EXPECT_TRUE(lo->flags & kFlagUp);
  EXPECT_EQ(lo->hardware_addr, "");
  // Addresses are listed with their prefix length, here the 8 bits of the loopback network.
  EXPECT_NE(std::find(lo->addrs.begin(), lo->addrs.end(), "127.0.0.1/8"), lo->addrs.end());
  // Ordered by index, one entry per interface.
  for (size_t i = 1; i < list->size(); ++i) {
    // The strict comparison also rejects duplicates: two entries with index 1 would fail. A list
    // of one entry skips the loop.
    EXPECT_LT((*list)[i - 1].index, (*list)[i].index);
  }
}

}  // namespace
}  // namespace tavix::base::net
