/*
 * Requests enter through Enqueue and leave through the single loop in Run, which pops one, waits
 * in consumeOneToken until the bucket can pay for it, and calls send. Between requests the same
 * loop samples the packet rate and writes the drop line. The sample feeds budgetPPS, which in turn
 * sets how fast tryTakeToken refills the bucket and how much it may hold.
 */
#include "proxyrun/nack_pacer.h"

#include <algorithm>
#include <cmath>

#include "clilog/clilog.h"

namespace tavix::proxyrun {
namespace {

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

pacerOptions defaultPacerOptions() { return pacerOptions{}; }

// Members are built in declaration order, so opts_ must stay declared first: now() reads
// opts_.Now, and the queue takes its capacity from opts_.
nackPacer::nackPacer(pacerOptions opts)
    : opts_(std::move(opts)),
      startedAt_(now()),
      lastTk_(startedAt_),
      queue_(static_cast<size_t>(std::max(opts_.QueueCap, 1))) {}

bool nackPacer::Enqueue(uint32_t ssrc, uint16_t seq) {
  if (!queue_.TryPush({ssrc, seq})) {
    dropped_.fetch_add(1);
    return false;
  }
  enqueued_.fetch_add(1);
  return true;
}

int nackPacer::budgetPPS() const {
  if (now() - startedAt_ < opts_.BootstrapDur) return opts_.BootstrapPPS;
  // With the default share of 0.2, 300 measured packets per second give 60; 4 give 0.8, which
  // truncates to 0 and is raised to 1. The 1e9 limit keeps the cast within int.
  const double b = std::trunc(static_cast<double>(measuredPPS_.load()) * opts_.BudgetFrac);
  return b <= 0 ? 1 : static_cast<int>(std::min(b, 1e9));
}

pacerStats nackPacer::Stats() const {
  return {budgetPPS(),     measuredPPS_.load(), enqueued_.load(),
          dropped_.load(), released_.load(),    originalCount_.load()};
}

void nackPacer::updateMeasuredPPS() {
  const uint64_t cur = originalCount_.load();
  const int64_t t = lastSampleTime_.load();
  // The first sample has no predecessor, so it spans the whole time since creation and counts from
  // 0.
  const int64_t prevNs = t == 0 ? startedAt_.time_since_epoch().count() : t;
  const uint64_t prevCount = t == 0 ? 0 : lastSampleCount_.load();
  const int64_t nowNs = this->nowNs();
  const std::chrono::nanoseconds elapsed(nowNs - prevNs);
  // Besides avoiding a division by zero, returning here leaves the old sample in place, so these
  // packets count in the next one.
  if (elapsed <= std::chrono::nanoseconds::zero()) return;
  const double pps = std::trunc(static_cast<double>(cur - prevCount) / seconds(elapsed));
  // A 500 ms sample in a 5 s window weighs 0.1: from 0, a steady 300 gives 30, then 30 + 27 = 57.
  const double weight = std::min(seconds(elapsed) / seconds(opts_.MeasureWindow), 1.0);
  const double avg = weight * pps + (1 - weight) * static_cast<double>(measuredPPS_.load());
  measuredPPS_.store(static_cast<uint64_t>(std::max(avg, 0.0)));
  lastSampleTime_.store(nowNs);
  lastSampleCount_.store(cur);
}

void nackPacer::fillBucket() {
  base::MutexLock lock(mu_);
  tokens_ = static_cast<int64_t>(opts_.BucketCapSec * opts_.BootstrapPPS * 1000);
  lastTk_ = now();
}

bool nackPacer::tryTakeToken(int64_t* need) {
  base::MutexLock lock(mu_);
  const auto t = now();
  const int bps = budgetPPS();
  // At 60 per second, 20 ms add 1200 milli-tokens. The cap below follows the current budget, so a
  // fall from 60 to 1 cuts a full bucket of 60000 to 1000 at the next refill.
  const auto add = static_cast<int64_t>(seconds(t - lastTk_) * bps * 1000);
  if (add > 0) {
    // While add is 0, lastTk_ stays, so fractions of a milli-token are not lost.
    tokens_ = std::min(tokens_ + add, static_cast<int64_t>(opts_.BucketCapSec * bps * 1000));
    lastTk_ = t;
  }
  if (tokens_ >= 1000) {
    tokens_ -= 1000;
    return true;
  }
  if (need) *need = 1000 - tokens_;
  return false;
}

bool nackPacer::consumeOneToken(const base::Context& ctx) {
  while (true) {
    int64_t need = 0;
    if (tryTakeToken(&need)) return true;
    const int bps = budgetPPS();
    std::chrono::nanoseconds wait = std::chrono::milliseconds(100);
    if (bps > 0) {
      // An empty bucket at 60 per second waits about 16.7 ms. The loop then checks again, since
      // the budget may have changed; the 1 ms floor prevents spinning.
      wait = std::max<std::chrono::nanoseconds>(
          std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(need) /
                                                        (static_cast<double>(bps) * 1000) * 1e9)),
          std::chrono::milliseconds(1));
    }
    if (!ctx.SleepFor(wait)) return false;
  }
}

void nackPacer::Run(const base::Context& ctx, const std::function<void(uint32_t, uint16_t)>& send) {
  fillBucket();
  auto nextLog = base::Clock::now() + opts_.DropLogInterval;
  auto nextMeasure = base::Clock::now() + opts_.MeasureInterval;
  uint64_t lastLoggedDrops = 0;
  while (!ctx.Done()) {
    const auto wake = std::min(nextLog, nextMeasure);
    // The wait ends at the nearer deadline, so logging and sampling go on with an empty queue.
    if (auto item = queue_.Pop(ctx, wake - base::Clock::now())) {
      // If ctx ends during this wait, the request already popped is abandoned too.
      if (!consumeOneToken(ctx)) return;
      released_.fetch_add(1);
      send(item->ssrc, item->seq);
    }
    const auto t = base::Clock::now();
    if (t >= nextLog) {
      nextLog += opts_.DropLogInterval;
      if (nextLog <= t) nextLog = t + opts_.DropLogInterval;
      if (const uint64_t d = dropped_.load(); d != lastLoggedDrops) {
        clilog::Printf("[NACK] pacer dropped={} (cumulative) budget_pps={} nominal_pps={}", d,
                       budgetPPS(), measuredPPS_.load());
        lastLoggedDrops = d;
      }
    }
    if (t >= nextMeasure) {
      nextMeasure += opts_.MeasureInterval;
      // After a long token wait the schedule restarts from now instead of catching up on missed
      // periods.
      if (nextMeasure <= t) nextMeasure = t + opts_.MeasureInterval;
      updateMeasuredPPS();
    }
  }
}

}  // namespace tavix::proxyrun
