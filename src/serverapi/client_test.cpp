/*
 * Drives the client over HTTP against a fake control server and checks both ends of a call: the
 * decoded result or error, and the request the fake recorded. A test builds a client with a token
 * or with none, makes calls, then reads the record through `last()`, `Count()` or `Requests()`.
 * `Override()` replaces the fake's usual answer for one path, which is how broken, oversized and
 * failing answers are produced. The record grows with each request, so `last()` has to be read
 * before the next call.
 */
#include "serverapi/client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fixtures/fake_control_server.h"

namespace tavix::serverapi {
namespace {

using testfixtures::FakeControlServer;

// GoogleTest builds a new fixture for each test, so each starts with its own server and an empty
// record. Tests that expect `Count()` to be 0 or 1 rely on that.
class ClientTest : public ::testing::Test {
 protected:
  Client signedIn() const { return New(server.URL(), FakeControlServer::kAccessToken); }
  // The check is an EXPECT because ASSERT cannot be used in a function that returns a value. With
  // nothing recorded the test is marked failed and goes on with an empty record, instead of
  // reading an empty optional.
  FakeControlServer::Recorded last() const {
    auto r = server.Last();
    EXPECT_TRUE(r.has_value());
    return r.value_or(FakeControlServer::Recorded{});
  }

  FakeControlServer server;
  base::Context ctx;
};

// All trailing slashes go, not just one, so a path that begins with a slash can be appended
// without doubling it. The user agent stays empty here; the default is filled in when a request is
// sent.
TEST_F(ClientTest, NewTrimsTrailingSlashes) {
  Client c = New("https://api.example.com///", "tok");
  EXPECT_EQ(c.BaseURL, "https://api.example.com");
  EXPECT_EQ(c.AccessToken, "tok");
  EXPECT_TRUE(c.UserAgent.empty());
  ASSERT_TRUE(c.HTTPClient);
  EXPECT_EQ(c.HTTPClient->options().timeout, std::chrono::seconds(30));
}

TEST_F(ClientTest, ProfileOrgsDeploymentsConnectionInfo) {
  Client c = signedIn();
  auto me = c.Me(ctx);
  ASSERT_TRUE(me) << me.error().Message();
  EXPECT_EQ(me->DisplayName, "Ada Field");
  ASSERT_EQ(me->Memberships.size(), 1u);
  EXPECT_EQ(me->Memberships[0].TenantID, "tenant-1");
  // Taken before the next call, since these checks concern the `/me` request.
  auto rec = last();
  EXPECT_EQ(rec.method, "GET");
  EXPECT_EQ(rec.Header("Authorization"), "Bearer access-1");
  EXPECT_EQ(rec.Header("Accept"), "application/json");
  EXPECT_EQ(rec.Header("User-Agent"), DefaultUserAgent());
  EXPECT_FALSE(rec.HasHeader("Content-Type"));

  auto orgs = c.ListOrgs(ctx);
  ASSERT_TRUE(orgs) << orgs.error().Message();
  ASSERT_EQ(orgs->size(), 2u);
  EXPECT_EQ((*orgs)[0].BillingEmail, "billing@example.com");
  // A creation time the server leaves unset becomes an empty optional and does not fail the list.
  EXPECT_TRUE((*orgs)[0].CreatedAt.has_value());
  EXPECT_FALSE((*orgs)[1].CreatedAt.has_value());

  auto deps = c.ListDeployments(ctx, "tenant-1");
  ASSERT_TRUE(deps) << deps.error().Message();
  ASSERT_EQ(deps->size(), 1u);
  EXPECT_EQ((*deps)[0].Name, "North field");
  EXPECT_EQ(last().target, "/tenants/tenant-1/deployments");

  auto info = c.GetConnectionInfo(ctx, "dep-1");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->ServerAddress, "relay.example:7000");
  EXPECT_EQ(info->SessionIDHex, "0x1a2b3c4d");
  EXPECT_EQ(last().target, "/api/deployments/dep-1/connection-info");
}

// An empty id would leave an empty path segment, as in `/tenants//deployments`, and so address
// something else. All four calls refuse it before sending, which the zero count at the end
// confirms.
TEST_F(ClientTest, EmptyIdsFailWithoutRequest) {
  Client c = signedIn();
  auto d = c.ListDeployments(ctx, "");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), "tenant id required");
  auto i = c.GetConnectionInfo(ctx, "");
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().Message(), "deployment id required");
  EXPECT_FALSE(c.UploadSDCapture(ctx, "", "x"));
  EXPECT_FALSE(c.SwitchOrg(ctx, ""));
  EXPECT_EQ(server.Count(), 0u);
}

