/*
 * Runs one session over a transport with two threads. The writer sends the handshake directly,
 * then drains the link's shared queue; the poller puts periodic commands into that queue and never
 * writes to the transport itself. Both stop through the session's own context, which the
 * destructor cancels before joining them. The node model supplies the poll targets, and timing
 * hooks can replace the clock and the interval.
 */
#include "sensormesh/link.h"

#include <cstdlib>
#include <tuple>

#include "sensormesh/commands.h"
#include "sensormesh/ticker.h"

namespace tavix::sensormesh {
namespace {

// A variable set to empty text counts as unset; other text counts as set, even "0".
bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool emitTelemetryReqs(const CompanionLink& link, const std::vector<PollTarget>& targets,
                       const std::function<bool(Bytes)>& send,
                       const std::function<bool()>& stagger) {
  int n = 0;
  for (const auto& t : targets) {
    if (!t.IsSensor && !t.LoggedIn) continue;
    // The pause falls between requests, and skipped targets do not count: a sensor, a server not
    // logged in and another sensor cost one pause. A false result from stagger stops the round and
    // is passed on to the caller.
    if (n > 0 && !stagger()) return false;
    if (t.IsSensor) {
      link.Tlog("debug", "poll", "node {}: sensor → telemetry-req (no login)", nodeKey(t.Key));
    } else {
      link.Tlog("debug", "poll", "node {}: server, logged in → telemetry-req", nodeKey(t.Key));
    }
    send(cmdSendTelemetryReq(t.Key));  // a dropped request waits for the next poll
    ++n;
  }
  return true;
}

LinkSession::LinkSession(std::shared_ptr<CompanionLink> link, WriteFunc write,
                         std::shared_ptr<const Model> model, base::Context done,
                         LinkTimings timings)
    : link_(std::move(link)),
      write_(std::move(write)),
      model_(std::move(model)),
      timings_(std::move(timings)) {
  // Must be ready before either thread starts, as both loops wait on done_. Having its own cancel_
  // lets the session stop them without ending the caller's context.
  std::tie(done_, cancel_) = base::Context::WithCancel(done);
  std::vector<Bytes> handshake = {cmdAppStart(linkAppName),
                                  cmdSetDeviceTime(unixNow()),
                                  cmdSetAutoadd(autoAddSensor | autoAddRepeater),
                                  cmdSelfAdvert(true),
                                  cmdDeviceQuery(),
                                  cmdGetContacts(),
                                  cmdGetBattery()};
  // The closure owns the handshake, because writeLoop takes it by reference and runs on after the
  // constructor returns.
  writer_ = std::jthread([this, handshake = std::move(handshake)] { writeLoop(handshake); });
  link_->Tlog("debug", "link",
              "handshake sent (app-start, set-time, set-autoadd[sensor|repeater], device-query, "
              "get-contacts, battery)");
  poller_ = std::jthread([this] { pollLoop(); });
}

LinkSession::~LinkSession() {
  // Cancelling has to come first: assigning an empty jthread joins the old thread, and the loops
  // watch done_, not the stop token.
  cancel_();
  writer_ = {};
  poller_ = {};
}

uint32_t LinkSession::unixNow() const {
  if (timings_.UnixNow) return timings_.UnixNow();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint32_t>(s.count());
}

base::Duration LinkSession::pollInterval() const {
  return timings_.Poll ? timings_.Poll() : link_->PollInterval();
}

void LinkSession::writeLoop(const std::vector<Bytes>& handshake) {
  // The handshake bypasses the link's queue: commands queued while no link ran may have filled
  // it, and a radio that never got its app-start stays mute while the link looks up. What waited
  // in the queue follows, in its order.
  for (const Bytes& b : handshake) {
    if (done_.Done() || !write_(b)) return;
  }
  while (auto item = link_->Outbound().Pop(done_, base::Duration::max())) {
    // After a failed write the link is over; the transport ends it and closes done.
    if (!write_(*item)) return;
  }
}

void LinkSession::pollLoop() {
  base::Duration iv = pollInterval();
  // An explicit timing setting wins over the environment. The choice is made once per session,
  // when this thread starts.
  bool hostDrive = timings_.HostDrive.value_or(envSet("TAVIX_MESH_HOST_DRIVE"));
  auto now = base::Clock::now();
  Ticker poll(iv, now);
  Ticker advert(timings_.AdvertInterval, now);
  while (true) {
    // One sleep serves both timers by waking for the earlier one. Each is then checked separately,
    // since both may be due together.
    auto wake = std::min(poll.Next(), advert.Next());
    if (!done_.SleepFor(wake - base::Clock::now())) return;
    now = base::Clock::now();
    if (advert.Due(now)) {
      advert.Taken(now);
      link_->Send(cmdSelfAdvert(false));
    }
    if (poll.Due(now)) {
      poll.Taken(now);
      if (!pollStep(hostDrive)) return;
      // The interval is read again after each poll, so a change from 8 s to 30 s lets the current
      // 8 s wait finish and restarts the timer from now.
      base::Duration niv = pollInterval();
      if (niv != iv) {
        iv = niv;
        poll.Reset(iv, base::Clock::now());
      }
    }
  }
}

bool LinkSession::pollStep(bool hostDrive) {
  link_->Send(cmdSetDeviceTime(unixNow()));
  // This snapshot precedes the contact refresh queued below, so contacts learned from that answer
  // are polled next time at the earliest.
  std::vector<PollTarget> targets = model_->PollTargets();
  link_->Tlog("debug", "poll", "refresh contacts + self-telemetry; polling {} node(s)",
              targets.size());
  link_->Send(cmdGetContacts());
  link_->Send(cmdSendSelfTelemetryReq());
  // Without host drive a poll ends here, after the clock, contacts and self-telemetry commands.
  if (!hostDrive) return true;
  bool live = emitTelemetryReqs(
      *link_, targets, [this](Bytes b) { return link_->Send(std::move(b)); },
      [this] { return done_.SleepFor(timings_.PollStagger); });
  // False means the session ended during a pause, so no logins are queued and pollLoop returns.
  if (!live) return false;
  std::string password = link_->nodeLoginPassword();
  // Logins use the same snapshot: a server that accepts now gets its first telemetry request in a
  // later poll. One that does not is tried again each round.
  for (const auto& t : targets) {
    if (t.IsSensor || t.LoggedIn) continue;
    link_->Tlog("debug", "poll", "node {}: server, not logged in → login", nodeKey(t.Key));
    link_->Send(cmdSendLogin(t.Key, password));
  }
  return true;
}

std::unique_ptr<LinkSession> StartLink(std::shared_ptr<CompanionLink> link, WriteFunc write,
                                       std::shared_ptr<const Model> model, base::Context done,
                                       LinkTimings timings) {
  // The caller owns the session through this pointer; destroying it stops and joins both threads.
  return std::make_unique<LinkSession>(std::move(link), std::move(write), std::move(model),
                                       std::move(done), std::move(timings));
}

}  // namespace tavix::sensormesh
