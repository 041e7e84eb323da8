/*
 * Exercises the line logger through its process-wide sink: a test puts a LineSink or a Capture in
 * force, logs, and reads back what arrived. LineSink keeps the time prefix, so its lines are cut
 * at character 27 before the text is compared, while Capture hands out bare messages. Both put
 * back the sink they found when they go, so nested ones must end in the reverse order of their
 * construction, as block scope ensures.
 */
#include "clilog/clilog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tavix::clilog {
namespace {

// Collects whole lines (prefix included) while it lives.
class LineSink {
 public:
  // The lambda holds `this`, so the object must stay where it is until the destructor runs.
  // Members are built before the constructor body, so a line logged from another thread right
  // after SetSink finds the mutex and the vector ready.
  LineSink() : previous_(CurrentSink()) {
    SetSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  // Takes the lambda out of force before the members it writes to are destroyed.
  ~LineSink() { SetSink(previous_); }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  Sink previous_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Seconds since the epoch of a "YYYY/MM/DD HH:MM:SS.uuuuuu " prefix read as local time.
double PrefixTime(const std::string& line) {
  tm parts{};
  int micros = 0;
  // %d reads decimal even with leading zeros, so "08" is 8 and ".000123" gives 123 microseconds.
  sscanf(line.c_str(), "%d/%d/%d %d:%d:%d.%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
         &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micros);
  // tm counts years from 1900 and months from 0: 2026/01 becomes 126 and 0.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // A negative value lets mktime work out whether daylight saving applies; 0 would put summer
  // times an hour off.
  parts.tm_isdst = -1;
  return static_cast<double>(mktime(&parts)) + micros / 1e6;
}

const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )");

TEST(Clilog, PrefixIsLocalDateTimeWithMicroseconds) {
  std::string prefix = Prefix();
  // 10 for the date, a space, 8 for the time, 7 for the fraction with its dot, and the closing
  // space.
  ASSERT_EQ(prefix.size(), 27u);
  EXPECT_TRUE(std::regex_search(prefix, kPrefix)) << prefix;
  double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(PrefixTime(prefix), now, 2.0) << prefix;
}

TEST(Clilog, SinkGetsWholeFormattedLines) {
  LineSink sink;
  Printf("[proxy] relay {} up after {} tries", "127.0.0.1:7000", 3);
  Print("ends with newline\n");
  // An empty message still makes a line, which is the prefix alone.
  Print("");
  auto lines = sink.Lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, kPrefix)) << line;
  EXPECT_EQ(lines[0].substr(27), "[proxy] relay 127.0.0.1:7000 up after 3 tries");
  EXPECT_EQ(lines[1].substr(27), "ends with newline");  // not doubled
  EXPECT_EQ(lines[2].size(), 27u);
}

TEST(Clilog, ResetSinkWritesToStandardError) {
  LineSink sink;  // restored after the test
  ResetSink();
  testing::internal::CaptureStderr();
  Print("to stderr");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(err, kPrefix)) << err;
  // The newline is added for standard error only; a sink gets the line without it.
  EXPECT_EQ(err.substr(27), "to stderr\n");
  EXPECT_TRUE(sink.Lines().empty());
}

TEST(Clilog, CaptureStripsPrefixAndNestsAndRestores) {
  LineSink outer;
  {
    Capture first;
    Print("one");
    {
      // Replaces the first capture rather than adding to it, so "two" never reaches `first`.
      Capture second;
      Print("two");
      Print("two again");
      EXPECT_EQ(second.Messages(), (std::vector<std::string>{"two", "two again"}));
      EXPECT_EQ(second.Count("two"), 2u);
      EXPECT_FALSE(second.Contains("one"));
    }
    Print("three");
    EXPECT_EQ(first.Messages(), (std::vector<std::string>{"one", "three"}));
  }
  Print("four");
  auto lines = outer.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(27), "four");
}