// An id is data and must not change which endpoint is called. Slash, question mark and equals sign
// are escaped, so `a/b` stays one segment as `a%2Fb`. The dots are escaped only when the whole id
// is `..`, which would otherwise mean the parent path; in `../../api/orgs` the escaped slashes
// already keep the dots inside one segment.
TEST_F(ClientTest, IdsStayInTheirPathSegment) {
  Client c = signedIn();
  struct Case {
    const char* id;
    const char* want_path;
  };
  Case cases[] = {
      {"a/b", "/tenants/a%2Fb/deployments"},
      {"x?admin=1", "/tenants/x%3Fadmin%3D1/deployments"},
      {"..", "/tenants/%2E%2E/deployments"},
      {"../../api/orgs", "/tenants/..%2F..%2Fapi%2Forgs/deployments"},
  };
  for (const auto& cs : cases) {
    auto d = c.ListDeployments(ctx, cs.id);
    ASSERT_FALSE(d);
    // An APIError means the server answered, so the id was sent in its escaped form and not
    // refused by the client.
    ASSERT_NE(d.error().As<APIError>(), nullptr) << d.error().Message();
    EXPECT_EQ(d.error().As<APIError>()->Code, 404);
    auto rec = last();
    EXPECT_EQ(rec.target, cs.want_path);
  }
  ASSERT_FALSE(c.GetConnectionInfo(ctx, "../../me"));
  EXPECT_EQ(last().target, "/api/deployments/..%2F..%2Fme/connection-info");
  ASSERT_FALSE(c.UploadSDCapture(ctx, "a/b?c", "data"));
  EXPECT_EQ(last().target, "/web/assets/a%2Fb%3Fc/sd-import");
  ASSERT_FALSE(c.SwitchOrg(ctx, ".."));
  EXPECT_EQ(last().target, "/orgs/%2E%2E/switch");
}

TEST_F(ClientTest, SignInCallsCarryNoAuthorization) {
  Client c = New(server.URL(), "");
  auto init = c.LoginInit(ctx, "http://127.0.0.1:5/callback", "s1");
  ASSERT_TRUE(init) << init.error().Message();
  EXPECT_NE(init->BrowserURL.find("/authorize?state=s1"), std::string::npos);
  ASSERT_TRUE(init->ExpiresAt.has_value());
  auto rec = last();
  EXPECT_FALSE(rec.HasHeader("Authorization"));
  EXPECT_EQ(rec.Header("Content-Type"), "application/json");
  // The body is compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(rec.body, R"({"redirect_uri":"http://127.0.0.1:5/callback","state":"s1"})");

  auto pair = c.TokenExchangePaste(ctx, FakeControlServer::kPasteCode);
  ASSERT_TRUE(pair) << pair.error().Message();
  EXPECT_EQ(pair->AccessToken, FakeControlServer::kAccessToken);
  EXPECT_EQ(pair->AccessTokenExpiresAt, 1767225600);
  EXPECT_EQ(last().body, R"({"code":"PASTE-CODE-1"})");

  auto refreshed = c.TokenRefresh(ctx, FakeControlServer::kRefreshToken);
  ASSERT_TRUE(refreshed) << refreshed.error().Message();
  EXPECT_EQ(last().body, R"({"refresh_token":"refresh-1"})");

  // A refused code comes back as a typed error whose message and code were read from the server's
  // JSON body.
  auto bad = c.TokenExchangePaste(ctx, "nope");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().As<APIError>(), nullptr);
  EXPECT_EQ(bad.error().As<APIError>()->Message, "invalid code");
  EXPECT_EQ(bad.error().As<APIError>()->ServerCode, "invalid_grant");
}

