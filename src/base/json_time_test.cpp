/*
 * Checks the time parser and formatter against known Unix seconds, the unset time in both
 * directions, and texts that must be refused.
 */
#include "base/json_time.h"

#include <gtest/gtest.h>

namespace tavix::base {
namespace {

using namespace std::chrono_literals;

TEST(JSONTimeTest, ParsesAndFormats) {
  const WallTime noon = FromUnixSeconds(1769860800);  // 2026-01-31T12:00:00Z
  // The first three name one instant: the offset is subtracted, so 14:30 at +02:30 and 07:00 at
  // -05:00 are both 12:00 UTC.
  const std::pair<const char*, WallTime> cases[] = {
      {"2026-01-31T12:00:00Z", noon},
      {"2026-01-31T14:30:00+02:30", noon},
      {"2026-01-31T07:00:00-05:00", noon},
      {"2026-01-31T12:00:00.25Z", noon + 250ms},
      {"2026-01-31T12:00:00.000000001Z", noon + 1ns},
      {"1970-01-01T00:00:00Z", WallTime()},
      {"1969-12-31T23:59:59.5Z", WallTime() - 500ms},
      {"2024-02-29T00:00:00Z", FromUnixSeconds(1709164800)},
  };
  for (const auto& [text, want] : cases) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error().Message();
    EXPECT_EQ(*t, want) << text;
  }
  EXPECT_EQ(FormatRFC3339(noon), "2026-01-31T12:00:00Z");
  // Trailing zeros of the fraction are dropped: 250 ms prints as .25, not .250000000.
  EXPECT_EQ(FormatRFC3339(noon + 250ms), "2026-01-31T12:00:00.25Z");
  EXPECT_EQ(FormatRFC3339(noon + 1ns), "2026-01-31T12:00:00.000000001Z");
  EXPECT_EQ(FormatOptionalRFC3339(std::nullopt), "0001-01-01T00:00:00Z");
  // The star unwraps the Result; the optional inside is what gets compared, and it is empty
  // although parsing succeeded.
  EXPECT_EQ(*ParseOptionalRFC3339("0001-01-01T00:00:00Z"), std::nullopt);
  EXPECT_EQ(*ParseOptionalRFC3339("2026-01-31T12:00:00Z"), noon);
}

TEST(JSONTimeTest, RejectsWhatIsNotRFC3339) {
  // The texts with years 0001 and 9999 are well formed but lie beyond what a 64-bit nanosecond
  // count holds.
  for (const char* text :
       {"", "2026-01-31", "2026-01-31 12:00:00Z", "2026-01-31T12:00:00", "2026-02-30T00:00:00Z",
        "2026-01-31T24:00:00Z", "2026-01-31T12:00:60Z", "2026-01-31T12:00:00.Z",
        "2026-01-31T12:00:00.1234567891Z", "2026-01-31T12:00:00+0200", "2026-01-31T12:00:00Zjunk",
        "0001-01-02T00:00:00Z", "9999-12-31T23:59:59Z", "soon"}) {
    auto t = ParseRFC3339(text);
    EXPECT_FALSE(t) << text;
    if (!t) {
      EXPECT_TRUE(t.error().Message().starts_with("parsing time \"")) << t.error().Message();
    }
  }
}

}  // namespace
}  // namespace tavix::base
