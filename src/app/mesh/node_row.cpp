#include "app/mesh/node_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <vector>

#include "app/kit/elided_label.h"
#include "app/kit/host.h"
#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/mesh/mesh_kit.h"
#include "appcore/mesh_nodes.h"

namespace tavix::app::mesh {

namespace {

using Clock = sensormesh::WallClock;

// Six cells per row at the table's column places; the row's minimum is the needs' sum. The
// column places are in units, so the row is laid out in units and drawn at the kit scale.
class meshCols : public kitLayout {
 public:
  explicit meshCols(std::shared_ptr<const colPlan> plan) : plan_(std::move(plan)) {}

 protected:
  QSize minSize() const override {
    int h = 0;
    for (auto* item : items_) h = std::max(h, item->minimumSize().height());
    return {kitPxCeil(appcore::meshColsMinWidth(plan_->need)), h};
  }
  void place(const QRect& area) override {
    const double scale = kitScale();
    const auto boxes =
        appcore::meshColsFit(plan_->need, plan_->want, static_cast<float>(area.width() / scale));
    for (int i = 0; i < items_.size() && i < 6; ++i) {
      const auto& b = boxes[static_cast<size_t>(i)];
      items_[i]->setGeometry(QRect(area.x() + static_cast<int>(b.x * scale), area.y(),
                                   static_cast<int>(b.w * scale), area.height()));
    }
  }

