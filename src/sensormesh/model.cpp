/*
 * Turns decoded frames into a node table and a ring of log entries. Ingest logs the frame, then
 * picks a branch by the record's type, and the branch asks nodeFor for the node to update. An
 * ignored or surplus key gets a throwaway node, so the branches need no check of their own. nodes_
 * finds a node by key and order_ keeps discovery order; both hold the same keys and must change
 * together. Battery readings carry no key, so they are dropped until a self-info frame has named
 * the companion.
 */
#include "sensormesh/model.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include "sensormesh/summary.h"

namespace tavix::sensormesh {

// An existing key is looked up before the cap is tested, so a full table still updates the nodes
// it has. With 4096 nodes stored, a new key gets scratch_, which the next refused key overwrites;
// finish with the reference before calling again.
Node& Model::nodeFor(const std::string& key) {
  if (auto it = nodes_.find(key); it != nodes_.end()) return it->second;
  if (ignored_.contains(key) || nodes_.size() >= maxNodes) {
    scratch_ = Node{};
    scratch_.Pub = key;
    return scratch_;
  }
  Node& n = nodes_[key];
  n.Pub = key;
  // Snapshot and PollTargets call nodes_.at() for the keys in order_, which throws when nodes_
  // lacks one.
  order_.push_back(key);
  return n;
}

// Temperature, pressure and humidity are copied without a flag, so a report that lacks them
// overwrites the old readings. The fields below keep their old value unless the report has them.
void Model::mergeTelemetry(Node& n, const SensorTelemetry& t) {
  n.Temp = t.Temp;
  n.Press = t.Press;
  n.Hum = t.Hum;
  n.HasTelem = true;
  // A position is only believed with a valid fix; a stale GPS reading must not move the node.
  if (t.HasGPS && (t.Lat != 0 || t.Lon != 0) && t.HasStatus && t.FixValid) {
    n.Lat = t.Lat;
    n.Lon = t.Lon;
    n.HasPos = true;
  }
  if (t.HasVolt) {
    // Adding 0.5 before the truncation rounds to the nearest millivolt: 3.3 V becomes 3300.5 and
    // is stored as 3300.
    n.BatteryMV = static_cast<uint16_t>(static_cast<uint32_t>(std::trunc(t.Volt * 1000 + 0.5)));
    n.HasBatt = true;
  }
  if (t.HasTime) {
    n.CaptureUnix = t.CaptureUnix;
    n.HasTime = true;
  }
  if (t.HasStatus) {
    n.FixValid = t.FixValid;
    n.TimeSrc = t.TimeSrc;
    n.HasStatus = true;
  }
  if (t.HasWaveHeight) {
    n.SigWaveHeightMm = t.SigWaveHeightMm;
    n.HasWaveHeight = true;
  }
  if (t.HasPeak) {
    n.PeakPeriodDs = t.PeakPeriodDs;
    n.HasPeak = true;
  }
  if (t.HasAlt) {
    n.Alt = t.Alt;
    n.HasAlt = true;
  }
  if (t.HasRole) {
    n.Role = t.Role;
    n.HasRole = true;
  }
}

void Model::Ingest(const Frame& f) {
  base::MutexLock lock(mu_);
  LogEntry entry{f.At, pktName(f.Type), f.Summary, hexShort(f.Payload, 24)};
  if (log_.size() < maxLog) {
    log_.push_back(std::move(entry));
  } else {
    // Once the ring is full the oldest slot is reused and the start moves on: entry 601 lands in
    // slot 0 and logStart_ becomes 1.
    log_[logStart_] = std::move(entry);
    logStart_ = (logStart_ + 1) % maxLog;
  }

  const FrameRecord& r = f.Record;
  if (const auto* c = std::get_if<Contact>(&r)) {
    // Without a key the contact names no node; an all-zero key would become a poll target.
    if (c->HasKey) {
      Node& n = nodeFor(c->PubPrefix());
      n.PubKey = c->PubKey;
      n.HasKey = true;
      n.AdvType = c->Type;
      if (!c->Name.empty()) n.Name = c->Name;
      if (c->Lat != 0 || c->Lon != 0) {
        n.Lat = c->Lat;
        n.Lon = c->Lon;
        n.HasPos = true;
      }
      n.Frames++;
      if (f.Type == pktNewAdvert) n.LastSeen = f.At;
    }
  } else if (const auto* s = std::get_if<SelfInfo>(&r)) {
    std::string key = s->PubPrefix();
    Node& n = nodeFor(key);
    // Unlike a contact, self info replaces the name and position even when they are empty or zero.
    n.Name = s->Name;
    n.Lat = s->Lat;
    n.Lon = s->Lon;
    n.HasPos = s->Lat != 0 || s->Lon != 0;
    n.LastSeen = f.At;
    n.Frames++;
    selfID_ = key;
    lastSelf_ = *s;
  } else if (const auto* b = std::get_if<BatteryReading>(&r)) {
    if (!selfID_.empty()) {
      Node& n = nodeFor(selfID_);
      n.BatteryMV = b->MilliVolts;
      n.HasBatt = true;
      n.LastSeen = f.At;
    }
  } else if (const auto* ch = std::get_if<ChannelDataRecv>(&r)) {
    if (const auto& t = ch->Telemetry) {
      Node& n = nodeFor(t->NodeHint);
      n.Temp = t->Temp;
      n.Press = t->Press;
      n.Hum = t->Hum;
      n.HasTelem = true;
      n.LastSeen = f.At;
      n.Frames++;
    }
  } else if (const auto* a = std::get_if<AdvertHeard>(&r)) {
    Node& n = nodeFor(a->Key);
    n.LastSeen = f.At;
    n.Frames++;
  } else if (const auto* l = std::get_if<LoginOK>(&r)) {
    Node& n = nodeFor(l->Key);
    n.LoggedIn = true;
    n.LastSeen = f.At;
  } else if (const auto* tr = std::get_if<TelemetryResp>(&r)) {
    Node& n = nodeFor(tr->Key);
    mergeTelemetry(n, tr->Telemetry);
    n.LastSeen = f.At;
    n.Frames++;
  }

  if (!selfID_.empty()) {
    // Whatever the frame was about, the companion delivered it, so the companion was alive at that
    // time.
    if (auto it = nodes_.find(selfID_); it != nodes_.end()) it->second.LastSeen = f.At;
  }
}

void Model::Ignore(const std::string& key) {
  base::MutexLock lock(mu_);
  ignored_.insert(key);
  nodes_.erase(key);
  if (auto it = std::find(order_.begin(), order_.end(), key); it != order_.end()) {
    order_.erase(it);
  }
}

bool Model::IsIgnored(const std::string& key) const {
  base::MutexLock lock(mu_);
  return ignored_.contains(key);
}

void Model::SetSource(std::string text) {
  base::MutexLock lock(mu_);
  source_ = std::move(text);
}

std::string Model::SourceStr() const {
  base::MutexLock lock(mu_);
  return source_;
}

std::optional<SelfInfo> Model::SelfRadio() const {
  base::MutexLock lock(mu_);
  return lastSelf_;
}

std::optional<Node> Model::SelfNode() const {
  base::MutexLock lock(mu_);
  if (selfID_.empty()) return std::nullopt;
  auto it = nodes_.find(selfID_);
  // selfID_ outlives the node when the companion's own key is ignored.
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

std::string Model::NodeName(const std::string& key) const {
  base::MutexLock lock(mu_);
  auto it = nodes_.find(key);
  return it == nodes_.end() ? std::string() : it->second.Name;
}

std::optional<Position> Model::PositionOf(const std::string& key) const {
  base::MutexLock lock(mu_);
  auto it = nodes_.find(key);
  if (it == nodes_.end() || !it->second.HasPos) return std::nullopt;
  return Position{it->second.Lat, it->second.Lon, it->second.AdvType};
}

bool Model::IsCompanion() const {
  base::MutexLock lock(mu_);
  return !selfID_.empty();
}

std::vector<PollTarget> Model::PollTargets() const {
  base::MutexLock lock(mu_);
  std::vector<PollTarget> out;
  for (const auto& key : order_) {
    const Node& n = nodes_.at(key);
    // Requests are addressed by full public key, which nodes known from telemetry, logins or plain
    // adverts lack.
    if (!n.HasKey || key == selfID_) continue;
    out.push_back(PollTarget{n.PubKey, n.LoggedIn, n.AdvType == advTypeSensor});
  }
  return out;
}

ModelSnapshot Model::Snapshot() const {
  base::MutexLock lock(mu_);
  ModelSnapshot s;
  s.Nodes.reserve(order_.size());
  for (const auto& key : order_) s.Nodes.push_back(nodes_.at(key));
  s.Log.reserve(log_.size());
  // Starts at the oldest entry and wraps: with logStart_ at 2 the slots come out as 2 to 599, then
  // 0 and 1. Before the ring is full logStart_ is 0, so this is plain order.
  for (size_t i = 0; i < log_.size(); ++i) s.Log.push_back(log_[(logStart_ + i) % log_.size()]);
  s.SelfID = selfID_;
  return s;
}

}  // namespace tavix::sensormesh
