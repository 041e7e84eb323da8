// The companion link session, shared by the USB serial and Bluetooth LE transports: a writer
// draining the link's command queue into the transport, the handshake that makes the radio
// report, and a poll loop that refreshes contacts and, in host-drive mode, asks sensors for
// telemetry and logs in to server nodes. The queue, the poll interval, the login credential and
// the log hook belong to the CompanionLink the session is started on.
//
// Received frames do not pass through the session: the transport hands them to its caller.
#pragma once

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
#include "sensormesh/companion_link.h"
#include "sensormesh/frame.h"
#include "sensormesh/model.h"

namespace tavix::sensormesh {

using namespace std::chrono_literals;

// --- Session --------------------------------------------------------------------------------

// Writes one queued item to the radio.
using WriteFunc = std::function<base::Status(std::span<const uint8_t>)>;

// The app name the handshake's app-start registers.
inline constexpr std::string_view linkAppName = "vesquarin-harness";

// Periods of the session. Tests shrink them; one test asserts the defaults.
struct LinkTimings {
  base::Duration PollStagger = 1500ms;  // between two host-drive telemetry requests
  base::Duration AdvertInterval = 10s;  // zero-hop self advert
  // Serial transport: after the open the link reads and drops what the port delivers until the
  // line has been quiet for OpenQuiet (for at most OpenDrainLimit), so that no late answer to an
  // earlier user of the port is read as the start of its own. A frame is written whole: the
  // line is never quiet this long within one.
  base::Duration OpenQuiet = 100ms;
  base::Duration OpenDrainLimit = 2s;
  // Serial transport: when the radio has not reported its identity (SELF_INFO and DEVICE_INFO)
  // this long after the handshake, the link asks again, and again after as long once more.
  base::Duration IdentityWait = 3s;
  // The poll interval, read at start and after every poll; empty: the link's PollInterval().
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
  LinkSession(std::shared_ptr<CompanionLink> link, WriteFunc write,
              std::shared_ptr<const Model> model, base::Context done, LinkTimings timings);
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

  std::shared_ptr<CompanionLink> link_;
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
std::unique_ptr<LinkSession> StartLink(std::shared_ptr<CompanionLink> link, WriteFunc write,
                                       std::shared_ptr<const Model> model, base::Context done,
                                       LinkTimings timings = {});

// Sends telemetry requests to the targets that are sensors or logged in, calling `stagger`
// between two of them. False when `stagger` reported the session ended; nothing more is sent.
// Logs each request through `link`.
bool emitTelemetryReqs(const CompanionLink& link, const std::vector<PollTarget>& targets,
                       const std::function<bool(Bytes)>& send,
                       const std::function<bool()>& stagger);

}  // namespace tavix::sensormesh
