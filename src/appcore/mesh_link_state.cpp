#include "appcore/mesh_link_state.h"

namespace tavix::appcore {

void dropMeshLink(MeshLinkState& s) {
  base::CancelFunc stop;
  {
    base::MutexLock lock(s.stopMu);
    stop = std::exchange(s.stop, nullptr);
  }
  if (stop) stop();
}

std::string meshPeerLabel(const sensormesh::GatewayPeer& peer) {
  if (!peer.Name.empty()) return peer.Name;
  return "gateway " + peer.ID.substr(0, 8);
}

std::string activeTransportLabel(const MeshLinkState& s) {
  return s.bleSelected.load() ? "Bluetooth" : "USB cable";
}

void selectUSBTransport(MeshLinkState& s, sensormesh::Model* model) {
  s.bleSelected = false;
  s.started = true;
  dropMeshLink(s);
  s.blePeer.store(nullptr);
  s.scan.store(nullptr);
  s.paused = false;
  if (model) model->SetSource(kMeshSrcSearching);
}

void selectBLETransport(MeshLinkState& s) {
  s.bleSelected = true;
  s.started = true;
  dropMeshLink(s);
  s.blePeer.store(nullptr);
  s.scan.store(nullptr);
  s.paused = false;
}

void pickBLEPeer(MeshLinkState& s, const sensormesh::GatewayPeer& peer) {
  s.blePeer.store(std::make_shared<const sensormesh::GatewayPeer>(peer));
  s.bleSelected = true;
  s.paused = false;
  s.scan.store(nullptr);
}

void meshDisconnect(MeshLinkState& s, sensormesh::Model* model,
                    const std::function<void()>& stopForward) {
  s.paused = true;
  dropMeshLink(s);
  if (stopForward) stopForward();
  s.blePeer.store(nullptr);
  s.bleSelected = false;
  if (model) model->SetSource(kMeshSrcPaused);
}

void meshReconnect(MeshLinkState& s, sensormesh::Model* model) {
  s.started = true;
  s.paused = false;
  if (model) model->SetSource(kMeshSrcSearching);
}

}  // namespace tavix::appcore
