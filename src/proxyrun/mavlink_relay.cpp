/*
 * Carries MAVLink datagrams both ways between one UDP socket and whichever relay tunnel is wired
 * in at the moment. NewUDPRelay resolves and binds, Start launches the tasks, and SetServerSender
 * may swap the tunnel while they run. The pump from the drone fetches the current sender for each
 * datagram; the pump towards the drone stays on one queue until the generation number moves. The
 * address learned by the first pump is where the second one sends. Cancelling the context and
 * closing the socket ends the tasks, and the destructor waits for them.
 */
#include "proxyrun/mavlink_relay.h"

#include <vector>

#include "clilog/clilog.h"
#include "clilog/every_nth.h"
#include "mavlink/heartbeat.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::proxyrun {

using relaysession::PeerLogLimiter;
namespace {

// The socket on either side was closed: reading or writing again cannot succeed.
bool isClosed(const base::Error& e) { return e.Is(base::net::ErrClosed()); }

// Warnings that could repeat per datagram are logged on the first and every 100th occurrence.
constexpr uint64_t kDropLineEvery = 100;

}  // namespace

base::Result<std::shared_ptr<UDPRelay>> UDPRelay::NewUDPRelay(
    const base::Context& ctx, std::string name, const std::string& listenAddr,
    const std::string& droneAddr, std::shared_ptr<mavlink::Logger> mavLogger,
    const Timings& timings) {
  // The constructor is private, so make_shared cannot be used. An early error return below
  // destroys this half-built relay, which is why Close and the destructor test their members
  // before using them.
  std::shared_ptr<UDPRelay> r(new UDPRelay(std::move(name), timings));
  r->listenAddr_ = listenAddr;
  r->mavLogger_ = std::move(mavLogger);
  auto drone = base::net::ResolveHostPort(ctx, droneAddr);
  if (!drone) return base::FailWrap("resolve drone address", drone.error());
  r->droneAddr_ = *drone;
  auto local = base::net::ResolveHostPort(ctx, listenAddr);
  if (!local) return base::FailWrap("resolve listen address", local.error());
  auto sock = base::net::UDPSocket::Bind(*local);
  if (!sock) return base::FailWrap("listen", sock.error());
  r->listenConn_ = std::move(*sock);
  std::tie(r->ctx_, r->cancel_) = base::Context::WithCancel(ctx);
  r->tasks_ = std::make_unique<base::TaskGroup>(r->ctx_);
  return r;
}

// The limiters read name_, not the parameter, which has been moved from by then. This relies on
// name_ being declared before them.
UDPRelay::UDPRelay(std::string name, const Timings& timings)
    : name_(std::move(name)),
      timings_(timings),
      serverWriteLog_(PeerLogLimiter(name_ + ": Write to server error", timings)),
      droneWriteLog_(PeerLogLimiter(name_ + ": Write to drone error", timings)) {}

// The tasks hold a bare `this`, so they must have ended before any member goes. Close comes first
// because Wait alone would block on loops that nobody has told to stop.
UDPRelay::~UDPRelay() {
  Close();
  if (tasks_) tasks_->Wait();
}

void UDPRelay::SetServerSender(ServerSender send, std::shared_ptr<InboundQueue> inbound) {
  {
    base::MutexLock lock(sendMu_);
    sendToServer_ = std::move(send);
    inbound_ = std::move(inbound);
  }
  // The number moves only after the new pair is in place. If it moved first, serverToDrone could
  // read the new number together with the old queue and then stay on that queue.
  rewiredGen_.fetch_add(1);
}

// Hands out copies, so sending and waiting happen without the lock, and a queue in use stays alive
// after it has been replaced.
std::pair<ServerSender, std::shared_ptr<InboundQueue>> UDPRelay::wiring() const {
  base::MutexLock lock(sendMu_);
  return {sendToServer_, inbound_};
}

void UDPRelay::Start() {
  // A second call finds the flag set and does nothing, so the tasks cannot be doubled.
  if (started_.exchange(true)) return;
  tasks_->Go([this](const base::Context& c) { droneToServer(c); });
  tasks_->Go([this](const base::Context& c) { serverToDrone(c); });
  tasks_->Go([this](const base::Context& c) { sendHeartbeats(c); });
  tasks_->Go([this](const base::Context& c) { runCounterTicker(c); });
}

MAVLinkRelayStats UDPRelay::Stats() const {
  MAVLinkRelayStats s;
  s.ToServer = toServer_.load();
  s.FromServer = fromServer_.load();
  auto last = lastDroneAddr_.load();
  s.Drone = last ? last->ToString() : "<none>";
  return s;
}

