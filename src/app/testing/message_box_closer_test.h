// Widget tests that must see no stock message box: any that shows is counted and closed by a
// call queued when it shows, which the box's own modal loop runs, so a test that opens one by
// mistake fails instead of waiting for a click. GUI thread.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace tavix::app::testing {

class messageBoxCloser : public QObject {
 public:
  messageBoxCloser() { qApp->installEventFilter(this); }
  ~messageBoxCloser() override { qApp->removeEventFilter(this); }
  messageBoxCloser(const messageBoxCloser&) = delete;
  messageBoxCloser& operator=(const messageBoxCloser&) = delete;

  // Message boxes shown so far.
  int boxes() const { return boxes_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        ++boxes_;
        QMetaObject::invokeMethod(
            box,
            [box = QPointer<QMessageBox>(box)] {
              if (box) box->done(0);
            },
            Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  int boxes_ = 0;
};

}  // namespace tavix::app::testing
