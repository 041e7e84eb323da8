// The credential store as the program uses it: every call bounded in time.
//
// A Keyring owns a backend and a StoreExecutor. Each call runs on an executor worker and the
// caller waits for whichever comes first, the outcome or the time limit. At the limit the caller
// gets "timed out after 3s (backend unresponsive)" (the limit written as a duration) and goes on;
// the abandoned call may still finish later and its outcome is dropped. Any thread.
//
// The program's keyring is process-wide (DefaultKeyring); tests swap it with
// ScopedKeyringForTesting.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cliconfig/credential_store.h"
#include "cliconfig/store_executor.h"

namespace tavix::cliconfig {

struct Timings {
  // Bound of every credential-store call.
  std::chrono::milliseconds keyring_call = std::chrono::seconds(3);
};

class Keyring {
 public:
  explicit Keyring(std::shared_ptr<CredentialStore> backend, Timings timings = {});
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // As CredentialStore, plus the time-out error.
  base::Result<std::optional<std::string>> Get(std::string_view service, std::string_view account);
  base::Status Set(std::string_view service, std::string_view account, std::string_view value);
  base::Result<bool> Delete(std::string_view service, std::string_view account);

  const Timings& timings() const { return timings_; }

 private:
  template <class T, class Fn>
  base::Result<T> bounded(Fn fn);

  std::shared_ptr<CredentialStore> backend_;
  Timings timings_;
  // Declared last: destroyed first, so workers are stopped and joined while the backend lives.
  StoreExecutor executor_;
};

// The process-wide keyring over the platform's store (Secret Service on Linux, the login
// keychain on macOS), or the one installed by a ScopedKeyringForTesting.
std::shared_ptr<Keyring> DefaultKeyring();

// Replaces the process-wide keyring while it lives and restores the previous one afterwards.
class ScopedKeyringForTesting {
 public:
  explicit ScopedKeyringForTesting(std::shared_ptr<Keyring> keyring);
  ~ScopedKeyringForTesting();
  ScopedKeyringForTesting(const ScopedKeyringForTesting&) = delete;
  ScopedKeyringForTesting& operator=(const ScopedKeyringForTesting&) = delete;

 private:
  std::shared_ptr<Keyring> previous_;
};

// The platform's backend (defined by the platform's store file).
std::shared_ptr<CredentialStore> NewPlatformCredentialStore();

}  // namespace tavix::cliconfig
