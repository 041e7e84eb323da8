#include "app/shell/popup.h"

#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <algorithm>

#include "app/kit/theme.h"

namespace tavix::app {
namespace {

// Covers the whole canvas; a click outside the content hides the pop-up.
class popupLayer : public QWidget {
 public:
  popupLayer(ui& u, QWidget* parent) : QWidget(parent), u_(u) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { hidePopup(u_); });
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    hidePopup(u_);
  }

 private:
  ui& u_;
};

QWidget* popupCanvas(ui& u) { return u.win != nullptr ? u.win->centralWidget() : nullptr; }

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
}

}  // namespace

void showPopup(ui& u, QWidget* content, QPoint topLeft) {
  hidePopup(u);
  QWidget* canvas = popupCanvas(u);
  if (canvas == nullptr) {
    delete content;
    return;
  }
  content->adjustSize();
  place(u, canvas, content, topLeft);
}

void showPopupUnder(ui& u, QWidget* content, const QWidget* anchor) {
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
  const int width = std::min(button.width(), room.width());
  const int height = std::max(content->minimumSizeHint().height(), content->sizeHint().height());
  const int below = room.bottom() - (button.bottom() + gap);
  const int above = (button.top() - gap) - room.top();
  const bool down = height <= below || below >= above;
  const int shownH = std::min(height, std::max(0, down ? below : above));
  QWidget* shown = content;
  if (shownH < height) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(content);
    content->setAutoFillBackground(false);
    shown = area;
  }
  shown->setFixedSize(width, shownH);
  const int x =
      std::clamp(button.left(), room.left(), std::max(room.left(), room.right() + 1 - width));
  const int y = down ? button.bottom() + 1 + gap : button.top() - gap - shownH;
  place(u, canvas, shown, QPoint(x, y));
}

void hidePopup(ui& u) {
  if (u.activePopup) {
    u.activePopup->hide();
    u.activePopup->deleteLater();
  }
  u.activePopup = nullptr;
}

}  // namespace tavix::app
