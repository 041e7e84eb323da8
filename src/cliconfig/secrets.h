// Small named secrets other than sign-in tokens (the drone's RTSP password), kept where the tokens
// are: in the credential store (service kKeyringService, the caller's account name) when it
// answers, otherwise in the "secrets" object of credentials.json (0600, in a 0700 directory).
//
// Any thread. Like token storage, TAVIX_NO_KEYRING keeps every operation away from the store,
// each store call is bounded by the keyring's time limit, and nothing is cached. Signing out
// (ClearTokens) leaves these secrets alone. Values never appear in an error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::cliconfig {

// The value stored under `account`, nullopt when none is. The store is asked first; a file copy
// (left while the store did not answer) is found when the store holds nothing.
base::Result<std::optional<std::string>> LoadSecret(std::string_view account);

// Stores `value` under `account`: in the store first (then the file copy is removed), else in
// credentials.json. Only a file failure is an error.
base::Status SaveSecret(std::string_view account, std::string_view value);

// Removes `account` from the store and from credentials.json; the first file failure is returned.
base::Status DeleteSecret(std::string_view account);

}  // namespace tavix::cliconfig
