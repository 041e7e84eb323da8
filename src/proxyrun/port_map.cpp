/*
 * Each mapping sits in two indexes, by station port and by proxy port, and both change under one
 * exclusive lock so that readers see them agree. A mapping's identity is its pointer, not its port
 * numbers. allocateConsecutiveUDP does not touch the table; it only produces the socket pair.
 */
#include "proxyrun/port_map.h"

#include <fmt/format.h>

namespace tavix::proxyrun {

void portMappingTable::store(std::shared_ptr<const portMapping> m) {
  base::ExclusiveLock lock(mu_);
  // The old proxy entry must be found before the station entry is overwritten. It is erased only
  // if it still points to the old mapping, because another mapping may have taken that proxy port
  // since.
  if (auto it = byGCSRTP_.find(m->gcsRTP); it != byGCSRTP_.end()) {
    if (auto p = byProxyRTP_.find(it->second->proxyRTP);
        p != byProxyRTP_.end() && p->second == it->second) {
      byProxyRTP_.erase(p);
    }
  }
  byGCSRTP_[m->gcsRTP] = m;
  byProxyRTP_[m->proxyRTP] = std::move(m);
}

std::shared_ptr<const portMapping> portMappingTable::lookupByGCS(uint16_t gcsRTP) const {
  base::SharedLock lock(mu_);
  auto it = byGCSRTP_.find(gcsRTP);
  return it == byGCSRTP_.end() ? nullptr : it->second;
}

std::shared_ptr<const portMapping> portMappingTable::lookupByProxy(uint16_t proxyRTP) const {
  base::SharedLock lock(mu_);
  auto it = byProxyRTP_.find(proxyRTP);
  return it == byProxyRTP_.end() ? nullptr : it->second;
}

bool portMappingTable::remove(const std::shared_ptr<const portMapping>& m) {
  base::ExclusiveLock lock(mu_);
  auto it = byGCSRTP_.find(m->gcsRTP);
  // Comparing pointers keeps a late removal of a replaced mapping from taking out its successor
  // under the same station port.
  if (it == byGCSRTP_.end() || it->second != m) return false;
  byGCSRTP_.erase(it);
  if (auto p = byProxyRTP_.find(m->proxyRTP); p != byProxyRTP_.end() && p->second == m) {
    byProxyRTP_.erase(p);
  }
  return true;
}

// The copies share ownership, so they stay valid after the lock is released, even if the table
// drops a mapping.
std::vector<std::shared_ptr<const portMapping>> portMappingTable::all() const {
  base::SharedLock lock(mu_);
  std::vector<std::shared_ptr<const portMapping>> out;
  out.reserve(byGCSRTP_.size());
  for (const auto& [port, m] : byGCSRTP_) out.push_back(m);
  return out;
}

void portMappingTable::forEach(const std::function<void(const portMapping&)>& fn) const {
  base::SharedLock lock(mu_);
  for (const auto& [port, m] : byProxyRTP_) fn(*m);
}

size_t portMappingTable::size() const {
  base::SharedLock lock(mu_);
  return byGCSRTP_.size();
}

base::Result<udpPortPair> allocateConsecutiveUDP(const udpBinder& bind) {
  std::optional<base::Error> last;
  for (int attempt = 0; attempt < kConsecutiveUDPAttempts; ++attempt) {
    auto first = bind(0);
    if (!first) {
      last = first.error();
      continue;
    }
    const uint16_t port = (*first)->LocalAddr().Port();
    if (port % 2 != 0 || port == 0) {
      (*first)->Close();  // released when `first` goes out of scope
      continue;
    }
    // An even port is at most 65534, so adding 1 cannot wrap.
    auto second = bind(static_cast<uint16_t>(port + 1));
    if (!second) {
      (*first)->Close();
      last = second.error();
      continue;
    }
    return udpPortPair{std::shared_ptr<base::net::UDPSocket>(std::move(*first)),
                       std::shared_ptr<base::net::UDPSocket>(std::move(*second))};
  }
  // An odd draw leaves `last` alone, so a bind error from an earlier attempt is still the one
  // reported.
  if (last) return base::Fail(*last);
  return base::Fail(fmt::format("failed to allocate consecutive UDP ports after {} attempts",
                                kConsecutiveUDPAttempts));
}

}  // namespace tavix::proxyrun
