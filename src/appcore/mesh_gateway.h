// MeshGateway: the desktop program's state of its field gateway, one per window. It owns the node
// model, the link flags the connect loop, the frame path and the mesh tab exchange, the
// companion link (its outbound command queue, poll interval, node login credential and log hook),
// the two record queues the frame path fills and the relay run or the mesh forwarder drains,
// whether the connect loop has been started, and the provisioning form's interval. The user's
// radio commands (a node removed, radio settings applied) are queued here.
//
// Made with the window, before the relay run that takes the record queues; the model is made
// when the mesh tab first needs it. Threads: the model, the link flags, the companion link and
// the queues may be used from any thread (each guards itself); meshConnecting and
// meshPollSeconds belong to the GUI thread. Queuing a command never blocks: a full queue drops it
// and says so with false.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "appcore/mesh_conn_state.h"
#include "appcore/mesh_link_state.h"
#include "appcore/mesh_provision.h"
#include "proxyrun/config.h"
#include "sensormesh/companion_link.h"
#include "sensormesh/model.h"

namespace tavix::appcore {

class MeshGateway {
 public:
  static constexpr size_t queueCapacity = 256;  // each record queue

  MeshGateway();
  MeshGateway(const MeshGateway&) = delete;
  MeshGateway& operator=(const MeshGateway&) = delete;

  // --- Node model
  // Null until ensureModel.
  const std::shared_ptr<sensormesh::Model>& meshModel() const { return meshModel_; }
  // Makes the model once, reading "gateway disconnected", and pauses the link unless
  // `autoConnect`. True when this call made it.
  bool ensureModel(bool autoConnect);

  // --- Link
  MeshLinkState& meshLink() { return meshLink_; }
  const MeshLinkState& meshLink() const { return meshLink_; }
  // The cloud side draining the record queues is registered; also written by the relay run.
  std::atomic<bool>& meshCloudUp() { return meshLink_.cloudUp; }
  // Handed to every session the connect loop starts, over either transport.
  const std::shared_ptr<sensormesh::CompanionLink>& link() const { return link_; }
  // The flags, the model's source text and the link's dead-link limit, read now.
  meshConnInputs connInputs() const;
  meshConnView connView() const { return meshConnState(connInputs()); }

  // --- Clock (GUI thread)
  // What the mesh tab measures the nodes' ages against: the system clock unless a test fixed it.
  sensormesh::WallClock::time_point now() const;
  // Set before the tab is built; empty: the system clock.
  void setClock(std::function<sensormesh::WallClock::time_point()> clock) {
    clock_ = std::move(clock);
  }

  // --- Record queues
  const std::shared_ptr<proxyrun::SensorObservationQueue>& meshObsCh() const { return meshObsCh_; }
  const std::shared_ptr<proxyrun::LocationReportQueue>& meshLocCh() const { return meshLocCh_; }
  // Wakes and ends whoever waits on the queues; when the window closes.
  void closeQueues();

  // --- Connect loop start (GUI thread)
  bool meshConnecting() const { return meshConnecting_; }
  // Marks the loop started; false when it already was or there is no model yet.
  bool beginConnecting();

  // --- User actions (GUI thread)
  // The interval the provisioning form shows, as last applied (8 s until then).
  int meshPollSeconds() const { return meshPollSeconds_; }
  // Presses the provisioning form's apply: queues the radio command, and a new interval reaches
  // the link. True when the press applied.
  bool applyRadio(provisionForm& f);
  // Hides the node for good and asks the radio to drop the contact (when its key is known); a
  // full queue drops the request, the node stays hidden.
  void forgetNode(const sensormesh::Node& n);

 private:
  std::shared_ptr<sensormesh::Model> meshModel_;
  MeshLinkState meshLink_;
  std::shared_ptr<sensormesh::CompanionLink> link_;
  std::shared_ptr<proxyrun::SensorObservationQueue> meshObsCh_;
  std::shared_ptr<proxyrun::LocationReportQueue> meshLocCh_;
  std::function<sensormesh::WallClock::time_point()> clock_;
  bool meshConnecting_ = false;
  int meshPollSeconds_ = 8;
};

}  // namespace tavix::appcore