// A user name and password typed into the server URL are never turned into credentials: the
// sign-in calls carry no Authorization at all, the others only the user's own token.
TEST_F(ClientTest, UserinfoOfTheServerURLIsNeverSent) {
  // Host and port without the scheme, so that the user information can be put between the two.
  const std::string hostPort = server.URL().substr(std::string("http://").size());
  for (std::string userinfo : {"alice:s3cret@", "alice@", "alice:@", "alice;auth=basic:s3cret@"}) {
    SCOPED_TRACE(userinfo);
    // The server is shared by all rounds of the loop, so each round looks only at the requests
    // recorded after this point.
    const size_t before = server.Count();
    const std::string base = "http://" + userinfo + hostPort;

    Client anonymous = New(base, "");
    ASSERT_TRUE(anonymous.LoginInit(ctx, "http://127.0.0.1:5/callback", "s1"));
    ExchangeRequest exchange;
    exchange.Code = "unknown";
    exchange.State = "s1";
    ASSERT_FALSE(anonymous.TokenExchange(ctx, exchange));  // answered 400: the code is unknown
    ASSERT_TRUE(anonymous.TokenExchangePaste(ctx, FakeControlServer::kPasteCode));
    ASSERT_TRUE(anonymous.TokenRefresh(ctx, FakeControlServer::kRefreshToken));

    Client c = New(base, FakeControlServer::kAccessToken);
    ASSERT_TRUE(c.Me(ctx));
    ASSERT_TRUE(c.ListOrgs(ctx));
    ASSERT_TRUE(c.ListDeployments(ctx, "tenant-1"));
    ASSERT_TRUE(c.GetConnectionInfo(ctx, "dep-1"));
    ASSERT_TRUE(c.ListSensorAssets(ctx));
    ASSERT_TRUE(c.UploadSDCapture(ctx, "asset-1", std::string(56, 'x')));
    ASSERT_TRUE(c.SwitchOrg(ctx, "org-1"));
    // Taking the user information out leaves an escaped id as it was.
    ASSERT_FALSE(c.ListDeployments(ctx, "../a/b"));
    EXPECT_EQ(last().target, "/tenants/..%2Fa%2Fb/deployments");

    const auto requests = server.Requests();
    // Four sign-in calls, seven calls with the token and the one with the escaped id make 12. An
    // exact count also shows that no request was sent twice, for instance once without and once
    // with credentials.
    ASSERT_EQ(requests.size() - before, 12u);
    for (size_t i = before; i < requests.size(); ++i) {
      const auto& rec = requests[i];
      // The sign-in endpoints are told apart by their path prefix; everything else in the round
      // came from the client that holds a token.
      if (rec.path.starts_with("/cli/")) {
        EXPECT_FALSE(rec.HasHeader("Authorization"))
            << rec.target << ": " << rec.Header("Authorization");
      } else {
        EXPECT_EQ(rec.Header("Authorization"), "Bearer access-1") << rec.target;
      }
    }
  }
}

