// The credentials.json steps of token storage; internal to this module. Any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cliconfig/kept_fields.h"
#include "cliconfig/keyring.h"
#include "cliconfig/tokens.h"

namespace tavix::cliconfig::internal {

inline constexpr std::string_view kCredsFile = "credentials.json";

// Keys in field order; "user_email" left out when empty; unset times as the zero time text.
nlohmann::ordered_json tokensToJSON(const Tokens& tokens);
base::Result<Tokens> tokensFromJSON(const nlohmann::json& value);

// A server entry of the current form that does not read as Tokens (a field of the wrong type):
// kept as it stands, so that a save carries it over instead of dropping it.
struct OddEntry {
  nlohmann::ordered_json value;
  std::string why;  // the reading error; names fields and types, never a value

  bool operator==(const OddEntry&) const = default;
};

struct ParsedCreds {
  std::map<std::string, Tokens> servers;  // the current form; empty for the flat form
  std::map<std::string, OddEntry> odd;    // entries of the current form that do not read
  // Keys of an entry in `servers` that this version does not know, by server name; a rewrite
  // writes them back after the tokens while the entry keeps its tokens.
  std::map<std::string, KeptFields> kept;
  Tokens flat;  // the older flat form
  // Top-level keys beside "servers", "secrets" and the flat tokens that this version does not know.
  KeptFields top;
};
// Never fails: damaged or empty content reads as holding no tokens. Each server entry is read on
// its own, so one odd entry costs only its own server's tokens. What a newer version may have
// added (keys unknown here, at the top level or inside an entry) is kept for the next rewrite.
ParsedCreds parseCreds(std::string_view bytes);

// Tokens of `server_name` from the first credentials.json found.
base::Result<Tokens> loadTokensFileFor(std::string_view server_name);

// Writes `tokens` under `server_name`, merged with every directory's file (earlier directories
// win; older flat tokens go under `active_name`), to the directory selectTokensSaveDir picks.
base::Status saveCredsToPaths(const std::vector<std::filesystem::path>& dirs,
                              std::string_view server_name, const Tokens& tokens,
                              std::string_view active_name);

// The primary directory unless a later one already holds credentials.json (then the last such).
std::filesystem::path selectTokensSaveDir(const std::vector<std::filesystem::path>& dirs);

// Removes the entry of `server_name` from every credentials.json (and older flat files that hold
// no token or belong to it as the active server), keeping every other server's entry and the
// stored secrets; a file left with nothing is removed. A file that cannot be read whole is kept
// aside (readForReplace), never removed. The first failure is returned; all are tried.
base::Status clearCredsFromPaths(const std::vector<std::filesystem::path>& dirs,
                                 std::string_view server_name, bool is_active);

// The secret `account` from the first credentials.json whose "secrets" object holds it.
base::Result<std::optional<std::string>> loadSecretFromPaths(
    const std::vector<std::filesystem::path>& dirs, std::string_view account);

// Sets (a value) or removes (nullopt) the secret `account` in the credentials.json that tokens
// are saved to, keeping the file's tokens; removal also reaches the other directories' files.
base::Status writeSecretToPaths(const std::vector<std::filesystem::path>& dirs,
                                std::string_view account, const std::optional<std::string>& value);

// The keyring, or nullptr when TAVIX_NO_KEYRING keeps the store out of every operation.
std::shared_ptr<Keyring> keyringIfEnabled();

}  // namespace tavix::cliconfig::internal
