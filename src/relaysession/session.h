// Session: one endpoint's session with the relay server, the part the proxy and the client share.
//
// Owns the control socket (one UDP socket connect()ed to the relay, with a large receive buffer;
// it carries every relay envelope both ways), the tunnel table and its lock, the counters of
// tunnel bytes, and every task of the session (Link::go). Its context is its own root, not the
// caller's: Close, Cancel or the keepalive's silence rule end it. The endpoint plugs in its
// differences through Endpoint (endpoint.h), which must outlive the session; the endpoint's parts
// reach the session through Link (link.h) and, for the tunnel table, TableLink (table_link.h).
//
// Threads: the endpoint calls Resolve, Connect, Register and Start on one task (the start loop);
// the stop watcher calls SendBye and Close from another. The control read loop (started by
// Start) is the only reader of the socket; it handles control messages one at a time in arrival
// order, calling the endpoint's hooks, and hands TUNNEL_DATA straight to the tunnel's consumer:
// the payload spans point into its receive buffer and stay valid until the end of the receive
// batch, which it tells each tunnel that has a batchEnd (tunnel.h).
// Writes come from any task without a lock (each write is one whole datagram). Every tunnel
// registration shares one task (udpreg::Registrar), started at the first registerTunnel. The
// destructor closes and joins every task, so a session is destroyed only from a thread that is
// not one of its tasks; endpoints whose tasks use their own state call Close and Wait first.
//
// Failures: Resolve ("resolve server: %w"), Connect ("resolve server %s: %w" or the socket's
// error), Register and the senders (the write error, or "<name>: control conn not dialed")
// return base::Error values; the read loop and the keepalive log and go on; SendBye never fails.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net.h"
#include "base/task_group.h"
#include "base/time_cell.h"
#include "clilog/limiter.h"
#include "protocol/envelope.h"
#include "relaysession/endpoint.h"
#include "relaysession/link.h"
#include "relaysession/session_timings.h"
#include "relaysession/table_link.h"
#include "relaysession/tunnel.h"
#include "udpreg/registrar.h"

namespace tavix::relaysession {

struct SessionOptions {
  std::string relayAddr;  // host:port, resolved again by every Connect
  uint32_t sessionID = 0;
  std::string apiKey;  // raw key bytes; they key every MAC of the relay protocol
  uint8_t role = 0;    // protocol::RoleProxy or protocol::RoleClient
  // Whether REGISTER_NACK counts as a sign of life for the silence rule. The client says no: a
  // relay that only ever refuses it must not make the session look up.
  bool registerNACKIsLife = true;
  SessionTimings timings;
};

class Session final : public Link, public TableLink {
 public:
  Session(SessionOptions opts, Endpoint& endpoint);
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Resolves the relay address once, before the first Connect. Error: "resolve server: %w".
  base::Status Resolve();
  // Resolves the relay again (its address may have changed) and dials the control socket.
  base::Status Connect();
  // Writes REGISTER with its MAC and notes the time as the last sign of life, so a relay that
  // never answers is given the full silence period. The answer is not awaited.
  base::Status Register();
  // Writes OPERATOR_IDENTITY for `userID`.
  base::Status SendOperatorIdentity(std::string_view userID);
  // Starts the control read loop and the keepalive on the session's tasks.
  void Start();
  // One DISCONNECT (reason: user quit) when dialled, waiting at most byeWriteTimeout for room.
  base::Status SendBye();
  // Ends the session's context without closing the socket (the start loop closes it).
  void Cancel() { tasks_.Cancel(); }
  // Ends the session: cancels it, ends every tunnel and closes the socket (later writes fail with
  // its closed error). Safe to call more than once and from any task.
  void Close();
  // Joins every task started so far; not from one of the session's tasks.
  void Wait() { tasks_.Wait(); }

  // Link.
  const base::Context& ctx() const override { return tasks_.ctx(); }
  uint32_t sessionID() const override { return opts_.sessionID; }
  // Error when no socket is dialled: "sendV2Control: control conn not dialed".
  base::Status sendControl(const protocol::Packet& packet) override;
  // Only the low 8 bits of the id are carried. Counts the bytes written (header included).
  // Error when no socket is dialled: "sendV2TunnelData: control conn not dialed".
  base::Result<size_t> sendTunnelData(uint16_t tunnelID, std::span<const uint8_t> payload) override;
  // The same for a run of payloads: one batched send (segmented where the kernel can), so a burst
  // of video walks the stack once instead of once per datagram.
  base::Result<size_t> sendTunnelDataMany(
      uint16_t tunnelID, std::span<const std::span<const uint8_t>> payloads) override;
  void go(std::function<void(const base::Context&)> fn) override { tasks_.Go(std::move(fn)); }

  // The tunnel table protocol's senders and starter, for the endpoint's hooks.
  void sendTunnelReady(uint16_t tunnelID, uint16_t port);
  void sendTunnelError(uint16_t tunnelID, std::string_view text) override;
  // Runs Endpoint::startTunnel(t) on a task and answers TUNNEL_READY or TUNNEL_ERROR; does
  // nothing when the tunnel has been dropped meanwhile.
  void startTunnel(const std::shared_ptr<Tunnel>& t) override;
  // Removes tunnel `tunnelID`, ends it and logs "Dropped tunnel: id=<id> reason=<reason>"
  // (limited: the relay closes tunnels at its own pace); nothing when there is none.
  void dropTunnelLocal(uint16_t tunnelID, std::string_view reason);
  // Removes t when its id still names t; false when it does not.
  bool removeTunnelIfCurrent(const std::shared_ptr<Tunnel>& t) override;
  // Sends the tunnel's registration with fast retries, then keepalives, until `ctx` or the
  // session ends; `keepAlive` holds whatever owns `observed` until then and is released promptly
  // after. Every registration of the session shares one task (the registrar's). The first write
  // is made on the caller's thread. Nothing when no socket is dialled.
  void registerTunnel(const base::Context& ctx, uint16_t tunnelID,
                      const std::atomic<bool>& observed, std::shared_ptr<const void> keepAlive,
                      std::string name, const udpreg::Timings& timings = {}) override;
  // The TCP_TUNNEL_CONNECT envelope that identifies a TCP connection to the relay's tunnel port.
  base::Bytes tcpConnectEnvelope(uint16_t tunnelID) const;

