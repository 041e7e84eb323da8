// Helpers for this module's account tests: signed-in states against the fake control server.
#pragma once

#include <string>

#include "base/crypto.h"
#include "cliconfig/context.h"
#include "cliconfig/tokens.h"
#include "serverapi/records.h"

namespace tavix::appcore::testing {

// A dotted token whose middle part carries the organisation claim (unsigned, as the program
// never checks signatures).
inline std::string TokenWithOrg(const std::string& org) {
  const std::string claims = R"({"sub":"user-1","org_id":")" + org + "\"}";
  return "hdr." +
         base::Base64URLEncode({reinterpret_cast<const uint8_t*>(claims.data()), claims.size()}) +
         ".sig";
}

inline void StoreTokens(const std::string& access, const std::string& refresh = "refresh-1") {
  cliconfig::Tokens t;
  t.AccessToken = access;
  t.RefreshToken = refresh;
  t.UserEmail = "user-1@example.com";
  (void)cliconfig::SaveTokens(t);
}

inline cliconfig::Context LoadedContext() {
  auto c = cliconfig::LoadContext();
  return c ? *c : cliconfig::Context{};
}

inline serverapi::Deployment Dep(const std::string& id) {
  serverapi::Deployment d;
  d.ID = id;
  return d;
}

}  // namespace tavix::appcore::testing
