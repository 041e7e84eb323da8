#include "app/screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

namespace tavix::app {
namespace {

// Time for the first layouts and paints after the window is exposed.
constexpr int kSettleMs = 400;
// A window that is never exposed (no display) still ends the run.
constexpr int kGiveUpMs = 15000;

}  // namespace

bool armScreenshot(QWidget* window) {
  const QString path = qEnvironmentVariable("TAVIX_GUI_SCREENSHOT");
  if (path.isEmpty()) return false;
  auto* poll = new QTimer(window);
  poll->setInterval(50);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(poll, &QTimer::timeout, window, [window, poll, path, clock] {
    const bool exposed = window->windowHandle() != nullptr && window->windowHandle()->isExposed();
    if (!exposed && clock.elapsed() < kGiveUpMs) return;
    poll->stop();
    if (!exposed) {
      QApplication::exit(1);
      return;
    }
    QTimer::singleShot(kSettleMs, window, [window, path] {
      const bool saved = window->grab().save(path, "PNG");
      QApplication::exit(saved ? 0 : 1);
    });
  });
  poll->start();
  return true;
}

}  // namespace tavix::app
