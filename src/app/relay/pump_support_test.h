// Waiting in widget tests: the GUI thread's events are processed until a condition holds.
#pragma once

#include <QApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace tavix::app::testing {

// Processes events until `pred` holds or `timeout` passes; whether it held.
inline bool pumpUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Processes events for `d`.
inline void pumpFor(std::chrono::milliseconds d) {
  pumpUntil([] { return false; }, d);
}

}  // namespace tavix::app::testing
