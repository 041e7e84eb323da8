// TableLink: what an endpoint's tunnel part may do with the session's tunnel table (look up,
// take out, start, answer and register tunnels), beside what every part may do (Link).
//
// The table and its lock stay the session's; a part that makes and starts the endpoint's tunnels
// holds a TableLink& instead of the whole session, so the table's reach is visible in its
// constructor. The session implements it. Every member may be called from any thread; the match
// functions run under the table's lock and must not call back into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "relaysession/tunnel.h"
#include "udpreg/registrar.h"

namespace tavix::relaysession {

class TableLink {
 public:
  virtual ~TableLink();

  // The tunnel stored under `tunnelID`; null when there is none.
  virtual std::shared_ptr<Tunnel> tunnel(uint16_t tunnelID) const = 0;
  // The first tunnel (by id) for which `match` holds; null when none does.
  virtual std::shared_ptr<Tunnel> findTunnel(
      const std::function<bool(const Tunnel&)>& match) const = 0;
  // Removes every tunnel for which `match` holds and returns them in id order, not yet ended.
  virtual std::vector<std::shared_ptr<Tunnel>> takeTunnels(
      const std::function<bool(const Tunnel&)>& match) = 0;
  // Removes t when its id still names t; false when it does not.
  virtual bool removeTunnelIfCurrent(const std::shared_ptr<Tunnel>& t) = 0;
  // Ids of the tunnels that take datagrams (have a consumer), in order.
  virtual std::vector<uint16_t> consumingTunnelIDs() const = 0;

  // Runs the endpoint's startTunnel(t) on a task and answers TUNNEL_READY or TUNNEL_ERROR.
  virtual void startTunnel(const std::shared_ptr<Tunnel>& t) = 0;
  // TUNNEL_ERROR for `tunnelID` with `text`; a write that fails is dropped.
  virtual void sendTunnelError(uint16_t tunnelID, std::string_view text) = 0;
  // Keeps relay tunnel `tunnelID` registered at the relay until `ctx` or the session ends: fast
  // retries until `observed` is set, then keepalives. `keepAlive` holds whatever owns `observed`
  // that long; `name` prefixes the log lines.
  virtual void registerTunnel(const base::Context& ctx, uint16_t tunnelID,
                              const std::atomic<bool>& observed,
                              std::shared_ptr<const void> keepAlive, std::string name,
                              const udpreg::Timings& timings = {}) = 0;
};

}  // namespace tavix::relaysession
