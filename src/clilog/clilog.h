// The process-wide line logger.
//
// Each line is "YYYY/MM/DD HH:MM:SS.uuuuuu " (local time) followed by the message. Lines go to
// standard error until SetSink() points them elsewhere (the GUI console and log file, or a test).
// Safe to call from any thread; the sink is called under the logger's lock, one line at a time.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavix::clilog {

// Receives the whole line, prefix included, without the trailing newline.
using Sink = std::function<void(std::string_view line)>;

void SetSink(Sink sink);
void ResetSink();  // back to standard error

// Writes one line (a trailing newline in `message` is not doubled). Control characters in the
// message (line breaks, ESC, C1 controls) and bytes that are not UTF-8 are written as visible
// escapes ("\n", "\x1b", "\u009b"), so that a text from outside never starts a line of its own
// or carries a terminal control; printable text, UTF-8 included, is kept as it is.
void Print(std::string_view message);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

void SetVerbose(bool on);
bool Verbose();

// Like Printf, only when verbose logging is on.
template <class... Args>
void Vlogf(fmt::format_string<Args...> format, Args&&... args) {
  if (Verbose()) Print(fmt::format(format, std::forward<Args>(args)...));
}

// The "YYYY/MM/DD HH:MM:SS.uuuuuu " prefix for the current time.
std::string Prefix();

// Captures lines for a test while it lives and restores the previous sink afterwards.
// Messages() returns lines without the time prefix.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<std::string> Messages() const;
  // True when some message contains `needle`.
  bool Contains(std::string_view needle) const;
  size_t Count(std::string_view needle) const;
  // The sum of n over the messages "<what>: <n> similar lines suppressed" (clilog::Limiter).
  uint64_t Suppressed(std::string_view what) const;
  // Waits up to `timeout_ms` for a message containing `needle`.
  bool WaitFor(std::string_view needle, int timeout_ms) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Sink previous_;
};

// The sink in force (for nesting captures and tee-ing).
Sink CurrentSink();

}  // namespace tavix::clilog
