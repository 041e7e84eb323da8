// main() of the widget test binaries: one QApplication for the whole run, made before any test.
//
// Test listing (ctest's discovery) runs without the test environment, so the offscreen platform
// is chosen here too unless the caller picked another one.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/kit/theme.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  tavix::app::installTheme(app);
  return RUN_ALL_TESTS();
}
