#include "appcore/log_sink.h"

#include <fmt/format.h>

namespace tavix::appcore {

size_t logSink::Write(std::string_view chunk) {
  if (!lines_.TryPush(std::string(chunk))) dropped_.fetch_add(1);
  return chunk.size();
}

std::optional<std::string> logSink::Next(const base::Context& ctx, base::Duration timeout) {
  return lines_.Pop(ctx, timeout);
}

std::vector<std::string> splitChunk(std::string_view chunk) {
  while (!chunk.empty() && chunk.back() == '\n') chunk.remove_suffix(1);
  // A chunk of nothing but line ends (or of nothing) still was a logged line: an empty one.
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = chunk.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(chunk.substr(start));
      return lines;
    }
    lines.emplace_back(chunk.substr(start, end - start));
    start = end + 1;
  }
}

void drainLogSink(const base::Context& ctx, logSink& sink, const emitFn& emit) {
  const auto emitChunk = [&emit](const std::string& chunk) {
    for (const std::string& line : splitChunk(chunk)) emit(line);
  };
  while (!ctx.Done()) {
    if (auto chunk = sink.Next(ctx, std::chrono::seconds(1))) emitChunk(*chunk);
  }
  // Closed first, so that a writer that keeps logging cannot keep the quit waiting: the last
  // pass writes what was accepted, no more.
  sink.Close();
  while (auto chunk = sink.TakeQueued()) emitChunk(*chunk);
}

void reportDroppedLines(const base::Context& ctx, const logSink& sink, const emitFn& emit,
                        const logTimings& timings) {
  uint64_t reported = 0;
  while (ctx.SleepFor(timings.dropReportInterval)) {
    const uint64_t now = sink.Dropped();
    if (now != reported) {
      emit(fmt::format("[app] log sink saturated \u2014 {} line(s) dropped", now - reported));
    }
    reported = now;
  }
}

}  // namespace tavix::appcore
