/*
 * Turns blocking credential-store calls into jobs on the executor and waits for each outcome with
 * a limit. Get, Set and Delete wrap their arguments in a lambda and pass it to bounded, which
 * submits the job and then sleeps on a slot shared with it. The default keyring sits in one
 * process-wide pointer, guarded by a mutex, created on first use and swapped by the scoped test
 * class.
 */
#include "cliconfig/keyring.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "base/text.h"

namespace tavix::cliconfig {
namespace {

// The meeting point of a caller and its call: the call puts its outcome here; a caller that has
// given up never reads it.
template <class T>
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Result<T>> outcome;
  // Atomic because the executor's check reads it without taking mu.
  std::atomic<bool> abandoned{false};
};

std::mutex g_default_mu;
std::shared_ptr<Keyring>& defaultSlot() {
  static std::shared_ptr<Keyring> keyring;
  return keyring;
}

}  // namespace

Keyring::Keyring(std::shared_ptr<CredentialStore> backend, Timings timings)
    : backend_(std::move(backend)), timings_(timings) {}

Keyring::~Keyring() = default;

template <class T, class Fn>
base::Result<T> Keyring::bounded(Fn fn) {
  // Shared with both lambdas: after a time-out the job may still write its outcome here when this
  // frame is gone.
  auto slot = std::make_shared<Slot<T>>();
  executor_.Submit(
      [slot, fn = std::move(fn), backend = backend_](std::stop_token stop) {
        base::Result<T> r = fn(*backend, stop);
        std::lock_guard lock(slot->mu);
        slot->outcome.emplace(std::move(r));
        slot->cv.notify_all();
      },
      [slot] { return slot->abandoned.load(); });

  std::unique_lock lock(slot->mu);
  // The predicate is tested before sleeping, so an outcome stored before the lock was taken is not
  // missed.
  if (!slot->cv.wait_for(lock, timings_.keyring_call, [&] { return slot->outcome.has_value(); })) {
    // Keeps a job that is still queued from starting; one already running goes on.
    slot->abandoned = true;
    return base::Fail(base::Errorf("timed out after {} (backend unresponsive)",
                                   base::FormatDuration(timings_.keyring_call)));
  }
  return std::move(*slot->outcome);
}

base::Result<std::optional<std::string>> Keyring::Get(std::string_view service,
                                                      std::string_view account) {
  // The arguments are copied into the job, since after a time-out it can outlive the memory the
  // caller's views point to.
  return bounded<std::optional<std::string>>(
      [service = std::string(service), account = std::string(account)](CredentialStore& store,
                                                                       std::stop_token stop) {
        return store.Get(service, account, stop);
      });
}

base::Status Keyring::Set(std::string_view service, std::string_view account,
                          std::string_view value) {
  return bounded<void>([service = std::string(service), account = std::string(account),
                        value = std::string(value)](CredentialStore& store, std::stop_token stop) {
    return store.Set(service, account, value, stop);
  });
}

base::Result<bool> Keyring::Delete(std::string_view service, std::string_view account) {
  return bounded<bool>([service = std::string(service), account = std::string(account)](
                           CredentialStore& store, std::stop_token stop) {
    return store.Delete(service, account, stop);
  });
}

std::shared_ptr<Keyring> DefaultKeyring() {
  std::lock_guard lock(g_default_mu);
  auto& keyring = defaultSlot();
  if (!keyring) keyring = std::make_shared<Keyring>(NewPlatformCredentialStore());
  return keyring;
}

ScopedKeyringForTesting::ScopedKeyringForTesting(std::shared_ptr<Keyring> keyring) {
  std::lock_guard lock(g_default_mu);
  previous_ = std::exchange(defaultSlot(), std::move(keyring));
}

ScopedKeyringForTesting::~ScopedKeyringForTesting() {
  std::lock_guard lock(g_default_mu);
  // Scopes must end in reverse order of creation to restore properly. A null previous_ means the
  // next DefaultKeyring() builds the platform's keyring.
  defaultSlot() = std::move(previous_);
}

}  // namespace tavix::cliconfig
