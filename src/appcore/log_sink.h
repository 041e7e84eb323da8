// The desktop program's log plumbing: a sink that never blocks the writer, the drain that cuts
// its chunks into lines, and the report of lines the sink had to drop.
//
// Any task writes into the sink (the process logger hands it one chunk per line); one drain task
// reads it, so lines keep the order in which they were logged. A full queue loses the newest
// chunk and counts it; the reporter says how many were lost at most one interval later. When the
// drain is stopped it first writes out everything still queued: the lines logged just before a
// quit are the ones most worth keeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"

namespace tavix::appcore {

inline constexpr size_t logSinkCapacity = 4096;

class logSink {
 public:
  explicit logSink(size_t capacity = logSinkCapacity) : lines_(capacity) {}
  logSink(const logSink&) = delete;
  logSink& operator=(const logSink&) = delete;

  // Copies the chunk and offers it without waiting; a full or closed sink drops it and counts the
  // drop. Always accepts the whole chunk: logging never blocks and never fails. Any thread.
  size_t Write(std::string_view chunk);

  uint64_t Dropped() const { return dropped_.load(); }

  // The next chunk, for the one drain task; nullopt on time-out or when ctx ends.
  std::optional<std::string> Next(const base::Context& ctx, base::Duration timeout);

  // For the drain's last pass: refuses every later chunk (counted as dropped), so what is left
  // to write is at most the capacity. Queued chunks stay readable with TakeQueued().
  void Close() { lines_.Close(); }
  // The oldest queued chunk without waiting; nullopt when none is queued.
  std::optional<std::string> TakeQueued() { return lines_.TryPop(); }

 private:
  base::BoundedQueue<std::string> lines_;
  std::atomic<uint64_t> dropped_{0};
};

// Every trailing line end removed, the rest split at each "\n" ("a\n\nb\n" gives "a", "", "b";
// "a\n\n" gives "a"; "", "\n" and "\n\n" give one empty line). A trailing "\r" of a piece is
// kept for the line parser to handle.
std::vector<std::string> splitChunk(std::string_view chunk);

using emitFn = std::function<void(std::string_view line)>;

struct logTimings {
  std::chrono::milliseconds dropReportInterval{10000};
};

// The drain: hands every line of every chunk to emit, in order, until ctx ends; then closes the
// sink and hands over every chunk still queued, in order, before it returns. emit must not log
// through the process logger, which may be waiting on this drain to return.
void drainLogSink(const base::Context& ctx, logSink& sink, const emitFn& emit);

// Every interval until ctx ends: when Dropped() moved since the last look, emits
// "[app] log sink saturated — N line(s) dropped" with the difference. The report goes straight to
// emit (not through the sink) so it is never dropped itself.
void reportDroppedLines(const base::Context& ctx, const logSink& sink, const emitFn& emit,
                        const logTimings& timings = {});

}  // namespace tavix::appcore
