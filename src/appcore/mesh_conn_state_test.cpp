/*
 * Pins down what the gateway card, the link strip and the console lines show for given inputs,
 * mostly through tables of cases run in a loop. The card tests start from base(), change a few
 * fields and pass the result to meshConnState, whose view then feeds gatewayBodySig and
 * showSelfStrip. Ages are counted from the fixed kNow instead of a running clock, so the time
 * limits can be checked to the nanosecond. Most expected texts are compared whole, dashes and
 * ellipses included, so a change of wording has to be made here as well. The Bluetooth note test
 * works on one MeshLinkState through many calls, so the order of its steps matters.
 */
#include "appcore/mesh_conn_state.h"

#include <gtest/gtest.h>

#include <functional>

#include "appcore/mesh_console.h"
#include "appcore/mesh_link_strip.h"
#include "appcore/mesh_nodes.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;
using sensormesh::GatewayScan;

// A whole number of seconds after the epoch, fixed so that an age built from it is exact and the
// same on each run.
const sensormesh::WallClock::time_point kNow{std::chrono::seconds(1'800'000'000)};

// Gives the moment `d` before kNow in the form lastFrame uses, Unix nanoseconds. The subtraction
// is done in nanoseconds or finer, so 24s + 1ns yields 1799999975999999999 and the last nanosecond
// is not lost.
int64_t nanosBefore(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>((kNow - d).time_since_epoch())
      .count();
}

// Inputs with no flag set, no scan, no note and no source text, so a case states just what it is
// about. The Bluetooth limit is set here so that the 24 s cases do not hang on the struct's
// default.
meshConnInputs base() {
  meshConnInputs in;
  in.now = kNow;
  in.bleLiveness = 24s;
  return in;
}

// Several cases set two inputs that would each lead to a different state, which fixes the order of
// the rows as well as their texts. Moving a row in meshConnState should make one of these fail.
TEST(MeshConnState, FirstMatchingRowDecides) {
  // Shared by two cases: in one a live USB link hides it, in the other it decides the state.
  auto failedScan = std::make_shared<const GatewayScan>(
      GatewayScan{sensormesh::ScanPermissionDenied, "/dev/ttyACM0", std::nullopt});
  struct Case {
    const char* name;
    // Changes a fresh base() in place; fields it leaves alone keep their quiet defaults.
    std::function<void(meshConnInputs&)> set;
    const char* state;
    const char* word;
    const char* sub;
    bool mono;
  };
  const Case cases[] = {
      {"paused after a start",
       [](auto& in) {
         // The source text still names a port, yet the pause wins. `started` separates this case
         // from the next: a pause after a start reads as disconnected, while one without a start
         // reads as idle, even with a Bluetooth scan running.
         in.paused = in.started = true;
         in.src = "gateway /dev/ttyACM0";
       },
       "disconnected", "Gateway disconnected", "USB link paused — reconnect the companion node.",
       false},
      {"paused at first start", [](auto& in) { in.paused = in.bleScanning = true; }, "idle",
       "Gateway disconnected", "Connect the companion node over USB to begin.", false},
      {"Bluetooth scan beats the link text",
       [](auto& in) {
         // This source text without the scan flag gives "connected", as a later case shows, so
         // "searching" here proves that the scan is judged first.
         in.bleScanning = true;
         in.src = "gateway BLE Buoy-7";
       },
       "searching", "Scanning Bluetooth…", "Looking for a gateway advertising over Bluetooth…",
       false},
      {"Bluetooth without a peer", [](auto& in) { in.bleSelected = true; }, "ble_pending",
       "Bluetooth", "Select a gateway to connect over Bluetooth.", false},
      {"Bluetooth silent past the limit",
       [](auto& in) {
         in.src = "gateway BLE Buoy-7";
         // One nanosecond over the limit is enough to turn a link that still has its source text
         // into "reconnecting".
         in.lastFrame = nanosBefore(24s + 1ns);
       },
       "reconnecting", "Reconnecting…", "Buoy-7 · Bluetooth link lost — re-establishing", true},
      {"Bluetooth silent exactly the limit",
       [](auto& in) {
         in.src = "gateway BLE Buoy-7";
         // The limit itself still counts as alive: silence of exactly 24 s is connected, so the
         // comparison must stay strict. A lastFrame of 0, in the next case, means no stamp and not
         // a silence since 1970.
         in.lastFrame = nanosBefore(24s);
       },
       "connected", "Gateway connected", "Buoy-7 · mesh companion · Bluetooth", true},
      {"Bluetooth with no frame stamp yet", [](auto& in) { in.src = "gateway BLE Buoy-7"; },
       "connected", "Gateway connected", "Buoy-7 · mesh companion · Bluetooth", true},
      {"USB link beats a kept scan",
       [failedScan](auto& in) {
         in.src = "gateway /dev/cu.usbmodem1101";
         // A scan result left over from before the link must not cover a gateway that is up.
         in.scan = failedScan;
       },
       "connected", "Gateway connected", "usbmodem1101 · mesh companion · USB-CDC", true},
      {"Windows port", [](auto& in) { in.src = "gateway COM3"; }, "connected", "Gateway connected",
       "COM3 · mesh companion · USB-CDC", true},
      {"failed scan",
       [failedScan](auto& in) {
         in.src = "searching for gateway…";
         // The same scan now shows through, because the source text names no link. The detail
         // contains a port but is a sentence, so `mono` stays false.
         in.scan = failedScan;
       },
       "blocked", "Permission denied", "Gateway at ttyACM0 can't be opened.", false},
      {"link just ended", [](auto& in) { in.src = "disconnected — reconnecting…"; }, "disconnected",
       "Gateway disconnected", "USB link lost — reconnect the companion node.", false},
      {"port neither / nor COM", [](auto& in) { in.src = "gateway ttyS0"; }, "disconnected",
       "Gateway disconnected", "USB link lost — reconnect the companion node.", false},
      {"searching", [](auto& in) { in.src = "searching for gateway…"; }, "searching", "Searching…",
       "Probing USB serial ports for a companion gateway…", false},
  };
  // Each pass builds its inputs anew, so a flag set by one case cannot reach the next.
  for (const auto& c : cases) {
    auto in = base();
    c.set(in);
    auto v = meshConnState(in);
    // Comparing names instead of enum values checks the spelling of meshConnName too and gives
    // readable failures.
    EXPECT_EQ(meshConnName(v.state), c.state) << c.name;
    EXPECT_EQ(v.word, c.word) << c.name;
    EXPECT_EQ(v.sub, c.sub) << c.name;
    EXPECT_EQ(v.mono, c.mono) << c.name;
  }
}

// A port that opened but stays silent is still "searching" in amber, while the outcomes with
// nothing to open or a failed open are "blocked" in red. ScanFound is no failure and gets the
// plain searching text.
TEST(MeshConnState, ScanOutcomes) {
  struct Case {
    sensormesh::ScanOutcome outcome;
    meshConn state;
    const char* c;
    const char* word;
    const char* sub;
  };
  const Case cases[] = {
      {sensormesh::ScanNoPorts, meshConn::kBlocked, "colDanger", "No gateway detected",
       "No companion node on USB."},
      {sensormesh::ScanPermissionDenied, meshConn::kBlocked, "colDanger", "Permission denied",
       "Gateway at usbserial-10 can't be opened."},
      {sensormesh::ScanNoResponse, meshConn::kSearching, "colAmber", "No response",
       "Port usbserial-10 opened but isn't answering."},
      {sensormesh::ScanOpenFailed, meshConn::kBlocked, "colDanger", "Can't open gateway",
       "Found usbserial-10 but it won't open."},
      {sensormesh::ScanFound, meshConn::kSearching, "colAmber", "Searching…",
       "Probing USB serial ports for a companion gateway…"},
  };
  for (const auto& c : cases) {
    // The port is passed for each outcome, even ScanNoPorts, whose text must not mention it. The
    // "/dev/tty." prefix is gone from the texts that do.
    auto v = meshScanState({c.outcome, "/dev/tty.usbserial-10", std::nullopt});
    EXPECT_EQ(v, (meshConnView{c.state, c.c, c.word, c.sub, false})) << c.outcome;
  }
}

// The prefix "tty." goes only with its dot: "/dev/tty.usbserial-10" loses it, while "/dev/ttyACM0"
// keeps "tty" as part of the name. The escaped Windows literal stands for \\.\COM12, and an empty
// port stays empty.
TEST(MeshConnState, ShortPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dev/cu.usbmodem1101", "usbmodem1101"},
      {"/dev/tty.usbserial-10", "usbserial-10"},
      {"/dev/ttyACM0", "ttyACM0"},
      {"COM3", "COM3"},
      {"\\\\.\\COM12", "COM12"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(meshShortPort(in), want) << in;
}

TEST(MeshConnState, CardActionFollowsStateUnlessScanning) {
  using A = meshCardAction;
  // A running scan greys the button even when connected, where it would otherwise offer
  // Disconnect. It then carries no action, so a press has nothing to trigger.
  EXPECT_EQ(meshHeroAction(meshConn::kConnected, true),
            (meshHeroButton{"Scanning…", "", A::kNone, true}));
  // Different labels share an action: Cancel and Disconnect both drop the link, Bluetooth and Scan
  // both start a scan, Connect and Reconnect both resume. A new label therefore needs no new
  // action.
  const std::tuple<meshConn, const char*, const char*, A> cases[] = {
      {meshConn::kIdle, "Connect", "hi", A::kReconnect},
      {meshConn::kBlocked, "Bluetooth", "hi", A::kScanBLE},
      {meshConn::kConnected, "Disconnect", "danger", A::kDisconnect},
      {meshConn::kSearching, "Cancel", "med", A::kDisconnect},
      {meshConn::kBLEPending, "Scan", "hi", A::kScanBLE},
      {meshConn::kReconnecting, "Disconnect", "danger", A::kDisconnect},
      {meshConn::kDisconnected, "Reconnect", "hi", A::kReconnect},
  };
  for (auto [state, label, kind, action] : cases) {
    EXPECT_EQ(meshHeroAction(state, false), (meshHeroButton{label, kind, action, false}))
        << meshConnName(state);
  }
  // Alpha runs to 255, so these tints are faint: 46 is about 18 percent, 41 about 16 and 33 about
  // 13.
  EXPECT_EQ(meshHalo(meshConn::kConnected), (paletteTint{"colGreen", 46}));
  EXPECT_EQ(meshHalo(meshConn::kBLEPending), (paletteTint{"colAmber", 41}));
  EXPECT_EQ(meshHalo(meshConn::kBlocked), (paletteTint{"colDanger", 33}));
}

TEST(MeshConnState, SignatureCarriesNoticeOrSelfStrip) {
  auto in = base();
  in.src = "searching for gateway…";
  in.scan =
      std::make_shared<const GatewayScan>(GatewayScan{sensormesh::ScanNoPorts, "", std::nullopt});
  auto v = meshConnState(in);
  auto sig = gatewayBodySig(v, in, std::nullopt, "linux");
  // Just the start is compared, which leaves the wording of the notice itself free.
  EXPECT_TRUE(sig.starts_with("blocked|No gateway detected|No companion node on USB.|notice:1:"))
      << sig;
  in.paused = true;  // a paused card shows no notice
  // The failed scan is still in `in`, so it is the pause that removes the notice part. `started`
  // is false, hence "idle", and the signature ends after the three view fields.
  EXPECT_EQ(gatewayBodySig(meshConnState(in), in, std::nullopt, "linux"),
            "idle|Gateway disconnected|Connect the companion node over USB to begin.");

  auto conn = base();
  conn.src = "gateway /dev/ttyACM0";
  sensormesh::Node self;
  // Being connected is not enough for the strip; the node must also have something to show.
  EXPECT_FALSE(showSelfStrip(meshConnState(conn), self));  // no status, no position yet
  self.HasStatus = self.FixValid = self.HasPos = true;
  self.Lat = 1.5;
  self.Lon = -2.25;
  // The self part lists three flags, then the position, then two fields this test leaves at their
  // defaults. Each value is in the signature because the card is redrawn only when that text
  // changes.
  EXPECT_EQ(gatewayBodySig(meshConnState(conn), conn, self, "linux"),
            "connected|Gateway connected|ttyACM0 · mesh companion · USB-CDC"
            "|self:true,true,true,1.5,-2.25,false,0");
}

// A Bluetooth scan's failure or empty result stays for the card (and changes its signature) until
// the next scan or a transport or card action.
TEST(MeshConnState, BluetoothScanNote) {
  MeshLinkState s;
  s.bleScanning = true;
  const base::Result<std::vector<sensormesh::GatewayPeer>> failed =
      std::unexpected(base::Error("enable BLE adapter: no Bluetooth adapter found"));
  // endBLEScan does three things checked below: it clears the scanning flag, stores the note in
  // the state and returns the same note to the caller.
  auto note = endBLEScan(s, failed);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(*note, (meshBLENote{true,
                                "Bluetooth scan failed: enable BLE adapter: no Bluetooth "
                                "adapter found"}));
  EXPECT_FALSE(s.bleScanning.load());
  auto in = base();
  // Taken from the state and not from `note`, to prove that the card can find it there.
  in.bleNote = s.bleNote.load();
  EXPECT_TRUE(gatewayBodySig(meshConnState(in), in, std::nullopt, "linux")
                  .ends_with("|ble:true:Bluetooth scan failed: enable BLE adapter: no Bluetooth "
                             "adapter found"));

  // A scan that worked but found nobody also leaves a note, marked as not failed, and it replaces
  // the one before.
  note = endBLEScan(s, std::vector<sensormesh::GatewayPeer>{});
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->failed);
  EXPECT_TRUE(note->text.starts_with("No mesh gateway is advertising over Bluetooth."));
  // Finding a peer returns no note and also removes the old one, so "nothing found" cannot stay on
  // the card beside a result.
  EXPECT_EQ(endBLEScan(s, std::vector<sensormesh::GatewayPeer>{{"gw", -60, "id", "id"}}), nullptr);
  EXPECT_EQ(s.bleNote.load(), nullptr);

  const std::function<void(MeshLinkState&)> clears[] = {
      [](MeshLinkState& l) { selectUSBTransport(l, nullptr); },
      [](MeshLinkState& l) { selectBLETransport(l); },
      [](MeshLinkState& l) {
        pickBLEPeer(l, {"gw", -60, "id", "id"});
      },
      [](MeshLinkState& l) { meshDisconnect(l, nullptr, nullptr); },
      [](MeshLinkState& l) { meshReconnect(l, nullptr); },
  };
  // The note is put back before each action; otherwise the first one would empty the slot and the
  // rest would pass without doing anything.
  for (const auto& clear : clears) {
    (void)endBLEScan(s, failed);
    clear(s);
    EXPECT_EQ(s.bleNote.load(), nullptr);
  }
}

// --- Link strip ------------------------------------------------------------------------------

sensormesh::Node heardAgo(const std::string& key, std::chrono::seconds ago) {
  sensormesh::Node n;
  n.Pub = key;
  // Set from kNow, the same moment the tests pass to the functions that judge age.
  n.LastSeen = kNow - ago;
  return n;
}

TEST(MeshLinkStrip, HeardCountsLiveNodesOtherThanTheGateway) {
  sensormesh::ModelSnapshot snap;
  snap.SelfID = "a1b2c3";
  // With the self id set, the 1 s node is the gateway and is left out, and 121 s is just too old.
  // Clearing the id lets the 1 s node in, which raises the count from 2 to 3.
  snap.Nodes = {heardAgo("a1b2c3", 1s), heardAgo("000001", 119s), heardAgo("000002", 121s),
                heardAgo("000003", 120s), heardAgo("000004", 0s)};
  // An age of 0 s would count as live, so the stamp is cleared to the empty time point to stand
  // for a node without any reading.
  snap.Nodes.back().LastSeen = {};           // never heard
  EXPECT_EQ(meshHeardCount(snap, kNow), 2);  // 119 s and exactly 120 s
  snap.SelfID.clear();                       // without a self id the gateway is a sensor too
  EXPECT_EQ(meshHeardCount(snap, kNow), 3);
  EXPECT_TRUE(isCached(kNow, heardAgo("x", 120s) /* live */) == false);
  sensormesh::Node justPast = heardAgo("x", 120s);
  // Live and cached meet without a gap: 120 s is still live and one nanosecond more is cached, the
  // same limit meshHeardCount uses.
  justPast.LastSeen -= 1ns;
  EXPECT_TRUE(isCached(kNow, justPast));
}

// When connected, the first stop follows the heard count and the last follows the cloud flag, each
// with the line that joins it to the gateway in the middle. In the other states shown both inputs
// are ignored: searching with 3 sensors and a working cloud still marks the cloud "off".
TEST(MeshLinkStrip, ClassesAndCaption) {
  struct Case {
    meshConn state;
    int heard;
    bool cloud;
    meshLinkClasses classes;
    // When connected, the colour follows the cloud alone, green if it syncs and amber if not, even
    // with no sensor heard. The wording changes to the singular at exactly 1.
    meshCaption caption;
  };
  const Case cases[] = {
      {meshConn::kConnected,
       2,
       true,
       {{"active", "active", "active"}, {"ok", "ok"}},
       {"Hearing 2 mesh sensors over LoRa · syncing to cloud", "colGreen"}},
      {meshConn::kConnected,
       1,
       false,
       {{"active", "active", "here"}, {"ok", "wait"}},
       {"Hearing 1 mesh sensor over LoRa · cloud sync pending", "colAmber"}},
      {meshConn::kConnected,
       0,
       true,
       {{"idle", "here", "active"}, {"wait", "ok"}},
       {"No mesh sensors heard yet · syncing to cloud", "colGreen"}},
      {meshConn::kConnected,
       0,
       false,
       {{"idle", "here", "here"}, {"wait", "wait"}},
       {"No mesh sensors heard yet · cloud sync pending", "colAmber"}},
      {meshConn::kSearching,
       3,
       true,
       {{"idle", "here", "off"}, {"wait", "down"}},
       {"Looking for the companion gateway on USB…", "colAmber"}},
      {meshConn::kReconnecting,
       3,
       true,
       {{"off", "off", "off"}, {"down", "down"}},
       {"Gateway offline — mesh unavailable until reconnected", "colDanger"}},
      {meshConn::kBLEPending,
       0,
       false,
       {{"off", "off", "off"}, {"down", "down"}},
       {"Gateway offline — mesh unavailable until reconnected", "colDanger"}},
  };
  for (const auto& c : cases) {
    const auto state = meshConnName(c.state);
    EXPECT_EQ(meshLinkClassesFor(c.state, c.heard, c.cloud), c.classes) << state << c.heard;
    EXPECT_EQ(meshPathCaption(c.state, c.heard, c.cloud), c.caption) << state << c.heard;
  }
}

// --- Console lines ---------------------------------------------------------------------------

protocol::SensorObservation observation(const std::string& kind,
                                        std::vector<protocol::SensorChannel> ch) {
  // One fixed node id, so expected texts differ only by name, kind and channels.
  protocol::SensorObservation o;
  o.NodeID = "a1b2c3";
  o.Kind = kind;
  o.Channels = std::move(ch);
  return o;
}

TEST(MeshConsole, TelemetryText) {
  // The position is stored in units of 1e-7 degrees: 15000000 gives 1.5000°N, and -22500000 gives
  // 2.2500°W, the sign turning into the letter. Both channels leave the list and form the text's
  // last part. `role` and `fix` come first here but are printed after the kind's own channels, and
  // without a unit.
  auto gw = observation("gateway", {{"latitude", "int32x1e-7", 15000000},
                                    {"longitude", "int32x1e-7", -22500000},
                                    {"role", "role", 1},
                                    {"fix", "bool", 1},
                                    {"air_temp", "celsius", 20},
                                    {"humidity", "percent", 55},
                                    {"pressure", "hpa", 1013.25}});
  EXPECT_EQ(formatTelemetryValues("GW", gw),
            "GW a1b2c3 · air_temp 20 celsius, humidity 55 percent, pressure 1013.25 hpa, "
            "altitude —, role 1, fix 1 · 1.5000°N 2.2500°W");

  // The kind decides which channels are expected, and a missing one shows a dash instead of
  // vanishing. An empty kind expects none, hence "(no channels)" below.
  EXPECT_EQ(formatTelemetryValues("", observation("beacon", {})),
            "a1b2c3 · air_temp —, humidity —, pressure —, battery —, battery_volts —, "
            "significant_wave_height —, dominant_wave_period —, drift_speed —, heading — · —");
  EXPECT_EQ(formatTelemetryValues("", observation("", {})), "a1b2c3 · (no channels) · —");

  // Channels outside the roster follow it in their own order; a lone or out-of-range latitude
  // gives no position; a repeated id keeps its last value.
  auto extra = observation("gateway", {{"satellites", "count", 7},
                                       {"air_temp", "celsius", 1},
                                       {"air_temp", "celsius", 21.5},
                                       {"red", "raw", 300},
                                       {"latitude", "int32x1e-7", 950000000}});
  // The raw latitude 950000000 is 95 degrees, past the pole, and has no longitude beside it. It is
  // dropped from the list all the same, not printed as a plain channel.
  EXPECT_EQ(formatTelemetryValues("", extra),
            "a1b2c3 · air_temp 21.5 celsius, humidity —, pressure —, altitude —, satellites 7 "
            "count, red 300 raw · —");
}

TEST(MeshConsole, UploadAndLocationLines) {
  auto o = observation("", {{"air_temp", "celsius", 20}});
  const std::string text = "↑ a1b2c3 · air_temp 20 celsius · —";
  struct Case {
    meshUploadContext c;
    logLine want;
  };
  // A false first flag adds the dropped note, a true second one the relay note and a false third
  // one the link-down note. The relay note comes before a problem note, and the two problem notes
  // raise the level from info to warn.
  const Case cases[] = {
      {{false, false, true}, {"t", "warn", "cloud", text + "  (DROPPED — forward queue full)"}},
      {{true, false, true}, {"t", "info", "cloud", text}},
      {{true, false, false}, {"t", "warn", "cloud", text + "  (link down — buffering)"}},
      {{true, true, false},
       {"t", "warn", "cloud", text + "  (via drone relay)  (link down — buffering)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(meshCloudUploadLine("t", "", o, c.c), c.want);

  // Locations are printed as signed numbers with five decimals, unlike the lettered form in
  // telemetry lines.
  EXPECT_EQ(meshLocationLine("t", "", "a1b2c3", -33.8688, 151.2093, {true, false, true}),
            (logLine{"t", "info", "cloud", "↑ location a1b2c3  -33.86880, 151.20930"}));
  EXPECT_EQ(meshLocationLine("t", "Buoy", "a1b2c3", 1, 2, {false, true, true}).msg,
            "↑ location Buoy  1.00000, 2.00000  (via drone relay)  (DROPPED — forward queue full)");
  EXPECT_EQ(meshTelemetryReadLine("t", "", o),
            (logLine{"t", "info", "read", "↓ a1b2c3 · air_temp 20 celsius · —"}));
  // Level and source are padded into columns of 6 and 9 characters, spacing included, so messages
  // line up.
  EXPECT_EQ(meshFileLine({"09:05:03.042", "info", "read", "x"}), "09:05:03.042 info  read     x");
}

// A node names itself: its name reaches the log file on the line's own line, with the controls
// that would start another line or drive a terminal escaped.
TEST(MeshConsole, FileLineEscapesANodesControlCharacters) {
  auto o = observation("", {{"air_temp", "celsius", 20}});
  // The name holds a line break followed by text shaped like a second log entry, and then a
  // terminal sequence that erases a line.
  const logLine l =
      meshTelemetryReadLine("09:05:03.042", "Buoy\r\n09:05:04.000 info  cloud    forged\x1b[2K", o);
  // The control characters come out as visible escapes such as \r and \x1b, while the printable
  // text around them is unchanged, so the whole name stays within one entry.
  EXPECT_EQ(meshFileLine(l),
            "09:05:03.042 info  read     ↓ Buoy\\r\\n09:05:04.000 info  cloud    forged\\x1b[2K "
            "a1b2c3 · air_temp 20 celsius · —");
}

}  // namespace
}  // namespace tavix::appcore
