/*
 * Derives what the gateway card shows from the state of the mesh link: state, colour names, texts,
 * halo, button, scan notice and a signature string of the body. readMeshConn first gathers the
 * link's values and the clock into a plain struct. meshConnState turns that struct into a view by
 * taking the first rule that fits, leaving USB scan results to meshScanState. The remaining
 * functions work from the view, its state or the same inputs, so a caller that passes one set of
 * inputs throughout gets parts that agree.
 */
#include "appcore/mesh_conn_state.h"

#include <fmt/format.h>

#include "base/text.h"
#include "sensormesh/link.h"

namespace tavix::appcore {

namespace {

constexpr std::string_view kBLEPrefix = "gateway BLE ";
constexpr std::string_view kGatewayPrefix = "gateway ";
// A C string, not a string_view, because it is joined with std::string by +, which takes no
// string_view before C++26.
constexpr const char* kCompanion = " · mesh companion · ";

meshConnView searchingView() {
  return {meshConn::kSearching, "colAmber", "Searching…",
          "Probing USB serial ports for a companion gateway…", false};
}

// Gives the same unit and epoch as lastFrame, from which the silence is computed.
int64_t unixNanos(sensormesh::WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Go's %v of a float: shortest form.
std::string v(double d) { return base::FormatFloat(d); }
// Without this overload a bool would convert to double and print as a number.
std::string v(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string_view meshConnName(meshConn state) {
  // In the order of the enum.
  static constexpr std::string_view names[] = {
      "idle", "disconnected", "searching", "ble_pending", "connected", "reconnecting", "blocked"};
  // The enum value is the index, so a new state needs its name at the same position.
  return names[static_cast<size_t>(state)];
}

// Loads each value once, so the decisions made from the result do not shift while the link state
// moves on. A null model is allowed and leaves in.src at its initial value.
meshConnInputs readMeshConn(const MeshLinkState& s, const sensormesh::Model* model,
                            const sensormesh::CompanionLink& link) {
  meshConnInputs in;
  in.paused = s.paused.load();
  in.started = s.started.load();
  in.bleScanning = s.bleScanning.load();
  in.bleSelected = s.bleSelected.load();
  in.hasBLEPeer = s.blePeer.load() != nullptr;
  in.lastFrame = s.lastFrame.load();
  in.scan = s.scan.load();
  in.bleNote = s.bleNote.load();
  if (model) in.src = model->SourceStr();
  // Read after lastFrame, so a frame arriving in between does not make the silence negative.
  in.now = sensormesh::WallClock::now();
  in.bleLiveness = sensormesh::BLELivenessTimeout(link);
  return in;
}

// The order of the rules matters. A pause outranks everything, then come a running Bluetooth scan
// and a pending choice; a source that names a gateway outranks a stored scan result, which may
// still be there from before the connection.
meshConnView meshConnState(const meshConnInputs& in) {
  const std::string_view src = in.src;
  if (in.paused && in.started) {
    return {meshConn::kDisconnected, "colDanger", "Gateway disconnected",
            "USB link paused — reconnect the companion node.", false};
  }
  if (in.paused) {
    return {meshConn::kIdle, "colDanger", "Gateway disconnected",
            "Connect the companion node over USB to begin.", false};
  }
  if (in.bleScanning) {
    return {meshConn::kSearching, "colAmber", "Scanning Bluetooth…",
            "Looking for a gateway advertising over Bluetooth…", false};
  }
  // Once a peer is chosen this no longer applies and the source text decides.
  if (in.bleSelected && !in.hasBLEPeer) {
    return {meshConn::kBLEPending, "colAmber", "Bluetooth",
            "Select a gateway to connect over Bluetooth.", false};
  }
  if (src.starts_with(kBLEPrefix)) {
    const std::string name(src.substr(kBLEPrefix.size()));
    const auto silence = std::chrono::nanoseconds(unixNanos(in.now) - in.lastFrame);
    // A lastFrame of 0 means there is no frame time to measure from; without the first test the
    // silence would span the time since the epoch and show as a lost link. A silence exactly equal
    // to the limit still counts as connected.
    if (in.lastFrame > 0 && silence > in.bleLiveness) {
      return {meshConn::kReconnecting, "colAmber", "Reconnecting…",
              name + " · Bluetooth link lost — re-establishing", true};
    }
    return {meshConn::kConnected, "colGreen", "Gateway connected", name + kCompanion + "Bluetooth",
            true};
  }
  // Recognises a Unix device path or a Windows COM port after the prefix: "gateway /dev/cu.usb1"
  // shows as "usb1", "gateway COM3" as "COM3".
  if (src.starts_with("gateway /") || src.starts_with("gateway COM")) {
    return {meshConn::kConnected, "colGreen", "Gateway connected",
            meshShortPort(src.substr(kGatewayPrefix.size())) + kCompanion + "USB-CDC", true};
  }
  if (in.scan) return meshScanState(*in.scan);
  // Any other source text without "searching", an empty one included, is taken as a lost link.
  if (src.find("searching") == std::string_view::npos) {
    return {meshConn::kDisconnected, "colDanger", "Gateway disconnected",
            "USB link lost — reconnect the companion node.", false};
  }
  return searchingView();
}

meshConnView meshScanState(const sensormesh::GatewayScan& scan) {
  const std::string port = meshShortPort(scan.Port);
  switch (scan.Outcome) {
    case sensormesh::ScanNoPorts:
      return {meshConn::kBlocked, "colDanger", "No gateway detected", "No companion node on USB.",
              false};
    case sensormesh::ScanPermissionDenied:
      return {meshConn::kBlocked, "colDanger", "Permission denied",
              "Gateway at " + port + " can't be opened.", false};
    case sensormesh::ScanNoResponse:
      return {meshConn::kSearching, "colAmber", "No response",
              "Port " + port + " opened but isn't answering.", false};
    case sensormesh::ScanOpenFailed:
      return {meshConn::kBlocked, "colDanger", "Can't open gateway",
              "Found " + port + " but it won't open.", false};
    // Outcomes without a text of their own look like a search still under way.
    default:
      return searchingView();
  }
}

std::string meshShortPort(std::string_view port) {
  // Cuts after the last separator of either kind, then drops the macOS device prefixes:
  // "/dev/tty.usb1" becomes "tty.usb1" and then "usb1". "ttyUSB0" has no dot and stays whole.
  if (auto cut = port.find_last_of("/\\"); cut != std::string_view::npos) {
    port = port.substr(cut + 1);
  }
  if (port.starts_with("cu.")) port.remove_prefix(3);
  if (port.starts_with("tty.")) port.remove_prefix(4);
  return std::string(port);
}

paletteTint meshHalo(meshConn state) {
  if (state == meshConn::kConnected) return {"colGreen", 46};
  if (state == meshConn::kSearching || state == meshConn::kBLEPending ||
      state == meshConn::kReconnecting) {
    return {"colAmber", 41};
  }
  // Reached by the idle, disconnected and blocked states.
  return {"colDanger", 33};
}

meshHeroButton meshHeroAction(meshConn state, bool bleScanning) {
  using A = meshCardAction;
  // Comes before the state tests, so a running scan replaces the button's action whatever the
  // state is.
  if (bleScanning) return {"Scanning…", "", A::kNone, true};
  if (state == meshConn::kIdle) return {"Connect", "hi", A::kReconnect, false};
  if (state == meshConn::kBlocked) return {"Bluetooth", "hi", A::kScanBLE, false};
  if (state == meshConn::kConnected || state == meshConn::kReconnecting) {
    return {"Disconnect", "danger", A::kDisconnect, false};
  }
  if (state == meshConn::kSearching) return {"Cancel", "med", A::kDisconnect, false};
  if (state == meshConn::kBLEPending) return {"Scan", "hi", A::kScanBLE, false};
  // Only kDisconnected is left at this point.
  return {"Reconnect", "hi", A::kReconnect, false};
}

// An empty result means no notice. A non-empty one implies that in.scan is set, which
// gatewayBodySig relies on when it reads the outcome.
std::string meshScanNoticeText(const meshConnInputs& in, std::string_view os) {
  if (!in.scan || in.paused) return {};
  return sensormesh::gatewayScanMessage(*in.scan, os);
}

bool showSelfStrip(const meshConnView& view, const std::optional<sensormesh::Node>& self) {
  return view.state == meshConn::kConnected && self && (self->HasStatus || self->HasPos);
}

// Builds a string that changes with the texts and values it covers; a value not added here cannot
// change it. State, word and sub come first, then either the notice or the node's own data, and
// last the Bluetooth note.
std::string gatewayBodySig(const meshConnView& view, const meshConnInputs& in,
                           const std::optional<sensormesh::Node>& self, std::string_view os) {
  std::string sig = std::string(meshConnName(view.state)) + "|" + view.word + "|" + view.sub;
  const std::string notice = meshScanNoticeText(in, os);
  if (!notice.empty()) {
    // The notice wins over the self strip, so position changes do not alter the signature while a
    // notice is present.
    sig += fmt::format("|notice:{}:{}", static_cast<int>(in.scan->Outcome), notice);
  } else if (showSelfStrip(view, self)) {
    sig += fmt::format("|self:{},{},{},{},{},{},{}", v(self->HasStatus), v(self->FixValid),
                       v(self->HasPos), v(self->Lat), v(self->Lon), v(self->HasAlt), v(self->Alt));
  }
  if (in.bleNote) sig += fmt::format("|ble:{}:{}", in.bleNote->failed, in.bleNote->text);
  return sig;
}

}  // namespace tavix::appcore
