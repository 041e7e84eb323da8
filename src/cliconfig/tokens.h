// Sign-in tokens of each configured control server, kept in the operating system's credential
// store when it answers and in credentials.json (0600, in a 0700 directory) otherwise.
//
// Every operation reads the files and the store afresh; nothing is cached. Any thread, without
// locks: file replacements are atomic and the last writer wins. Every store call is bounded by
// the keyring's time limit (3 s), so no operation waits longer than that per store call.
// TAVIX_NO_KEYRING (non-empty) keeps every operation away from the store. Tokens never appear in
// an error text or a log line.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_time.h"

namespace tavix::cliconfig {

// Service of every credential-store entry of this program.
inline constexpr std::string_view kKeyringService = "com.kovra.cli";
// Account of the single entry older versions kept for whichever server was active.
inline constexpr std::string_view kLegacyKeyringAccount = "default";

struct Tokens {
  std::string AccessToken;  // empty: nothing stored
  std::string RefreshToken;
  base::OptionalTime AccessExpiresAt;
  base::OptionalTime RefreshExpiresAt;
  std::string UserID;
  std::string UserEmail;

  bool operator==(const Tokens&) const = default;
};

// Tokens of the active server: its store entry, then the older shared entry, then the first
// credentials.json (its entry for the server, else the older flat form). Nothing stored gives
// empty Tokens. A store entry that does not parse fails with
// "keychain: parse keychain blob: <cause>"; file errors are "read <path>: <cause>".
base::Result<Tokens> LoadTokens();

// Stores `tokens` for the active server: in the store first, removing the copies in
// credentials.json that it supersedes, else in credentials.json. A store failure is not an error;
// a file failure is, and leaves the previous file in place.
base::Status SaveTokens(const Tokens& tokens);
// Same for the server named `server_name`.
base::Status SaveTokensFor(std::string_view server_name, const Tokens& tokens);

// Sign-out of the active server: deletes its store entry and the older shared entry, and removes
// its tokens (and older flat ones) from every credentials.json. Other servers' tokens and the
// stored secrets stay; a credentials.json that cannot be read whole is kept aside with a log line,
// never removed. Store outcomes are ignored; the first file failure is returned.
base::Status ClearTokens();

// The "org_id" claim of a dotted token (middle part Base64 URL-safe without padding, holding a
// JSON object), "" on any failure. The signature is not checked: for display only, never for an
// access decision.
std::string OrgIDFromToken(std::string_view token);

// Account of a configured server's entry: "server:" + name.
std::string ServerKeyringAccount(std::string_view server_name);

}  // namespace tavix::cliconfig
