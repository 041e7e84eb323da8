/*
 * Checks how an APIError is filled from a status and a body, how it is turned into text, and how
 * both payload types are found again inside wrapped errors. The expected texts are written out in
 * full because callers show them to users or compare them in tests.
 */
#include "serverapi/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace tavix::serverapi {
namespace {

TEST(APIErrorTest, TextForms) {
  struct Case {
    APIError e;
    std::string want;
  };
  std::string long_body(300, 'x');
  std::string cut = std::string(200, 'x') + "…";
  // The inner braces fill APIError in declaration order: Code, Endpoint, Body, Message,
  // ServerCode. A body of exactly 200 bytes gets no ellipsis; one of 300 is cut and gets it.
  Case cases[] = {
      {{401, "/me", "{}", "expired", "token_expired"}, "/me: expired (HTTP 401)"},
      {{500, "/api/orgs", long_body, "", ""}, "/api/orgs: HTTP 500: " + cut},
      {{502, "/web/assets?kind=sensor", std::string(200, 'y'), "", ""},
       "/web/assets?kind=sensor: HTTP 502: " + std::string(200, 'y')},
      {{404, "/me", "", "", ""}, "/me: HTTP 404: "},
      // The cut counts bytes: a two-byte character across byte 200 is split.
      {{500, "/me", std::string(199, 'a') + "é" + "tail", "", ""},
       "/me: HTTP 500: " + std::string(199, 'a') + "\xc3" + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.Error(), c.want);
}

TEST(APIErrorTest, MessageAndCodeFromBody) {
  struct Case {
    std::string body;
    std::string message, code;
  };
  // The nested form is tried first and the flat one only if it yields nothing. A member of the
  // wrong type rejects the whole form, so `{"error":{"code":5}}` fails both ways. In the flat form
  // a non-empty `message` wins over `error`.
  Case cases[] = {
      {R"({"error":{"code":"token_expired","message":"expired"}})", "expired", "token_expired"},
      {R"({"error":{"code":"only_code"}})", "", "only_code"},
      {R"({"error":"bad request","type":"validation"})", "bad request", "validation"},
      {R"({"message":"m","error":"e","type":"t"})", "m", "t"},
      {R"({"message":"","error":"e"})", "e", ""},
      // Nested shape with empty texts falls through to the flat shape, which cannot hold an
      // object under "error": both stay empty.
      {R"({"error":{"code":"","message":""}})", "", ""},
      {R"({"error":{"code":5}})", "", ""},
      {R"({"message":7})", "", ""},
      {"plain text", "", ""},
      {R"(["error"])", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    APIError e = ParseAPIError(400, "/x", c.body);
    EXPECT_EQ(e.Message, c.message) << c.body;
    EXPECT_EQ(e.ServerCode, c.code) << c.body;
    // These bodies are far below 4096 bytes, so they must be kept whole, whether or not they could
    // be parsed.
    EXPECT_EQ(e.Body, c.body);
  }
}

TEST(APIErrorTest, BodyKeptToLimitAndPredicates) {
  // 5000 bytes are cut to 4096.
  APIError e = ParseAPIError(409, "/x", std::string(5000, 'z'));
  EXPECT_EQ(e.Body.size(), kMaxErrorBody);
  EXPECT_TRUE(e.IsConflict());
  EXPECT_FALSE(e.IsAuth());
  EXPECT_FALSE(e.IsNotFound());
  EXPECT_TRUE(ParseAPIError(401, "/x", "").IsAuth());
  EXPECT_TRUE(ParseAPIError(404, "/x", "").IsNotFound());
}

TEST(APIErrorTest, PayloadsFoundThroughWraps) {
  base::Error api = MakeAPIError(ParseAPIError(403, "/tenants/t/deployments", "{}"));
  // Two layers, so that the search has to go through more than the outermost error. Each layer
  // puts its text and a colon in front of the message.
  base::Error wrapped = base::Wrap("list deployments", base::Wrap("outer", api));
  ASSERT_NE(wrapped.As<APIError>(), nullptr);
  EXPECT_EQ(wrapped.As<APIError>()->Code, 403);
  EXPECT_EQ(wrapped.Message(), "list deployments: outer: /tenants/t/deployments: HTTP 403: {}");
  EXPECT_EQ(wrapped.As<NetworkError>(), nullptr);

  base::Error net = base::Wrap("login init", MakeNetworkError(base::Error("connection refused")));
  EXPECT_EQ(net.Message(), "login init: network error: connection refused");
  ASSERT_NE(net.As<NetworkError>(), nullptr);
  EXPECT_EQ(net.As<NetworkError>()->Err.Message(), "connection refused");
}

}  // namespace
}  // namespace tavix::serverapi
