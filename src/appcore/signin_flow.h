// The work behind the sign-in screen and the account's tokens: browser sign-in with the loopback
// callback, the pasted-code exchange, storing and loading the tokens, sign-out, and the sign-in
// card's phase changes.
//
// The sign-in operations block for the length of their network exchange and run on the
// caller's worker task; they capture nothing of the window. Tokens never reach a log line.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "cliconfig/tokens.h"
#include "serverapi/records.h"

namespace tavix::appcore {

struct SignInTimings {
  std::chrono::milliseconds browser = std::chrono::minutes(5);
  std::chrono::milliseconds paste = std::chrono::seconds(30);
};

// The stored form of a token pair; expiries are Unix seconds, so 0 is 1970-01-01T00:00:00Z (a
// real, past instant, not "no expiry").
cliconfig::Tokens tokensFromPair(const serverapi::TokenPair& pair);

// The account's epoch: it moves on at every sign-out and server switch. Work that started in an
// earlier epoch (an organisation switch or token refresh still in flight) must not store tokens
// once the user signed out or moved to another server.
uint64_t tokenEpoch();
void advanceTokenEpoch();

// Stores the pair for the active server, unless the epoch moved on since `epoch` ("the account
// changed while signing in", nothing stored). When the store refuses, the tokens are also held in
// memory for this run (see loadActiveTokens), so the user stays signed in until the program ends.
base::Status persistTokensAt(uint64_t epoch, const serverapi::TokenPair& pair);
// The same in the current epoch.
base::Status persistTokens(const serverapi::TokenPair& pair);

// The active server's stored tokens; when the store has none (or fails) but this run holds tokens
// for the same server that could not be stored, those.
base::Result<cliconfig::Tokens> loadActiveTokens();

// Opens `url` in the user's browser: the program named by $BROWSER (its first ":"-separated
// entry) when set, else the system opener; started without a shell, only for http/https URLs.
base::Status openBrowser(std::string_view url);

// Called (on the sign-in worker) with the browser URL when the browser could not be opened; the
// wait for the loopback callback goes on.
using OpenFailed = std::function<void(const std::string& url)>;
using BrowserOpenFn = std::function<base::Status(std::string_view url)>;

// Browser sign-in against `server` with the "google" factor, bounded by timings.browser. Logs
// "sign-in: browser open failed: <err>" (and calls onOpenFailed), "sign-in failed: <err>", and
// on success stores the tokens ("[auth] storing tokens failed: <err>" when that fails; the pair is
// still returned, so the user is signed in for this run). When the account changed meanwhile
// (server switch) the pair is dropped with that error.
base::Result<serverapi::TokenPair> browserSignIn(const base::Context& ctx, std::string server,
                                                 const OpenFailed& onOpenFailed,
                                                 const SignInTimings& timings = {},
                                                 BrowserOpenFn open = openBrowser);

// The pasted code trimmed of white space at both ends; "" means there is nothing to send.
std::string trimCode(std::string_view code);

// Exchanges a (trimmed, non-empty) pasted code, bounded by timings.paste. Logs
// "paste sign-in failed: <err>" on failure; stores the tokens like browserSignIn.
base::Result<serverapi::TokenPair> pasteSignIn(const base::Context& ctx, std::string server,
                                               std::string code, const SignInTimings& timings = {});

// Deletes the active server's stored tokens (cliconfig::ClearTokens), forgets the tokens held for
// this run and advances the epoch. The store's error is returned for the caller to log; the
// sign-out goes ahead regardless.
base::Status clearAllTokens();

// The sign-in card's phases: the start with its button, waiting while the browser handles the
// sign-in, and the form for a pasted code.
enum class SignInPhase { kStart, kWaiting, kPaste };

// The sign-in card: its phase, its error line and the link shown when the browser did not open.
struct SignInCard {
  SignInPhase phase = SignInPhase::kStart;
  std::string err;
  std::string url;

  bool operator==(const SignInCard&) const = default;
};

inline constexpr std::string_view kSignInErrText =
    "Couldn't start sign-in. Check your connection and try again, or use \u201cPaste the "
    "code\u201d below.";

// Phase changes of the card.
void cardStartBrowser(SignInCard& c);                        // start button: waiting, error cleared
void cardShowPaste(SignInCard& c);                           // paste link: paste
void cardBack(SignInCard& c);                                // back link: start, link cleared
void cardBrowserOpenFailed(SignInCard& c, std::string url);  // paste, with the link
void cardBrowserSignInFailed(SignInCard& c);  // only while waiting: start with the error
void cardReset(SignInCard& c);                // signed in, signed out, re-auth: start phase

}  // namespace tavix::appcore
