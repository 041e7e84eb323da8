#include <QBoxLayout>

#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/ui.h"

namespace tavix::app {

QWidget* ui::windowContent() {
  // The shell host stacks chrome over body with no gap: the chrome draws its own line under it.
  auto* shell = new QWidget;
  auto* column = new QVBoxLayout(shell);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(chromeHost, 0);
  column->addWidget(bodyHost, 1);
  shellHost = shell;
  return stack({roundedRect(colAppBg, colTransparent, 0, 0), shell});
}

void ui::openDocs(const std::string& raw) { app::openDocs(QString::fromStdString(raw)); }

void ui::setChrome(QWidget* chrome) {
  if (chromeHost) chromeHost->setChild(chrome);
  if (shellHost) shellHost->updateGeometry();
}

}  // namespace tavix::app
