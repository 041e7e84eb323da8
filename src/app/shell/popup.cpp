#include "app/shell/popup.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <algorithm>

#include "app/kit/focus_ring.h"
#include "app/kit/focus_watch.h"
#include "app/kit/host.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/theme.h"

namespace tavix::app {
namespace {

// Covers the whole canvas; a click outside the content hides the pop-up. While shown it keeps the
// keyboard among its own controls, as a menu does.
class popupLayer : public QWidget {
 public:
  popupLayer(ui& u, QWidget* parent) : QWidget(parent), u_(u) {
    // A menu's keys. Shortcuts, not key handlers: a scrolling menu's area would take the arrows
    // to scroll before they reached the layer.
    auto key = [this](Qt::Key k, auto&& act) {
      auto* shortcut = new QShortcut(QKeySequence(k), this);
      shortcut->setContext(Qt::WindowShortcut);
      connect(shortcut, &QShortcut::activated, this, act);
    };
    key(Qt::Key_Escape, [this] { hidePopup(u_); });
    key(Qt::Key_Down, [this] { step(true); });
    key(Qt::Key_Up, [this] { step(false); });
  }

  // Moves the focus onto the content's current choice, else its first control, remembering
  // where it was. A menu opened from the keyboard shows where the keyboard now is; one opened by
  // a click does not (the focus mark is for the keyboard), though the row holds the focus for the
  // arrows.
  void takeFocus() {
    opener_ = QApplication::focusWidget();
    focusFirstControl(this);
  }

  // Gives the focus back to the control that had it before the pop-up opened, when it is still
  // there to take it, marked when the pop-up was left from the keyboard.
  void returnFocus() {
    if (opener_ != nullptr && opener_->isVisible() && opener_->isEnabled()) {
      opener_->setFocus(programFocusReason());
    }
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    hidePopup(u_);
  }

  // Tab and Shift+Tab from a control inside go round the pop-up's controls and never leave it.
  bool focusNextPrevChild(bool next) override {
    step(next);
    return true;
  }

 private:
  // The focus to the next (or previous) control of the pop-up, round from the last to the first.
  void step(bool next) {
    const QList<QWidget*> stops = controls();
    if (stops.isEmpty()) return;
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    const qsizetype n = stops.size();
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  }

  // The Tab stops inside, in the focus chain's order.
  QList<QWidget*> controls() const {
    QList<QWidget*> out;
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
      if (!isAncestorOf(w)) continue;
      if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() != nullptr) {
        continue;
      }
      if (w->isVisibleTo(this) && w->isEnabled()) out += w;
    }
    return out;
  }

  ui& u_;
  QPointer<QWidget> opener_;
};

QWidget* popupCanvas(ui& u) { return u.win != nullptr ? u.win->centralWidget() : nullptr; }

// What a pop-up must not cut through: a text or a control shown on the canvas.
bool cuttable(const QWidget* w) {
  if (w->isWindow() || !w->isVisible()) return false;
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    return !label->text().isEmpty() || !label->pixmap().isNull();
  }
  return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// Where the edge of a pop-up nearest its anchor goes, so that the pop-up covers what it covers
// whole or sits clear of it: starting at `edge` (the pop-up's first row going down, its last
// going up), each text or control across the pop-up's columns [left, right] that the edge would
// cut moves the edge past it, `gap` further on. The anchor and what holds it or lies in it do
// not count.
int clearEdge(const QWidget* canvas, const QWidget* anchor, int left, int right, int edge,
              bool down, int gap) {
  QList<QRect> shown;
  for (const QWidget* w : canvas->findChildren<QWidget*>()) {
    if (!cuttable(w) || w == anchor || w->isAncestorOf(anchor) || anchor->isAncestorOf(w)) {
      continue;
    }
    const QRect at = w->visibleRegion().boundingRect().translated(w->mapTo(canvas, QPoint(0, 0)));
    if (!at.isEmpty() && at.left() <= right && at.right() >= left) shown += at;
  }
  for (bool moved = true; moved;) {
    moved = false;
    for (const QRect& at : shown) {
      if (down && at.top() < edge && at.bottom() >= edge) {
        edge = at.bottom() + 1 + gap;
        moved = true;
      } else if (!down && at.top() <= edge && at.bottom() > edge) {
        edge = at.top() - 1 - gap;
        moved = true;
      }
    }
  }
  return edge;
}

// Puts `content`, already sized, on a fresh layer over the canvas at `topLeft`.
void place(ui& u, QWidget* canvas, QWidget* content, QPoint topLeft) {
  auto* layer = new popupLayer(u, canvas);
  layer->setGeometry(canvas->rect());
  content->setParent(layer);
  content->move(topLeft);
  layer->show();
  content->show();
  layer->raise();
  u.activePopup = layer;
  layer->takeFocus();
}

}  // namespace

void showPopupUnder(ui& u, QWidget* content, const QWidget* anchor, double minWidth) {
  hidePopup(u);
  QWidget* canvas = popupCanvas(u);
  if (canvas == nullptr || anchor == nullptr) {
    delete content;
    return;
  }
  // The room: the window's canvas, and of it what the screen shows.
  QRect room = canvas->rect();
  if (const QScreen* screen = canvas->screen()) {
    const QRect shown = screen->availableGeometry();
    room &= QRect(canvas->mapFromGlobal(shown.topLeft()), shown.size());
  }
  const QRect button(anchor->mapTo(canvas, QPoint(0, 0)), anchor->size());
  const int gap = qRound(kitPx(4));
  const int width = std::min(std::max(button.width(), qRound(kitPx(minWidth))), room.width());
  // A menu wider than its anchor that has no room to the anchor's right ends where the anchor
  // ends, as menus at a window's right edge do; either way it stays inside the room.
  int x = button.left();
  if (x + width > room.right() + 1) x = button.right() + 1 - width;
  x = std::clamp(x, room.left(), std::max(room.left(), room.right() + 1 - width));
  const int height = std::max(content->minimumSizeHint().height(), content->sizeHint().height());
  const int right = x + width - 1;
  const int top = clearEdge(canvas, anchor, x, right, button.bottom() + 1 + gap, true, gap);
  const int bottom = clearEdge(canvas, anchor, x, right, button.top() - 1 - gap, false, gap);
  const int below = room.bottom() + 1 - top;
  const int above = bottom + 1 - room.top();
  const bool down = height <= below || below >= above;
  const int shownH = std::min(height, std::max(0, down ? below : above));
  QWidget* shown = content;
  if (shownH < height) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);  // the rows are the stops, not the area around them
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    content->setAutoFillBackground(false);
    shown = area;
  }
  shown->setFixedSize(width, shownH);
  const int y = down ? top : bottom + 1 - shownH;
  place(u, canvas, shown, QPoint(x, y));
}

QWidget* menuFrame(QWidget* rows) {
  // The rows fill the frame's width: their marks are drawn inside them, within the outline.
  for (QWidget* w : rows->findChildren<QWidget*>()) insetFocusRing(w);
  return stack({roundedRect(colSurface2, colLine2, 7, 1), inset(rows, 5, 5, 1, 1)});
}

void hidePopup(ui& u) {
  if (u.activePopup) {
    // The focus goes back before the layer hides, so it never wanders to whatever comes next.
    if (auto* layer = dynamic_cast<popupLayer*>(u.activePopup.data())) layer->returnFocus();
    u.activePopup->hide();
    u.activePopup->deleteLater();
  }
  u.activePopup = nullptr;
}

}  // namespace tavix::app
