// tavix-gui: the desktop program. Builds the window, the ui record and the log plumbing, shows
// the window and runs the event loop until the window closes.
#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QScreen>
#include <QStyle>

#include "app/kit/host.h"
#include "app/kit/theme.h"
#include "app/run_on_ui.h"
#include "app/screen_px.h"
#include "app/screenshot.h"
#include "app/ui.h"
#include "appcore/fit_scale.h"
#include "appcore/log_file.h"

using namespace tavix;

int main(int argc, char** argv) {
  // The toolkit reads its scale once, while the application is made; a value the user set wins.
  appcore::applyScaleVar("QT_SCALE_FACTOR", app::fitScale);

  QApplication application(argc, argv);
  app::installTheme(application);
  application.setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Kovra Relay"));
  window.setWindowTitle(QString());  // the title bar shows no text

  app::uiThreadGate gate;
  app::ui u(&application, &window);

  u.bodyHost = new app::Host;
  u.chromeHost = new app::Host;
  window.setCentralWidget(u.windowContent());
  window.resize(1326, 720);

  appcore::openLogFile();
  u.startLogPlumbing();

  if (const QScreen* screen = window.screen()) {
    window.move(screen->availableGeometry().center() - window.rect().center());
  }
  window.show();
  app::armScreenshot(&window);

  const int rc = application.exec();
  u.shutdown();
  return rc;
}
