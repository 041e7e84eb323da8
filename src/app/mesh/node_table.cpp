// The mesh node table: the gateway's own row, then every other node heard, from a model
// snapshot taken every second while the widget exists.
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <memory>
#include <vector>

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
#include "app/mesh/node_row.h"
#include "appcore/mesh_node_table.h"
#include "appcore/mesh_nodes.h"
#include "sensormesh/model.h"

namespace tavix::app::mesh {

namespace {

using Clock = sensormesh::WallClock;

QWidget* rightAligned(QWidget* w) { return hbox({spacer(), w}); }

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
  row->addWidget(elidedTxt(sub, colT4, 8.5, false, true), 1, Qt::AlignVCenter);
  return cell;
}

QWidget* headerRow(const std::shared_ptr<const colPlan>& plan) {
  return planRow(plan, {headerCell("NODE"), headerCell("POSITION", "1e-7"),
                        headerCell("TELEMETRY", "T · H · P"), headerCell("BATTERY"),
                        headerCell("FIELD READINESS", "fix · time · capture"),
                        rightAligned(headerCell("AGE"))});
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

// The rows are built when the table's frame changes (a row comes, goes or moves, the link's
// state); otherwise each second writes every row's values into it in place, so the name under
// the pointer and its tooltip stay whatever changed.
class nodeTable : public QWidget {
 public:
  nodeTable(std::shared_ptr<sensormesh::Model> model,
            std::function<void(const sensormesh::Node&)> forget, std::function<bool()> bluetooth,
            std::function<Clock::time_point()> now)
      : model_(std::move(model)),
        forget_(std::move(forget)),
        bluetooth_(std::move(bluetooth)),
        now_(now ? std::move(now) : [] { return Clock::now(); }) {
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
    frameSig_ = appcore::meshTableFrameSig(snap.Nodes, snap.SelfID, src, bluetooth());
    rows_.clear();
    body_->setChild(view(snap, src, now_()));
  }

  void refresh() {
    if (!model_) return;
    const auto snap = model_->Snapshot();
    const std::string src = model_->SourceStr();
    if (appcore::meshTableFrameSig(snap.Nodes, snap.SelfID, src, bluetooth()) != frameSig_) {
      rebuild();
      return;
    }
    const auto now = now_();
    const auto parts = appcore::partitionMesh(snap.Nodes, snap.SelfID);
    writeTitle(parts, src, now);
    // The rows stand in the frame's order: the gateway's own, then the others.
    std::vector<const sensormesh::Node*> order;
    if (parts.gateway) order.push_back(&*parts.gateway);
    for (const auto& n : parts.drifters) order.push_back(&n);
    bool built = false;
    for (size_t i = 0; i < rows_.size() && i < order.size(); ++i) {
      if (rows_[i]) built = rows_[i]->update(now, *order[i]) || built;
    }
    if (built) replan();
  }

 private:
  bool bluetooth() const { return bluetooth_ && bluetooth_(); }

  QWidget* titleCounts(size_t total, int live, int cached, bool connected) {
    return iconRow(12, {iconRow(9, {glyph("broadcast", colT3, 15), txt("Nodes", colT1, 13, true)}),
                        total > 0 ? iconRow(5, {monoTxt(QString::number(live), colGreen, 12),
                                                txt("live", colT3, 12), txt("·", colT4, 12),
                                                monoTxt(QString::number(cached), colT2, 12),
                                                txt("cached", colT3, 12)})
                                  : nullptr,
                        connected && live > 0
                            ? iconRow(6, {dot(colGreen, 6), txt("POLLING MESH", colGreen, 10)})
                            : nullptr});
  }

  // The title's counts, built again only when they change.
  void writeTitle(const appcore::meshPartition& parts, const std::string& src,
                  Clock::time_point now) {
    int live = 0, cached = 0;
    for (const auto& n : parts.drifters) (appcore::isCached(now, n) ? cached : live)++;
    const bool connected = appcore::meshSrcConnected(src);
    const std::string sig = std::to_string(parts.drifters.size()) + "|" + std::to_string(live) +
                            "|" + std::to_string(cached) + "|" + std::to_string(connected);
    if (sig == titleSig_ && titleHost_) return;
    titleSig_ = sig;
    if (titleHost_)
      titleHost_->setChild(titleCounts(parts.drifters.size(), live, cached, connected));
  }

  QWidget* titleBar(const appcore::meshPartition& parts, const std::string& src,
                    Clock::time_point now) {
    titleHost_ = new Host;
    titleSig_.clear();
    writeTitle(parts, src, now);
    auto* refresh =
        newTappable(fixed(22, 22, center(glyph("refresh", colT3, 14))), [this] { rebuild(); });
    refresh->setAccessibleName(QStringLiteral("Refresh nodes"));
    return border(nullptr, nullptr, nullptr, refresh, titleHost_);
  }

  QWidget* removeButton(const sensormesh::Node& n) {
    auto* remove = newTappable(fixed(22, 22, center(txt("✕", colT3, 13))), [this, n] {
      if (forget_) forget_(n);
      rebuild();
    });
    remove->setAccessibleName(QStringLiteral("Remove ") + QString::fromStdString(n.Name));
    return remove;
  }

  // Every row measured again into the plan they share, and laid out at its new places.
  void replan() {
    colPlan fresh = headerPlan_;
    for (const auto& r : rows_) {
      if (r) r->measure(fresh);
    }
    *plan_ = fresh;
    if (header_) {
      header_->layout()->invalidate();
      header_->updateGeometry();
    }
    for (const auto& r : rows_) {
      if (r) r->replan();
    }
  }

  QWidget* view(const sensormesh::ModelSnapshot& snap, const std::string& src,
                Clock::time_point now) {
    const auto parts = appcore::partitionMesh(snap.Nodes, snap.SelfID);
    QWidget* bar = titleBar(parts, src, now);
    const auto empty = appcore::meshEmptyState(src, bluetooth());
    if (parts.drifters.empty() && !parts.gateway) return tightColumn(12, {bar, emptyState(empty)});

    plan_ = std::make_shared<colPlan>();
    header_ = headerRow(plan_);
    measureRow(header_, *plan_);
    headerPlan_ = *plan_;
    auto* table = new QWidget;
    auto* rows = new tightVBox(7, table);
    rows->addWidget(border(nullptr, nullptr, nullptr, fixed(22, 22, new QWidget), header_));
    const auto addRow = [&](const sensormesh::Node& n, bool self) {
      auto* row = new nodeRow(plan_, now, n, self, self ? nullptr : removeButton(n));
      row->measure(*plan_);
      rows_.emplace_back(row);
      rows->addWidget(hairline());
      rows->addWidget(row);
    };
    if (parts.gateway) addRow(*parts.gateway, true);
    for (const auto& n : parts.drifters) addRow(n, false);
    if (parts.drifters.empty()) {
      return tightColumn(11, {bar, table, hairline(), emptyState(empty), legend()});
    }
    return tightColumn(11, {bar, table, hairline(), legend()});
  }

  std::shared_ptr<sensormesh::Model> model_;
  std::function<void(const sensormesh::Node&)> forget_;
  std::function<bool()> bluetooth_;
  std::function<Clock::time_point()> now_;
  Host* body_;
  std::string frameSig_;  // the rows and the link state the shown table was built for
  QPointer<Host> titleHost_;
  std::string titleSig_;  // the counts the title shows
  std::shared_ptr<colPlan> plan_;
  colPlan headerPlan_;  // what the header alone needs and wants
  QPointer<QWidget> header_;
  std::vector<QPointer<nodeRow>> rows_;
};

}  // namespace

QWidget* newMeshNodeTableWidget(std::shared_ptr<sensormesh::Model> model,
                                std::function<void(const sensormesh::Node&)> forget,
                                std::function<bool()> bluetooth,
                                std::function<Clock::time_point()> now) {
  // The table scrolls inside its pane both ways: a pane narrower than the columns' needs scrolls
  // the table, never the window.
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->viewport()->setAutoFillBackground(false);
  auto* table =
      new nodeTable(std::move(model), std::move(forget), std::move(bluetooth), std::move(now));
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
