// The mesh tab's still picture (screenshot mode on the mesh tab): a gateway that has heard a few
// nodes, fed to the model as the radio's own frames would be, so the screenshots show a populated
// tab without any radio attached.
#include "app/mesh/mesh_preview.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "appcore/mesh_link_state.h"
#include "sensormesh/frame.h"

namespace tavix::app::mesh {

namespace {

using sensormesh::Bytes;

void le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes key(uint8_t first) {
  Bytes k;
  for (int i = 0; i < 32; ++i) k.push_back(static_cast<uint8_t>(first + i));
  return k;
}
uint32_t micro(double deg) { return static_cast<uint32_t>(static_cast<int32_t>(deg * 1e6)); }

Bytes selfInfo() {
  Bytes b = {5, 1, 22, 0};
  Bytes k = key(0xA1);
  b.insert(b.end(), k.begin(), k.end());
  le(b, micro(43.29412), 4);
  le(b, micro(5.37611), 4);
  le(b, 0, 4);
  le(b, 869525, 4);
  le(b, 250000, 4);
  b.push_back(10);
  b.push_back(5);
  const std::string name = "Harbour GW";
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

Bytes advert(uint8_t first, uint8_t type, const std::string& name, double lat, double lon) {
  Bytes b = {138};
  Bytes k = key(first);
  b.insert(b.end(), k.begin(), k.end());
  b.push_back(type);
  b.insert(b.end(), 3, 0);
  Bytes n(name.begin(), name.end());
  n.resize(32, 0);
  b.insert(b.end(), n.begin(), n.end());
  le(b, 0, 4);
  le(b, micro(lat), 4);
  le(b, micro(lon), 4);
  le(b, 0, 4);
  return b;
}

// With `sea`, also humidity, pressure and the sea state (wave height and peak period).
Bytes telemetry(uint8_t first, double temp, double volts, uint32_t unix, bool sea = false) {
  Bytes b = {139, 0, first, static_cast<uint8_t>(first + 1), static_cast<uint8_t>(first + 2),
             0,   0, 0};
  b.insert(b.end(), {1, 103});
  be(b, static_cast<uint16_t>(static_cast<int16_t>(temp * 10)), 2);
  if (sea) {
    b.insert(b.end(), {1, 104, 142});  // 71 %
    b.insert(b.end(), {1, 115});
    be(b, 10132, 2);  // 1013.2 hPa
    b.insert(b.end(), {1, 139});
    be(b, 1340, 2);  // 1.34 m
    b.insert(b.end(), {1, 144});
    be(b, 72, 2);  // 7.2 s
  }
  b.insert(b.end(), {1, 116});
  be(b, static_cast<uint16_t>(volts * 100 + 0.5), 2);
  b.insert(b.end(), {1, 138, 0x05});
  b.insert(b.end(), {1, 133});
  be(b, unix, 4);
  return b;
}

void feed(sensormesh::Model& m, const Bytes& payload, sensormesh::WallClock::time_point at) {
  if (auto f = sensormesh::DecodeFrame(payload, at)) m.Ingest(*f);
}

}  // namespace

void fillPreviewModel(sensormesh::Model& m, sensormesh::WallClock::time_point now) {
  const auto unix = static_cast<uint32_t>(std::chrono::system_clock::to_time_t(now));
  feed(m, advert(0x10, 2, "Breakwater relay", 43.29655, 5.36220), now - std::chrono::seconds(4));
  // A name of the 18 bytes the table keeps, and a buoy reporting the sea state.
  feed(m, advert(0x20, 4, "Buoy North Mooring", 43.28810, 5.35102), now - std::chrono::seconds(12));
  feed(m, telemetry(0x20, 18.4, 3.92, unix - 12, true), now - std::chrono::seconds(12));
  feed(m, advert(0x30, 4, "Buoy South", 43.27533, 5.34890), now - std::chrono::minutes(47));
  feed(m, telemetry(0x30, 17.1, 3.48, unix - 2820), now - std::chrono::minutes(47));
  feed(m, selfInfo(), now);  // last: the gateway itself was heard just now
  m.SetSource("gateway /dev/ttyACM0");
}

}  // namespace tavix::app::mesh
