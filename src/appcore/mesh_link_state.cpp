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

std::shared_ptr<const meshBLENote> endBLEScan(
    MeshLinkState& s, const base::Result<std::vector<sensormesh::GatewayPeer>>& peers) {
  std::shared_ptr<const meshBLENote> note;
  if (!peers) {
    note = std::make_shared<const meshBLENote>(
        meshBLENote{true, "Bluetooth scan failed: " + peers.error().Message()});
  } else if (peers->empty()) {
    note = std::make_shared<const meshBLENote>(
        meshBLENote{false,
                    "No mesh gateway is advertising over Bluetooth. Make sure the gateway is "
                    "powered and in range."});
  }
  s.bleNote.store(note);
  s.bleScanning = false;
  return note;
}

void selectUSBTransport(MeshLinkState& s, sensormesh::Model* model) {
  s.bleNote.store(nullptr);
  s.bleSelected = false;
  s.started = true;
  dropMeshLink(s);
  s.blePeer.store(nullptr);
  s.scan.store(nullptr);
  s.paused = false;
  if (model) model->SetSource(kMeshSrcSearching);
}

void selectBLETransport(MeshLinkState& s) {
  s.bleNote.store(nullptr);
  s.bleSelected = true;
  s.started = true;
  dropMeshLink(s);
  s.blePeer.store(nullptr);
  s.scan.store(nullptr);
  s.paused = false;
}

void pickBLEPeer(MeshLinkState& s, const sensormesh::GatewayPeer& peer) {
  s.bleNote.store(nullptr);
  s.blePeer.store(std::make_shared<const sensormesh::GatewayPeer>(peer));
  s.bleSelected = true;
  s.paused = false;
  s.scan.store(nullptr);
}

void meshDisconnect(MeshLinkState& s, sensormesh::Model* model,
                    const std::function<void()>& stopForward) {
  s.bleNote.store(nullptr);
  // The user's own Disconnect reads as a paused link from then on, never as a gateway that was
  // never connected, whether the link was started by a press or by auto-connect.
  s.started = true;
  s.paused = true;
  dropMeshLink(s);
  if (stopForward) stopForward();
  s.blePeer.store(nullptr);
  s.bleSelected = false;
  if (model) model->SetSource(kMeshSrcPaused);
}

void meshReconnect(MeshLinkState& s, sensormesh::Model* model) {
  s.bleNote.store(nullptr);
  s.started = true;
  s.paused = false;
  // A press on a card drawn before the link came back must not make a running link read as
  // searching: the connect loop starts and ends links under this lock, and a link's own source
  // text stays until it ends.
  base::MutexLock lock(s.stopMu);
  if (model && !s.stop) model->SetSource(kMeshSrcSearching);
}

}  // namespace tavix::appcore