void UDPRelay::Close() {
  // Cancelling before closing lets a task whose socket call now fails see ctx.Done() and leave
  // without logging an error.
  if (cancel_) cancel_();
  if (listenConn_) listenConn_->Close();
}

void UDPRelay::droneToServer(const base::Context& ctx) {
  // Large enough for any UDP payload, so no datagram is cut short.
  std::vector<uint8_t> buf(65535);
  bool waitingLogged = false;
  std::optional<base::Clock::time_point> lastClosedNotice;
  while (!ctx.Done()) {
    base::net::Addr from;
    auto n = listenConn_->RecvFrom(buf, from, timings_.readDeadline);
    if (!n) {
      // A time-out is the normal idle case; it brings the loop back to its check of the context.
      if (n.error().Is(base::net::ErrTimeout())) {
        listenReadTimeouts_.fetch_add(1);
        continue;
      }
      if (ctx.Done()) return;
      listenReadErrors_.fetch_add(1);
      if (isClosed(n.error())) {
        clilog::Printf("{}: Listen connection closed, exiting", name_);
        return;
      }
      clilog::Printf("{}: Read error: {}", name_, n.error().Message());
      continue;
    }
    listenReads_.fetch_add(1);
    // Only the drone's host may speak for the drone: anything else on this port would be
    // injected into the ground station's command link.
    if (!from.SameHost(droneAddr_)) {
      // fetch_add returns the old count, so adding 1 gives this drop its own number, starting from
      // 1.
      const uint64_t drops = foreignDrops_.fetch_add(1) + 1;
      if (clilog::FirstAndEveryNth(drops, kDropLineEvery)) {
        clilog::Printf("WARN: {}: dropped datagram from {} (not the drone host {}) (drop #{})",
                       name_, from.ToString(), droneAddr_.IP(), drops);
      }
      continue;
    }
    auto last = lastDroneAddr_.load();
    // A new address object is stored only when the source changes, which spares an allocation per
    // datagram. The stored object is never altered, so the other tasks read either the old address
    // or the new one whole.
    if (!last || !(*last == from)) {
      lastDroneAddr_.store(std::make_shared<const base::net::Addr>(from));
    }
    std::span<const uint8_t> datagram(buf.data(), *n);
    auto [send, inbound] = wiring();
    // Datagrams arriving before a tunnel exists are counted and dropped, not kept for later. The
    // flag limits the notice to one per waiting period.
    if (!send) {
      serverNilDrops_.fetch_add(1);
      if (!waitingLogged) {
        clilog::Printf("{}: No server connection yet, waiting...", name_);
        waitingLogged = true;
      }
      continue;
    }
    waitingLogged = false;
    auto w = send(datagram);
    if (w) {
      toServer_.fetch_add(1);
      serverWrites_.fetch_add(1);
      if (mavLogger_) mavLogger_->Log(datagram, mavlink::DirFromDrone);
      // Forgetting the last notice after a good send means the next closed tunnel is reported at
      // once.
      lastClosedNotice.reset();
      continue;
    }
    if (ctx.Done()) return;
    serverWriteErrors_.fetch_add(1);
    // A closed tunnel does not end this pump, since a later SetServerSender can supply a working
    // sender. Until then the notice appears at most once per interval, 5 s by default.
    if (isClosed(w.error())) {
      const auto now = base::Clock::now();
      if (!lastClosedNotice || now - *lastClosedNotice >= timings_.mavlinkClosedNoticeInterval) {
        clilog::Printf("{}: Server connection closed, waiting for new one", name_);
        lastClosedNotice = now;
      }
    } else {
      serverWriteLog_.Log(
          [&] { clilog::Printf("{}: Write to server error: {}", name_, w.error().Message()); });
    }
  }
}

