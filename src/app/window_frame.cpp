#include "app/window_frame.h"

#include <QBoxLayout>
#include <QScreen>
#include <QScrollArea>
#include <algorithm>

#include "app/kit/palette.h"
#include "app/kit/shapes.h"

namespace tavix::app {

QWidget* WindowFrame::windowContent() {
  // The shell host stacks chrome over body with no gap: the chrome draws its own line under it.
  auto* shell = new QWidget;
  auto* column = new QVBoxLayout(shell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(chromeHost, 0);
  column->addWidget(bodyHost, 1);
  shellHost = shell;
  // The window is bounded by its screen, the screens are not: below a screen's minimum size the
  // whole window scrolls rather than clipping it. Above it the content fills the window and no
  // bar shows (the columns inside scroll on their own).
  auto* scroller = new QScrollArea;
  scroller->setObjectName(QStringLiteral("windowScroller"));
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->viewport()->setAutoFillBackground(false);
  scroller->setWidget(stack({roundedRect(colAppBg, colTransparent, 0, 0), shell}));
  return scroller;
}

void WindowFrame::fitWindow(QSize size) {
  if (win_ == nullptr) return;
  const QScreen* screen = win_->screen();
  if (screen == nullptr) {
    win_->resize(size);
    return;
  }
  const QRect area = screen->availableGeometry();
  // The frame is known once the window manager has framed the shown window; 0 before.
  const QSize frame = win_->frameGeometry().size() - win_->geometry().size();
  win_->resize(size.boundedTo(area.size() - frame));
  if (!win_->isVisible()) return;
  QRect placed = win_->frameGeometry();
  // Inside the area, its top-left corner first when it still does not fit.
  placed.moveLeft(
      std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
  placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
  win_->move(placed.topLeft());
}

void WindowFrame::setChrome(QWidget* chrome) {
  if (chromeHost) chromeHost->setChild(chrome);
  if (shellHost) shellHost->updateGeometry();
}

}  // namespace tavix::app
