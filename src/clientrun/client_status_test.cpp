/*
 * Runs displayBindAddr over a table whose wildcard rows expect this machine's own host name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "clientrun/client.h"

namespace tavix::clientrun {
namespace {

TEST(ClientStatus, DisplayBindAddrShowsTheHostNameForWildcardHosts) {
  char name[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(name, sizeof(name) - 1), 0);
  const std::string host = name;
  // With an empty name displayBindAddr returns its input, so the wildcard rows would fail.
  ASSERT_FALSE(host.empty());
  // A name containing a colon is expected in brackets, like an IPv6 host.
  const std::string shown =
      host.find(':') == std::string::npos ? host + ":5554" : "[" + host + "]:5554";
  const struct {
    std::string in, want;
  } cases[] = {
      {":5554", shown},
      {"0.0.0.0:5554", shown},
      {"[::]:5554", shown},
      {"127.0.0.1:5554", "127.0.0.1:5554"},
      {"studio.local:5554", "studio.local:5554"},
      {"", ""},
      {"no-port-here", "no-port-here"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayBindAddr(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tavix::clientrun
