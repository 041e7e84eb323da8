#include "app/kit/focus_ring.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFocusEvent>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QtMath>
#include <algorithm>

#include "app/kit/palette.h"
#include "app/kit/theme.h"

namespace tavix::app {
namespace {

constexpr const char* kRingName = "kitFocusRing";

// Room between the control's edge and the mark, and the mark's line, in units.
constexpr double kGap = 2;
constexpr double kLine = 2;

double lineWidth() { return std::max(2.0, kitPx(kLine)); }
int outset() { return qCeil(kitPx(kGap) + lineWidth()); }

// The outline itself, over whatever lies around the control.
class ringFrame : public QWidget {
 public:
  explicit ringFrame(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("kitFocusRingFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double line = lineWidth();
    const double radius = kitPx(7) + outset();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colOlive, line));
    const QRectF edge = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    p.drawRoundedRect(edge, radius, radius);
  }
};

// Where the mark is drawn: the nearest scroll viewport or window around the control.
QWidget* ringHost(const QWidget* control) {
  for (QWidget* w = control->parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (w->isWindow()) return w;
    if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
        area != nullptr && area->viewport() == w) {
      return w;
    }
  }
  return nullptr;
}

class focusRing : public QObject {
 public:
  explicit focusRing(QWidget* control) : QObject(control), control_(control) {
    setObjectName(QLatin1String(kRingName));
    control->installEventFilter(this);
  }
  ~focusRing() override { close(); }

  bool shown() const { return frame_ != nullptr && frame_->isVisible(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn:
        if (watched == control_ &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
          open();
        }
        break;
      case QEvent::FocusOut:
      case QEvent::Hide:
        if (watched == control_) close();
        break;
      case QEvent::Move:
      case QEvent::Resize:
        place();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void open() {
    close();
    QWidget* host = ringHost(control_);
    if (host == nullptr) return;
    frame_ = new ringFrame(host);
    // Scrolling or a new layout moves an ancestor, not the control: all of them are followed, up
    // to the host, whose size bounds the mark.
    for (QWidget* w = control_->parentWidget(); w != nullptr; w = w->parentWidget()) {
      w->installEventFilter(this);
      followed_ += w;
      if (w == host) break;
    }
    place();
    frame_->show();
    frame_->raise();
  }

  void close() {
    for (const QPointer<QWidget>& w : followed_) {
      if (w != nullptr) w->removeEventFilter(this);
    }
    followed_.clear();
    delete frame_.data();
  }

  void place() {
    if (frame_ == nullptr || control_ == nullptr) return;
    QWidget* host = frame_->parentWidget();
    const int o = outset();
    // A control at the edge of its viewport or window keeps the whole mark, drawn over its rim.
    frame_->setGeometry(QRect(control_->mapTo(host, QPoint(0, 0)), control_->size())
                            .adjusted(-o, -o, o, o)
                            .intersected(host->rect()));
  }

  QPointer<QWidget> control_;
  QPointer<ringFrame> frame_;
  QList<QPointer<QWidget>> followed_;
};

}  // namespace

void addFocusRing(QWidget* control) {
  if (control != nullptr) new focusRing(control);
}

bool focusRingShown(const QWidget* control) {
  if (control == nullptr) return false;
  const auto* ring =
      control->findChild<QObject*>(QLatin1String(kRingName), Qt::FindDirectChildrenOnly);
  return ring != nullptr && static_cast<const focusRing*>(ring)->shown();
}

}  // namespace tavix::app
