#include "clilog/limiter.h"

#include <gtest/gtest.h>

#include <thread>

#include "clilog/clilog.h"

namespace tavix::clilog {
namespace {

using namespace std::chrono_literals;

TEST(LimiterTest, BurstPassesTheRestIsCountedAndReportedWithTheNextLine) {
  Capture logs;
  Limiter limiter("Invalid envelope", 3, 200ms);
  for (int i = 0; i < 1000; ++i) limiter.Log([i] { Printf("line {}", i); });
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
  EXPECT_EQ(limiter.Suppressed(), 997u);

  std::this_thread::sleep_for(250ms);  // the window is what is tested here
  limiter.Log([] { Print("later"); });
  limiter.Log([] { Print("again"); });
  const auto lines = logs.Messages();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "later");
  EXPECT_EQ(lines[4], "Invalid envelope: 997 similar lines suppressed");
  EXPECT_EQ(lines[5], "again");
}

}  // namespace
}  // namespace tavix::clilog
