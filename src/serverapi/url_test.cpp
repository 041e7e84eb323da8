/*
 * Runs JoinURL and EscapePathSegment over tables of literal inputs with the exact strings they
 * must give, and JoinURL over bases it must refuse. The failure messages carry the input, so a
 * broken row can be told apart.
 */
#include "serverapi/url.h"

#include <gtest/gtest.h>

namespace tavix::serverapi {
namespace {

TEST(JoinURLTest, KeepsPrefixAndQuery) {
  struct Case {
    const char* base;
    const char* path;
    const char* want;
  };
  // With base path /v1, "/../../me" gives "/me": the first ".." removes v1 and the second has
  // nothing left to remove, so the base path is no floor. An escaped %2F must stay escaped, or an
  // id holding a slash would become two segments.
  Case cases[] = {
      {"http://127.0.0.1:8080", "/me", "http://127.0.0.1:8080/me"},
      {"https://api.example.com/", "/me", "https://api.example.com/me"},
      {"https://api.example.com/v1", "/me", "https://api.example.com/v1/me"},
      {"https://api.example.com/v1/", "//me", "https://api.example.com/v1/me"},
      {"https://api.example.com/v1", "/web/assets?kind=sensor",
       "https://api.example.com/v1/web/assets?kind=sensor"},
      {"https://api.example.com/v1", "/a/./b/../c", "https://api.example.com/v1/a/c"},
      {"https://api.example.com/v1", "/../../me", "https://api.example.com/me"},
      {"https://api.example.com", "/dir/", "https://api.example.com/dir/"},
      {"http://[::1]:9000/p", "/me", "http://[::1]:9000/p/me"},
      {"https://api.example.com", "/tenants/a%2Fb/deployments",
       "https://api.example.com/tenants/a%2Fb/deployments"},
  };
  for (const auto& c : cases) {
    auto got = JoinURL(c.base, c.path);
    ASSERT_TRUE(got) << c.base << " " << c.path << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.base << " " << c.path;
  }
}

TEST(JoinURLTest, RefusesNonWebBases) {
  for (const char* base : {"", "ftp://example.com", "file:///etc", "not a url", "http://"}) {
    EXPECT_FALSE(JoinURL(base, "/me")) << base;
  }
}

TEST(EscapePathSegmentTest, Table) {
  struct Case {
    const char* id;
    const char* want;
  };
  // "../x" keeps its dots because the escaped slash leaves a segment not made only of dots.
  Case cases[] = {
      {"dep-1", "dep-1"},     {"01HZX3K9Q7_ab~c", "01HZX3K9Q7_ab~c"},
      {"v1.2", "v1.2"},       {"a/b", "a%2Fb"},
      {"a?b=c", "a%3Fb%3Dc"}, {"..", "%2E%2E"},
      {".", "%2E"},           {"../x", "..%2Fx"},
      {"a b#c", "a%20b%23c"}, {"é", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.id), c.want) << c.id;
}

}  // namespace
}  // namespace tavix::serverapi