// A Factor the caller did not set goes out as `google`, while an empty Credential is left out of
// the body altogether. Both exchanges fail on purpose: the recorded body is what counts, and the
// fake records refused requests too.
TEST_F(ClientTest, ExchangeSendsGoogleFactorAndLeavesOutEmptyMembers) {
  Client c = New(server.URL(), "");
  ExchangeRequest req;
  req.Code = "unknown";
  req.State = "s";
  auto r = c.TokenExchange(ctx, req);
  ASSERT_FALSE(r);  // the fake did not issue that code
  EXPECT_EQ(last().body, R"({"code":"unknown","state":"s","factor":"google"})");
  req.Factor = "passkey";
  req.Credential = "cred";
  ASSERT_FALSE(c.TokenExchange(ctx, req));
  EXPECT_EQ(last().body,
            R"({"code":"unknown","state":"s","factor":"passkey","credential":"cred"})");
}

TEST_F(ClientTest, SensorAssetsAndUpload) {
  Client c = signedIn();
  auto assets = c.ListSensorAssets(ctx);
  ASSERT_TRUE(assets) << assets.error().Message();
  ASSERT_TRUE(assets->has_value());
  EXPECT_EQ((*assets)->size(), 2u);
  EXPECT_EQ(last().target, "/web/assets?kind=sensor");

  // Overrides match the path without its query, so this one answers `/web/assets?kind=sensor`.
  server.Override("/web/assets", {200, R"({"other":1})"});
  auto none = c.ListSensorAssets(ctx);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->has_value());  // absent, not empty
  server.Override("/web/assets", {200, R"({"assets":[]})"});
  auto empty = c.ListSensorAssets(ctx);
  // The optional tells the two answers apart: no `assets` member gives no list, an empty array
  // gives a list of length zero.
  ASSERT_TRUE(empty && empty->has_value());
  EXPECT_TRUE((*empty)->empty());

  // 178 bytes: three records of 56 and 10 bytes left over, hence 3 records and the truncated flag
  // below.
  std::string raw(56 * 3 + 10, '\0');
  // Multiplying by 7 gives 178 different byte values, among them zero and values above 127, so any
  // text conversion or JSON escaping on the way would alter the body.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 7);
  auto res = c.UploadSDCapture(ctx, "asset-1", raw);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->Records, 3);
  EXPECT_TRUE(res->Truncated);
  auto rec = last();
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.body, raw);  // bytes unchanged, not JSON-encoded
  // The header names JSON although the body is raw bytes; the test pins that pairing.
  EXPECT_EQ(rec.Header("Content-Type"), "application/json");
}

// The organisation is named by the path alone. With no body there must be no Content-Type either,
// unlike the sign-in POSTs.
TEST_F(ClientTest, SwitchOrgPostsWithoutBody) {
  Client c = signedIn();
  auto st = c.SwitchOrg(ctx, "org-2");
  ASSERT_TRUE(st) << st.error().Message();
  auto rec = last();
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.target, "/orgs/org-2/switch");
  EXPECT_TRUE(rec.body.empty());
  EXPECT_FALSE(rec.HasHeader("Content-Type"));
  auto denied = c.SwitchOrg(ctx, "org-9");
  ASSERT_FALSE(denied);
  ASSERT_NE(denied.error().As<APIError>(), nullptr);
  // The text is built from the endpoint, the server's message and the status, so a caller can show
  // it as it is.
  EXPECT_EQ(denied.error().Message(), "/orgs/org-9/switch: not a member (HTTP 403)");
}

