/*
 * Reads single members of a JSON object into typed fields, lenient about what is missing and
 * strict about types. The readers look a member up through `member()`, which treats absent and
 * null alike: success with `out` untouched, so the caller's default stands. A member of another
 * type gives an error that names the key. Times go on to `ParseRFC3339()`, which walks the text
 * with one position that `digits()` and `expect()` advance.
 */
#include "serverapi/json_fields.h"

#include <charconv>
#include <limits>

#include "base/text.h"

namespace tavix::serverapi::detail {
namespace {

// The three number kinds share one word, so 1.5 given to `ReadInt()` yields "expected an integer,
// got number".
const char* kindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "list";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

base::Error wrongType(const char* key, const char* want, const Json& got) {
  return base::Errorf("\"{}\": expected {}, got {}", key, want, kindName(got));
}

// The member, or nullptr when it is absent, null, or `obj` is not an object.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // Checked first so that the loop cannot run past the end. `pos` and `out` change only on
  // success.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Null passes like an empty object: the field readers then find no member and leave the defaults.
base::Status RequireObject(const Json& j, std::string_view what) {
  if (j.is_null() || j.is_object()) return {};
  return base::Fail(base::Errorf("{}: expected an object, got {}", what, kindName(j)));
}

base::Status ReadText(const Json& obj, const char* key, std::string& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_string()) return base::Fail(wrongType(key, "a string", *m));
  out = m->get<std::string>();
  return {};
}

base::Status ReadInt(const Json& obj, const char* key, int64_t& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  // A number written as 5.0 is held as floating point and refused, though its value is whole.
  if (m->is_number_integer()) {
    out = m->get<int64_t>();
    return {};
  }
  if (m->is_number_unsigned()) {
    uint64_t v = m->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return base::Fail(base::Errorf("\"{}\": number {} out of range", key, v));
    }
    out = static_cast<int64_t>(v);
    return {};
  }
  return base::Fail(wrongType(key, "an integer", *m));
}

base::Status ReadBool(const Json& obj, const char* key, bool& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_boolean()) return base::Fail(wrongType(key, "a boolean", *m));
  out = m->get<bool>();
  return {};
}

// Only this exact spelling of the zero instant counts as unset. Written with `+00:00` it goes to
// the parser, which refuses its year.
base::Status ReadTime(const Json& obj, const char* key, std::optional<TimePoint>& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_string()) return base::Fail(wrongType(key, "an RFC 3339 time", *m));
  // Servers write an unset time as the zero instant; the clock here cannot hold year 1.
  if (m->get_ref<const std::string&>() == "0001-01-01T00:00:00Z") return {};
  auto t = ParseRFC3339(m->get_ref<const std::string&>());
  if (!t) return base::FailWrap(fmt::format("\"{}\"", key), t.error());
  out = *t;
  return {};
}

base::Status ReadTextList(const Json& obj, const char* key, std::vector<std::string>& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  if (!m->is_array()) return base::Fail(wrongType(key, "a list", *m));
  // Collected aside so that a bad entry leaves `out` unchanged. A null entry is an error here,
  // unlike a null list.
  std::vector<std::string> items;
  for (const Json& item : *m) {
    if (!item.is_string()) return base::Fail(wrongType(key, "a list of strings", item));
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return {};
}

base::Result<TimePoint> ParseRFC3339(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&] {
    return base::Fail(base::Errorf("cannot parse {} as RFC 3339 time", base::Quote(s)));
  };
  size_t pos = 0;
  int y, mo, d, h, mi, sec;
  // The chain stops at the first mismatch, so the numbers are used only once all of them have been
  // set.
  if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, d) || !expect(s, pos, 'T') ||
      !digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, sec)) {
    return bad();
  }
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit counts tenths of a second: `.25` gives 200000000 + 50000000 nanoseconds.
    // After nine digits the scale is 0, so further digits are accepted but add nothing.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int offset_min = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 ||
        om > 59) {
      return bad();
    }
    // `-05:30` gives -(5 * 60 + 30) = -330.
    offset_min = sign * (oh * 60 + om);
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // `ok()` refuses days the month does not have, such as 30 February. A leap second written as 60
  // is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  // The nanosecond clock covers about 1678-2262; anything outside is not a real answer.
  if (y < 1678 || y > 2261) return bad();
  // Subtracting the offset gives UTC: 12:00 at `+02:00` is 10:00. The sum is held in 64-bit
  // nanoseconds, so the year check has to come first or it could overflow.
  auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) + nanoseconds(nanos) -
           minutes(offset_min);
  return time_point_cast<system_clock::duration>(t);
}

}  // namespace tavix::serverapi::detail
