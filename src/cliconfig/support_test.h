// Helpers for this module's tests: a temporary configuration directory, environment overrides
// and an in-memory credential store standing in for the operating system's.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cliconfig/credential_store.h"
#include "cliconfig/keyring.h"

namespace tavix::cliconfig::testing {

namespace fs = std::filesystem;

// A uniquely named directory under the system's temporary path, removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavix-cliconfig-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not a
    // literal.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken the owner's permissions off the directory, and remove_all could not
    // empty it without them. Passing ec keeps both calls from throwing out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets or clears environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // A null value unsets the variable. The value found is saved on every call, also when the same
  // name is set again.
  void Set(const char* name, const char* value) {
    const char* old = ::getenv(name);
    // Copied before the change, since setenv and unsetenv may invalidate the pointer getenv
    // returned.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Undone newest first, so a name changed twice ends at its first value: setting an unset name
    // to "1" and then "2" saves null and "1", and going back sets "1", then unsets it.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A file that cannot be opened reads as an empty string, so check existence separately where it
// matters.
inline std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the function returns.
  std::ofstream(p, std::ios::binary) << text;
}

inline unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  // A missing file gives 0, which no test should take for a real mode.
  if (::stat(p.c_str(), &st) != 0) return 0;
  // Drops the file-type bits: 0100600 for a regular file becomes 0600.
  return st.st_mode & 07777;
}

inline std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator has no defined order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The names of the copies kept aside of `file` in `dir` ("<file>.damaged-..."), in name order.
inline std::vector<std::string> Asides(const fs::path& dir, const std::string& file) {
  std::vector<std::string> kept;
  for (const auto& name : Entries(dir)) {
    if (name.starts_with(file + ".damaged-")) kept.push_back(name);
  }
  return kept;
}

// An in-memory credential store. It can refuse every call (as a locked or absent store does) or
// hang in every call until Release() or the caller's shutdown, like an unresponsive daemon.
class FakeStore final : public CredentialStore {
 public:
  enum class Mode { kWorking, kFailing, kHanging };

  // Does not notify: calls already hanging are only sure to go on after Release() or a stop
  // request.
  void SetMode(Mode mode) {
    std::lock_guard lock(mu_);
    mode_ = mode;
  }
  // Lets every hanging call (and later ones) go on as a working store.
  void Release() {
    std::lock_guard lock(mu_);
    mode_ = Mode::kWorking;
    cv_.notify_all();
  }
  // Places an entry whatever the mode is, and without recording a call.
  void Put(const std::string& account, const std::string& value) {
    std::lock_guard lock(mu_);
    entries_[account] = value;
  }
  std::optional<std::string> Value(const std::string& account) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(account);
    return it == entries_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::map<std::string, std::string> Entries() {
    std::lock_guard lock(mu_);
    return entries_;
  }
  // Every call, in order: "get server:Default", "set ...", "delete ...".
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Counts calls that reached the store, including failed and hanging ones; jobs the executor
  // skipped are not among them.
  int Started() {
    std::lock_guard lock(mu_);
    return static_cast<int>(calls_.size());
  }

  base::Result<std::optional<std::string>> Get(std::string_view service, std::string_view account,
                                               std::stop_token stop) override {
    // enter may let go of this lock while it hangs, so entries_ is looked at only after it
    // returns.
    std::unique_lock lock(mu_);
    if (auto st = enter(lock, "get", service, account, stop); !st) return base::Fail(st.error());
    auto it = entries_.find(std::string(account));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  base::Status Set(std::string_view service, std::string_view account, std::string_view value,
                   std::stop_token stop) override {
    std::unique_lock lock(mu_);
    if (auto st = enter(lock, "set", service, account, stop); !st) return st;
    entries_[std::string(account)] = std::string(value);
    return {};
  }
  base::Result<bool> Delete(std::string_view service, std::string_view account,
                            std::stop_token stop) override {
    std::unique_lock lock(mu_);
    if (auto st = enter(lock, "delete", service, account, stop); !st) {
      return base::Fail(st.error());
    }
    return entries_.erase(std::string(account)) > 0;
  }

 private:
  // The common start of Get, Set and Delete, entered with mu_ held through `lock`. It is held
  // again on return, so after a success the caller can use entries_ directly.
  base::Status enter(std::unique_lock<std::mutex>& lock, const char* op, std::string_view service,
                     std::string_view account, std::stop_token stop) {
    // Recorded before any wait or refusal, so a test can see a call that is still hanging.
    calls_.push_back(std::string(op) + " " + std::string(account));
    if (service != "com.kovra.cli") return base::Fail("fake store: unexpected service");
    if (mode_ == Mode::kHanging) {
      // Waiting releases mu_, which lets Release() and further calls in.
      cv_.wait(lock, stop, [&] { return mode_ != Mode::kHanging; });
      // A stop request also ends the wait, and then the call fails even if the store has been
      // released.
      if (stop.stop_requested()) return base::Fail("fake store: stopped");
    }
    // Tested after the wait, so a hanging call that wakes to kFailing is refused too.
    if (mode_ == Mode::kFailing) return base::Fail("fake store: locked");
    return {};
  }

  std::mutex mu_;
  // The _any variant, because std::condition_variable has no wait that takes a stop token.
  std::condition_variable_any cv_;
  Mode mode_ = Mode::kWorking;
  // Keyed by account alone, which is enough because enter refuses every service but one.
  std::map<std::string, std::string> entries_;
  std::vector<std::string> calls_;
};

// A temporary TAVIX_CONFIG_DIR and a fake keyring for one test; TAVIX_NO_KEYRING cleared.
class ConfigFixture {
 public:
  // With 300 ms, a call to a hanging store costs a test a tenth of the default limit.
  explicit ConfigFixture(Timings timings = {std::chrono::milliseconds(300)})
      : store_(std::make_shared<FakeStore>()),
        keyring_(std::make_shared<Keyring>(store_, timings)),
        scopedKeyring_(keyring_) {
    env_.Set("TAVIX_CONFIG_DIR", dir_.path().c_str());
    // Otherwise a value inherited from the developer's shell would keep the code under test away
    // from the fake store.
    env_.Set("TAVIX_NO_KEYRING", nullptr);
  }
  const fs::path& dir() const { return dir_.path(); }
  FakeStore& store() { return *store_; }
  ScopedEnv& env() { return env_; }

 private:
  // Members are destroyed in reverse order: the previous keyring is put back first, then the fake
  // one goes, and only then are the environment restored and the directory removed.
  TempDir dir_;
  ScopedEnv env_;
  std::shared_ptr<FakeStore> store_;
  std::shared_ptr<Keyring> keyring_;
  ScopedKeyringForTesting scopedKeyring_;
};

}  // namespace tavix::cliconfig::testing
