// The mesh node table: the gateway's own row, then every other node heard, from a model
// snapshot taken every second while the widget exists.
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <array>
#include <memory>

#include "app/kit/elided_label.h"
#include "app/kit/host.h"
#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/mesh/mesh_cards.h"
#include "app/mesh/mesh_kit.h"
#include "appcore/mesh_node_table.h"
#include "appcore/mesh_nodes.h"
#include "sensormesh/model.h"

namespace tavix::app::mesh {

namespace {

using Clock = sensormesh::WallClock;

// What the cells of one table need and want, per column, in units: measured once its rows are
// built, read by every row so that all of them share the same column places.
struct colPlan {
  std::array<float, 6> need{}, want{};
};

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

// A row of the table: its six cells, and what they need and want added to the plan.
QWidget* cols(const std::shared_ptr<colPlan>& plan, std::initializer_list<QWidget*> cells) {
  auto* w = new QWidget;
  auto* l = new meshCols(plan);
  w->setLayout(l);
  size_t i = 0;
  for (auto* c : cells) {
    QWidget* cell = c ? c : new QWidget;
    l->addWidget(cell);
    const double scale = kitScale();
    plan->need[i] =
        std::max(plan->need[i], static_cast<float>(cell->minimumSizeHint().width() / scale));
    plan->want[i] = std::max(
        plan->want[i],
        static_cast<float>(cell->sizeHint().expandedTo(cell->minimumSizeHint()).width() / scale));
    ++i;
  }
  return w;
}

// Every row keeps the remove button's place at its right, so the columns of the header, the
// gateway's row and the other nodes' rows stand at the same places.
QWidget* withRemoveSlot(QWidget* row, QWidget* button) {
  return border(nullptr, nullptr, nullptr, button ? button : fixed(22, 22, new QWidget), row);
}

QWidget* rightAligned(QWidget* w) { return hbox({spacer(), w}); }

// A one-line text in `font` that gives way to its room (cut with "…", whole in its tooltip).
elidedLabel* shortening(const QString& text, const QString& whole, const QFont& font,
                        const QColor& c) {
  auto* l = new elidedLabel(text, whole);
  l->setFont(font);
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
  return l;
}

// The label, then its sub-label, which gives way first where the column is narrow.
QWidget* headerCell(const char* label, const char* sub = nullptr) {
  QLabel* l = txt(QString(label).toUpper(), colT4, 9.5);
  if (sub == nullptr) return l;
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* cell = new QWidget;
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(kitPx(6)));
  row->addWidget(l, 0, Qt::AlignVCenter);
  row->addWidget(shortening(sub, {}, kitFont(8.5, false, true), colT4), 1, Qt::AlignVCenter);
  return cell;
}

QWidget* headerRow(const std::shared_ptr<colPlan>& plan) {
  return cols(plan, {headerCell("NODE"), headerCell("POSITION", "1e-7"),
                     headerCell("TELEMETRY", "T · H · P"), headerCell("BATTERY"),
                     headerCell("FIELD READINESS", "fix · time · capture"),
                     rightAligned(headerCell("AGE"))});
}

// The name has the line to itself and the column is served first from the spare width, so an
// 18-byte name shows whole; only in a narrower table does it give way (cut with "…", the whole
// name in its tooltip).
QWidget* nameLine(bool cached, const sensormesh::Node& n, bool self) {
  const std::string label = appcore::nodeLabel(n, self);
  return shortening(q(label), q(n.Name.empty() ? label : n.Name), kitFont(13, true),
                    cached ? colT3 : colT1);
}

// Under the name: the node's key, always whole, then the badges.
QWidget* keyLine(bool cached, const sensormesh::Node& n, bool self) {
  QLabel* key = monoTxt(q(n.Pub), colT4, 10);
  key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  QWidget* status = meshBadge(cached ? "Cached" : "Live", !cached);
  if (self) return hbox({key, meshLocalBadge("This gateway"), status, spacer()});
  return hbox(
      {key, n.HasRole && n.Role == 2 ? meshKindBadge("Repeater") : nullptr, status, spacer()});
}

QWidget* nodeCell(bool cached, const sensormesh::Node& n, bool self) {
  // Both dots take the ringed dot's room, so live and cached names start at the same place.
  constexpr double kDot = 9;
  QWidget* d =
      cached ? fixed(kDot + 10, kDot + 10, center(dot(colT4, kDot))) : dotWithRing(colGreen, kDot);
  // The texts take the cell's width after the dot, so the name line knows how much it has.
  auto* cell = new QWidget;
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(kitPx(11)));
  row->addWidget(d, 0, Qt::AlignVCenter);
  row->addWidget(tightColumn(4, {nameLine(cached, n, self), keyLine(cached, n, self)}), 1);
  return cell;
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

// The age cell's changing text: the seconds of a live node, "last …" of a cached one.
struct ageLabel {
  std::string pub;
  QPointer<QLabel> label;
};

QWidget* ageCell(bool cached, Clock::time_point now, const sensormesh::Node& n,
                 std::vector<ageLabel>& ages) {
  if (!cached) {
    QLabel* age = monoTxt(q(appcore::liveAgeText(now, n)), colGreen, 12);
    ages.push_back({n.Pub, age});
    return rightAligned(age);
  }
  QLabel* last = txt(q(appcore::cachedAgeText(now, n)), colT4, 9);
  ages.push_back({n.Pub, last});
  return tightColumn(2, {rightAligned(txt("—", colT4, 15)), rightAligned(last)});
}

QWidget* nodeRow(const std::shared_ptr<colPlan>& plan, Clock::time_point now,
                 const sensormesh::Node& n, bool self, std::vector<ageLabel>& ages) {
  const bool cached = appcore::isCached(now, n);
  QWidget* row = cols(
      plan, {nodeCell(cached, n, self), self ? selfPositionCell(n) : positionCell(cached, n),
             telemetryCell(n), batteryCell(n), readinessCell(n), ageCell(cached, now, n, ages)});
  if (self) return stack({roundedRect(withAlpha(colOlive, 22), colTransparent, 0, 0), row});
  if (cached) return stack({roundedRect(QColor(0, 0, 0, 46), colTransparent, 0, 0), row});
  return row;
}

QWidget* legend() {
  return iconRow(
      18,
      {iconRow(7, {dot(colGreen, 9), txt("Live = heard over LoRa now", colT3, 10.5)}),
       iconRow(7, {dot(colT4, 9), txt("Cached = stored contact, offline (age —)", colT3, 10.5)}),
       iconRow(7, {meshPill("uninit", "bad"),
                   txt("time not yet trusted — capture unreliable", colT3, 10.5)})});
}

QWidget* emptyState(const appcore::meshEmptyText& e) {
  return tightColumn(6, {txt(q(e.title), colT1, 13, true), txt(q(e.text), colT3, 12)});
}

// Rebuilt only when what it shows changes (a node heard, lost, changed or removed, the link's
// state); otherwise each second writes the ages into the rows in place, so the row under the
// pointer and its tooltip stay.
class nodeTable : public QWidget {
 public:
  nodeTable(std::shared_ptr<sensormesh::Model> model,
            std::function<void(const sensormesh::Node&)> forget, std::function<bool()> bluetooth)
      : model_(std::move(model)), forget_(std::move(forget)), bluetooth_(std::move(bluetooth)) {
    body_ = new Host(nullptr, this);
    auto* l = new tightVBox(0, this);
    l->addWidget(body_);
    rebuild();
    auto* tick = new QTimer(this);  // stops with the widget
    connect(tick, &QTimer::timeout, this, [this] { refresh(); });
    tick->start(1000);
  }