void UDPRelay::serverToDrone(const base::Context& ctx) {
  while (!ctx.Done()) {
    // The number must be read before the wiring. A swap between the two reads then only causes one
    // extra pass, because the number no longer matches; in the reverse order the pump could keep
    // the old queue under the new number.
    const uint64_t gen = rewiredGen_.load();
    auto [send, inbound] = wiring();
    if (!inbound) {
      ctx.SleepFor(timings_.mavlinkUnwiredWait);
      continue;
    }
    // Serve this queue until a newer tunnel is wired in.
    while (!ctx.Done() && rewiredGen_.load() == gen) {
      // What is left in a closed queue is still delivered. Once it is empty, the pause keeps this
      // loop from spinning until a new tunnel is wired in.
      if (inbound->Closed() && inbound->Size() == 0) {
        ctx.SleepFor(timings_.mavlinkUnwiredWait);
        continue;
      }
      // The wait is bounded so that the generation and the context are checked again even when no
      // datagram comes.
      auto datagram = inbound->Pop(ctx, timings_.readDeadline);
      if (!datagram) continue;
      serverReads_.fetch_add(1);
      // Set before the send, so it records arrival from the relay even if the drone cannot be
      // reached.
      RegObserved.store(true);
      if (mavLogger_) mavLogger_->Log(*datagram, mavlink::DirToDrone);
      // The local pointer keeps the learned address alive while `to` refers to it. Until the drone
      // has sent something, the configured address is used.
      auto learned = lastDroneAddr_.load();
      const base::net::Addr& to = learned ? *learned : droneAddr_;
      auto w = listenConn_->SendTo(*datagram, to);
      if (w) {
        fromServer_.fetch_add(1);
        listenWrites_.fetch_add(1);
        continue;
      }
      if (ctx.Done()) return;
      listenWriteErrors_.fetch_add(1);
      if (isClosed(w.error())) {
        clilog::Printf("{}: Listen connection closed, exiting", name_);
        return;
      }
      droneWriteLog_.Log(
          [&] { clilog::Printf("{}: Write to drone error: {}", name_, w.error().Message()); });
    }
  }
}

// Differing ports rule a loop out. With equal ports, the same IP is a loop, and so is a loopback
// drone address when the listener is on loopback or on the wildcard address. For example, a
// wildcard listener on port 14550 and a loopback drone on 14550 match, but a drone on 14551 does
// not.
bool UDPRelay::isLoopbackTarget(const base::net::Addr& local, const base::net::Addr& drone) {
  if (local.Port() != drone.Port()) return false;
  if (local.IP() == drone.IP()) return true;
  return drone.IsLoopback() && (local.IsUnspecified() || local.IsLoopback());
}

void UDPRelay::sendHeartbeats(const base::Context& ctx) {
  const base::net::Addr local = listenConn_->LocalAddr();
  if (isLoopbackTarget(local, droneAddr_)) {
    clilog::Printf(
        "{}: heartbeat SKIPPED \u2014 drone {} loops back to own listener {} (misconfiguration or "
        "proxy/drone co-located)",
        name_, droneAddr_.ToString(), local.ToString());
    // Ends the heartbeat task only; both pumps and the counters go on.
    return;
  }
  clilog::Printf("{}: starting heartbeat sender to {}", name_, droneAddr_.ToString());
  auto next = base::Clock::now() + timings_.mavlinkHeartbeatInterval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += timings_.mavlinkHeartbeatInterval;
    const uint32_t seq = heartbeatSeq_.fetch_add(1) + 1;
    // The cast keeps the low 8 bits, as the MAVLink sequence field is one byte: count 255 is
    // followed by 256, which is sent as 0.
    auto frame = mavlink::GCSHeartbeat(static_cast<uint8_t>(seq));
    // Heartbeats go to the configured address, not the learned one, so they reach out to the drone
    // before it has sent anything.
    auto w = listenConn_->SendTo(frame, droneAddr_);
    if (w) {
      heartbeatsSent_.fetch_add(1);
      listenWrites_.fetch_add(1);
    } else {
      if (ctx.Done()) return;
      listenWriteErrors_.fetch_add(1);
      // A failed send is logged and the loop goes on, so the next heartbeat is tried at its usual
      // time.
      clilog::Printf("{}: heartbeat send error: {}", name_, w.error().Message());
    }
  }
}

void UDPRelay::logCounters(const char* tag) const {
  clilog::Vlogf(
      "[{} {}] listen_reads={} listen_read_err={} listen_read_to={} listen_writes={} "
      "listen_write_err={} server_writes={} server_write_err={} server_nil_drops={} "
      "server_reads={} server_read_err={} hb_sent={}",
      name_, tag, listenReads_.load(), listenReadErrors_.load(), listenReadTimeouts_.load(),
      listenWrites_.load(), listenWriteErrors_.load(), serverWrites_.load(),
      serverWriteErrors_.load(), serverNilDrops_.load(), serverReads_.load(),
      serverReadErrors_.load(), heartbeatsSent_.load());
}

void UDPRelay::runCounterTicker(const base::Context& ctx) {
  auto next = base::Clock::now() + timings_.mavlinkCounterInterval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += timings_.mavlinkCounterInterval;
    logCounters("TICK");
  }
  // The loop ends only with the context, so this last line is written once, at shutdown. The other
  // tasks may still be finishing, so its counts can be slightly behind.
  logCounters("SUMMARY");
}

}  // namespace tavix::proxyrun
