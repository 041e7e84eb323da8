#include "app/kit/focus_ring.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QFocusEvent>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QtMath>
#include <algorithm>

#include "app/kit/focus_watch.h"
#include "app/kit/palette.h"
#include "app/kit/theme.h"

namespace tavix::app {
namespace {

constexpr const char* kRingName = "kitFocusRing";

// Room between the control's edge and the mark, and the mark's line, in units.
constexpr double kGap = 2;
constexpr double kLine = 2;

// An inset mark keeps this much room inside the control's edge, in units, and its corners are
// this round.
constexpr double kInsetGap = 1;
constexpr double kInsetRadius = 4;

double lineWidth() { return std::max(2.0, kitPx(kLine)); }
int outset() { return qCeil(kitPx(kGap) + lineWidth()); }
int insetGap() { return qCeil(kitPx(kInsetGap)); }

// Focus the keyboard gave: the mark shows.
bool byKeyboard(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason;
}

// Focus that leaves and comes back with the window's activation or a pop-up of the toolkit's: the
// mark comes back as it was.
bool passing(Qt::FocusReason reason) {
  return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

// The outline itself, over whatever lies around the control.
class ringFrame : public QWidget {
 public:
  ringFrame(QWidget* host, bool inset) : QWidget(host), inset_(inset) {
    setObjectName(QStringLiteral("kitFocusRingFrame"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  void setInset() {
    inset_ = true;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double line = lineWidth();
    const double radius = inset_ ? kitPx(kInsetRadius) : kitPx(7) + outset();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colOlive, line));
    const QRectF edge = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    p.drawRoundedRect(edge, radius, radius);
  }

 private:
  bool inset_;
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
    watchFocus();
  }
  ~focusRing() override {
    close();
    if (frame_ != nullptr) frame_->deleteLater();
  }

  bool shown() const { return frame_ != nullptr && frame_->isVisible(); }
  void setInset() {
    inset_ = true;
    if (frame_ == nullptr) return;
    frame_->setInset();
    if (!frame_->isHidden()) open();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn:
        if (watched == control_) {
          const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
          if (byKeyboard(reason) || (passing(reason) && resume_)) open();
          resume_ = false;
        }
        break;
      case QEvent::FocusOut:
        if (watched == control_) {
          resume_ = shown() && passing(static_cast<QFocusEvent*>(event)->reason());
          close();
        }
        break;
      case QEvent::Hide:
        if (watched == control_) {
          resume_ = false;
          close();
        }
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
    // One mark per control, made once and only ever hidden: it is closed from inside the hide and
    // focus events Qt delivers while it walks a copy of the host's children, the mark among them,
    // and a mark deleted there would be read after it was freed.
    if (frame_ == nullptr) {
      frame_ = new ringFrame(host, inset_);
    } else if (frame_->parentWidget() != host) {
      frame_->setParent(host);
    }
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
    if (frame_ != nullptr) frame_->hide();
  }

  void place() {
    if (frame_ == nullptr || control_ == nullptr) return;
    QWidget* host = frame_->parentWidget();
    // Outside: a control at the edge of its viewport or window keeps the whole mark, drawn over
    // its rim. Inside: the mark stays within the control, so within whatever frames it.
    const int o = inset_ ? -insetGap() : outset();
    frame_->setGeometry(QRect(control_->mapTo(host, QPoint(0, 0)), control_->size())
                            .adjusted(-o, -o, o, o)
                            .intersected(host->rect()));
  }

  QPointer<QWidget> control_;
  QPointer<ringFrame> frame_;
  QList<QPointer<QWidget>> followed_;
  bool inset_ = false;
  bool resume_ = false;  // the mark showed when the window or a pop-up took the focus away
};

focusRing* ringOf(const QWidget* control) {
  if (control == nullptr) return nullptr;
  return static_cast<focusRing*>(
      control->findChild<QObject*>(QLatin1String(kRingName), Qt::FindDirectChildrenOnly));
}

}  // namespace

void addFocusRing(QWidget* control) {
  if (control != nullptr) new focusRing(control);
}

void insetFocusRing(QWidget* control) {
  if (focusRing* ring = ringOf(control)) ring->setInset();
}

bool focusRingShown(const QWidget* control) {
  const focusRing* ring = ringOf(control);
  return ring != nullptr && ring->shown();
}

}  // namespace tavix::app