  void rebuild() {
    if (!model_) return;
    const auto snap = model_->Snapshot();
    const std::string src = model_->SourceStr();
    const auto now = Clock::now();
    sig_ = appcore::meshTableSig(snap.Nodes, snap.SelfID, src, bluetooth(), now);
    ages_.clear();
    body_->setChild(view(snap, src, now));
  }

  void refresh() {
    if (!model_) return;
    const auto snap = model_->Snapshot();
    const auto now = Clock::now();
    if (appcore::meshTableSig(snap.Nodes, snap.SelfID, model_->SourceStr(), bluetooth(), now) !=
        sig_) {
      rebuild();
      return;
    }
    for (const auto& a : ages_) {
      if (!a.label) continue;
      for (const auto& n : snap.Nodes) {
        if (n.Pub != a.pub) continue;
        a.label->setText(q(appcore::isCached(now, n) ? appcore::cachedAgeText(now, n)
                                                     : appcore::liveAgeText(now, n)));
        break;
      }
    }
  }

 private:
  bool bluetooth() const { return bluetooth_ && bluetooth_(); }

  QWidget* titleBar(size_t total, int live, int cached, bool connected) {
    QWidget* left = iconRow(
        12,
        {iconRow(9, {glyph("broadcast", colT3, 15), txt("Nodes", colT1, 13, true)}),
         total > 0
             ? iconRow(5, {monoTxt(QString::number(live), colGreen, 12), txt("live", colT3, 12),
                           txt("·", colT4, 12), monoTxt(QString::number(cached), colT2, 12),
                           txt("cached", colT3, 12)})
             : nullptr,
         connected && live > 0 ? iconRow(6, {dot(colGreen, 6), txt("POLLING MESH", colGreen, 10)})
                               : nullptr});
    auto* refresh =
        newTappable(fixed(22, 22, center(glyph("refresh", colT3, 14))), [this] { rebuild(); });
    refresh->setAccessibleName(QStringLiteral("Refresh nodes"));
    return border(nullptr, nullptr, nullptr, refresh, left);
  }

