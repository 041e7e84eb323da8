/*
 * Checks how challenge text becomes an AuthState and how that state becomes an Authorization
 * header, against known results. Most tests call NewAuthState first and then authorizationHeader,
 * which keeps its nonce count in the state, so the order of calls within a test matters. The
 * Digest example calls digestHeader with a fixed client nonce, since a random one would give no
 * fixed response.
 */
#include "rtsp/auth.h"

#include <gtest/gtest.h>

namespace tavix::rtsp {
namespace {

TEST(RTSPAuth, BasicMatchesTheStandardExample) {
  auto st = NewAuthState(R"(Basic realm="WallyWorld")");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(st->scheme, "basic");
  EXPECT_EQ(st->realm, "WallyWorld");
  // The part after the scheme is the Base64 form of "Aladdin:open sesame"; method and URI do not
  // enter a Basic header.
  EXPECT_EQ(*st->authorizationHeader("DESCRIBE", "rtsp://x/y", "Aladdin", "open sesame"),
            "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(RTSPAuth, DigestMatchesTheStandardExample) {
  auto st = NewAuthState(
      R"(Digest realm="testrealm@host.com", qop="auth,auth-int", )"
      R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")");
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  // The challenge offers "auth,auth-int", but the state keeps the one value it can answer, and the
  // header must echo that and not the list.
  EXPECT_EQ(st->qop, "auth");
  EXPECT_EQ(st->digestHeader("GET", "/dir/index.html", "Mufasa", "Circle Of Life", "0a4f113b", 1),
            R"(Digest username="Mufasa", realm="testrealm@host.com", )"
            R"(nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", uri="/dir/index.html", )"
            R"(response="6629fae49393a05397450978507c4ef1", qop=auth, nc=00000001, )"
            R"(cnonce="0a4f113b", opaque="5ccc069c403ebaf9f0171e9517f40e41")");

  // Successive headers count up and use fresh client nonces.
  auto first = st->authorizationHeader("DESCRIBE", "rtsp://h:554/s", "u", "p");
  auto second = st->authorizationHeader("DESCRIBE", "rtsp://h:554/s", "u", "p");
  ASSERT_TRUE(first && second);
  // digestHeader is const and left nc at 0, so the two calls on this state must give counts 1 and
  // 2, each as eight hexadecimal digits.
  EXPECT_NE(first->find("nc=00000001"), std::string::npos);
  EXPECT_NE(second->find("nc=00000002"), std::string::npos);
  // Skips the seven characters of "Digest " so that the parser sees parameters alone.
  auto cnonce = [](const std::string& h) { return parseAuthParams(h.substr(7))["cnonce"]; };
  EXPECT_EQ(cnonce(*first).size(), 16u);
  EXPECT_NE(cnonce(*first), cnonce(*second));
}

TEST(RTSPAuth, DigestWithoutQopIsStable) {
  auto st = NewAuthState(R"(Digest realm="cam", nonce="abc")");
  ASSERT_TRUE(st.has_value());
  auto a = st->authorizationHeader("PLAY", "rtsp://h:554/s", "u", "p");
  auto b = st->authorizationHeader("PLAY", "rtsp://h:554/s", "u", "p");
  ASSERT_TRUE(a && b);
  // Without qop neither a client nonce nor a count enters the hash, so equal requests give equal
  // headers and nc stays 0.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(st->nc, 0u);
  // The response is MD5 over ha1, nonce and ha2 joined by colons; ha1 covers user, realm and
  // password, ha2 method and URI.
  const std::string ha1 = md5Hex("u:cam:p"), ha2 = md5Hex("PLAY:rtsp://h:554/s");
  EXPECT_EQ(*a,
            R"(Digest username="u", realm="cam", nonce="abc", uri="rtsp://h:554/s", response=")" +
                md5Hex(ha1 + ":abc:" + ha2) + "\"");
}

TEST(RTSPAuth, ChallengeChoiceAndRefusals) {
  struct Case {
    std::string challenge, scheme, err;
  } cases[] = {
      {"Basic realm=\"a\"\nDigest realm=\"b\", nonce=\"n\"", "digest", ""},
      {"Basic realm=\"a\"", "basic", ""},
      {"BASIC realm=x", "basic", ""},
      {"Digest nonce=n, algorithm=md5", "digest", ""},
      {"Digest\trealm=\"a\"", "",
       "no supported auth scheme in challenge: \"Digest\\trealm=\\\"a\\\"\""},
      {"Bearer x", "", "no supported auth scheme in challenge: \"Bearer x\""},
      {"Digest nonce=n, qop=\"auth-int\"", "",
       "digest qop=\"auth-int\" not supported (only unqualified \"auth\")"},
      {"Digest nonce=n, algorithm=MD5-sess", "",
       "digest algorithm \"MD5-sess\" not supported (only MD5)"},
      {"Digest realm=r, algorithm=SHA-256", "", "digest challenge missing nonce"},
      {"Digest realm=\"a\"\"b\", nonce=n", "", ""},  // a stray quote after the value ends parsing
      {"Basic realm=a\"b", "",
       "challenge realm: double-quote not allowed in a reflected auth challenge parameter"},
      {"Basic realm=\"a\rb\"", "",
       "challenge realm: control character not allowed in drone RTSP address"},
      {"Digest nonce=\"a\x7f\"", "",
       "digest challenge: control character not allowed in drone RTSP address"},
      {"Digest nonce=n, opaque=o\"p", "",
       "digest challenge: double-quote not allowed in a reflected auth challenge parameter"},
  };
  // The exact messages also fix the order of checks: SHA-256 without a nonce must report the
  // missing nonce, not the algorithm.
  for (const auto& c : cases) {
    auto st = NewAuthState(c.challenge);
    if (c.err.empty()) {
      // A row with neither scheme nor error just runs the parser; its result is not checked.
      if (c.scheme.empty()) continue;
      ASSERT_TRUE(st.has_value()) << c.challenge << ": " << st.error().Message();
      EXPECT_EQ(st->scheme, c.scheme) << c.challenge;
    } else {
      ASSERT_FALSE(st.has_value()) << c.challenge;
      EXPECT_EQ(st.error().Message(), c.err) << c.challenge;
    }
  }
}

TEST(RTSPAuth, ParamsAndSchemeSplitting) {
  // The comma inside the quotes must not split the value, the blank after xyz is dropped, and
  // Nonce is found under its lower-cased key.
  auto p = parseAuthParams(R"(realm="a, b", Nonce=xyz , qop=auth,stale="true)");
  EXPECT_EQ(p["realm"], "a, b");
  EXPECT_EQ(p["nonce"], "xyz");
  EXPECT_EQ(p["qop"], "auth");
  EXPECT_EQ(p["stale"], "true");
  EXPECT_EQ(parseAuthParams("a=1, a=2")["a"], "2");
  EXPECT_TRUE(parseAuthParams("novalue").empty());
  EXPECT_EQ(splitAuthScheme("  Digest   realm=x "),
            (std::pair<std::string, std::string>{"digest", "realm=x"}));
  EXPECT_EQ(splitAuthScheme("Basic"), (std::pair<std::string, std::string>{"basic", ""}));

  // The scheme is set by hand because NewAuthState refuses a challenge such as this one.
  AuthState odd;
  odd.scheme = "ntlm";
  auto h = odd.authorizationHeader("OPTIONS", "*", "u", "p");
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().Message(), "unsupported auth scheme: \"ntlm\"");
}

TEST(RTSPAuth, Guard) {
  EXPECT_TRUE(rejectHeaderReflectionHazards("").has_value());
  EXPECT_TRUE(rejectHeaderReflectionHazards("caf\xc3\xa9 \xff ok").has_value());
  EXPECT_FALSE(rejectHeaderReflectionHazards("a\tb").has_value());
  EXPECT_FALSE(rejectHeaderReflectionHazards("a\"b").has_value());
  EXPECT_TRUE(rejectControlChars("a\"b").has_value());
  // The explicit length 3 keeps the NUL and the b; a plain literal would end at the NUL and pass
  // as "a".
  EXPECT_FALSE(rejectControlChars(std::string("a\0b", 3)).has_value());
  EXPECT_EQ(randomHex(8).size(), 16u);
}

}  // namespace
}  // namespace tavix::rtsp
