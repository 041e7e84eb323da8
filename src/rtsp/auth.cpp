/*
 * Turns a server's WWW-Authenticate challenge into an AuthState and builds Authorization headers
 * from it. NewAuthState picks one challenge, splits off its scheme, parses the parameters and
 * refuses values that cannot be written back into a header. authorizationHeader then answers for
 * one request, through digestHeader when the scheme is digest. The state carries the nonce and its
 * use count from request to request, so one AuthState should serve all requests under the same
 * nonce.
 */
#include "rtsp/auth.h"

#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/crypto.h"
#include "base/text.h"

namespace tavix::rtsp {
namespace {

using base::ascii::toLower;
using base::ascii::toUpper;

// Returns views into the caller's text, which must outlive them. Empty pieces are kept, so "a,,b"
// gives three parts and empty input gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// A missing parameter and an empty one look the same to the caller.
std::string valueOf(const std::map<std::string, std::string>& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

base::Status rejectControlChars(std::string_view text) {
  // In UTF-8 every byte below 0x80 is a character of its own, so a byte scan finds exactly the
  // code points below 32 and 127; undecodable bytes are all 0x80 or above.
  for (unsigned char c : text) {
    if (c < 32 || c == 127)
      return base::Fail("control character not allowed in drone RTSP address");
  }
  return {};
}

// For values that digestHeader writes back between quotes: a quote would end the parameter early,
// and a CR or LF would end the header line.
base::Status rejectHeaderReflectionHazards(std::string_view text) {
  if (auto st = rejectControlChars(text); !st) return st;
  if (text.find('"') != std::string_view::npos) {
    return base::Fail("double-quote not allowed in a reflected auth challenge parameter");
  }
  return {};
}

// Gives hex text, not raw digest bytes, because digestHeader feeds the two inner hashes into the
// outer one in that form.
std::string md5Hex(std::string_view text) {
  return base::HexEncode(base::Md5(base::AsBytes(text)));
}

std::string randomHex(size_t n) { return base::HexEncode(base::RandomBytes(n)); }

// `Digest realm="x"` gives "digest" and `realm="x"`; a scheme without parameters gives an empty
// second part.
std::pair<std::string, std::string> splitAuthScheme(std::string_view challenge) {
  challenge = base::TrimSpace(challenge);
  const size_t blank = challenge.find(' ');
  if (blank == std::string_view::npos) return {toLower(challenge), std::string()};
  return {toLower(challenge.substr(0, blank)),
          std::string(base::TrimSpace(challenge.substr(blank + 1)))};
}

// Each pass takes one key=value pair off the front. `realm="cam, front", nonce=ab` gives realm
// `cam, front` and nonce `ab`, as a comma inside quotes does not separate. Keys are lower-cased,
// and a repeated key keeps its last value.
std::map<std::string, std::string> parseAuthParams(std::string_view text) {
  std::map<std::string, std::string> params;
  while (true) {
    text = base::TrimSpace(text);
    if (text.empty()) break;
    const size_t eq = text.find('=');
    // Text without a further '=' ends the parse; the pairs read so far are kept.
    if (eq == std::string_view::npos) break;
    const std::string key = toLower(base::TrimSpace(text.substr(0, eq)));
    std::string_view rest = base::TrimSpace(text.substr(eq + 1));
    std::string_view value;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      const size_t close = rest.find('"');
      // An unclosed quote takes all the remaining text as the value.
      if (close == std::string_view::npos) {
        value = rest;
        rest = {};
      } else {
        value = rest.substr(0, close);
        rest.remove_prefix(close + 1);
      }
    } else {
      const size_t comma = rest.find(',');
      if (comma == std::string_view::npos) {
        value = rest;
        rest = {};
      } else {
        value = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
      }
    }
    params[key] = std::string(base::TrimSpace(value));
    text = base::TrimSpace(rest);
    if (!text.empty() && text.front() == ',') text.remove_prefix(1);
  }
  return params;
}

base::Result<AuthState> NewAuthState(std::string_view wwwAuthenticate) {
  std::optional<std::string> digest, basic;
  // Expects one challenge per line. The first digest wins even after a basic one; among basic
  // challenges the first is kept.
  for (std::string_view challenge : split(wwwAuthenticate, '\n')) {
    auto [scheme, rest] = splitAuthScheme(challenge);
    if (scheme == "digest") {
      digest = rest;
      break;
    }
    if (scheme == "basic" && !basic) basic = rest;
  }
  if (!digest && !basic) {
    return base::Fail(
        fmt::format("no supported auth scheme in challenge: {}", base::Quote(wwwAuthenticate)));
  }
  // From here the choice is final: a digest challenge that fails a check below is an error, even
  // if basic was offered too.
  const auto params = parseAuthParams(digest ? *digest : *basic);
  AuthState st;
  st.realm = valueOf(params, "realm");
  // The parser ends a quoted value at the next quote, so a quote can only get here through an
  // unquoted value such as a"b.
  if (auto g = rejectHeaderReflectionHazards(st.realm); !g) {
    return base::FailWrap("challenge realm", g.error());
  }
  if (!digest) {
    st.scheme = "basic";
    return st;
  }
  st.scheme = "digest";
  st.nonce = valueOf(params, "nonce");
  st.opaque = valueOf(params, "opaque");
  if (st.nonce.empty()) return base::Fail("digest challenge missing nonce");
  for (const std::string* v : {&st.nonce, &st.opaque}) {
    if (auto g = rejectHeaderReflectionHazards(*v); !g) {
      return base::FailWrap("digest challenge", g.error());
    }
  }
  const std::string algorithm = valueOf(params, "algorithm");
  // A missing algorithm means MD5. Variants such as MD5-sess are refused, since digestHeader
  // computes only the plain form.
  if (const std::string a = toUpper(base::TrimSpace(algorithm)); !a.empty() && a != "MD5") {
    return base::Fail(
        fmt::format("digest algorithm {} not supported (only MD5)", base::Quote(algorithm)));
  }
  if (const std::string qop = valueOf(params, "qop"); !qop.empty()) {
    for (std::string_view item : split(qop, ',')) {
      // The server may offer a list: "auth-int, auth" selects auth, while "auth-int" alone fails
      // below. With no qop at all the field stays empty, which selects the older response form.
      if (toLower(base::TrimSpace(item)) == "auth") st.qop = "auth";
    }
    if (st.qop.empty()) {
      return base::Fail(
          fmt::format("digest qop={} not supported (only unqualified \"auth\")", base::Quote(qop)));
    }
  }
  return st;
}

base::Result<std::string> AuthState::authorizationHeader(std::string_view method,
                                                         std::string_view uri,
                                                         std::string_view user,
                                                         std::string_view pass) {
  if (scheme == "basic") {
    const std::string creds = fmt::format("{}:{}", user, pass);
    return "Basic " + base::Base64Encode(base::AsBytes(creds));
  }
  if (scheme == "digest") {
    // Without qop the response uses no client nonce or count, so the empty text and 0 are
    // placeholders that reach neither the hash nor the header.
    if (qop != "auth") return digestHeader(method, uri, user, pass, {}, 0);
    const std::string cnonce = randomHex(8);
    // Raised before use, so each request under the same nonce carries a higher count than the one
    // before, as digest servers expect.
    ++nc;
    return digestHeader(method, uri, user, pass, cnonce, nc);
  }
  return base::Fail(fmt::format("unsupported auth scheme: {}", base::Quote(scheme)));
}

std::string AuthState::digestHeader(std::string_view method, std::string_view uri,
                                    std::string_view user, std::string_view pass,
                                    std::string_view cnonce, uint32_t count) const {
  const std::string ha1 = md5Hex(fmt::format("{}:{}:{}", user, realm, pass));
  const std::string ha2 = md5Hex(fmt::format("{}:{}", method, uri));
  // The same eight-digit text is hashed and sent (1 becomes 00000001); the server repeats the hash
  // over what it receives, so the two must match.
  const std::string ncText = fmt::format("{:08x}", count);
  const std::string response =
      qop == "auth" ? md5Hex(fmt::format("{}:{}:{}:{}:{}:{}", ha1, nonce, ncText, cnonce, qop, ha2))
                    : md5Hex(fmt::format("{}:{}:{}", ha1, nonce, ha2));
  std::string h =
      fmt::format(R"(Digest username="{}", realm="{}", nonce="{}", uri="{}", response="{}")", user,
                  realm, nonce, uri, response);
  // The count and qop go out unquoted and the client nonce quoted, as the digest header syntax has
  // them.
  if (qop == "auth") h += fmt::format(R"(, qop={}, nc={}, cnonce="{}")", qop, ncText, cnonce);
  if (!opaque.empty()) h += fmt::format(R"(, opaque="{}")", opaque);
  return h;
}

}  // namespace tavix::rtsp
