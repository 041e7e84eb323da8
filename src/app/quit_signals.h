// Quitting on a termination request: SIGTERM, SIGINT and SIGHUP end the event loop the way
// closing the window does, so the shutdown that follows (a live relay run's goodbye to the relay
// included) runs instead of the process dying where it stands.
//
// The handler only writes one byte to a pipe; the GUI thread reads it and quits the application.
// Make one on the GUI thread after the QApplication and keep it while the event loop runs; its
// destruction puts back the handlers it replaced. A pipe that cannot be made leaves the default
// handling in place.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <memory>

namespace tavix::app {

class quitOnSignals : public QObject {
  Q_OBJECT
 public:
  quitOnSignals();
  ~quitOnSignals() override;
  quitOnSignals(const quitOnSignals&) = delete;
  quitOnSignals& operator=(const quitOnSignals&) = delete;

 private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_[3] = {};
  bool installed_ = false;
};

}  // namespace tavix::app
