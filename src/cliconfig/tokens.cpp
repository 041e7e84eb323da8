/*
 * Loads, saves and deletes one server's sign-in tokens, choosing between the credential store and
 * credentials.json. Public calls resolve the active server's name first, then use the store under
 * that server's account and fall back to the file helpers in `internal`. No state is held between
 * calls, so the active server and the keyring switch are looked up again each time. A save removes
 * old copies only after the new tokens are written.
 */
#include "cliconfig/tokens.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "base/json_fields.h"
#include "cliconfig/config_paths.h"
#include "cliconfig/context.h"
#include "cliconfig/keyring.h"
#include "cliconfig/tokens_internal.h"

namespace tavix::cliconfig {

std::shared_ptr<Keyring> internal::keyringIfEnabled() {
  const char* off = std::getenv("TAVIX_NO_KEYRING");
  if (off != nullptr && *off != '\0') return nullptr;
  return DefaultKeyring();
}

namespace {

using internal::keyringIfEnabled;

// A context that fails to load and one with no active server both give the default name, so
// callers always have a key to work with.
std::string activeServerKey() {
  auto ctx = LoadContext();
  if (!ctx || ctx->ActiveServer.empty()) return std::string(kDefaultServerName);
  return ctx->ActiveServer;
}

// Three outcomes: `used` false sends the caller on to the file, `err` set means an entry exists
// but does not parse, and otherwise `tokens` holds the entry, or stays empty when there is none.
struct KeyringRead {
  bool used = false;  // the store answered (found or not found)
  Tokens tokens;
  std::optional<base::Error> err;
};

KeyringRead loadTokensKeyring(Keyring& keyring, std::string_view account) {
  KeyringRead r;
  auto value = keyring.Get(kKeyringService, account);
  if (!value) return r;  // unavailable, refused or timed out: the store counts as unused
  r.used = true;
  // The outer result says whether the store answered, the inner optional whether it has an entry.
  if (!*value) return r;
  auto doc = base::ParseJSON(**value);
  auto tokens =
      doc ? internal::tokensFromJSON(*doc) : base::Result<Tokens>(base::Fail(doc.error()));
  if (!tokens) {
    r.err = base::Wrap("parse keychain blob", tokens.error());
  } else {
    r.tokens = std::move(*tokens);
  }
  return r;
}

// True when the store holds the tokens now.
bool saveTokensKeyring(Keyring& keyring, std::string_view account, const Tokens& tokens) {
  auto blob = base::DumpJSON(internal::tokensToJSON(tokens));
  return keyring.Set(kKeyringService, account, blob).has_value();
}

// Deletion is best effort: not-found and failures (the time-out included) are all the same here.
void clearTokensKeyring(Keyring& keyring, std::string_view account) {
  (void)keyring.Delete(kKeyringService, account);
}

base::Status saveTokensFileFor(std::string_view name, const Tokens& tokens,
                               std::string_view active) {
  auto dirs = LookupPaths();
  if (!dirs) return base::Fail(dirs.error());
  return internal::saveCredsToPaths(*dirs, name, tokens, active);
}

// Failures are dropped because the store already holds the new tokens and loads ask it first.
void supersedeFileCreds(std::string_view name, bool is_active) {
  auto dirs = LookupPaths();
  if (!dirs) return;
  (void)internal::clearCredsFromPaths(*dirs, name, is_active);
}

base::Result<Tokens> loadTokensFor(std::string_view name, bool legacy) {
  if (auto keyring = keyringIfEnabled()) {
    auto r = loadTokensKeyring(*keyring, ServerKeyringAccount(name));
    if (r.used) {
      // Going on to the file here could return older tokens and hide the damaged entry.
      if (r.err) return base::FailWrap("keychain", *r.err);
      if (!r.tokens.AccessToken.empty()) return r.tokens;
      if (legacy) {
        auto old = loadTokensKeyring(*keyring, kLegacyKeyringAccount);
        // Unlike the server's own entry, a shared entry that does not parse is skipped and the
        // file is tried.
        if (old.used && !old.err && !old.tokens.AccessToken.empty()) return old.tokens;
      }
    }
  }
  return internal::loadTokensFileFor(name);
}

}  // namespace

std::string ServerKeyringAccount(std::string_view server_name) {
  return "server:" + std::string(server_name);
}

base::Result<Tokens> LoadTokens() { return loadTokensFor(activeServerKey(), /*legacy=*/true); }

base::Status SaveTokens(const Tokens& tokens) { return SaveTokensFor(activeServerKey(), tokens); }

base::Status SaveTokensFor(std::string_view server_name, const Tokens& tokens) {
  std::string active = activeServerKey();
  bool is_active = server_name == active;
  auto keyring = keyringIfEnabled();
  if (!keyring) return saveTokensFileFor(server_name, tokens, active);

  if (saveTokensKeyring(*keyring, ServerKeyringAccount(server_name), tokens)) {
    supersedeFileCreds(server_name, is_active);
  } else if (auto st = saveTokensFileFor(server_name, tokens, active); !st) {
    // Returning here leaves the shared entry in place, so a failed save does not delete older
    // tokens.
    return st;
  }
  // The older shared entry held the active server's tokens; they are superseded now.
  if (is_active) clearTokensKeyring(*keyring, kLegacyKeyringAccount);
  return {};
}

// Store entries go first, so they are deleted even when the directory lookup below fails.
base::Status ClearTokens() {
  const std::string active = activeServerKey();
  if (auto keyring = keyringIfEnabled()) {
    // The older shared entry held the active server's tokens too.
    clearTokensKeyring(*keyring, kLegacyKeyringAccount);
    clearTokensKeyring(*keyring, ServerKeyringAccount(active));
  }
  auto dirs = LookupPaths();
  if (!dirs) return base::Fail(dirs.error());
  return internal::clearCredsFromPaths(*dirs, active, /*is_active=*/true);
}

}  // namespace tavix::cliconfig
