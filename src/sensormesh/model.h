// The gateway's picture of the mesh: one record per node seen, built from the records of the
// frames the companion radio sends (Frame::Record), plus a bounded log of the frames themselves.
//
// Thread-safe: one mutex taken by every method for its whole run, no call-outs under it, and
// every accessor returns copies, so a reader never sees a half-applied frame. Ingest runs on the
// link's reading task; the accessors on the UI thread and the link's poll task. Memory is
// bounded by the frame log cap and the node cap: a radio that reports ever new keys cannot grow
// the table past maxNodes (frames about keys beyond it are applied to nothing, like ignored ones).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "sensormesh/frame.h"
#include "sensormesh/node_fix.h"
#include "sensormesh/parse.h"
#include "sensormesh/telemetry.h"

namespace tavix::sensormesh {

struct Node {
  std::string Pub;  // node key, or "sensor" for telemetry that arrived on a channel
  PublicKey PubKey{};
  bool HasKey = false;  // learnt from CONTACT or NEW_ADVERT only
  std::string Name;
  double Lat = 0, Lon = 0;
  bool HasPos = false;
  uint16_t BatteryMV = 0;
  bool HasBatt = false;
  bool LoggedIn = false;  // never cleared
  int Frames = 0;
  WallClock::time_point LastSeen{};
  double Temp = 0, Press = 0, Hum = 0;
  bool HasTelem = false;
  uint32_t CaptureUnix = 0;
  bool HasTime = false;
  bool FixValid = false;
  uint8_t TimeSrc = 0;
  bool HasStatus = false;
  uint16_t SigWaveHeightMm = 0;
  bool HasWaveHeight = false;
  uint16_t PeakPeriodDs = 0;
  bool HasPeak = false;
  double Alt = 0;
  bool HasAlt = false;
  uint8_t Role = 0;
  bool HasRole = false;
  uint8_t AdvType = 0;
};

struct LogEntry {
  WallClock::time_point At;
  std::string Type;     // pktName
  std::string Summary;  // the frame's summary
  std::string Hex;      // hexShort of the payload, 24 bytes
};

struct PollTarget {
  PublicKey Key{};
  bool LoggedIn = false;
  bool IsSensor = false;
};

struct ModelSnapshot {
  std::vector<Node> Nodes;    // in discovery order
  std::vector<LogEntry> Log;  // oldest first
  std::string SelfID;
};

class Model {
 public:
  static constexpr size_t maxLog = 600;
  // Far above any real mesh; a gateway hearing more nodes than this keeps the first ones.
  static constexpr size_t maxNodes = 4096;

  Model() = default;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  void Ingest(const Frame& f);
  // The key's node is dropped and frames about it are no longer kept; there is no undo.
  void Ignore(const std::string& key);
  bool IsIgnored(const std::string& key) const;

  void SetSource(std::string text);
  std::string SourceStr() const;

  std::optional<SelfInfo> SelfRadio() const;
  std::optional<Node> SelfNode() const;
  // Empty when the node is unknown.
  std::string NodeName(const std::string& key) const;
  // Known only when the node exists and has a position.
  std::optional<Position> PositionOf(const std::string& key) const;
  bool IsCompanion() const;
  // Nodes with a public key other than the companion, in discovery order.
  std::vector<PollTarget> PollTargets() const;
  ModelSnapshot Snapshot() const;

 private:
  Node& nodeFor(const std::string& key) TAVIX_REQUIRES(mu_);
  void mergeTelemetry(Node& n, const SensorTelemetry& t) TAVIX_REQUIRES(mu_);

  mutable base::Mutex mu_;
  // Everything below is guarded by mu_.
  std::string selfID_ TAVIX_GUARDED_BY(mu_);
  std::map<std::string, Node> nodes_ TAVIX_GUARDED_BY(mu_);
  std::vector<std::string> order_ TAVIX_GUARDED_BY(mu_);
  std::set<std::string> ignored_ TAVIX_GUARDED_BY(mu_);
  std::vector<LogEntry> log_ TAVIX_GUARDED_BY(mu_);  // ring: logStart_ is the oldest once full
  size_t logStart_ TAVIX_GUARDED_BY(mu_) = 0;
  std::string source_ TAVIX_GUARDED_BY(mu_) = "gateway disconnected";
  std::optional<SelfInfo> lastSelf_ TAVIX_GUARDED_BY(mu_);
  // A node made for an ignored key: updated by the frame, then forgotten.
  Node scratch_ TAVIX_GUARDED_BY(mu_);
};

inline std::shared_ptr<Model> NewModel() { return std::make_shared<Model>(); }

}  // namespace tavix::sensormesh
