/*
 * Three independent settings have a guard each: an atomic for the poll interval, a mutex for the
 * credential and a reader-writer lock for the log sink, so changing one does not block readers of
 * another.
 */
#include "sensormesh/companion_link.h"

#include <algorithm>
#include <cstdlib>

namespace tavix::sensormesh {
namespace {

// The credential server nodes ship with; a setting may replace it.
constexpr std::string_view builtInNodeLoginPassword = "tembrolu";

}  // namespace

CompanionLink::CompanionLink() : outbound_(outboundCapacity) {}

void CompanionLink::SetPollSeconds(int64_t s) {
  // A request of 0 or -5 is stored as 1000000000 ns, which keeps it apart from the 0 that
  // PollInterval reads as never set.
  pollNanos_.store(std::chrono::nanoseconds(std::chrono::seconds(std::max<int64_t>(1, s))).count());
}

base::Duration CompanionLink::PollInterval() const {
  int64_t n = pollNanos_.load();
  if (n <= 0) return defaultPollInterval;
  return std::chrono::duration_cast<base::Duration>(std::chrono::nanoseconds(n));
}

void CompanionLink::SetNodeLoginPassword(std::string password) {
  base::MutexLock lock(passwordMu_);
  configuredPassword_ = std::move(password);
}

std::string CompanionLink::nodeLoginPassword() const {
  {
    base::MutexLock lock(passwordMu_);
    if (!configuredPassword_.empty()) return configuredPassword_;
  }
  const char* env = std::getenv(nodeLoginPasswordEnv);
  if (env != nullptr && *env != '\0') return env;
  return std::string(builtInNodeLoginPassword);
}

void CompanionLink::SetLogger(LogFunc sink) {
  base::ExclusiveLock lock(logMu_);
  logSink_ = sink ? std::make_shared<const LogFunc>(std::move(sink)) : nullptr;
}

bool CompanionLink::loggerInstalled() const {
  base::SharedLock lock(logMu_);
  return logSink_ != nullptr;
}

void CompanionLink::logMessage(std::string_view level, std::string_view source,
                               std::string_view message) const {
  std::shared_ptr<const LogFunc> sink;
  {
    base::SharedLock lock(logMu_);
    // The copied pointer keeps the sink alive during the call even if SetLogger replaces it
    // meanwhile, and calling it unlocked lets a sink use SetLogger without deadlock.
    sink = logSink_;
  }
  if (sink) (*sink)(level, source, message);
}

}  // namespace tavix::sensormesh
