// The mesh gateway link's shared flags: what the connect loop, the frame path, the Bluetooth scan
// and the window's transport switch and gateway card exchange.
//
// Threads. Every field is an atomic or sits under its own mutex, so any thread may read them;
// the GUI thread, the connect loop, the frame path and the scan task write them. The running
// link's stop function is handed over under stopMu and called at most once: whoever takes it out
// of `stop` is the one who calls it. The connect loop writes a link's source text under stopMu as
// it starts and ends the link, so a reader holding stopMu sees the two agree.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "sensormesh/ble_link.h"
#include "sensormesh/model.h"
#include "sensormesh/scan.h"

namespace tavix::appcore {

// What the last Bluetooth scan has to tell the gateway card: why it failed, or that it found no
// gateway.
struct meshBLENote {
  bool failed = false;
  std::string text;
  bool operator==(const meshBLENote&) const = default;
};

struct MeshLinkState {
  std::atomic<bool> paused{false};   // the connect loop must not open a link
  std::atomic<bool> started{false};  // a link was asked for at least once
  std::atomic<bool> bleScanning{false};
  std::atomic<bool> bleSelected{false};  // the transport is Bluetooth, else USB cable
  std::atomic<std::shared_ptr<const sensormesh::GatewayPeer>> blePeer;
  // The last USB scan that found no usable gateway.
  std::atomic<std::shared_ptr<const sensormesh::GatewayScan>> scan;
  // The last Bluetooth scan's failure or empty result, until the next scan or a transport or
  // card action.
  std::atomic<std::shared_ptr<const meshBLENote>> bleNote;
  // Unix nanoseconds of the last frame, or of the start of the current Bluetooth link.
  std::atomic<int64_t> lastFrame{0};
  // The cloud side draining the record queues is registered with the relay.
  std::atomic<bool> cloudUp{false};

  base::Mutex stopMu;
  base::CancelFunc stop TAVIX_GUARDED_BY(stopMu);  // ends the running link
};

// Link status texts the connect loop and the card's actions write into the model's source.
inline constexpr const char* kMeshSrcSearching = "searching for gateway…";
inline constexpr const char* kMeshSrcPaused = "disconnected — paused";
inline constexpr const char* kMeshSrcUSBEnded = "disconnected — reconnecting…";
inline constexpr const char* kMeshSrcBLEEnded = "BLE link ended — reconnecting…";

// Ends the running link, if any. Any thread.
void dropMeshLink(MeshLinkState& s);

// The peer's advertised name, else "gateway " and its id cut to 8 characters.
std::string meshPeerLabel(const sensormesh::GatewayPeer& peer);

// "Bluetooth" when the transport is Bluetooth, else "USB cable".
std::string activeTransportLabel(const MeshLinkState& s);

// A Bluetooth scan ends: its failure or empty result becomes the card's note (none when it found
// gateways). Returns the note.
std::shared_ptr<const meshBLENote> endBLEScan(
    MeshLinkState& s, const base::Result<std::vector<sensormesh::GatewayPeer>>& peers);

// The transport and card actions (GUI thread). `refresh` redraws the gateway card; the model may
// be null. Each leaves the connect loop to act on its next turn.
void selectUSBTransport(MeshLinkState& s, sensormesh::Model* model);
void selectBLETransport(MeshLinkState& s);  // the caller then starts a Bluetooth scan
void pickBLEPeer(MeshLinkState& s, const sensormesh::GatewayPeer& peer);
// Pauses: ends the link and forgets the Bluetooth choice; the link counts as asked for, so the
// card reads a paused link rather than a gateway never connected. `stopForward` ends mesh
// forwarding.
void meshDisconnect(MeshLinkState& s, sensormesh::Model* model,
                    const std::function<void()>& stopForward);
// Unpauses. The source text reads searching unless a link is running: that link keeps its own.
void meshReconnect(MeshLinkState& s, sensormesh::Model* model);

}  // namespace tavix::appcore
