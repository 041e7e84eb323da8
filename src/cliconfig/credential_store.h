// The operating system's credential store, addressed by service and account.
//
// Backends block for as long as the platform takes; callers go through Keyring (keyring.h),
// which bounds every call in time. A backend may be called from several threads at once. The
// stop token is requested when the call's owner shuts down; a backend stops waiting as soon as it
// can then (its result is no longer read).
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tavix::cliconfig {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored value exactly as written, nullopt when there is no such entry, or an error when
  // the store is unavailable or refuses.
  virtual base::Result<std::optional<std::string>> Get(std::string_view service,
                                                       std::string_view account,
                                                       std::stop_token stop) = 0;

  // Creates or replaces the entry. Any refusal (a value too large included) is an error.
  virtual base::Status Set(std::string_view service, std::string_view account,
                           std::string_view value, std::stop_token stop) = 0;

  // Removes the entry: true when one was removed, false when there was none.
  virtual base::Result<bool> Delete(std::string_view service, std::string_view account,
                                    std::stop_token stop) = 0;
};

}  // namespace tavix::cliconfig
