/*
 * Keeps named secrets in two places, the keyring and the credentials file. Each function uses the
 * keyring if keyringIfEnabled gives one, and reaches the file through the directories from
 * LookupPaths.
 */
#include "cliconfig/secrets.h"

#include "cliconfig/config_paths.h"
#include "cliconfig/keyring.h"
#include "cliconfig/tokens.h"
#include "cliconfig/tokens_internal.h"

namespace tavix::cliconfig {

base::Result<std::optional<std::string>> LoadSecret(std::string_view account) {
  if (auto keyring = internal::keyringIfEnabled()) {
    auto value = keyring->Get(kKeyringService, account);
    // A store error, such as a time-out, falls through to the file just as a missing entry does.
    if (value && *value) return *value;
  }
  auto dirs = LookupPaths();
  if (!dirs) return base::Fail(dirs.error());
  return internal::loadSecretFromPaths(*dirs, account);
}

base::Status SaveSecret(std::string_view account, std::string_view value) {
  // Resolved before the store is touched, so a failure here returns with nothing saved anywhere.
  auto dirs = LookupPaths();
  if (!dirs) return base::Fail(dirs.error());
  if (auto keyring = internal::keyringIfEnabled()) {
    if (keyring->Set(kKeyringService, account, value)) {
      // The store holds it now; an older file copy would only be a second place to leak from.
      (void)internal::writeSecretToPaths(*dirs, account, std::nullopt);
      return {};
    }
  }
  return internal::writeSecretToPaths(*dirs, account, std::string(value));
}

base::Status DeleteSecret(std::string_view account) {
  // The store's result is dropped, so the file copy is removed even when the store does not
  // answer.
  if (auto keyring = internal::keyringIfEnabled()) (void)keyring->Delete(kKeyringService, account);
  auto dirs = LookupPaths();
  if (!dirs) return base::Fail(dirs.error());
  return internal::writeSecretToPaths(*dirs, account, std::nullopt);
}

}  // namespace tavix::cliconfig
