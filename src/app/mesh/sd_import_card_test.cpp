// The SD capture dialog opens where the user keeps files, at a size its columns can be read at.
#include <gtest/gtest.h>

#include <QDir>
#include <memory>

#include "app/mesh/mesh_cards.h"

namespace tavix::app::mesh {
namespace {

TEST(SDImportCard, CaptureDialogStartsInHomeAtAReadableSize) {
  const std::unique_ptr<QFileDialog> dialog(sdCaptureDialog(nullptr));
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(dialog->windowTitle(), "Open SD capture");
  // Larger than Qt's own 608 x 402, where the name and date columns were cut.
  EXPECT_GT(dialog->width(), 608);
  EXPECT_GT(dialog->height(), 402);
}

}  // namespace
}  // namespace tavix::app::mesh
