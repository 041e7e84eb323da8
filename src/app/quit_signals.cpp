/*
 * Turns a termination signal into a normal event-loop exit through a non-blocking pipe: onSignal
 * writes to the end published in wakeFD, and the notifier on the other end drains it and calls
 * QCoreApplication::quit().
 */
#include "app/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cerrno>

namespace tavix::app {
namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The write end for the handler; -1 while no quitOnSignals is installed.
std::atomic<int> wakeFD{-1};

void onSignal(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const int fd = wakeFD.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);  // async-signal-safe; a full pipe already holds a wake-up
  }
  errno = saved;
}

}  // namespace

quitOnSignals::quitOnSignals() {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
    fds_[0] = fds_[1] = -1;
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char buf[16];
    while (::read(fds_[0], buf, sizeof buf) > 0) {
    }
    QCoreApplication::quit();
  });
  // Published before the handlers go in, so the first signal caught already finds the pipe.
  wakeFD.store(fds_[1]);
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
  installed_ = true;
}

quitOnSignals::~quitOnSignals() {
  // The old handlers go back first, then the descriptor is withdrawn, and the pipe ends are closed
  // last.
  if (installed_) {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  wakeFD.store(-1);
  notifier_.reset();
  for (int fd : fds_) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace tavix::app
