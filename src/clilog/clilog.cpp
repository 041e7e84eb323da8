/*
 * Writes timestamped log lines to one process-wide sink, or to stderr when none is set. Print
 * escapes the message, then stamps and delivers it under a single mutex, which also guards changes
 * of the sink. Capture swaps in a sink that stores the lines without their time, so callers can
 * search them, count them or wait for one; its destructor puts the earlier sink back.
 */
#include "clilog/clilog.h"

#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/text.h"

namespace tavix::clilog {
namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

Sink& CurrentSinkRef() {
  static Sink sink;
  return sink;
}

std::atomic<bool>& VerboseFlag() {
  static std::atomic<bool> on{false};
  return on;
}

// 10 for the date, 8 for the time, 6 for the microseconds and 3 separators make 27. Capture cuts
// this many characters, so it must change together with Prefix.
constexpr size_t kPrefixLen = 27;  // "YYYY/MM/DD HH:MM:SS.uuuuuu "

}  // namespace

std::string Prefix() {
  auto now = std::chrono::system_clock::now();
  auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(micros / 1000000);
  tm local{};
  localtime_r(&secs, &local);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}.{:06} ", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     micros % 1000000);
}

void SetSink(Sink sink) {
  std::lock_guard lock(Mu());
  CurrentSinkRef() = std::move(sink);
}

void ResetSink() { SetSink(nullptr); }

Sink CurrentSink() {
  std::lock_guard lock(Mu());
  return CurrentSinkRef();
}

void Print(std::string_view message) {
  // Dropped before escaping, so a caller's own line end is not treated as a control character in
  // the text.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  // Messages carry texts from outside (server errors, peer and node names, file names, URLs):
  // escaped here, where every line passes, none can start a line of its own or drive the
  // terminal.
  const std::string shown = base::EscapeControl(message);
  // The time is taken under the lock so that lines reach the sink in the order of their times.
  std::lock_guard lock(Mu());
  std::string line = Prefix();
  line.append(shown);
  // The sink runs with Mu() held, and that mutex is not recursive: a sink must not call Print,
  // SetSink or CurrentSink.
  if (auto& sink = CurrentSinkRef()) {
    sink(line);
  } else {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void SetVerbose(bool on) { VerboseFlag().store(on); }
bool Verbose() { return VerboseFlag().load(); }

// Shared with the installed sink, so a copy of that sink taken through CurrentSink can outlive the
// Capture and still have somewhere to write.
struct Capture::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<std::string> messages;
};

Capture::Capture() : state_(std::make_shared<State>()) {
  std::lock_guard lock(Mu());
  previous_ = CurrentSinkRef();
  CurrentSinkRef() = [state = state_](std::string_view line) {
    {
      std::lock_guard lock(state->mu);
      state->messages.emplace_back(line.size() >= kPrefixLen ? line.substr(kPrefixLen) : line);
    }
    state->cv.notify_all();
  };
}

// Captures that overlap must end in reverse order of their creation, or an older sink is put back
// over a newer one.
Capture::~Capture() {
  std::lock_guard lock(Mu());
  CurrentSinkRef() = previous_;
}

std::vector<std::string> Capture::Messages() const {
  std::lock_guard lock(state_->mu);
  return state_->messages;
}

size_t Capture::Count(std::string_view needle) const {
  std::lock_guard lock(state_->mu);
  return std::count_if(state_->messages.begin(), state_->messages.end(),
                       [&](const std::string& m) { return m.find(needle) != std::string::npos; });
}

// Adds up the counts in lines of the form "what: N similar lines suppressed". For "rtp", the line
// "rtp: 12 similar lines suppressed" has 32 characters; less 5 for the head and 25 for the tail,
// the 2 left are "12". A middle part that is not wholly a number is skipped.
uint64_t Capture::Suppressed(std::string_view what) const {
  constexpr std::string_view kTail = " similar lines suppressed";
  const std::string head = fmt::format("{}: ", what);
  uint64_t sum = 0;
  std::lock_guard lock(state_->mu);
  for (std::string_view m : state_->messages) {
    if (!m.starts_with(head) || !m.ends_with(kTail)) continue;
    m = m.substr(head.size(), m.size() - head.size() - kTail.size());
    uint64_t n = 0;
    if (std::from_chars(m.data(), m.data() + m.size(), n).ptr == m.data() + m.size()) sum += n;
  }
  return sum;
}

bool Capture::Contains(std::string_view needle) const { return Count(needle) > 0; }

// Looks through everything captured so far before it waits, so a line logged before the call
// counts too. Returns false if none matches in time.
bool Capture::WaitFor(std::string_view needle, int timeout_ms) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return std::any_of(state_->messages.begin(), state_->messages.end(),
                       [&](const std::string& m) { return m.find(needle) != std::string::npos; });
  });
}

}  // namespace tavix::clilog
