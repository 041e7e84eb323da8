/*
 * Turns RFC 3339 texts into system-clock times and back. The parser moves one position left to
 * right: a fixed 19-character date and time, an optional fraction, a mandatory zone, then the end.
 * Only after that are the date and time fields range-checked and combined into Unix seconds.
 */
#include "base/json_time.h"

#include <cstdint>
#include <limits>

#include "base/text.h"

namespace tavix::base {
namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, size_t pos, size_t n, int64_t& out) {
  if (pos + n > s.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

Error bad(std::string_view text, std::string_view reason) {
  return Errorf("parsing time {}: {}", Quote(text), reason);
}

}  // namespace

Result<WallTime> ParseRFC3339(std::string_view s) {
  int64_t year, month, day, hour, minute, second;
  // The size test comes before s[4] and the later separators are indexed; digits() checks its own
  // bounds.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return Fail(bad(s, "not an RFC 3339 time"));
  }
  size_t pos = 19;
  int64_t frac_ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // ".25" gives 2*100000000 + 5*10000000 = 250000000 ns. After nine digits scale is 0, so a
      // tenth would be lost silently; it is refused instead.
      if (pos - start >= 9) return Fail(bad(s, "too many fractional digits"));
      frac_ns += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return Fail(bad(s, "empty fraction"));
  }
  int64_t offset_s = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return Fail(bad(s, "bad zone offset"));
    }
    offset_s = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return Fail(bad(s, "missing zone"));
  }
  if (pos != s.size()) return Fail(bad(s, "extra text after the time"));

  std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(year)),
                                  std::chrono::month(static_cast<unsigned>(month)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
    return Fail(bad(s, "field out of range"));
  }
  // Local time minus offset is UTC: 14:30 at +02:30 is 52200 - 9000 = 43200 s, noon. Before 1970
  // the day count is negative and the fraction still adds forward: 1969-12-31T23:59:59.5Z is -1 s
  // + 0.5 s.
  int64_t unix_s = std::chrono::sys_days(ymd).time_since_epoch().count() * 86400 + hour * 3600 +
                   minute * 60 + second - offset_s;
  // The clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  // The limit stays one second inside the clock's whole-second range, which leaves room for the
  // fraction added below.
  if (unix_s > kLimit || unix_s < -kLimit) return Fail(bad(s, "out of range"));
  return WallTime(
      std::chrono::duration_cast<WallTime::duration>(seconds(unix_s) + nanoseconds(frac_ns)));
}

Result<OptionalTime> ParseOptionalRFC3339(std::string_view text) {
  // Must come first: year 1 is outside the clock's range, so ParseRFC3339 would refuse it. Only
  // this exact spelling means unset.
  if (text == kZeroTimeText) return OptionalTime();
  auto t = ParseRFC3339(text);
  if (!t) return Fail(t.error());
  return OptionalTime(*t);
}

std::string FormatRFC3339(WallTime t) { return base::FormatRFC3339UTC(t, /*nanos=*/true); }

std::string FormatOptionalRFC3339(const OptionalTime& t) {
  return t ? FormatRFC3339(*t) : std::string(kZeroTimeText);
}

}  // namespace tavix::base
