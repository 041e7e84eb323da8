/*
 * Checks the text helpers against tables of inputs and the exact strings they must give, so a
 * change of one character in a format fails here. The time tests build their instants with At
 * around kJan2, and two of them switch the process time zone through ScopedTZ, which puts it back
 * when its scope ends. The UTF-8 and control-character tests label a failure with Quote, so that
 * bad bytes show readably.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace tavix::base {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Below one second the largest unit with a whole part is used, so 1'500 ns gives "1.5µs"; above it
// the smaller units stay even at zero, as in "1h0m0s". Hours do not roll over into days:
// 93'784'005'000'000 ns is 26 h, 3 min and 4.005 s. The lowest int64_t has no positive
// counterpart, so its row catches code that simply negates the input.
TEST(FormatDuration, MatchesTheOriginalStyle) {
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {100, "100ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {250'000, "250µs"},
      {1'000'000, "1ms"},
      {1'500'000, "1.5ms"},
      {100'000'000, "100ms"},
      {500'000'000, "500ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'001'000'000, "1.001s"},
      {1'500'000'000, "1.5s"},
      {2'000'000'000, "2s"},
      {90'000'000'000, "1m30s"},
      {3'599'000'000'000, "59m59s"},
      {3'600'000'000'000, "1h0m0s"},
      {3'600'000'000'001, "1h0m0.000000001s"},
      {93'784'005'000'000, "26h3m4.005s"},
      {-1, "-1ns"},
      {-1'500'000, "-1.5ms"},
      {-2'000'000'000, "-2s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& [ns, text] : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(ns)), text) << ns << "ns";
  }
  EXPECT_EQ(FormatDuration(90s), "1m30s");
  EXPECT_EQ(FormatDuration(1h), "1h0m0s");
}

TEST(Quote, EscapesLikePercentQ) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b", R"("a\"b")"},
      {"\\", R"("\\")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
      {"é中😀", "\"é中😀\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong '/'
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\u0080\u009f", R"("\u0080\u009f")"},
      {"\u00a0\u00ad\u200b\u2028\ufeff\ue000\U000F0000",
       R"("\u00a0\u00ad\u200b\u2028\ufeff\ue000\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"\U000E0100", "\"\U000E0100\""},               // variation selector: a mark, printable
      {"\u0378\U000E0080", R"("\u0378\U000e0080")"},  // unassigned
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(Quote(in), want);
  }
}

// Zero keeps its prefix, unlike C's printf, which prints a bare "0" for "%#x".
TEST(HexPrefixed, LikePercentSharpX) {
  EXPECT_EQ(HexPrefixed(0), "0x0");
  EXPECT_EQ(HexPrefixed(255), "0xff");
  EXPECT_EQ(HexPrefixed(0xdeadbeef), "0xdeadbeef");
  EXPECT_EQ(HexPrefixed(std::numeric_limits<uint64_t>::max()), "0xffffffffffffffff");
}

// The exponent form starts at 1e6 and below 0.0001, so 123456 stays plain and 1234567 does not.
// Digits are added only as far as reading back needs them: 1.0 / 3 takes 16 and 100.0 / 3 takes
// 17.
TEST(FormatFloat, ShortestRoundTrip) {
  const std::pair<double, std::string_view> cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {100, "100"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e20, "1e+20"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1e-5, "1e-05"},
      {2.5e-7, "2.5e-07"},
      {5e-324, "5e-324"},
      {1.0 / 3, "0.3333333333333333"},
      {100.0 / 3, "33.333333333333336"},
      {9223372036854775807.0, "9.223372036854776e+18"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {INFINITY, "+Inf"},
      {-INFINITY, "-Inf"},
      {NAN, "NaN"},
  };
  for (const auto& [v, want] : cases) {
    std::string got = FormatFloat(v);
    EXPECT_EQ(got, want);
    // NaN is not equal to itself, so only finite values are read back. Minus zero does equal zero
    // there, which leaves its sign to the text comparison alone.
    if (std::isfinite(v)) {
      EXPECT_EQ(std::strtod(got.c_str(), nullptr), v) << got;
    }
  }
}

// 1.25, -2.25 and 2.5 are exact in binary, so these are true ties and not values slightly off the
// half.
TEST(FormatFixed, RoundsToTheGivenDecimals) {
  EXPECT_EQ(FormatFixed(1.25, 1), "1.2");  // exact half rounds to even
  EXPECT_EQ(FormatFixed(-2.25, 1), "-2.2");
  EXPECT_EQ(FormatFixed(33.333333333333336, 3), "33.333");
  EXPECT_EQ(FormatFixed(1e6, 1), "1000000.0");
  EXPECT_EQ(FormatFixed(0.0001, 1), "0.0");
  EXPECT_EQ(FormatFixed(2.5, 0), "2");
  EXPECT_EQ(FormatFixed(INFINITY, 2), "+Inf");
  EXPECT_EQ(FormatFixed(NAN, 2), "NaN");
}

// The sum is in nanoseconds, and the cast is needed where the system clock ticks more coarsely,
// since that conversion is not implicit.
std::chrono::system_clock::time_point At(int64_t unix_seconds, int64_t nanos = 0) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(unix_seconds) + nanoseconds(nanos)));
}

constexpr int64_t kJan2 = 1767323045;  // 2026-01-02T03:04:05Z

TEST(FormatRFC3339, UTCWithAndWithoutNanos) {
  EXPECT_EQ(FormatRFC3339UTC(At(kJan2)), "2026-01-02T03:04:05Z");
  // Without nanos the fraction is cut off, not rounded: half a second past :05 is still :05.
  EXPECT_EQ(FormatRFC3339UTC(At(kJan2, 500'000'000)), "2026-01-02T03:04:05Z");
  EXPECT_EQ(FormatRFC3339UTC(At(kJan2, 500'000'000), true), "2026-01-02T03:04:05.5Z");
  EXPECT_EQ(FormatRFC3339UTC(At(kJan2, 123'456'789), true), "2026-01-02T03:04:05.123456789Z");
  // 120 ns is "000000120" as nine digits; only the zero at the end goes, as the leading ones carry
  // the value.
  EXPECT_EQ(FormatRFC3339UTC(At(kJan2, 120), true), "2026-01-02T03:04:05.00000012Z");
  EXPECT_EQ(FormatRFC3339UTC(At(kJan2), true), "2026-01-02T03:04:05Z");
  // Before 1970 the fraction still counts forward from the whole second.
  EXPECT_EQ(FormatRFC3339UTC(At(0, -100'000'000), true), "1969-12-31T23:59:59.9Z");
}

// Sets TZ for one test and puts the old value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // empty optional means TZ was not set, which differs from being set to an empty text.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // TZ belongs to the whole process, and localtime_r need not look at it again by itself, so
    // tzset follows each change, here and in the destructor.
    tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Each zone sits in its own block, so the earlier one is undone before the next is set. POSIX zone
// texts count west as positive, the reverse of RFC 3339: "XYZ-1" is one hour east and prints
// "+01:00".
TEST(FormatRFC3339, LocalWithOffset) {
  {
    ScopedTZ tz("ABC+3:30");  // POSIX form: 3h30m west of UTC
    // 03:04:05 less 3h30m is 23:34:05 on the day before, so the date has to move with the offset.
    EXPECT_EQ(FormatRFC3339Local(At(kJan2, 500'000'000), true), "2026-01-01T23:34:05.5-03:30");
    EXPECT_EQ(FormatRFC3339Local(At(kJan2)), "2026-01-01T23:34:05-03:30");
  }
  {
    ScopedTZ tz("XYZ-1");
    EXPECT_EQ(FormatRFC3339Local(At(kJan2)), "2026-01-02T04:04:05+01:00");
  }
  {
    ScopedTZ tz("UTC0");
    EXPECT_EQ(FormatRFC3339Local(At(kJan2)), "2026-01-02T03:04:05Z");
  }
}

// The process zone is set to +01:00, an offset that no row expects, so a result that picked it up
// would fail.
TEST(FormatRFC3339, FixedOffset) {
  using std::chrono::seconds;
  const std::pair<int64_t, std::string_view> cases[] = {
      {0, "2026-01-02T03:04:05.5Z"},
      {2 * 3600, "2026-01-02T05:04:05.5+02:00"},
      {-(3 * 3600 + 1800), "2026-01-01T23:34:05.5-03:30"},
      {5 * 3600 + 45 * 60, "2026-01-02T08:49:05.5+05:45"},
  };
  ScopedTZ tz("XYZ-1");  // the process zone plays no part
  for (const auto& [offset, want] : cases) {
    EXPECT_EQ(FormatRFC3339AtOffset(At(kJan2, 500'000'000), seconds(offset), true), want);
  }
}

// A cut-off sequence gives one U+FFFD for each of its bytes, not one for the whole: "\xe4\xb8"
// becomes two. Some literals are split in two because a \x escape would otherwise take the
// following "b" as another hex digit.
TEST(ValidUTF8, ReplacesEachInvalidByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain é中😀", "plain é中😀"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"c\xe4\xb8", "c\uFFFD\uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},
      {"\x80", "\uFFFD"},
      {"\xf0\x9f\x98\x80\xf0\x9f", "😀\uFFFD\uFFFD"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ValidUTF8(in), want) << Quote(in);
  }
  // What reads as it stands: everything before the first byte that is replaced.
  const std::pair<std::string_view, size_t> prefixes[] = {
      {"", 0},
      {"plain é中😀", 15},
      {"a\xff"
       "b",
       1},
      {"c\xe4\xb8", 1},
      {"\xf0\x9f\x98\x80\xf0\x9f", 4},
  };
  // Lengths are bytes, not characters: "plain " is 6, and the three characters after it take 2, 3
  // and 4 more, which makes 15.
  for (const auto& [in, want] : prefixes) {
    EXPECT_EQ(ValidUTF8Prefix(in), want) << Quote(in);
  }
}

TEST(EscapeControl, EscapesControlsKeepsTheRest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"plain \"text\" \\ é中", "plain \"text\" \\ é中"},
      {"line\nnext\r\t", R"(line\nnext\r\t)"},
      {"\x1b[31mred", R"(\x1b[31mred)"},
      {std::string_view("a\x00"
                        "b\x7f",
                        4),
       R"(a\x00b\x7f)"},
      {"\u009b2J", R"(\u009b2J)"},  // C1 control sequence introducer
      {"\x9b"
       "2J",
       R"(\x9b2J)"},                              // the same as a lone byte
      {"a\u2028b\u2029c", R"(a\u2028b\u2029c)"},  // separators a text layout breaks at
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(EscapeControl(in), want) << Quote(in);
  }
}

}  // namespace
}  // namespace tavix::base
