/*
 * Brings a gateway up in steps: construction makes the companion link and both record queues,
 * ensureModel adds the node model, and beginConnecting succeeds once, only after that. User
 * commands go out through the companion link, whose session may start later.
 */
#include "appcore/mesh_gateway.h"

#include "sensormesh/commands.h"

namespace tavix::appcore {

MeshGateway::MeshGateway()
    : link_(std::make_shared<sensormesh::CompanionLink>()),
      meshObsCh_(std::make_shared<proxyrun::SensorObservationQueue>(queueCapacity)),
      meshLocCh_(std::make_shared<proxyrun::LocationReportQueue>(queueCapacity)) {}

bool MeshGateway::ensureModel(bool autoConnect) {
  if (meshModel_) return false;
  meshModel_ = sensormesh::NewModel();
  meshModel_->SetSource("gateway disconnected");
  // Reached only by the call that makes the model, so a later ensureModel cannot undo a pause or
  // resume chosen since.
  meshLink_.paused = !autoConnect;
  return true;
}

sensormesh::WallClock::time_point MeshGateway::now() const {
  return clock_ ? clock_() : sensormesh::WallClock::now();
}

meshConnInputs MeshGateway::connInputs() const {
  return readMeshConn(meshLink_, meshModel_.get(), *link_);
}

void MeshGateway::closeQueues() {
  meshObsCh_->Close();
  meshLocCh_->Close();
}

bool MeshGateway::beginConnecting() {
  if (meshConnecting_ || !meshModel_) return false;
  meshConnecting_ = true;
  return true;
}

bool MeshGateway::applyRadio(provisionForm& f) {
  // The form's logic gets at the link only through these two callbacks, one queuing the command
  // and one setting the poll interval.
  return pressApply(
      f, [this](sensormesh::Bytes b) { return link_->Send(std::move(b)); },
      [this](int s) { link_->SetPollSeconds(s); }, meshPollSeconds_);
}

void MeshGateway::forgetNode(const sensormesh::Node& n) {
  if (n.HasKey) (void)link_->Send(sensormesh::CmdRemoveContact(n.PubKey));
  if (meshModel_) meshModel_->Ignore(n.Pub);
}

}  // namespace tavix::appcore
