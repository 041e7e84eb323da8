#include "cliauth/login.h"

#include <chrono>

#include "cliauth/loopback.h"
#include "cliauth/state.h"

namespace tavix::cliauth {

base::Result<serverapi::TokenPair> Login(const base::Context& ctx, const serverapi::Client& client,
                                         std::string_view factor, const BrowserOpener& opener) {
  auto state = GenerateState();
  if (!state) return base::Fail(state.error());
  auto listener = StartLoopbackListener(*state);
  if (!listener) return base::Fail(listener.error());
  // The listener's destructor stops it on every way out from here on.
  LoopbackServer& ls = **listener;

  auto init = client.LoginInit(ctx, ls.RedirectURI(), *state);
  if (!init) return base::FailWrap("login init", init.error());

  if (opener) (void)opener(init->BrowserURL);

  std::optional<LoopbackResult> result;
  while (!result) {
    if (auto err = ctx.Err()) return base::Fail(*err);
    // Pop wakes at once when the context ends; the time-out only re-checks it.
    result = ls.Results().Pop(ctx, std::chrono::seconds(1));
  }
  if (result->Err) return base::FailWrap("loopback callback", *result->Err);

  serverapi::ExchangeRequest req;
  req.Code = result->Handle;
  req.State = result->State;
  req.Pickup = result->Pickup;
  req.Factor = std::string(factor);
  req.UserAgent = std::string(kExchangeUserAgent);
  auto pair = client.TokenExchange(ctx, req);
  if (!pair) return base::FailWrap("token exchange", pair.error());
  return pair;
}

}  // namespace tavix::cliauth