TEST_F(ClientTest, ErrorAnswers) {
  Client expired = New(server.URL(), "stale");
  auto me = expired.Me(ctx);
  ASSERT_FALSE(me);
  const APIError* e = me.error().As<APIError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ServerCode, "token_expired");
  EXPECT_EQ(e->Message, "expired");
  EXPECT_TRUE(e->IsAuth());
  EXPECT_EQ(me.error().Message(), "/me: expired (HTTP 401)");
  EXPECT_EQ(server.Count(), 1u);  // a 401 is not retried

  Client c = signedIn();
  // The body is not JSON, so no message can be taken from it and the error shows the body itself:
  // the first 200 of 300 bytes and an ellipsis. `Body` still holds all 300, being under its own
  // limit of 4096.
  server.Override("/api/orgs", {500, std::string(300, 'e'), "text/plain"});
  auto orgs = c.ListOrgs(ctx);
  ASSERT_FALSE(orgs);
  EXPECT_EQ(orgs.error().Message(), "/api/orgs: HTTP 500: " + std::string(200, 'e') + "…");
  EXPECT_EQ(orgs.error().As<APIError>()->Body.size(), 300u);

  // Here `error` is a text and not an object, so the nested form does not apply. The flat form
  // takes the message from `error` and the server code from `type`.
  server.Override("/me", {400, R"({"error":"bad request","type":"validation"})"});
  auto bad = c.Me(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().As<APIError>()->Message, "bad request");
  EXPECT_EQ(bad.error().As<APIError>()->ServerCode, "validation");
  EXPECT_EQ(bad.error().As<APIError>()->Endpoint, "/me");

  // 10000 bytes are cut to 4096. The endpoint keeps its query, although the override was set by
  // path.
  server.Override("/web/assets", {503, std::string(10000, 'b'), "text/plain"});
  auto assets = c.ListSensorAssets(ctx);
  ASSERT_FALSE(assets);
  EXPECT_EQ(assets.error().As<APIError>()->Body.size(), kMaxErrorBody);
  EXPECT_EQ(assets.error().As<APIError>()->Endpoint, "/web/assets?kind=sensor");
}

TEST_F(ClientTest, AnswerBodies) {
  Client c = signedIn();
  // A successful answer without a body counts as success and leaves the result's fields at their
  // defaults.
  server.Override("/api/deployments/dep-1/connection-info", {200, ""});
  auto empty = c.GetConnectionInfo(ctx, "dep-1");
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->ServerAddress.empty());

  // Only the first JSON value is read; text after it does not spoil the answer.
  server.Override("/api/deployments/dep-1/connection-info",
                  {200, R"({"server_address":"r:1"} trailing)"});
  auto trailing = c.GetConnectionInfo(ctx, "dep-1");
  ASSERT_TRUE(trailing) << trailing.error().Message();
  EXPECT_EQ(trailing->ServerAddress, "r:1");

  // The byte 0xff cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes are EF BF BD,
  // and the rest of the address is kept.
  server.Override("/api/deployments/dep-1/connection-info",
                  {200, "{\"server_address\":\"r\xff:1\"}"});
  auto broken = c.GetConnectionInfo(ctx, "dep-1");
  ASSERT_TRUE(broken) << broken.error().Message();
  EXPECT_EQ(broken->ServerAddress, "r\xef\xbf\xbd:1");

  server.Override("/api/deployments/dep-1/connection-info", {200, "<html>"});
  auto html = c.GetConnectionInfo(ctx, "dep-1");
  ASSERT_FALSE(html);
  // `rfind` with position 0 can match only at the start, so this tests a prefix. The error has
  // neither payload because the server did answer, and with a 200.
  EXPECT_EQ(html.error().Message().rfind("decode response: ", 0), 0u) << html.error().Message();
  EXPECT_EQ(html.error().As<APIError>(), nullptr);
  EXPECT_EQ(html.error().As<NetworkError>(), nullptr);

  // A broken answer's text never reaches the error: it may hold a token.
  server.Override("/cli/token/refresh", {200, R"({"access_token":"SECRET-TOKEN)"});
  auto cut = New(server.URL(), "").TokenRefresh(ctx, FakeControlServer::kRefreshToken);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message().find("SECRET"), std::string::npos) << cut.error().Message();

  // One unreadable time fails the whole list; the record is not dropped or returned without its
  // time.
  server.Override("/api/orgs", {200, R"({"orgs":[{"id":"o","created_at":"soon"}]})"});
  auto orgs = c.ListOrgs(ctx);
  ASSERT_FALSE(orgs);
  EXPECT_EQ(orgs.error().Message().rfind("decode response: ", 0), 0u) << orgs.error().Message();
}

