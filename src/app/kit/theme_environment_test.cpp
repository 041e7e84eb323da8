// The desktop program's widget tests run under its theme, as the program does: installed once,
// after the test binary's QApplication exists and before the first test.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/kit/theme.h"

namespace tavix::app {
namespace {

class themeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { installTheme(*qApp); }
};

const ::testing::Environment* const kTheme =
    ::testing::AddGlobalTestEnvironment(new themeEnvironment);

}  // namespace
}  // namespace tavix::app
