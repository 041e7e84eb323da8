// Mesh cloud forwarding: while no relay run is live, the mesh tab drains its two sensor record
// queues through a proxy session of its own, minted from the selected deployment's connection
// details, carrying nothing but those queues.
//
// A watchdog cancels a session that has not reported "connected" for more than 90 s; the loop
// then mints a fresh one, after a back-off of 1 s doubling to 30 s (back to 1 s after a session
// that had connected). The stored tokens are read again for every connection-details request, so
// a refreshed or new sign-in is picked up without a restart.
//
// Threads. Start runs on the GUI thread, which owns the fields the guards read (relay state,
// deployments, selection, server); the connect task asks for a start with RequestStart, which
// only posts. Stop and Forwarding are callable from any thread and meet Start under one mutex.
// The loop, each attempt's watchdog and the proxy's own tasks run on tasks this object owns;
// destruction stops and joins them. The API key is never logged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "appcore/server_connection.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "proxyrun/config.h"
#include "proxyrun/timings.h"

namespace tavix::appcore {

struct MeshForwardTimings {
  base::Duration baseBackoff = std::chrono::seconds(1);
  base::Duration maxBackoff = std::chrono::seconds(30);
  base::Duration staleAfter = std::chrono::seconds(90);
  base::Duration watchdogTick = std::chrono::seconds(5);
  base::Duration fetch = std::chrono::seconds(15);  // connection-details request
  proxyrun::Timings proxy;
};

// Where to forward: read on the GUI thread when forwarding starts.
struct meshForwardTarget {
  std::string deploymentID;
  std::string server;  // control server base URL
};

// A minted session.
struct meshForwardConn {
  std::string relayAddr;
  uint32_t session = 0;
  std::string apiKey;  // raw key bytes; never logged
};

struct MeshForwarderHooks {
  // Queues a call onto the GUI thread. Required.
  std::function<void(std::function<void()>)> post;
  // GUI thread: a relay run is live (it drains the queues itself).
  std::function<bool()> roleLive;
  // GUI thread: the selected deployment and the server; none when no deployment is selected.
  std::function<std::optional<meshForwardTarget>()> target;
  // GUI thread: an access token is stored. Empty: the stored tokens are read.
  std::function<bool()> hasAccessToken;
  // Any thread: redraw the gateway card (posts). May be empty.
  std::function<void()> refreshGateway;
  // GUI thread (posted): a connection-details request ended, with or without an answer (the
  // server bar follows it). May be empty.
  std::function<void(const ServerCall& call)> serverCallEnded;
  // Replaceable for tests; empty: the control server and the proxy endpoint.
  std::function<base::Result<meshForwardConn>(const base::Context&, const meshForwardTarget&)>
      fetch;
  std::function<base::Status(const base::Context&, const meshForwardConn&,
                             const std::function<void(bool connected)>&)>
      run;
};

class MeshForwarder {
 public:
  // `cloudUp` is the window's flag, shared with the relay run's status hook; it outlives this.
  MeshForwarder(std::atomic<bool>& cloudUp,
                std::shared_ptr<proxyrun::SensorObservationQueue> observations,
                std::shared_ptr<proxyrun::LocationReportQueue> locations, MeshForwarderHooks hooks,
                MeshForwardTimings timings = {});
  ~MeshForwarder();
  MeshForwarder(const MeshForwarder&) = delete;
  MeshForwarder& operator=(const MeshForwarder&) = delete;

  // Any thread: posts Start to the GUI thread.
  void RequestStart();
  // GUI thread: starts forwarding unless a relay run is live, forwarding already runs, no
  // deployment is selected or no access token is stored; each refusal is silent.
  void Start();
  // Any thread: ends forwarding at once; always clears the cloud flag.
  void Stop();
  // Any thread: a forwarder run is active.
  bool Forwarding() const;

 private:
  void loop(const base::Context& ctx, int64_t gen, const meshForwardTarget& target);
  base::Result<meshForwardConn> fetch(const base::Context& ctx, const meshForwardTarget& target);
  base::Status run(const base::Context& ctx, const meshForwardConn& conn,
                   const std::function<void(bool)>& connected);
  void onCloudStatus(bool connected);

  std::atomic<bool>& cloudUp_;
  std::shared_ptr<proxyrun::SensorObservationQueue> observations_;
  std::shared_ptr<proxyrun::LocationReportQueue> locations_;
  MeshForwarderHooks hooks_;
  MeshForwardTimings timings_;

  mutable base::Mutex mu_;
  base::CancelFunc cancel_
      TAVIX_GUARDED_BY(mu_);               // guarded by mu_; present exactly while a run is active
  int64_t gen_ TAVIX_GUARDED_BY(mu_) = 0;  // guarded by mu_

  base::TaskGroup tasks_;  // last: joined before the members its tasks use go
};

}  // namespace tavix::appcore
