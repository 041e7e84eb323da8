#include "sensormesh/ble_link.h"

#include <algorithm>
#include <exception>
#include <map>
#include <thread>
#include <tuple>

#include "base/ascii.h"
#include "base/text.h"

namespace tavix::sensormesh {
namespace {

bool sameUUID(std::string_view a, std::string_view b) { return base::ascii::equalFold(a, b); }

int64_t unixNanos(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// What the notification handler and the watchdog of one attempt share. Held by shared pointer so
// a platform callback that runs late still touches live memory.
struct AttemptState {
  std::atomic<uint64_t> frames{0};
  std::atomic<int64_t> lastNotifyNanos{0};
};

}  // namespace

base::Duration bleLivenessTimeout(const BLETimings& t, const CompanionLink& link) {
  base::Duration poll = t.Poll ? t.Poll() : link.PollInterval();
  if (poll <= base::Duration::zero()) poll = defaultPollInterval;
  return std::max(3 * poll, t.LivenessFloor);
}

base::Duration BLELivenessTimeout(const CompanionLink& link) {
  return bleLivenessTimeout(BLETimings{}, link);
}

Bytes bleFramePayload(std::span<const uint8_t> framed) {
  if (framed.size() > 2 && framed[0] == frameStartOut)
    return Bytes(framed.begin() + 3, framed.end());
  return Bytes(framed.begin(), framed.end());
}

BLEAdapter::BLEAdapter(std::shared_ptr<BLECentral> central, BLETimings timings)
    : central_(std::move(central)), timings_(std::move(timings)) {}

WallClock::time_point BLEAdapter::now() const {
  return timings_.Now ? timings_.Now() : WallClock::now();
}

base::Status BLEAdapter::enableBLE() {
  std::call_once(enableOnce_, [this] {
    auto st = central_->Enable();
    if (!st) enableErr_ = st.error();
  });
  if (enableErr_) return base::Fail(*enableErr_);
  return {};
}

base::Result<std::vector<GatewayPeer>> BLEAdapter::ScanBLE(base::Duration duration) {
  if (auto st = enableBLE(); !st) return base::FailWrap("enable BLE adapter", st.error());
  auto [until, stopScan] = base::Context::WithTimeout(base::Context::Background(), duration);
  std::mutex mu;
  std::map<std::string, GatewayPeer> found;
  auto st = central_->Scan(until, [&](const BLECentral::Advertisement& a) {
    if (!a.HasUARTService) return;
    std::lock_guard lock(mu);
    found.try_emplace(a.Address, GatewayPeer{a.LocalName, a.RSSI, a.ID, a.Address});
  });
  stopScan();
  if (!st) return base::Fail(st.error());
  std::lock_guard lock(mu);
  std::vector<GatewayPeer> peers;
  for (auto& [addr, peer] : found) peers.push_back(std::move(peer));
  return peers;
}

base::Status BLEAdapter::RunBLE(std::shared_ptr<CompanionLink> link, const GatewayPeer& peer,
                                std::shared_ptr<Model> model, const FrameCallback& onFrame,
                                const base::Context& stop) {
  if (auto st = enableBLE(); !st) return base::FailWrap("enable BLE adapter", st.error());
  while (true) {
    link->Tlog("info", "ble", "connecting to {} (rssi {})…", peer.ID, peer.RSSI);
    base::Status result = runBLEOnce(link, peer, model, onFrame, stop);
    if (stop.Done()) {
      link->Tlog("info", "ble", "disconnected (stopped)");
      return result;
    }
    if (!result) {
      link->Tlog("warn", "ble", "{} — reconnecting in {}", result.error().Message(),
                 base::FormatDuration(timings_.ReconnectBackoff));
    }
    if (!stop.SleepFor(timings_.ReconnectBackoff)) return result;
  }
}

base::Status BLEAdapter::runBLEOnce(std::shared_ptr<CompanionLink> link, const GatewayPeer& peer,
                                    std::shared_ptr<Model> model, const FrameCallback& onFrame,
                                    const base::Context& stop) {
  auto faulted = [&](std::string_view what) {
    return base::Fail(fmt::format(
        "BLE session to {} faulted (likely a failed/stale pairing — re-pair the gateway): {}",
        peer.ID, what));
  };
  try {
    return attempt(std::move(link), peer, std::move(model), onFrame, stop);
  } catch (const std::exception& e) {
    return faulted(e.what());
  } catch (...) {
    return faulted("unknown fault");
  }
}

base::Status BLEAdapter::attempt(std::shared_ptr<CompanionLink> link, const GatewayPeer& peer,
                                 std::shared_ptr<Model> model, const FrameCallback& onFrame,
                                 const base::Context& stop) {
  auto [done, closeDone] = base::Context::WithCancel(base::Context::Background());
  auto [dropped, signalDropped] = base::Context::WithCancel(base::Context::Background());

  central_->SetConnectionHandler(
      [link, done = done, signalDropped = signalDropped](const std::string&, bool connected) {
        if (connected || done.Done()) return;
        link->Tlog("warn", "ble", "OS reported the gateway link dropped");
        signalDropped();
      });

  auto connected = central_->Connect(peer.Address);
  if (!connected) return base::FailWrap("connect " + peer.ID, connected.error());
  std::unique_ptr<BLEDevice> device = std::move(*connected);

  // Every way out ends the attempt's tasks (done first, so the disconnect report is not taken
  // for a drop), then disconnects, then joins the tasks; the device goes last.
  std::unique_ptr<LinkSession> session;
  std::jthread watchdog;
  struct Teardown {
    base::CancelFunc& closeDone;
    std::unique_ptr<BLEDevice>& device;
    std::unique_ptr<LinkSession>& session;
    std::jthread& watchdog;
    ~Teardown() {
      closeDone();
      try {
        device->Disconnect();
      } catch (...) {
        // A platform layer that faults on disconnect must not take the process down.
      }
      session.reset();
      watchdog = {};
    }
  } teardown{closeDone, device, session, watchdog};

  link->Tlog("info", "ble", "connected — discovering the companion service…");
  auto services = device->DiscoverServices(uartServiceUUID);
  if (!services) return base::FailWrap("discover UART service", services.error());
  if (services->empty()) return base::Fail("discover UART service: the gateway offers none");

  auto chars = device->DiscoverCharacteristics(services->front(), {uartRxUUID, uartTxUUID});
  if (!chars) return base::FailWrap("discover characteristics", chars.error());
  std::string rx, tx;
  for (const auto& c : *chars) {
    if (sameUUID(c, uartRxUUID)) rx = c;
    if (sameUUID(c, uartTxUUID)) tx = c;
  }
  if (rx.empty() || tx.empty()) {
    return base::Fail(
        "discover characteristics: the UART service lacks its RX or TX characteristic");
  }

  auto state = std::make_shared<AttemptState>();
  state->lastNotifyNanos = unixNanos(now());
  auto clock = timings_.Now;
  auto subscribed = device->EnableNotifications(
      tx, [link, state, clock, onFrame, done = done](std::span<const uint8_t> value) {
        if (done.Done()) return;
        auto at = clock ? clock() : WallClock::now();
        if (state->frames.fetch_add(1) == 0) {
          link->Tlog("info", "ble", "receiving frames — link is streaming");
        }
        state->lastNotifyNanos = unixNanos(at);
        // One notification is one bare payload; an empty one is only a sign of life.
        if (auto f = DecodeFrame(Bytes(value.begin(), value.end()), at)) onFrame(*f);
      });
  if (!subscribed) {
    return base::FailWrap("subscribe TX (pairing failed/declined?)", subscribed.error());
  }
  link->Tlog("info", "ble", "subscribed — sending handshake");

  watchdog = std::jthread([this, link, state, done = done, signalDropped = signalDropped] {
    bool warned = false;
    while (done.SleepFor(timings_.WatchdogTick)) {
      auto quiet = std::chrono::nanoseconds(unixNanos(now()) - state->lastNotifyNanos.load());
      if (!warned && state->frames.load() == 0 && quiet >= timings_.QuietWarning) {
        warned = true;
        link->Tlog("warn", "ble",
                   "subscribed but NO frames in 8s — gateway isn't streaming (likely a half-open/"
                   "stale pairing; forget the gateway in macOS Bluetooth and re-pair with the OLED "
                   "pin)");
      }
      if (quiet >= bleLivenessTimeout(timings_, *link)) {
        link->Tlog("warn", "ble",
                   "no inbound frame for {} — gateway link is dead (power-loss / out of range)",
                   base::FormatDuration(std::chrono::round<std::chrono::seconds>(quiet)));
        signalDropped();
        return;
      }
    }
  });

  BLEDevice* dev = device.get();
  session = StartLink(
      link,
      [dev, rx, signalDropped = signalDropped](std::span<const uint8_t> b) -> base::Status {
        auto st = dev->WriteWithResponse(rx, bleFramePayload(b));
        if (!st) signalDropped();
        return st;
      },
      model, done, timings_.Link);

  base::WaitEither(stop, dropped);
  if (stop.Done()) return {};
  return base::Fail(fmt::format("BLE link to {} dropped", peer.ID));
}

}  // namespace tavix::sensormesh
