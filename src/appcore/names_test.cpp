#include "appcore/names.h"

#include <gtest/gtest.h>

namespace tavix::appcore {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(NamesTest, InitialsOfName) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"ada lovelace", "AL"},
      {"  grace   brewster  hopper ", "GB"},
      {"plato", "P"},
      {"", "?"},
      {" \t\n ", "?"},
      {"émile zola", "ÉZ"},  // a two-byte first character stays whole
      {"łukasz ørsted", "ŁØ"},
      {"日本 太郎", "日太"},  // no case: the character itself
      {"\xC3 broken",
       "\xEF\xBF\xBD"
       "B"},  // a cut sequence reads as U+FFFD, never half a char
      {"1st place", "1P"},
  };
  for (const auto& c : cases) EXPECT_EQ(initialsOfName(c.name), c.want) << c.name;
}

TEST(NamesTest, NameFromEmail) {
  const struct {
    const char* email;
    const char* want;
  } cases[] = {
      {"alice@example.com", "Alice"},
      {"bob.smith@example.com", "Bob.smith"},
      {"carol", "Carol"},
      {"@example.com", "Account"},
      {"", "Account"},
      {"  dave@example.com  ", "Dave"},
      {"élodie@example.fr", "Élodie"},
      {"Zed@x", "Zed"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameFromEmail(c.email), c.want) << c.email;
}

TEST(NamesTest, HostOnly) {
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://api.example.com:8443/v1/x", "api.example.com"},
      {"http://10.0.0.2:8080", "10.0.0.2"},
      {"api.example.com/base", "api.example.com"},
      {"HTTPS://api.example.com", "HTTPS"},  // the scheme test is case-sensitive
      {"https://[::1]:8443/", "["},          // cut at the first ":", brackets or not
      {"https://", ""},
      {"http:/x", "http"},                  // not a scheme prefix: cut at "/" then ":"
      {"https://http://inner/x", "inner"},  // each scheme dropped once, in that order
      // The user and password are never named, whatever the password holds.
      {"https://op:pw@api.example.com:8443/v1", "api.example.com"},
      {"https://op@api.example.com", "api.example.com"},
      {"https://op:p/w#x@api.example.com/v1", "api.example.com"},
      {"op:pw@api.example.com", "api.example.com"},
      {"https://api.example.com/team@x", "api.example.com"},  // an "@" in the path
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostOnly(c.url), c.want) << c.url;
}

TEST(NamesTest, BuildTag) {
  EXPECT_EQ(buildTag("0.1.49+59"), "v0.1.49 (build 59)");
  EXPECT_EQ(buildTag("0.1.49+dev"), "dev");
  EXPECT_EQ(buildTag("0.1.49"), "dev");
  EXPECT_EQ(buildTag("1.0+rc+2"), "v1.0 (build rc+2)");  // split at the first "+"
}

TEST(NamesTest, TierLabel) {
  EXPECT_EQ(tierLabel("pro"), "Pro");
  EXPECT_EQ(tierLabel("pro plus"), "Pro Plus");
  EXPECT_EQ(tierLabel(""), "");
  EXPECT_EQ(tierLabel("Free"), "Free");
}

TEST(NamesTest, ServerStatus) {
  const struct {
    bool signedIn;
    ConnStatus state;
    nanoseconds rtt;
    ServerStatus want;
  } cases[] = {
      // Signed out wins over whatever the probe left behind.
      {false, ConnStatus::kConnected, milliseconds(5), {"Not signed in", Tone::kT3, Tone::kT4}},
      {false, ConnStatus::kDisconnected, {}, {"Not signed in", Tone::kT3, Tone::kT4}},
      {true,
       ConnStatus::kDisconnected,
       {},
       {"Disconnected · retrying", Tone::kDanger, Tone::kDanger}},
      {true,
       ConnStatus::kConnected,
       microseconds(41900),
       {"Connected · 41 ms", Tone::kGreen, Tone::kGreen}},
      {true,
       ConnStatus::kConnected,
       microseconds(300),
       {"Connected · 0 ms", Tone::kGreen, Tone::kGreen}},
      {true, ConnStatus::kConnected, {}, {"Connected", Tone::kGreen, Tone::kGreen}},
      {true, ConnStatus::kConnecting, {}, {"Connecting…", Tone::kAmber, Tone::kAmber}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serverStatus(c.signedIn, c.state, c.rtt), c.want) << c.want.text;
  }
}

}  // namespace
}  // namespace tavix::appcore
