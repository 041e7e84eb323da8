// The console's line buffer: the newest 300 lines of the process, appended from any thread, with
// at most one view rebuild per 120 ms however fast lines arrive.
//
// ConsoleLog owns its lines behind one mutex (held only to append, trim, copy or clear; never
// while the view draws) and a one-shot timer. The first append after a rebuild was posted arms
// the timer; when it fires (on the timer's thread) the pending flag is cleared and `onRebuild`
// is called there, which posts the rebuild to the GUI thread. Destruction stops the timer; no
// callback runs afterwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "appcore/log_line.h"
#include "base/mutex.h"

namespace tavix::appcore {

inline constexpr size_t kConsoleMaxLines = 300;
inline constexpr std::chrono::milliseconds kConsoleRebuildEvery{120};

// Arms a one-shot timer that calls `fire` once after `delay`, on a thread of the timer's own.
using OneShotScheduler =
    std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)>;

class ConsoleLog {
 public:
  // `schedule` empty: a timer thread of this object's own.
  explicit ConsoleLog(std::function<void()> onRebuild, OneShotScheduler schedule = {});
  ~ConsoleLog();
  ConsoleLog(const ConsoleLog&) = delete;
  ConsoleLog& operator=(const ConsoleLog&) = delete;

  // Any thread. The row's source and message are kept with their control characters, line and
  // paragraph separators and bytes that are not UTF-8 escaped (base::EscapeControl), as the log
  // writes them.
  void appendLog(logLine line);
  std::vector<logLine> lines() const;  // oldest first
  void clear();

 private:
  void fire();
  void timerLoop(std::stop_token stop);

  std::function<void()> onRebuild_;
  OneShotScheduler schedule_;

  mutable base::Mutex mu_;
  std::deque<logLine> logs_ TAVIX_GUARDED_BY(mu_);
  bool consolePending_ TAVIX_GUARDED_BY(mu_) = false;

  // The own timer (used when no scheduler was given).
  base::Mutex timerMu_;
  base::CondVar timerCv_;
  std::optional<std::chrono::steady_clock::time_point> timerDue_ TAVIX_GUARDED_BY(timerMu_);
  std::jthread timer_;
};

// Wrap width of console messages in bytes for a scroll area `scrollWidth` wide (absent before
// the console exists): 60 below 80 units, else (width - 255) / 6.8, at least 20.
int consoleWrapWidth(std::optional<double> scrollWidth);

// The filter pills, in order: value and label.
struct ConsoleFilter {
  LogFilter value;
  std::string_view label;
};
inline constexpr ConsoleFilter kConsoleFilters[] = {{LogFilter::kAll, "All"},
                                                    {LogFilter::kInfo, "Info"},
                                                    {LogFilter::kWarn, "Warn"},
                                                    {LogFilter::kError, "Err"},
                                                    {LogFilter::kDebug, "Debug"}};

}  // namespace tavix::appcore
