/*
 * Checks the rules for decoding answers and the exact text of request bodies. Decoding is tried on
 * literal JSON, with no server involved: first input that must be accepted, then input that must
 * fail with an error naming the culprit. Bodies are compared as dumped strings, so key order
 * counts as well as content.
 */
#include "serverapi/records.h"

#include <gtest/gtest.h>

namespace tavix::serverapi {
namespace {

using nlohmann::json;
using namespace std::chrono;

TEST(RecordsTest, LenientDecoding) {
  Deployment d;
  // Set beforehand so that "left alone" can be told from "cleared" when null arrives.
  d.Status = "kept";
  auto st = FromJSON(json::parse(R"({"id":"dep-1","label":"North","unknown":{"x":[1,2]},
      "status":null,"created_at":null,"access_team_names":["a","b"]})"),
                     d);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(d.ID, "dep-1");
  EXPECT_EQ(d.Name, "North");
  EXPECT_EQ(d.Status, "kept");  // null leaves the field as it was
  EXPECT_FALSE(d.CreatedAt.has_value());
  EXPECT_EQ(d.AccessTeamNames, (std::vector<std::string>{"a", "b"}));

  Org o;
  ASSERT_TRUE(FromJSON(json::parse(R"({"created_at":"0001-01-01T00:00:00Z"})"), o));
  EXPECT_FALSE(o.CreatedAt.has_value());

  TokenPair p;
  // A negative expiry shows that only the type is checked, not the range.
  ASSERT_TRUE(FromJSON(json::parse(R"({"access_token":"a","access_token_expires_at":1767225600,
      "refresh_token_expires_at":-5})"),
                       p));
  EXPECT_EQ(p.AccessTokenExpiresAt, 1767225600);
  EXPECT_EQ(p.RefreshTokenExpiresAt, -5);
}

TEST(RecordsTest, WrongTypesFail) {
  struct Case {
    const char* body;
    const char* want_in_error;
  };
  // The second time has no zone offset, which RFC 3339 requires. The last body is an array, so it
  // fails at the shape check before any key is read.
  Case cases[] = {
      {R"({"created_at":"yesterday"})", "created_at"},
      {R"({"created_at":"2026-01-02T03:04:05"})", "created_at"},
      {R"({"created_at":12})", "created_at"},
      {R"({"id":5})", "\"id\""},
      {R"({"access_team_names":"ops"})", "access_team_names"},
      {R"([1,2])", "want an object"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, so nothing carries over from the one before.
    Deployment d;
    auto st = FromJSON(json::parse(c.body), d);
    ASSERT_FALSE(st) << c.body;
    EXPECT_NE(st.error().Message().find(c.want_in_error), std::string::npos)
        << st.error().Message();
  }
  SDImportResult r;
  EXPECT_FALSE(FromJSON(json::parse(R"({"records":1.5})"), r));
  EXPECT_FALSE(FromJSON(json::parse(R"({"truncated":"yes"})"), r));
}

TEST(RecordsTest, RequestBodies) {
  EXPECT_EQ(ToJSON(LoginInitRequest{}).dump(), R"({"redirect_uri":"","state":""})");
  // Three members are left unset and must not show up in the body as empty strings.
  ExchangeRequest ex;
  ex.Code = "c";
  ex.Factor = "google";
  ex.UserAgent = "tavix-desktop";
  EXPECT_EQ(ToJSON(ex).dump(), R"({"code":"c","factor":"google","user_agent":"tavix-desktop"})");
  EXPECT_EQ(ToJSON(RefreshRequest{"r"}).dump(), R"({"refresh_token":"r"})");
  EXPECT_EQ(ToJSON(ExchangePasteRequest{"p"}).dump(), R"({"code":"p"})");
}

}  // namespace
}  // namespace tavix::serverapi
