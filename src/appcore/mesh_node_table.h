// What the mesh node table shows, without widgets: the column layout, the battery gauge, the
// readiness pills, the cell texts and the empty state. Colours are palette names. Pure functions,
// any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sensormesh/model.h"

namespace tavix::appcore {

// NODE, POSITION, TELEMETRY, BATTERY, FIELD READINESS, AGE: least width and share of the spare
// width. BATTERY and AGE never grow.
inline constexpr std::array<float, 6> meshColFloor = {150, 90, 222, 86, 200, 62};
inline constexpr std::array<float, 6> meshColWeight = {1.45f, 1.75f, 1.5f, 0, 1.7f, 0};
inline constexpr float meshColGap = 14;

struct meshColBox {
  float x = 0, w = 0;
  bool operator==(const meshColBox&) const = default;
};
// The places of the six columns in a row `width` wide, from what the widest cell of each column
// needs (its least width) and wants (its whole width). Every column starts at its need; the NODE
// column is served first, up to its want, so a name shows whole before any other column grows;
// then every column grows towards its want, so each shows its content whole, then towards the
// larger of its floor and its want; what is left is shared by the weights. With needs and wants
// within the floors this is the floors plus the weighted share. In 32-bit floats, as the
// toolkit lays them out. Below the needs' sum the row runs past the edge (the table scrolls).
std::vector<meshColBox> meshColsFit(const std::array<float, 6>& need,
                                    const std::array<float, 6>& want, float width,
                                    float gap = meshColGap);
// The needs' sum plus five gaps: the least width of a row.
float meshColsMinWidth(const std::array<float, 6>& need, float gap = meshColGap);

// Battery gauge: fill level V − 3.2 clamped to [0, 1]; colour by voltage; the fill's width in a
// 40-unit track, never below 2.4 so an empty cell still shows.
double battLevel(double volts);
std::string battColor(double volts);
float battFillWidth(double level);

struct meshPillSpec {
  std::string label;
  std::string variant;  // "ok", "warn", "bad", "off"
  bool operator==(const meshPillSpec&) const = default;
};
meshPillSpec fixPill(const sensormesh::Node& n);
meshPillSpec timePill(const sensormesh::Node& n);
meshPillSpec timeSrcDesign(uint8_t timeSrc);
// The capture instant as "09:05:07Z", or "—".
std::string captureText(const sensormesh::Node& n);

// The battery cell's text: "—", "USB" or "3.90V".
std::string batteryText(const sensormesh::Node& n);

// Telemetry chips: (glyph, value) in order.
struct meshChip {
  std::string glyph, value;
  bool operator==(const meshChip&) const = default;
};
std::vector<meshChip> telemetryChips(const sensormesh::Node& n);

// The first `n` bytes of `text`, cut back to a character boundary so no UTF-8 character is
// split.
std::string truncUTF8(std::string_view text, size_t n);
// The NODE cell's name: the name cut to 18 bytes, else "(unnamed)" ("(gateway)" for the self
// row).
std::string nodeLabel(const sensormesh::Node& n, bool self);

// The AGE cell: live "12s"; cached "last 3m" (or "—" never heard).
std::string liveAgeText(sensormesh::WallClock::time_point now, const sensormesh::Node& n);
std::string cachedAgeText(sensormesh::WallClock::time_point now, const sensormesh::Node& n);

// What decides the table's frame: the rows in their order (the gateway's own, then the others)
// and, while no other node is heard, the link's state as the empty state words it. While it stays
// the same the rows are kept and written in place; it changes when a row comes, goes or moves.
std::string meshTableFrameSig(const std::vector<sensormesh::Node>& nodes, std::string_view self,
                              std::string_view src, bool bluetooth);

// What one row shows, cell by cell, ages and the name aside (both are written in place): a cell
// is built again only when its part changes, so the rest of the row, the name under the pointer
// and its tooltip stay.
struct meshRowSig {
  std::string node;  // the NODE cell's dot, key and badges, and the row's tint
  std::string position, telemetry, battery, readiness;
  bool cached = false;  // the AGE cell's form: seconds, or "last …" under a dash
  bool operator==(const meshRowSig&) const = default;
};
meshRowSig meshRowSigOf(const sensormesh::Node& n, bool self,
                        sensormesh::WallClock::time_point now);

struct meshEmptyText {
  std::string title, text;
  bool operator==(const meshEmptyText&) const = default;
};
// What the table says while no sensor is heard, from the link's source text; with Bluetooth
// chosen, no text that tells the user to use USB.
meshEmptyText meshEmptyState(std::string_view src, bool bluetooth);

}  // namespace tavix::appcore
