#include "proxyrun/tunnel.h"

#include <utility>

namespace tavix::proxyrun {

void Tunnel::setDirect(DirectHandler handler) {
  auto h = std::make_shared<const DirectHandler>(std::move(handler));
  base::MutexLock lock(directMu_);
  if (inbound) {
    while (auto d = inbound->TryPop()) (void)(*h)(*d);
  }
  direct_.store(std::move(h), std::memory_order_release);
}

void Tunnel::take(std::span<const uint8_t> datagram, const relaysession::TunnelConsumer& queue) {
  auto h = direct_.load(std::memory_order_acquire);
  if (!h) {
    base::MutexLock lock(directMu_);
    h = direct_.load(std::memory_order_relaxed);
    // Queued under the lock: a setDirect waiting for it drains this one too, in order.
    if (!h) return queue(datagram);
  }
  if (!(*h)(datagram)) queue(datagram);
}

}  // namespace tavix::proxyrun
