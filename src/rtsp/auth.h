// RTSP client authentication: the state built from a drone's WWW-Authenticate challenge, and the
// Authorization header it gives for each request (Basic, or Digest with MD5 and no qop or qop
// "auth").
//
// Also the header guard: values copied into a header inside double quotes (challenge values,
// and the parts of the drone address) must hold neither control characters nor double quotes,
// so that a peer cannot end the header early or add one of its own.
//
// An AuthState belongs to one client session and is used by that session's task only.
// The free functions are pure and safe on any task. Failures are returned as errors; nothing is
// logged.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tavix::rtsp {

struct AuthState {
  std::string scheme;  // "basic" or "digest"
  std::string realm;   // may be empty
  std::string nonce;   // Digest only; never empty for Digest
  std::string opaque;  // Digest only; may be empty
  std::string qop;     // "auth" or empty (Digest only)
  uint32_t nc = 0;     // nonce count, raised before each qop "auth" header

  // The value of the Authorization header for one request; `uri` exactly as on the request
  // line. Fails with "unsupported auth scheme: %q".
  base::Result<std::string> authorizationHeader(std::string_view method, std::string_view uri,
                                                std::string_view user, std::string_view pass);
  // The Digest header value for a given client nonce and count (no qop: both unused).
  std::string digestHeader(std::string_view method, std::string_view uri, std::string_view user,
                           std::string_view pass, std::string_view cnonce, uint32_t nc) const;
};

// Chooses the first Digest challenge, else the first Basic one, from the header's values (joined
// by LF when the header came more than once).
base::Result<AuthState> NewAuthState(std::string_view wwwAuthenticate);

// (lower-cased scheme, parameters) of one challenge.
std::pair<std::string, std::string> splitAuthScheme(std::string_view challenge);
// key=value and key="value" pairs, keys lower-cased; a later key replaces an earlier one.
std::map<std::string, std::string> parseAuthParams(std::string_view text);

std::string md5Hex(std::string_view text);
// n random bytes as 2n lower-case hexadecimal digits.
std::string randomHex(size_t n);

// "control character not allowed in drone RTSP address" for a code point below 32 or 127
// (undecodable bytes count as U+FFFD and pass).
base::Status rejectControlChars(std::string_view text);
// rejectControlChars, then "double-quote not allowed in a reflected auth challenge parameter".
base::Status rejectHeaderReflectionHazards(std::string_view text);

}  // namespace tavix::rtsp