TEST(Clilog, CaptureWaitsForALineFromAnotherThread) {
  Capture capture;
  // Declared after the capture, so the thread is joined before the capture goes.
  std::jthread writer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Print("[client] tunnel 7 open");
  });
  EXPECT_TRUE(capture.WaitFor("tunnel 7", 5000));
  EXPECT_FALSE(capture.WaitFor("never logged", 30));
}

TEST(Clilog, VlogfOnlyWhenVerbose) {
  Capture capture;
  SetVerbose(false);
  Vlogf("quiet {}", 1);
  EXPECT_FALSE(Verbose());
  SetVerbose(true);
  Vlogf("loud {}", 2);
  EXPECT_TRUE(Verbose());
  // The flag is process-wide, so it is switched off again for the tests that follow.
  SetVerbose(false);
  EXPECT_EQ(capture.Messages(), std::vector<std::string>{"loud 2"});
}

TEST(Clilog, ConcurrentLinesStayWholeAndInTimeOrder) {
  LineSink sink;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  {
    // The block ends by joining all writers, so the 1600 lines are complete before they are read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) Printf("writer {} line {} {}", t, i, std::string(40, 'x'));
      });
    }
  }
  auto lines = sink.Lines();
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  const std::regex whole(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} writer \d line \d+ x{40}$)");
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
    if (i > 0) {
      // The stamp is zero-padded and of fixed width, so text order is time order. Equal stamps are
      // allowed, since two lines may share a microsecond.
      ASSERT_LE(lines[i - 1].substr(0, 26), lines[i].substr(0, 26)) << "line " << i;
    }
  }
}

// Messages carry texts from outside: whatever they hold, each stays one line, its controls shown
// as escapes, in the sink and on standard error alike; printable text, UTF-8 included, is kept.
TEST(Clilog, ControlCharactersInAMessageAreEscapedOnItsOwnLine) {
  // Views rather than C strings, so that the nul case can give its length of 8. The "lone" text is
  // split in two because the hex escape would otherwise swallow the 2 that follows.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[auth] failed: bad\n2026/01/01 00:00:00.000000 [auth] refreshed expired access token",
       R"([auth] failed: bad\n2026/01/01 00:00:00.000000 [auth] refreshed expired access token)"},
      {"cr\rover", R"(cr\rover)"},
      {"crlf\r\n", R"(crlf\r)"},  // only the line's own newline is dropped
      {"two\n\n", R"(two\n)"},
      {"\x1b[2J\x1b]0;title\x07", R"(\x1b[2J\x1b]0;title\a)"},
      {"tab\tvt\vff\fbs\b", R"(tab\tvt\vff\fbs\b)"},
      {std::string_view("nul\0del\x7f", 8), R"(nul\x00del\x7f)"},
      {"c1 \u009b2J nel\u0085", R"(c1 \u009b2J nel\u0085)"},
      {"lone \x9b"
       "2J",
       R"(lone \x9b2J)"},
      {"sep\u2028par\u2029", R"(sep\u2028par\u2029)"},
      {"kept: é 中 ✓ \"q\" \\n 100%", "kept: é 中 ✓ \"q\" \\n 100%"},
  };
  for (const auto& [in, want] : cases) {
    {
      LineSink sink;
      Print(in);
      auto lines = sink.Lines();
      ASSERT_EQ(lines.size(), 1u) << want;
      EXPECT_EQ(lines[0].substr(27), want);
    }
    {
      LineSink restored;
      ResetSink();
      testing::internal::CaptureStderr();
      Printf("{}", in);
      const std::string err = testing::internal::GetCapturedStderr();
      // substr throws when it starts past the end, so a short output must stop the test here.
      ASSERT_GE(err.size(), 27u) << want;
      EXPECT_EQ(err.substr(27), std::string(want) + "\n");
    }
  }
}

}  // namespace
}  // namespace tavix::clilog
