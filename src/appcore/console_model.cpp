#include "appcore/console_model.h"

#include "base/text.h"

namespace tavix::appcore {

ConsoleLog::ConsoleLog(std::function<void()> onRebuild, OneShotScheduler schedule)
    : onRebuild_(std::move(onRebuild)), schedule_(std::move(schedule)) {
  if (!schedule_) {
    timer_ = std::jthread([this](std::stop_token stop) { timerLoop(stop); });
    schedule_ = [this](std::chrono::milliseconds delay, std::function<void()>) {
      base::MutexLock lock(timerMu_);
      timerDue_ = std::chrono::steady_clock::now() + delay;
      timerCv_.notify_all();
    };
  }
}

ConsoleLog::~ConsoleLog() {
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
}

void ConsoleLog::appendLog(logLine line) {
  // Rows carry texts from outside (node names from the radio, peers' and servers' words), and not
  // every row came through the line logger, which escapes its own: escaped here, where every row
  // passes, none can break a row in two or carry a control into the view. Escaping again changes
  // nothing, so a logged line reads as in the log file.
  line.src = base::EscapeControl(line.src);
  line.msg = base::EscapeControl(line.msg);
  bool wasPending;
  {
    base::MutexLock lock(mu_);
    logs_.push_back(std::move(line));
    while (logs_.size() > kConsoleMaxLines) logs_.pop_front();
    wasPending = consolePending_;
    consolePending_ = true;
  }
  if (!wasPending) schedule_(kConsoleRebuildEvery, [this] { fire(); });
}

std::vector<logLine> ConsoleLog::lines() const {
  base::MutexLock lock(mu_);
  return {logs_.begin(), logs_.end()};
}

void ConsoleLog::clear() {
  base::MutexLock lock(mu_);
  logs_.clear();
}

void ConsoleLog::fire() {
  {
    base::MutexLock lock(mu_);
    consolePending_ = false;
  }
  if (onRebuild_) onRebuild_();
}

void ConsoleLog::timerLoop(std::stop_token stop) {
  base::MutexLock lock(timerMu_);
  while (!stop.stop_requested()) {
    if (!timerDue_) {
      timerCv_.wait(lock, stop,
                    [this]() TAVIX_REQUIRES(timerMu_) { return timerDue_.has_value(); });
      continue;
    }
    const auto due = *timerDue_;
    if (timerCv_.wait_until(lock, stop, due, [] { return false; }), stop.stop_requested()) break;
    if (std::chrono::steady_clock::now() < due) continue;
    timerDue_.reset();
    lock.unlock();
    fire();
    lock.lock();
  }
}

int consoleWrapWidth(std::optional<double> scrollWidth) {
  if (!scrollWidth || *scrollWidth < 80) return 60;
  const int w = static_cast<int>((*scrollWidth - 255) / 6.8);
  return w < 20 ? 20 : w;
}

}  // namespace tavix::appcore
