#include "app/shell/popup.h"

#include <QMainWindow>
#include <QMouseEvent>

namespace tavix::app {
namespace {

// Covers the whole canvas; a click outside the content hides the pop-up.
class popupLayer : public QWidget {
 public:
  popupLayer(ui& u, QWidget* parent) : QWidget(parent), u_(u) {}

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    hidePopup(u_);
  }

 private:
  ui& u_;
};

}  // namespace

void showPopup(ui& u, QWidget* content, QPoint topLeft) {
  hidePopup(u);
  QWidget* canvas = u.win != nullptr ? u.win->centralWidget() : nullptr;
  if (canvas == nullptr) {
    delete content;
    return;
  }
  auto* layer = new popupLayer(u, canvas);
  layer->setGeometry(canvas->rect());
  content->setParent(layer);
  content->adjustSize();
  content->move(topLeft);
  layer->show();
  content->show();
  layer->raise();
  u.activePopup = layer;
}

void hidePopup(ui& u) {
  if (u.activePopup) {
    u.activePopup->hide();
    u.activePopup->deleteLater();
  }
  u.activePopup = nullptr;
}

}  // namespace tavix::app
