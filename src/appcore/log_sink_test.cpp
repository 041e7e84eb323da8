#include "appcore/log_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appcore/log_file.h"
#include "base/task_group.h"
#include "fixtures/temp_dir.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

TEST(SplitChunk, Table) {
  struct {
    const char* chunk;
    Lines want;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\n\n", {"a"}},  // every trailing line end goes
      {"a\n\nb\n", {"a", "", "b"}},
      {"a", {"a"}},
      {"a\r\n", {"a\r"}},  // the line parser drops the carriage return
      // An empty logged line is still a line.
      {"\n\n", {""}},
      {"\n", {""}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitChunk(c.chunk), c.want) << c.chunk;
}

// Collects emitted lines for a test and lets it wait for a count.
class collector {
 public:
  void operator()(std::string_view line) {
    {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    }
    cv_.notify_all();
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return lines_.size() >= n; });
  }
  Lines lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Lines lines_;
};

TEST(LogSink, FullQueueDropsTheNewestAndTheReportCountsThem) {
  logSink sink;
  // The drain is not running yet: the queue fills up.
  for (int i = 0; i < 4100; ++i) {
    const std::string chunk = "line " + std::to_string(i) + "\n";
    EXPECT_EQ(sink.Write(chunk), chunk.size());  // a dropped chunk is still "written"
  }
  EXPECT_EQ(sink.Dropped(), 4u);

  collector drained;
  collector reports;
  base::TaskGroup tasks;
  tasks.Go([&](const base::Context& ctx) {
    drainLogSink(ctx, sink, [&](std::string_view l) { drained(l); });
  });
  tasks.Go([&](const base::Context& ctx) {
    reportDroppedLines(ctx, sink, [&](std::string_view l) { reports(l); }, {20ms});
  });

  ASSERT_TRUE(drained.waitFor(4096));
  const Lines lines = drained.lines();
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 4095");  // the last four were the ones lost

  ASSERT_TRUE(reports.waitFor(1));
  EXPECT_EQ(reports.lines().front(), "[app] log sink saturated \u2014 4 line(s) dropped");

  tasks.Cancel();
  tasks.Wait();
  EXPECT_EQ(drained.lines().size(), 4096u);
}

TEST(LogSink, ReportCarriesOnlyNewDropsAndNothingWithoutDrops) {
  logSink sink(2);
  collector reports;
  base::TaskGroup tasks;
  tasks.Go([&](const base::Context& ctx) {
    reportDroppedLines(ctx, sink, [&](std::string_view l) { reports(l); }, {10ms});
  });
  // Several intervals pass with nothing dropped: no report.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(reports.lines().empty());

  for (int i = 0; i < 5; ++i) sink.Write("x\n");  // 3 dropped
  ASSERT_TRUE(reports.waitFor(1));
  sink.Write("y\n");  // 1 more
  ASSERT_TRUE(reports.waitFor(2));
  tasks.Cancel();
  tasks.Wait();
  const Lines got = reports.lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "[app] log sink saturated \u2014 3 line(s) dropped");
  EXPECT_EQ(got[1], "[app] log sink saturated \u2014 1 line(s) dropped");
}

TEST(LogSink, DrainKeepsOrderAcrossChunks) {
  logSink sink;
  collector drained;
  base::TaskGroup tasks;
  tasks.Go([&](const base::Context& ctx) {
    drainLogSink(ctx, sink, [&](std::string_view l) { drained(l); });
  });
  sink.Write("a\nb\n");
  sink.Write("c\n\n");
  sink.Write("d\n\ne\n");
  ASSERT_TRUE(drained.waitFor(6));
  tasks.Cancel();
  tasks.Wait();
  EXPECT_EQ(drained.lines(), (Lines{"a", "b", "c", "d", "", "e"}));
}

// The desktop log file in a temp folder, written by the drain as the program does.
class drainedLogFile {
 public:
  drainedLogFile() {
    auto file = logFile::Open(path_, "=== start ===\n");
    EXPECT_TRUE(file.has_value()) << file.error().Message();
    if (file) file_ = *file;
  }
  emitFn emit() {
    return [this](std::string_view line) {
      if (file_) file_->WriteLine(line);
    };
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  tavix::testing::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "tavix-gui.log";
  std::shared_ptr<logFile> file_;
};

// Quitting cancels the drain's context while lines are still queued: the last lines logged
// before the quit are the ones that must not go missing.
TEST(LogSink, CancelledDrainWritesEveryQueuedLineInOrderAndThenRefusesMore) {
  drainedLogFile log;
  logSink sink(8);
  std::string want = "=== start ===\n";
  sink.Write("[app] one\n[app] two\n");  // one chunk, two lines
  want += "[app] one\n[app] two\n";
  for (int i = 0; i < 7; ++i) {
    sink.Write("[app] line " + std::to_string(i) + "\n");
    want += "[app] line " + std::to_string(i) + "\n";
  }
  sink.Write("[app] no room\n");  // the queue is full: dropped, as while running
  ASSERT_EQ(sink.Dropped(), 1u);

  // Cancelled before the drain took a single chunk.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  drainLogSink(ctx, sink, log.emit());
  EXPECT_EQ(log.text(), want);

  // The drain is gone: a later chunk is a dropped one, never left queued unseen.
  sink.Write("[app] after the drain\n");
  EXPECT_EQ(sink.Dropped(), 2u);
  EXPECT_EQ(log.text(), want);
}

TEST(LogSink, RunningDrainCancelledRightAfterABurstWritesTheWholeBurst) {
  drainedLogFile log;
  logSink sink;
  base::TaskGroup tasks;
  tasks.Go([&, emit = log.emit()](const base::Context& ctx) { drainLogSink(ctx, sink, emit); });
  std::string want = "=== start ===\n";
  for (size_t i = 0; i < logSinkCapacity; ++i) {
    sink.Write("[app] line " + std::to_string(i) + "\n");
    want += "[app] line " + std::to_string(i) + "\n";
  }
  tasks.Cancel();
  tasks.Wait();
  EXPECT_EQ(sink.Dropped(), 0u);
  EXPECT_EQ(log.text(), want);
}

TEST(LogTimings, Defaults) { EXPECT_EQ(logTimings{}.dropReportInterval, 10s); }

}  // namespace
}  // namespace tavix::appcore
