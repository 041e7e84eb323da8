#include "app/shell/run_app.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <memory>

#include "app/kit/host.h"
#include "app/kit/theme.h"
#include "app/quit_signals.h"
#include "app/run_on_ui.h"
#include "app/screen_px.h"
#include "app/screenshot.h"
#include "app/shell/render.h"
#include "app/shell/signed_in_shell.h"
#include "appcore/fit_scale.h"
#include "appcore/log_file.h"
#include "appcore/names.h"
#include "appcore/role_line.h"
#include "appcore/startup.h"
#include "clilog/clilog.h"
#include "version/buildinfo.h"

namespace tavix::app {
namespace {

void seedStartupLogs(const ui& u) {
  clilog::Printf("[app] tavix-relay {} build {} ({}/{}) started", version::buildinfo::Version(),
                 version::buildinfo::Build(),
#if defined(__APPLE__)
                 "darwin",
#else
                 "linux",
#endif
#if defined(__aarch64__)
                 "arm64"
#else
                 "amd64"
#endif
  );
  if (u.account.signedIn()) {
    clilog::Printf("[auth] device authorized \u00b7 {}", u.account.userEmail());
  } else {
    clilog::Print("[auth] no stored credential \u00b7 device sign-in required");
  }
  // Start-up read config.json before the log reached its file and the console; a file it could
  // not load is named here, where the user sees it.
  appcore::logConfigLoadError();
  clilog::Printf("[cfg] control server = {}", appcore::hostOnly(u.account.server()));
  if (const auto file = appcore::currentLogFile()) {
    clilog::Printf("[cfg] log file = {}", file->path().string());
  }
  // A first run has no role yet: the setup screen writes this line once it has one.
  (void)appcore::logRoleLine(u.relay);
}

}  // namespace

int runApp(int argc, char** argv, const std::function<void(ui&)>& afterShow) {
  // The toolkit reads its scale once, while the application is made; a value the user set wins.
  // A scale under 1 is the kit's to apply (see applyScaleVar). The screen query stays open until
  // the toolkit has its own connection (see screenQuery).
  auto screenSize = std::make_unique<screenQuery>();
  const appcore::displayScale scale =
      appcore::applyScaleVar("QT_SCALE_FACTOR", [&screenSize] { return screenSize->fitScale(); });

  QApplication application(argc, argv);
  const quitOnSignals quitSignals;  // SIGTERM quits like closing the window: runs say goodbye
  screenSize.reset();
  setKitScale(scale.kit);
  installTheme(application);
  application.setWindowIcon(QIcon(QStringLiteral(":/icon.png")));

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Kovra Relay"));
  // The title bar shows no text. Qt puts the program's file name on a window whose title is
  // empty, so the title is a single space.
  window.setWindowTitle(QStringLiteral(" "));

  uiThreadGate gate;
  ui u(&application, &window);
  connectShell(u);
  applyStartState(u, startState(u));
  const bool preview = !qEnvironmentVariableIsEmpty("TAVIX_GUI_PREVIEW");

  u.frame.bodyHost = new Host;
  u.frame.chromeHost = new Host;
  render(u);
  window.setCentralWidget(u.frame.windowContent());
  // The first screen was built before it had a window: its first control is focused now, so the
  // window starts there when it opens.
  focusFirstControl(u.frame.shellHost);
  if (!qEnvironmentVariableIsEmpty("TAVIX_GUI_DEBUG_LAYOUT")) writeLayoutReport(u);

  appcore::openLogFile();
  u.startLogPlumbing();
  seedStartupLogs(u);
  if (u.account.signedIn() && !preview) startAccountTasks(u);

  if (const QScreen* screen = window.screen()) {
    window.move(screen->availableGeometry().center() - window.rect().center());
  }
  window.show();
  // The window manager's frame is known once the window is shown: keep the framed window on the
  // screen too.
  QTimer::singleShot(0, &window, [&u, &window] { u.frame.fitWindow(window.size()); });
  armScreenshot(&window);
  if (afterShow) afterShow(u);

  const int rc = application.exec();
  u.shutdown();
  return rc;
}

}  // namespace tavix::app
