// Widget tests at another display scale: the kit's scale and the theme made for it, as start-up
// installs them, for the life of the object; then scale 1 and its theme again. GUI thread.
#pragma once

#include <QApplication>

#include "app/kit/theme.h"

namespace tavix::app::testing {

class scopedKitScale {
 public:
  explicit scopedKitScale(double scale) {
    setKitScale(scale);
    installTheme(*qApp);
  }
  ~scopedKitScale() {
    setKitScale(1);
    installTheme(*qApp);
  }
  scopedKitScale(const scopedKitScale&) = delete;
  scopedKitScale& operator=(const scopedKitScale&) = delete;
};

}  // namespace tavix::app::testing