  QWidget* removeButton(const sensormesh::Node& n) {
    auto* remove = newTappable(fixed(22, 22, center(txt("✕", colT3, 13))), [this, n] {
      if (forget_) forget_(n);
      rebuild();
    });
    remove->setAccessibleName(QStringLiteral("Remove ") + QString::fromStdString(n.Name));
    return remove;
  }

  QWidget* view(const sensormesh::ModelSnapshot& snap, const std::string& src,
                Clock::time_point now) {
    const auto parts = appcore::partitionMesh(snap.Nodes, snap.SelfID);
    int live = 0, cached = 0;
    for (const auto& n : parts.drifters) (appcore::isCached(now, n) ? cached : live)++;
    QWidget* bar = titleBar(parts.drifters.size(), live, cached, appcore::meshSrcConnected(src));
    const auto empty = appcore::meshEmptyState(src, bluetooth());
    if (parts.drifters.empty() && !parts.gateway) return tightColumn(12, {bar, emptyState(empty)});

    auto plan = std::make_shared<colPlan>();
    auto* table = new QWidget;
    auto* rows = new tightVBox(7, table);
    rows->addWidget(withRemoveSlot(headerRow(plan), nullptr));
    if (parts.gateway) {
      rows->addWidget(hairline());
      rows->addWidget(withRemoveSlot(nodeRow(plan, now, *parts.gateway, true, ages_), nullptr));
    }
    for (const auto& n : parts.drifters) {
      rows->addWidget(hairline());
      rows->addWidget(withRemoveSlot(nodeRow(plan, now, n, false, ages_), removeButton(n)));
    }
    if (parts.drifters.empty()) {
      return tightColumn(11, {bar, table, hairline(), emptyState(empty), legend()});
    }
    return tightColumn(11, {bar, table, hairline(), legend()});
  }

  std::shared_ptr<sensormesh::Model> model_;
  std::function<void(const sensormesh::Node&)> forget_;
  std::function<bool()> bluetooth_;
  Host* body_;
  std::string sig_;  // what the shown rows show, ages aside
  std::vector<ageLabel> ages_;
};

}  // namespace

QWidget* newMeshNodeTableWidget(std::shared_ptr<sensormesh::Model> model,
                                std::function<void(const sensormesh::Node&)> forget,
                                std::function<bool()> bluetooth) {
  // The table scrolls inside its pane both ways: a pane narrower than the columns' needs scrolls
  // the table, never the window.
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->viewport()->setAutoFillBackground(false);
  auto* table = new nodeTable(std::move(model), std::move(forget), std::move(bluetooth));
  area->setWidget(table);
  // setWidget turns the table's background fill on: the console colour behind it must show.
  table->setAutoFillBackground(false);
  return area;
}

std::string hostOS() {
#ifdef __APPLE__
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace tavix::app::mesh
