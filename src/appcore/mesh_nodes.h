// Small views of the mesh node model the mesh tab shares between its cards: which nodes are live,
// which one is the gateway itself, and how positions read. Pure functions, any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sensormesh/model.h"

namespace tavix::appcore {

// A node heard within this window is live, otherwise cached.
inline constexpr std::chrono::seconds meshLiveWindow{120};

// Never seen, or last seen more than meshLiveWindow before `now` (exactly 120 s is still live).
bool isCached(sensormesh::WallClock::time_point now, const sensormesh::Node& n);

struct meshPartition {
  std::optional<sensormesh::Node> gateway;  // the node whose key is the gateway's own
  std::vector<sensormesh::Node> drifters;   // every other node, in discovery order
};
// An empty self key matches no node.
meshPartition partitionMesh(const std::vector<sensormesh::Node>& nodes, std::string_view self);

// Sensor nodes heard recently: live nodes other than the gateway itself.
int meshHeardCount(const sensormesh::ModelSnapshot& snap, sensormesh::WallClock::time_point now);

// The link's source text names a running USB or Bluetooth link.
bool meshSrcConnected(std::string_view src);
bool meshSrcIs(std::string_view src, std::string_view needle);

// "%.7f°N" / "%.7f°S" and "%.7f°E" / "%.7f°W".
std::string fmtMeshLat(double v);
std::string fmtMeshLon(double v);
// "%.0f m".
std::string fmtAltitude(double metres);

}  // namespace tavix::appcore
