// Widget tests that open a file dialog: a timer answers it with a chosen file. A modal box would
// stop the test in its own event loop, so any that opens is closed and counted. GUI thread.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <utility>

namespace tavix::app::testing {

class fileDialogAnswer {
 public:
  explicit fileDialogAnswer(std::filesystem::path file) : file_(std::move(file)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        if (auto* box = qobject_cast<QMessageBox*>(top)) {
          ++boxes_;
          box->done(0);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(top)) {
          dialog->selectFile(QString::fromStdString(file_.string()));
          static_cast<QDialog*>(dialog)->accept();  // the file dialog's own accept, as Open does
        }
      }
    });
    timer_.start(20);
  }
  fileDialogAnswer(const fileDialogAnswer&) = delete;
  fileDialogAnswer& operator=(const fileDialogAnswer&) = delete;

  // Message boxes closed so far.
  int boxes() const { return boxes_; }

 private:
  std::filesystem::path file_;
  int boxes_ = 0;
  QTimer timer_;
};

}  // namespace tavix::app::testing
