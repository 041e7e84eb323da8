// CompanionLink: what every session of one gateway's companion link shares, across the USB
// serial and Bluetooth LE transports and across reconnects: the outbound command queue, the poll
// interval, the node login credential and the log hook.
//
// One object per gateway, made by whoever owns the gateway (the desktop program's mesh owner, a
// test) and handed to the sessions, the connect loop and the user actions that queue commands.
// Held by shared pointer where a task or a platform callback may outlive its caller.
//
// Threads: every method may be called from any thread. Send never blocks and reports a full
// queue as false; nothing here fails otherwise.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/mutex.h"
#include "sensormesh/frame.h"

namespace tavix::sensormesh {

using namespace std::chrono_literals;

constexpr size_t outboundCapacity = 64;
constexpr base::Duration defaultPollInterval = 8s;
// Environment variable that overrides the built-in login credential for server nodes.
constexpr const char* nodeLoginPasswordEnv = "TAVIX_MESH_LOGIN_PASSWORD";

// Level "debug", "info" or "warn"; source "link", "poll" or "ble"; the formatted message.
using LogFunc =
    std::function<void(std::string_view level, std::string_view source, std::string_view message)>;

class CompanionLink {
 public:
  CompanionLink();
  CompanionLink(const CompanionLink&) = delete;
  CompanionLink& operator=(const CompanionLink&) = delete;

  // --- Outbound queue: what every session's writer drains. Items queued while no session runs
  // wait for the next one and follow its handshake.
  base::BoundedQueue<Bytes>& Outbound() { return outbound_; }
  // Queues without blocking; false when the queue was full and the bytes were dropped.
  bool Send(Bytes b) { return outbound_.TryPush(std::move(b)); }

  // --- Poll interval
  // Stores max(1, s) seconds; running sessions pick it up after their next poll.
  void SetPollSeconds(int64_t s);
  // The stored interval; 8 s before any SetPollSeconds.
  base::Duration PollInterval() const;

  // --- Node login credential
  // Sets the credential from configuration; an empty text falls back to the environment variable
  // and then to the built-in default.
  void SetNodeLoginPassword(std::string password);
  // The credential host-drive polling sends to server nodes. Never logged.
  std::string nodeLoginPassword() const;

  // --- Log hook
  // Replaces the installed sink; an empty function removes it.
  void SetLogger(LogFunc sink);
  bool loggerInstalled() const;
  // Calls the sink outside the lock on the calling thread; dropped when no sink is installed.
  void logMessage(std::string_view level, std::string_view source, std::string_view message) const;

  template <class... Args>
  void Tlog(std::string_view level, std::string_view source, fmt::format_string<Args...> format,
            Args&&... args) const {
    if (!loggerInstalled()) return;
    logMessage(level, source, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  base::BoundedQueue<Bytes> outbound_;
  std::atomic<int64_t> pollNanos_{0};  // 0: never set

  mutable base::Mutex passwordMu_;
  std::string configuredPassword_ TAVIX_GUARDED_BY(passwordMu_);

  mutable base::SharedMutex logMu_;
  std::shared_ptr<const LogFunc> logSink_ TAVIX_GUARDED_BY(logMu_);
};

}  // namespace tavix::sensormesh