// Peak resident memory of this process in KiB (VmHWM).
long PeakRSSKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    // The label is six characters long. `stol` skips the blanks after it and stops at the unit.
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  // Without the entry both readings are 0, so the difference is 0 and the memory check passes.
  return 0;
}

// A server that answers with endless nesting must cost neither the memory nor the time of
// building it: the body is cut at the limit and a deep value is refused before parsing.
TEST_F(ClientTest, OversizedOrDeeplyNestedAnswersAreRefusedCheaply) {
  Client c = signedIn();
  // The kernel's figure is a high-water mark that never falls during the run, so only its growth
  // from here can be charged to this test. The bound is 256 * 1024 KiB, or 256 MiB.
  const long peakBefore = PeakRSSKiB();
  // An empty `error` marks an answer that must be accepted. The first body has 31457280 bytes and
  // fails on size; the second has 1048576, under the limit of 4194304, and so gets as far as the
  // nesting check.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {std::string(30u << 20, '['), "decode response: answer larger than 4194304 bytes"},
      {std::string(1u << 20, '['), "decode response: nesting deeper than 64 levels"},
      {std::string(1000, '{') + "\"a\":", "decode response: nesting deeper than 64 levels"},
      // Brackets inside texts are not nesting.
      {R"({"server_address":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[["})",
       ""},
  };
  for (const auto& c2 : cases) {
    server.Override("/api/deployments/dep-1/connection-info", {200, c2.body});
    auto r = c.GetConnectionInfo(ctx, "dep-1");
    if (c2.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->ServerAddress.substr(0, 3), "[[[");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c2.error);
      // Cutting off an answer that is too large is reported as a decoding failure, not as a lost
      // connection.
      EXPECT_EQ(r.error().As<NetworkError>(), nullptr);
    }
  }
  // The flood itself is 30 MiB; parsing it used to take gigabytes. ThreadSanitizer's shadow
  // memory adds several times every byte the test and its server touch, so its resident size
  // says nothing about what the client kept: the other builds check it.
#if !defined(__SANITIZE_THREAD__)
  EXPECT_LT(PeakRSSKiB() - peakBefore, 256 * 1024);
#else
  (void)peakBefore;
#endif
}

// The base URL may have a path of its own. Its trailing slash is trimmed before `/me` is appended,
// giving `/prefix/me`, and a user agent set on the client replaces the default.
TEST_F(ClientTest, BaseURLPrefixAndUserAgent) {
  server.Override("/prefix/me", {200, R"({"user_id":"u-prefix"})"});
  Client c = New(server.URL() + "/prefix/", FakeControlServer::kAccessToken);
  c.UserAgent = "custom/1";
  auto me = c.Me(ctx);
  ASSERT_TRUE(me) << me.error().Message();
  EXPECT_EQ(me->UserID, "u-prefix");
  EXPECT_EQ(last().target, "/prefix/me");
  EXPECT_EQ(last().Header("User-Agent"), "custom/1");
}

// `New()` reports no error for an unusable URL or token, so the failure shows up in the first
// call. Each of these must fail before anything is sent.
TEST_F(ClientTest, UnusableClients) {
  auto nil = Do(nullptr, ctx, "GET", "/me", std::nullopt, nullptr);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Message(), "serverapi: nil client");
  Client empty = New("", "t");
  auto me = empty.Me(ctx);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().Message(), "serverapi: empty base URL");
  auto bad = New("ftp://example.com", "t").Me(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("build url: ", 0), 0u) << bad.error().Message();
  // A line break in the token would end the Authorization header and start another one. The error
  // must not quote the token; the search for `tok` even rules out the word "token" in its text.
  auto injected = New(server.URL(), "tok\r\nX-Evil: 1").Me(ctx);
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().Message().find("tok"), std::string::npos);
  EXPECT_EQ(server.Count(), 0u);
}

}  // namespace
}  // namespace tavix::serverapi
