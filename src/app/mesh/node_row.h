// A row of the mesh node table, and the column places every row of one table shares.
//
// A row is built once per node and kept while the node keeps its place in the table: update()
// writes the node's new values into it, replacing only the cells whose content changed and
// writing the name and the age into their labels, so the name under the pointer (and its
// tooltip) outlives any change of any row. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "appcore/mesh_node_table.h"
#include "sensormesh/model.h"

namespace tavix::app {
class Host;
class elidedLabel;
}  // namespace tavix::app

class QLabel;

namespace tavix::app::mesh {

// What the cells of one table need and want, per column, in units: read by every row so that all
// of them share the same column places.
struct colPlan {
  std::array<float, 6> need{}, want{};
};

// A row of six cells (null for an empty one) at the plan's column places.
QWidget* planRow(const std::shared_ptr<const colPlan>& plan, std::initializer_list<QWidget*> cells);
// Adds what the cells of `row` (made by planRow) need and want to `plan`.
void measureRow(const QWidget* row, colPlan& plan);

class nodeRow : public QWidget {
 public:
  // The row of `n` (the gateway's own when `self`) as it stands at `now`, with `remove` (or an
  // empty place of its size) at its right.
  nodeRow(std::shared_ptr<const colPlan> plan, sensormesh::WallClock::time_point now,
          const sensormesh::Node& n, bool self, QWidget* remove);

  // Writes `n` as it stands at `now` into the row. True when a cell was built again, the name
  // changed or the age's text changed its width, so the table's column places must be measured
  // again.
  bool update(sensormesh::WallClock::time_point now, const sensormesh::Node& n);

  // Adds what this row's cells need and want to `plan`.
  void measure(colPlan& plan) const { measureRow(cols_, plan); }
  // Lays the row out again after the plan changed.
  void replan();

 private:
  // Writes the name into its label; true when its text changed.
  bool writeName(const sensormesh::Node& n, bool cached);

  bool self_;
  std::optional<appcore::meshRowSig> sig_;  // what the cells show; none before the first update
  QWidget* cols_;
  Host* tint_;
  Host* dot_;
  elidedLabel* name_;
  Host* key_;
  std::array<Host*, 5> cells_{};  // POSITION, TELEMETRY, BATTERY, FIELD READINESS, AGE
  QPointer<QLabel> age_;          // the age text inside the AGE cell
};

}  // namespace tavix::app::mesh
