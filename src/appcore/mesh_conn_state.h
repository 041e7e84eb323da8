// The gateway connection state the mesh tab shows: derived from the link flags and the source
// text the connect loop writes into the node model, never stored. Also the card's action, tint
// and signature, and the link strip's use of it. Colours are palette names. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "appcore/mesh_link_state.h"
#include "sensormesh/model.h"
#include "sensormesh/scan.h"

namespace tavix::appcore {

// The gateway connection state; read by the program only (the card signature carries its name).
enum class meshConn {
  kIdle,
  kDisconnected,
  kSearching,
  kBLEPending,
  kConnected,
  kReconnecting,
  kBlocked,
};
// "idle", "disconnected", "searching", "ble_pending", "connected", "reconnecting", "blocked".
std::string_view meshConnName(meshConn state);

struct meshConnView {
  meshConn state = meshConn::kIdle;
  std::string c;  // palette name
  std::string word;
  std::string sub;
  bool mono = false;  // the detail names a device or port

  bool operator==(const meshConnView&) const = default;
};

// One reading of everything the state depends on.
struct meshConnInputs {
  bool paused = false, started = false, bleScanning = false, bleSelected = false;
  bool hasBLEPeer = false;
  int64_t lastFrame = 0;  // Unix nanoseconds; 0 when none
  std::shared_ptr<const sensormesh::GatewayScan> scan;
  std::shared_ptr<const meshBLENote> bleNote;  // the last Bluetooth scan's failure or empty result
  std::string src;                             // the model's source text, empty without a model
  sensormesh::WallClock::time_point now;
  std::chrono::nanoseconds bleLiveness{std::chrono::seconds(24)};
};

// Reads the flags (atomically), the source text and the dead-link limit that follows `link`'s
// poll interval; `model` may be null.
meshConnInputs readMeshConn(const MeshLinkState& s, const sensormesh::Model* model,
                            const sensormesh::CompanionLink& link);

// The first matching row of the state table.
meshConnView meshConnState(const meshConnInputs& in);
// The state shown for a USB scan that found no usable gateway.
meshConnView meshScanState(const sensormesh::GatewayScan& scan);

// "/dev/cu.usbmodem1101" -> "usbmodem1101", "COM3" -> "COM3".
std::string meshShortPort(std::string_view port);

struct paletteTint {
  std::string color;
  int alpha = 255;
  bool operator==(const paletteTint&) const = default;
};
// The card's background tint for a state.
paletteTint meshHalo(meshConn state);

enum class meshCardAction { kNone, kReconnect, kScanBLE, kDisconnect };
struct meshHeroButton {
  std::string label;
  std::string kind;  // "hi", "danger", "med"; empty for the greyed button
  meshCardAction action = meshCardAction::kNone;
  bool blocked = false;
  bool operator==(const meshHeroButton&) const = default;
};
meshHeroButton meshHeroAction(meshConn state, bool bleScanning);

// The notice under the card: a failed scan's message while not paused; empty when none.
std::string meshScanNoticeText(const meshConnInputs& in, std::string_view os);

// Everything the gateway card shows, as one text: the card is rebuilt only when it changes.
// `self` is the gateway's own node when the model knows it.
std::string gatewayBodySig(const meshConnView& v, const meshConnInputs& in,
                           const std::optional<sensormesh::Node>& self, std::string_view os);
// The self GPS strip is shown: connected, and the gateway reported status or a position.
bool showSelfStrip(const meshConnView& v, const std::optional<sensormesh::Node>& self);

}  // namespace tavix::appcore