 private:
  std::shared_ptr<const colPlan> plan_;
};

QWidget* rightAligned(QWidget* w) { return hbox({spacer(), w}); }

// Under the name: the node's key, always whole, then the badges.
QWidget* keyLine(bool cached, const sensormesh::Node& n, bool self) {
  QLabel* key = monoTxt(q(n.Pub), colT4, 10);
  key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QWidget* status = meshBadge(cached ? "Cached" : "Live", !cached);
  if (self) return hbox({key, meshLocalBadge("This gateway"), status, spacer()});
  return hbox(
      {key, n.HasRole && n.Role == 2 ? meshKindBadge("Repeater") : nullptr, status, spacer()});
}

// Both dots take the ringed dot's room, so live and cached names start at the same place.
QWidget* statusDot(bool cached) {
  constexpr double kDot = 9;
  return cached ? fixed(kDot + 10, kDot + 10, center(dot(colT4, kDot)))
                : dotWithRing(colGreen, kDot);
}

QWidget* rowTint(bool cached, bool self) {
  if (self) return roundedRect(withAlpha(colOlive, 22), colTransparent, 0, 0);
  if (cached) return roundedRect(QColor(0, 0, 0, 46), colTransparent, 0, 0);
  return nullptr;
}

QWidget* coords(const sensormesh::Node& n, const QColor& c) {
  return tightColumn(2,
                     {monoTxt(q(appcore::fmtMeshLat(n.Lat)), c, 11.5),
                      monoTxt(q(appcore::fmtMeshLon(n.Lon)), c, 11.5),
                      n.HasAlt ? monoTxt(q(appcore::fmtAltitude(n.Alt)), colT3, 10.5) : nullptr});
}

QWidget* positionCell(bool cached, const sensormesh::Node& n) {
  if (!n.HasPos)
    return iconRow(6, {glyph("warn", colDanger, 11), txt("no GPS fix", colDanger, 11.5)});
  QWidget* block = coords(n, cached ? colT2 : colT1);
  return cached ? tightColumn(2, {block, txt("LAST KNOWN", colT4, 8.5)}) : block;
}

QWidget* selfPositionCell(const sensormesh::Node& n) {
  if (n.FixValid && n.HasPos) return coords(n, colT1);
  return txt("—", colT3, 11.5);
}

QWidget* chipLine(const std::vector<appcore::meshChip>& chips) {
  auto* w = new QWidget;
  auto* l = new hCenterLayout(9, w);
  for (const auto& c : chips) {
    l->addWidget(iconRow(5, {glyph(c.glyph, colT4, 12), monoTxt(q(c.value), colT1, 11)}));
  }
  return w;
}

// Temperature, humidity and pressure on the first line, as the header names them; the wave
// chips, when a node reports them, on a second line, so every value shows whole in the column.
QWidget* telemetryCell(const sensormesh::Node& n) {
  auto chips = appcore::telemetryChips(n);
  const auto waves = std::vector<appcore::meshChip>(chips.begin() + 3, chips.end());
  chips.resize(3);
  if (waves.empty()) return chipLine(chips);
  return tightColumn(4, {chipLine(chips), chipLine(waves)});
}

QWidget* battCell(const QColor& c, double level) {
  QWidget* fill = fixW(appcore::battFillWidth(level), roundedRect(c, colTransparent, 1, 0));
  QWidget* body = fixed(44, 10,
                        stack({roundedRect(colTransparent, colLine2, 2, 1),
                               inset(hbox({fill, spacer()}), 2, 2, 2, 2)}));
  return iconRow(1, {body, fixed(2, 4, roundedRect(colLine2, colTransparent, 1, 0))});
}

QWidget* batteryCell(const sensormesh::Node& n) {
  const std::string text = appcore::batteryText(n);
  if (!n.HasBatt) return txt(q(text), colT3, 11);
  if (n.BatteryMV == 0) return txt(q(text), colT2, 11);
  const double v = n.BatteryMV / 1000.0;
  return tightColumn(4, {battCell(pal(appcore::battColor(v)), appcore::battLevel(v)),
                         monoTxt(q(text), colT2, 10.5)});
}

QWidget* readinessCell(const sensormesh::Node& n) {
  const auto fix = appcore::fixPill(n);
  const auto time = appcore::timePill(n);
  return tightColumn(
      6, {iconRow(5, {meshPill(fix.label, fix.variant), meshPill(time.label, time.variant)}),
          monoTxt(q(appcore::captureText(n)), colT3, 10.5)});
}

// The AGE cell showing `text`; `age` is set to its label, whose text changes: the seconds of a
// live node, "last …" of a cached one. The text is there before the cell is placed, so the cell
// is measured with it.
QWidget* ageCell(bool cached, const QString& text, QPointer<QLabel>& age) {
  if (!cached) {
    age = monoTxt(text, colGreen, 12);
    return rightAligned(age);
  }
  age = txt(text, colT4, 9);
  return tightColumn(2, {rightAligned(txt("—", colT4, 15)), rightAligned(age)});
}

QString ageText(Clock::time_point now, const sensormesh::Node& n, bool cached) {
  return q(cached ? appcore::cachedAgeText(now, n) : appcore::liveAgeText(now, n));
}

// A cell's own widget: a Host's child, or the cell itself.
const QWidget* content(const QWidget* cell) {
  if (const auto* host = qobject_cast<const Host*>(cell)) return host->child();
  return cell;
}

}  // namespace

QWidget* planRow(const std::shared_ptr<const colPlan>& plan,
                 std::initializer_list<QWidget*> cells) {
  auto* w = new QWidget;
  auto* l = new meshCols(plan);
  w->setLayout(l);
  for (auto* c : cells) l->addWidget(c ? c : new QWidget);
  return w;
}

void measureRow(const QWidget* row, colPlan& plan) {
  const QLayout* l = row->layout();
  const double scale = kitScale();
  for (int i = 0; i < l->count() && i < 6; ++i) {
    const QWidget* cell = content(l->itemAt(i)->widget());
    if (cell == nullptr) continue;
    const auto at = static_cast<size_t>(i);
    plan.need[at] =
        std::max(plan.need[at], static_cast<float>(cell->minimumSizeHint().width() / scale));
    plan.want[at] = std::max(
        plan.want[at],
        static_cast<float>(cell->sizeHint().expandedTo(cell->minimumSizeHint()).width() / scale));
  }
}

nodeRow::nodeRow(std::shared_ptr<const colPlan> plan, Clock::time_point now,
                 const sensormesh::Node& n, bool self, QWidget* remove)
    : self_(self) {
  // The name has the line to itself and the column is served first from the spare width, so an
  // 18-byte name shows whole; only in a narrower table does it give way (cut with "…", the whole
  // name in its tooltip).
  const std::string label = appcore::nodeLabel(n, self);
  name_ = new elidedLabel(q(label), q(n.Name.empty() ? label : n.Name));
  name_->setFont(kitFont(13, true));
  dot_ = new Host;
  key_ = new Host;
  // The texts take the cell's width after the dot, so the name line knows how much it has.
  auto* node = new QWidget;
  auto* line = new QHBoxLayout(node);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(static_cast<int>(kitPx(11)));
  line->addWidget(dot_, 0, Qt::AlignVCenter);
  line->addWidget(tightColumn(4, {name_, key_}), 1);
  for (auto& c : cells_) c = new Host;
  cols_ = planRow(std::move(plan), {node, cells_[0], cells_[1], cells_[2], cells_[3], cells_[4]});
  tint_ = new Host;
  // Every row keeps the remove button's place at its right, so the columns of the header, the
  // gateway's row and the other nodes' rows stand at the same places.
  auto* l = new tightVBox(0, this);
  l->addWidget(border(nullptr, nullptr, nullptr, remove ? remove : fixed(22, 22, new QWidget),
                      stack({tint_, cols_})));
  update(now, n);
}

bool nodeRow::update(Clock::time_point now, const sensormesh::Node& n) {
  const appcore::meshRowSig sig = appcore::meshRowSigOf(n, self_, now);
  const bool cached = sig.cached;
  const bool all = !sig_;  // the row's first update builds every cell
  bool remeasure = false;  // a cell built again or resized: the columns are measured again
  if (all || sig.node != sig_->node) {
    dot_->setChild(statusDot(cached));
    key_->setChild(keyLine(cached, n, self_));
    tint_->setChild(rowTint(cached, self_));
    remeasure = true;
  }
  if (all || sig.position != sig_->position) {
    cells_[0]->setChild(self_ ? selfPositionCell(n) : positionCell(cached, n));
    remeasure = true;
  }
  if (all || sig.telemetry != sig_->telemetry) {
    cells_[1]->setChild(telemetryCell(n));
    remeasure = true;
  }
  if (all || sig.battery != sig_->battery) {
    cells_[2]->setChild(batteryCell(n));
    remeasure = true;
  }
  if (all || sig.readiness != sig_->readiness) {
    cells_[3]->setChild(readinessCell(n));
    remeasure = true;
  }
  if (all || sig.cached != sig_->cached) {
    cells_[4]->setChild(ageCell(cached, ageText(now, n, cached), age_));
    remeasure = true;
  } else if (age_) {
    // The AGE column is as wide as the ages were when measured: one grown a digit ("9s" to
    // "10s") widens it.
    const int was = age_->sizeHint().width();
    age_->setText(ageText(now, n, cached));
    if (age_->sizeHint().width() != was) remeasure = true;
  }
  sig_ = sig;
  // A new name needs another width of its column.
  return writeName(n, cached) || remeasure;
}

void nodeRow::replan() {
  cols_->layout()->invalidate();
  cols_->updateGeometry();
}

bool nodeRow::writeName(const sensormesh::Node& n, bool cached) {
  const QString label = q(appcore::nodeLabel(n, self_));
  const bool renamed = name_->text() != label;
  name_->setTexts(label, n.Name.empty() ? label : q(n.Name));
  const QColor c = cached ? colT3 : colT1;
  if (name_->palette().color(QPalette::WindowText) != c) {
    QPalette p = name_->palette();
    p.setColor(QPalette::WindowText, c);
    name_->setPalette(p);
  }
  // The boxes between the name and the row keep the sizes they measured until told: the row is
  // measured again at once.
  if (renamed) {
    for (QWidget* w = name_; w != nullptr && w != cols_; w = w->parentWidget()) w->updateGeometry();
  }
  return renamed;
}

}  // namespace tavix::app::mesh
