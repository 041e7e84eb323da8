// The mesh node table: the gateway's own row, then every other node heard, rebuilt whole from a
// model snapshot every second while the widget exists.
#include <QHBoxLayout>
#include <QTimer>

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

// Six cells per row at the table's column places; the row's minimum is the floors' sum. The
// column places are in units, so the row is laid out in units and drawn at the kit scale.
class meshCols : public kitLayout {
 protected:
  QSize minSize() const override {
    int h = 0;
    for (auto* item : items_) h = std::max(h, item->minimumSize().height());
    return {kitPxCeil(appcore::meshColsMinWidth()), h};
  }
  void place(const QRect& area) override {
    const double scale = kitScale();
    const auto boxes = appcore::meshColsLayout(static_cast<size_t>(items_.size()),
                                               static_cast<float>(area.width() / scale));
    for (int i = 0; i < items_.size(); ++i) {
      const auto& b = boxes[static_cast<size_t>(i)];
      items_[i]->setGeometry(QRect(area.x() + static_cast<int>(b.x * scale), area.y(),
                                   static_cast<int>(b.w * scale), area.height()));
    }
  }
};

QWidget* cols(std::initializer_list<QWidget*> cells) {
  auto* w = new QWidget;
  auto* l = new meshCols;
  w->setLayout(l);
  for (auto* c : cells) l->addWidget(c ? c : new QWidget);
  return w;
}

QWidget* rightAligned(QWidget* w) { return hbox({spacer(), w}); }

QWidget* headerCell(const char* label, const char* sub = nullptr) {
  QWidget* l = txt(QString(label).toUpper(), colT4, 9.5);
  return sub ? iconRow(6, {l, monoTxt(sub, colT4, 8.5)}) : l;
}

QWidget* headerRow() {
  return cols({headerCell("NODE"), headerCell("POSITION", "1e-7"),
               headerCell("TELEMETRY", "T · H · P"), headerCell("BATTERY"),
               headerCell("FIELD READINESS", "fix · time · capture"),
               rightAligned(headerCell("AGE"))});
}

// The name gives way to the column's width (cut with "…", the whole name in its tooltip); the
// key beside it is always shown whole.
QWidget* nameLine(bool cached, const sensormesh::Node& n, bool self) {
  const std::string label = appcore::nodeLabel(n, self);
  auto* name = new elidedLabel(q(label), q(n.Name.empty() ? label : n.Name));
  name->setFont(kitFont(13, true));
  QPalette p = name->palette();
  p.setColor(QPalette::WindowText, cached ? colT3 : colT1);
  name->setPalette(p);
  QLabel* key = monoTxt(q(n.Pub), colT4, 10);
  key->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  row->addWidget(name);
  row->addWidget(key);
  row->addStretch(1);
  return line;
}

QWidget* nodeCell(bool cached, const sensormesh::Node& n, bool self) {
  QWidget* d = cached ? dot(colT4, 9) : dotWithRing(colGreen, 9);
  QWidget* badges = self ? hbox({meshLocalBadge("This gateway"),
                                 meshBadge(cached ? "Cached" : "Live", !cached), spacer()})
                         : hbox({n.HasRole && n.Role == 2 ? meshKindBadge("Repeater") : nullptr,
                                 meshBadge(cached ? "Cached" : "Live", !cached), spacer()});
  // The texts take the cell's width after the dot, so the name line knows how much it has.
  auto* cell = new QWidget;
  auto* row = new QHBoxLayout(cell);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(11);
  row->addWidget(d, 0, Qt::AlignVCenter);
  row->addWidget(tightColumn(4, {nameLine(cached, n, self), badges}), 1);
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

QWidget* telemetryCell(const sensormesh::Node& n) {
  auto* w = new QWidget;
  auto* l = new hCenterLayout(9, w);
  for (const auto& c : appcore::telemetryChips(n)) {
    l->addWidget(iconRow(5, {glyph(c.glyph, colT4, 12), monoTxt(q(c.value), colT1, 11)}));
  }
  return w;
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

QWidget* ageCell(bool cached, Clock::time_point now, const sensormesh::Node& n) {
  if (!cached) return rightAligned(monoTxt(q(appcore::liveAgeText(now, n)), colGreen, 12));
  return tightColumn(2, {rightAligned(txt("—", colT4, 15)),
                         rightAligned(txt(q(appcore::cachedAgeText(now, n)), colT4, 9))});
}

QWidget* nodeRow(Clock::time_point now, const sensormesh::Node& n, bool self) {
  const bool cached = appcore::isCached(now, n);
  QWidget* row =
      cols({nodeCell(cached, n, self), self ? selfPositionCell(n) : positionCell(cached, n),
            telemetryCell(n), batteryCell(n), readinessCell(n), ageCell(cached, now, n)});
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

QWidget* emptyState(const std::string& src) {
  const auto e = appcore::meshEmptyState(src);
  return tightColumn(6, {txt(q(e.title), colT1, 13, true), txt(q(e.text), colT3, 12)});
}

class nodeTable : public QWidget {
 public:
  nodeTable(std::shared_ptr<sensormesh::Model> model,
            std::function<void(const sensormesh::Node&)> forget)
      : model_(std::move(model)), forget_(std::move(forget)) {
    body_ = new Host(nullptr, this);
    auto* l = new tightVBox(0, this);
    l->addWidget(body_);
    rebuild();
    auto* tick = new QTimer(this);  // stops with the widget
    connect(tick, &QTimer::timeout, this, [this] { rebuild(); });
    tick->start(1000);
  }

  void rebuild() {
    if (!model_) return;
    const auto snap = model_->Snapshot();
    body_->setChild(view(snap, model_->SourceStr()));
  }

 private:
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

  QWidget* view(const sensormesh::ModelSnapshot& snap, const std::string& src) {
    const auto now = Clock::now();
    const auto parts = appcore::partitionMesh(snap.Nodes, snap.SelfID);
    int live = 0, cached = 0;
    for (const auto& n : parts.drifters) (appcore::isCached(now, n) ? cached : live)++;
    QWidget* bar = titleBar(parts.drifters.size(), live, cached, appcore::meshSrcConnected(src));
    if (parts.drifters.empty() && !parts.gateway) return tightColumn(12, {bar, emptyState(src)});

    auto* table = new QWidget;
    auto* rows = new tightVBox(7, table);
    rows->addWidget(headerRow());
    if (parts.gateway) {
      rows->addWidget(hairline());
      rows->addWidget(nodeRow(now, *parts.gateway, true));
    }
    for (const auto& n : parts.drifters) {
      rows->addWidget(hairline());
      rows->addWidget(border(nullptr, nullptr, nullptr, removeButton(n), nodeRow(now, n, false)));
    }
    if (parts.drifters.empty()) {
      return tightColumn(11, {bar, table, hairline(), emptyState(src), legend()});
    }
    return tightColumn(11, {bar, table, hairline(), legend()});
  }

  std::shared_ptr<sensormesh::Model> model_;
  std::function<void(const sensormesh::Node&)> forget_;
  Host* body_;
};

}  // namespace

QWidget* newMeshNodeTableWidget(std::shared_ptr<sensormesh::Model> model,
                                std::function<void(const sensormesh::Node&)> forget) {
  return vScroll(new nodeTable(std::move(model), std::move(forget)));
}

std::string hostOS() {
#ifdef __APPLE__
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace tavix::app::mesh