  // The table, for the endpoint's own lookups.
  std::shared_ptr<Tunnel> tunnel(uint16_t tunnelID) const override;
  // The first tunnel (by id) for which `match` holds; called under the table's lock.
  std::shared_ptr<Tunnel> findTunnel(
      const std::function<bool(const Tunnel&)>& match) const override;
  // Removes every tunnel for which `match` holds (called under the table's lock) and returns them
  // in id order, not yet ended.
  std::vector<std::shared_ptr<Tunnel>> takeTunnels(
      const std::function<bool(const Tunnel&)>& match) override;
  // Calls fn for every tunnel in id order, under the table's lock.
  void forEachTunnel(const std::function<void(const Tunnel&)>& fn) const;
  // Ids of the tunnels that take datagrams (have a consumer), in order.
  std::vector<uint16_t> consumingTunnelIDs() const override;

  // State for status lines; any thread.
  const std::string& relayAddr() const { return opts_.relayAddr; }
  // The address the last Resolve or Connect found.
  base::net::Addr serverAddr() const;
  std::shared_ptr<base::net::UDPSocket> control() const { return control_.load(); }
  // The last sign of life from the relay (or the registration); empty before Register.
  std::optional<base::Clock::time_point> lastAck() const { return lastAck_.Load(); }
  // ACK seen and no REGISTER_NACK or Close since.
  bool registered() const { return registered_.load(); }
  uint64_t tunnelBytesToServer() const { return bytesToServer_.load(); }
  uint64_t tunnelBytesFromServer() const { return bytesFromServer_.load(); }
  const SessionTimings& timings() const { return opts_.timings; }

 private:
  std::array<uint8_t, 32> computeAuth() const;
  base::Bytes tunnelRegisterEnvelope(uint16_t tunnelID) const;

  // Control read loop and dispatch (session_control.cpp).
  void readLoop(const base::Context& ctx);
  // One datagram the read loop took: decoded and dispatched. Both return the tunnel whose
  // consumer took it (null for anything else).
  std::shared_ptr<Tunnel> handleDatagram(std::span<const uint8_t> datagram);
  std::shared_ptr<Tunnel> dispatchTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload);
  void handleControl(const protocol::Envelope& env);
  void handlePing(std::span<const uint8_t> payload);
  void handleRegisterNACK(std::span<const uint8_t> payload);
  void keepaliveLoop(const base::Context& ctx);
  // Writes the held-back counts of the limited lines (the session's and the endpoint's) whose
  // interval has ended; the keepalive's tick calls it, so a flood that stops is still reported.
  void flushPeerLogs();

  // Tunnel table protocol (session_tunnels.cpp).
  void handleOpenTunnel(std::span<const uint8_t> payload);
  void handleCloseTunnel(std::span<const uint8_t> payload);
  void handleTunnelTimeout(std::span<const uint8_t> payload);
  void handlePeerStatus(std::span<const uint8_t> payload);
  // Re-sends t's registration reRegisterAttempts times, starting over while repeats keep coming
  // (Tunnel::reRegisterAsks); one run per tunnel at a time.
  void reRegisterTunnel(const std::shared_ptr<Tunnel>& t);

  const SessionOptions opts_;
  Endpoint& endpoint_;
  // Lines a peer can trigger per datagram, limited.
  clilog::Limiter badEnvelopeLog_;
  clilog::Limiter unknownTypeLog_;
  clilog::Limiter readErrorLog_;
  clilog::Limiter badOpenLog_;
  clilog::Limiter repeatOpenLog_;
  clilog::Limiter badControlLog_;  // CLOSE_TUNNEL, TUNNEL_TIMEOUT, PEER_STATUS and PING
  clilog::Limiter startFailLog_;   // a tunnel the relay opened that cannot start
  clilog::Limiter dropLog_;        // a tunnel the relay closed or timed out
  clilog::Limiter registeredLog_;  // ACK
  clilog::Limiter rejectedLog_;    // REGISTER_NACK, with the endpoint's hint
  clilog::Limiter waitPeerLog_;
  clilog::Limiter peerTimeoutLog_;

  mutable base::Mutex addrMu_;
  base::net::Addr serverAddr_ TAVIX_GUARDED_BY(addrMu_);

  std::atomic<std::shared_ptr<base::net::UDPSocket>> control_;
  base::TimeCell lastAck_;
  std::atomic<bool> registered_{false};
  std::atomic<uint64_t> bytesToServer_{0};
  std::atomic<uint64_t> bytesFromServer_{0};

  mutable base::SharedMutex mu_;
  std::map<uint16_t, std::shared_ptr<Tunnel>> tunnels_ TAVIX_GUARDED_BY(mu_);

  std::atomic<bool> closed_{false};
  // Every tunnel registration, on one task of tasks_ started at the first registration.
  udpreg::Registrar registrar_;
  // Declared last: destroyed first, so tasks are joined while the state above still exists.
  base::TaskGroup tasks_;
};

}  // namespace tavix::relaysession
