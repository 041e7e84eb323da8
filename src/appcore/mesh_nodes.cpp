/*
 * Splits nodes into the gateway and the rest, tells live from cached, and formats coordinates.
 * meshHeardCount relies on isCached for its time limit.
 */
#include "appcore/mesh_nodes.h"

#include <fmt/format.h>

#include <cmath>

namespace tavix::appcore {

bool isCached(sensormesh::WallClock::time_point now, const sensormesh::Node& n) {
  if (n.LastSeen == sensormesh::WallClock::time_point{}) return true;
  return now - n.LastSeen > meshLiveWindow;
}

meshPartition partitionMesh(const std::vector<sensormesh::Node>& nodes, std::string_view self) {
  meshPartition p;
  for (const auto& n : nodes) {
    // Only the first match becomes the gateway; a later node with the same key is kept among the
    // drifters.
    if (!self.empty() && n.Pub == self && !p.gateway) {
      p.gateway = n;
    } else {
      p.drifters.push_back(n);
    }
  }
  return p;
}

int meshHeardCount(const sensormesh::ModelSnapshot& snap, sensormesh::WallClock::time_point now) {
  int heard = 0;
  for (const auto& n : snap.Nodes) {
    if (!snap.SelfID.empty() && n.Pub == snap.SelfID) continue;
    if (!isCached(now, n)) ++heard;
  }
  return heard;
}

bool meshSrcConnected(std::string_view src) {
  // The character or word after "gateway " matters: "gateway disconnected" must not pass as a
  // running link.
  return src.starts_with("gateway /") || src.starts_with("gateway COM") ||
         src.starts_with("gateway BLE ");
}

bool meshSrcIs(std::string_view src, std::string_view needle) {
  return src.find(needle) != std::string_view::npos;
}

std::string fmtMeshLat(double v) {
  // The letter carries the sign, so -33.5 reads 33.5000000°S; zero reads N.
  return fmt::format("{:.7f}°{}", std::fabs(v), v < 0 ? "S" : "N");
}

std::string fmtMeshLon(double v) {
  return fmt::format("{:.7f}°{}", std::fabs(v), v < 0 ? "W" : "E");
}

std::string fmtAltitude(double metres) { return fmt::format("{:.0f} m", metres); }

}  // namespace tavix::appcore
