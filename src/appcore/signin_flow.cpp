#include "appcore/signin_flow.h"

#include <stdlib.h>

#include <mutex>
#include <optional>

#include "base/text.h"
#include "cliauth/login.h"
#include "cliauth/open_url.h"
#include "cliconfig/context.h"
#include "clilog/clilog.h"
#include "serverapi/client.h"

namespace tavix::appcore {
namespace {

// Tokens the store refused during this run, for the server they belong to. The store is the
// record that survives the program; this copy only keeps the current run signed in.
struct RunTokens {
  // Held across the token writes too, so that a sign-out cannot fall between an epoch check and
  // the write it allows.
  std::mutex mu;
  std::optional<std::pair<std::string, cliconfig::Tokens>> held;
  uint64_t epoch = 0;
};

RunTokens& runTokens() {
  static RunTokens* r = new RunTokens();
  return *r;
}

std::string activeServerName() {
  auto ctx = cliconfig::LoadContext();
  if (!ctx || ctx->ActiveServer.empty()) return std::string(cliconfig::kDefaultServerName);
  return ctx->ActiveServer;
}

const char* kAccountChanged = "signed out or switched server meanwhile";

// The end of a sign-in: a failure is logged under `failure`; the tokens of a success are stored.
// A store that refuses is logged and the pair still signs in for this run; a pair from before a
// sign-out or server switch is void.
base::Result<serverapi::TokenPair> finishSignIn(uint64_t epoch, std::string_view failure,
                                                base::Result<serverapi::TokenPair> pair) {
  if (!pair) {
    clilog::Printf("{}: {}", failure, pair.error().Message());
    return pair;
  }
  auto st = persistTokensAt(epoch, *pair);
  if (!st && st.error().Message() == kAccountChanged) return base::Fail(kAccountChanged);
  if (!st) clilog::Printf("[auth] storing tokens failed: {}", st.error().Message());
  return pair;
}

}  // namespace

cliconfig::Tokens tokensFromPair(const serverapi::TokenPair& pair) {
  cliconfig::Tokens t;
  t.AccessToken = pair.AccessToken;
  t.RefreshToken = pair.RefreshToken;
  t.AccessExpiresAt = base::FromUnixSeconds(pair.AccessTokenExpiresAt);
  t.RefreshExpiresAt = base::FromUnixSeconds(pair.RefreshTokenExpiresAt);
  t.UserID = pair.UserID;
  t.UserEmail = pair.Email;
  return t;
}

uint64_t tokenEpoch() {
  RunTokens& r = runTokens();
  std::lock_guard lock(r.mu);
  return r.epoch;
}

void advanceTokenEpoch() {
  RunTokens& r = runTokens();
  std::lock_guard lock(r.mu);
  ++r.epoch;
  r.held.reset();
}

base::Status persistTokens(const serverapi::TokenPair& pair) {
  return persistTokensAt(tokenEpoch(), pair);
}

base::Status persistTokensAt(uint64_t epoch, const serverapi::TokenPair& pair) {
  const cliconfig::Tokens tokens = tokensFromPair(pair);
  RunTokens& r = runTokens();
  std::lock_guard lock(r.mu);
  if (r.epoch != epoch) return base::Fail(kAccountChanged);
  auto st = cliconfig::SaveTokens(tokens);
  if (st) {
    r.held.reset();
  } else {
    r.held.emplace(activeServerName(), tokens);
  }
  return st;
}

base::Result<cliconfig::Tokens> loadActiveTokens() {
  auto stored = cliconfig::LoadTokens();
  if (stored && !stored->AccessToken.empty()) return stored;
  RunTokens& r = runTokens();
  {
    std::lock_guard lock(r.mu);
    if (!r.held) return stored;
  }
  const std::string name = activeServerName();
  std::lock_guard lock(r.mu);
  if (r.held && r.held->first == name) return r.held->second;
  return stored;
}

base::Status openBrowser(std::string_view url) {
  const char* browser = ::getenv("BROWSER");
  if (browser != nullptr && *browser != '\0') {
    std::string_view list = browser;
    std::string_view first = list.substr(0, list.find(':'));
    if (!first.empty()) return cliauth::OpenURLWith(first, url);
  }
  return cliauth::OpenSystemBrowser(url);
}

base::Result<serverapi::TokenPair> browserSignIn(const base::Context& ctx, std::string server,
                                                 const OpenFailed& onOpenFailed,
                                                 const SignInTimings& timings, BrowserOpenFn open) {
  const uint64_t epoch = tokenEpoch();
  auto [signInCtx, cancel] = base::Context::WithTimeout(ctx, timings.browser);
  const serverapi::Client client = serverapi::New(server, "");
  auto opener = [&](const std::string& url) -> base::Status {
    auto st = open(url);
    if (!st) {
      clilog::Printf("sign-in: browser open failed: {}", st.error().Message());
      if (onOpenFailed) onOpenFailed(url);
    }
    return st;
  };
  auto pair = cliauth::Login(signInCtx, client, "google", opener);
  cancel();
  return finishSignIn(epoch, "sign-in failed", std::move(pair));
}

std::string trimCode(std::string_view code) { return std::string(base::TrimSpace(code)); }

base::Result<serverapi::TokenPair> pasteSignIn(const base::Context& ctx, std::string server,
                                               std::string code, const SignInTimings& timings) {
  const uint64_t epoch = tokenEpoch();
  auto [pasteCtx, cancel] = base::Context::WithTimeout(ctx, timings.paste);
  auto pair = serverapi::New(server, "").TokenExchangePaste(pasteCtx, code);
  cancel();
  return finishSignIn(epoch, "paste sign-in failed", std::move(pair));
}

base::Status clearAllTokens() {
  RunTokens& r = runTokens();
  std::lock_guard lock(r.mu);
  ++r.epoch;
  r.held.reset();
  return cliconfig::ClearTokens();
}

void cardStartBrowser(SignInCard& c) {
  c.err.clear();
  c.phase = SignInPhase::kWaiting;
}

void cardShowPaste(SignInCard& c) { c.phase = SignInPhase::kPaste; }

void cardBack(SignInCard& c) {
  c.phase = SignInPhase::kStart;
  c.url.clear();
}

void cardBrowserOpenFailed(SignInCard& c, std::string url) {
  c.url = std::move(url);
  c.phase = SignInPhase::kPaste;
}

void cardBrowserSignInFailed(SignInCard& c) {
  if (c.phase != SignInPhase::kWaiting) return;
  c.phase = SignInPhase::kStart;
  c.err = std::string(kSignInErrText);
}

void cardReset(SignInCard& c) { c.phase = SignInPhase::kStart; }

}  // namespace tavix::appcore
