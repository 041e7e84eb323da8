// The companion link session, shared by the USB serial and Bluetooth LE transports: a writer
// draining the process-wide command queue into the transport, the handshake that makes the
// radio report, and a poll loop that refreshes contacts and, in host-drive mode, asks sensors
// for telemetry and logs in to server nodes.
//
// Also the process-wide pieces the mesh code shares: the outbound command queue (`Send`, 64
// items, never blocking), the poll interval, the node login credential and the log hook.
//
// Received frames do not pass through the session: the transport hands them to its caller.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "sensormesh/frame.h"
#include "sensormesh/model.h"

namespace tavix::sensormesh {

using namespace std::chrono_literals;

// --- Outbound queue -------------------------------------------------------------------------

constexpr size_t outboundCapacity = 64;
// The queue every link's writer drains; items queued while no link runs wait for the next one
// and follow its handshake.
base::BoundedQueue<Bytes>& Outbound();
// Queues without blocking; false when the queue was full and the bytes were dropped.
bool Send(Bytes b);

// --- Poll interval --------------------------------------------------------------------------

constexpr base::Duration defaultPollInterval = 8s;
// Stores max(1, s) seconds; running sessions pick it up after their next poll.
void SetPollSeconds(int64_t s);
// The stored interval; 8 s before any SetPollSeconds.
base::Duration PollInterval();

// --- Node login credential ------------------------------------------------------------------

// Environment variable that overrides the built-in login credential for server nodes.
constexpr const char* nodeLoginPasswordEnv = "TAVIX_MESH_LOGIN_PASSWORD";
// Sets the credential from configuration; an empty text falls back to the environment variable
// and then to the built-in default.
void SetNodeLoginPassword(std::string password);
// The credential host-drive polling sends to server nodes. Never logged.
std::string nodeLoginPassword();

// --- Log hook -------------------------------------------------------------------------------

// Level "debug", "info" or "warn"; source "link", "poll" or "ble"; the formatted message.
using LogFunc =
    std::function<void(std::string_view level, std::string_view source, std::string_view message)>;
// Replaces the installed sink; an empty function removes it.
void SetLogger(LogFunc sink);
bool loggerInstalled();
// Calls the sink outside the lock on the calling thread; dropped when no sink is installed.
void logMessage(std::string_view level, std::string_view source, std::string_view message);

template <class... Args>
void Tlog(std::string_view level, std::string_view source, fmt::format_string<Args...> format,
          Args&&... args) {
  if (!loggerInstalled()) return;
  logMessage(level, source, fmt::format(format, std::forward<Args>(args)...));
}

// --- Session --------------------------------------------------------------------------------

// Writes one queued item to the radio.
using WriteFunc = std::function<base::Status(std::span<const uint8_t>)>;

// Periods of the session. Tests shrink them; one test asserts the defaults.
struct LinkTimings {
  base::Duration PollStagger = 1500ms;  // between two host-drive telemetry requests
  base::Duration AdvertInterval = 10s;  // zero-hop self advert
  // The poll interval, read at start and after every poll; empty: PollInterval().
  std::function<base::Duration()> Poll;
  // Unix seconds for set-time commands; empty: the system clock.
  std::function<uint32_t()> UnixNow;
  // Host-drive mode; empty: TAVIX_MESH_HOST_DRIVE non-empty when the poll loop starts.
  std::optional<bool> HostDrive;
};

// The writer and poll tasks of one session. They end when `done` (closed by the transport)
// ends or the session is destroyed; the destructor waits for them, so a transport wakes any
// write blocked in its device before destroying the session.
class LinkSession {
 public:
  LinkSession(WriteFunc write, std::shared_ptr<const Model> model, base::Context done,
              LinkTimings timings);
  ~LinkSession();
  LinkSession(const LinkSession&) = delete;
  LinkSession& operator=(const LinkSession&) = delete;

 private:
  // Writes the handshake, then drains the queue.
  void writeLoop(const std::vector<Bytes>& handshake);
  void pollLoop();
  // One poll; false when the session ended during it.
  bool pollStep(bool hostDrive);
  uint32_t unixNow() const;
  base::Duration pollInterval() const;

  WriteFunc write_;
  std::shared_ptr<const Model> model_;
  base::Context done_;  // ends with the transport's done or with this session
  base::CancelFunc cancel_;
  LinkTimings timings_;
  std::jthread writer_;
  std::jthread poller_;
};

// Starts the writer, which writes the seven handshake commands ahead of anything queued (they
// never go through the queue, so a full queue cannot drop them), starts polling; returns at once.
std::unique_ptr<LinkSession> StartLink(WriteFunc write, std::shared_ptr<const Model> model,
                                       base::Context done, LinkTimings timings = {});

// Sends telemetry requests to the targets that are sensors or logged in, calling `stagger`
// between two of them. False when `stagger` reported the session ended; nothing more is sent.
bool emitTelemetryReqs(const std::vector<PollTarget>& targets,
                       const std::function<bool(Bytes)>& send,
                       const std::function<bool()>& stagger);

}  // namespace tavix::sensormesh
