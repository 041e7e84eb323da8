// Browser sign-in: a loopback listener, the control server's browser URL, the redirect, and the
// exchange of what the redirect carries for a token pair.
//
// Login runs on the caller's worker task and blocks until the redirect arrives, the context ends
// or a step fails; the listener is stopped on every way out. No tokens are stored here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "serverapi/client.h"

namespace tavix::cliauth {

// Opens the browser URL; deals with its own failure (the caller's result is not examined).
using BrowserOpener = std::function<base::Status(const std::string& url)>;

// The User-Agent text the exchange reports for the desktop program.
inline constexpr std::string_view kExchangeUserAgent = "tavix-desktop";

// `client` carries no access token. `factor` is passed to the exchange ("google" when empty).
// Errors: those of GenerateState and StartLoopbackListener as they are; "login init: <cause>";
// the context's own error when it ends first; "loopback callback: <cause>"; "token exchange:
// <cause>". APIError and NetworkError stay findable through the wraps.
base::Result<serverapi::TokenPair> Login(const base::Context& ctx, const serverapi::Client& client,
                                         std::string_view factor, const BrowserOpener& opener);

}  // namespace tavix::cliauth
