/*
 * Runs both decoders over tables of inputs and expected results. The strict table covers both
 * escape sets and the exact error texts, the lenient one the handling of "+" and of a "%" that
 * starts no escape.
 */
#include "base/percent.h"

#include <gtest/gtest.h>

#include <string>

namespace tavix::base {
namespace {

using namespace std::string_literals;

TEST(PercentDecode, StrictDecodesOrNamesTheBadEscape) {
  struct Case {
    std::string_view in;
    PercentEscapes allowed;
    std::string want;  // the decoded text, or the error
    bool ok;
  };
  constexpr auto kAny = PercentEscapes::kAny;
  constexpr auto kHost = PercentEscapes::kHost;
  // The "s" suffix keeps the zero byte in an expected text, where a plain literal would end at it.
  // In "ok%41%zz%41" the valid escape before the bad one is passed over, and the error names
  // "%zz".
  const Case cases[] = {
      {"", kAny, "", true},
      {"a%41b%7e%7E", kAny, "aAb~~", true},
      {"%00%ff", kAny, "\0\xff"s, true},
      {"%2541", kAny, "%41", true},  // decoded once only
      {"a+b", kAny, "a+b", true},
      {"%", kAny, R"(invalid URL escape "%")", false},
      {"ab%4", kAny, R"(invalid URL escape "%4")", false},
      {"%4g", kAny, R"(invalid URL escape "%4g")", false},
      {"%g4", kAny, R"(invalid URL escape "%g4")", false},
      {"ok%41%zz%41", kAny, R"(invalid URL escape "%zz")", false},
      // A host takes "%25" and escapes of bytes outside ASCII only.
      {"fe80::1%25eth0", kHost, "fe80::1%eth0", true},
      {"caf%C3%A9", kHost, "caf\xc3\xa9", true},
      {"%80%FF", kHost, "\x80\xff", true},
      {"a%41", kHost, R"(invalid URL escape "%41")", false},
      {"a%7f", kHost, R"(invalid URL escape "%7f")", false},
      {"a%2f", kHost, R"(invalid URL escape "%2f")", false},
      {"a%8", kHost, R"(invalid URL escape "%8")", false},
  };
  for (const Case& c : cases) {
    auto got = PercentDecode(c.in, c.allowed);
    // This has to stop the test on a mismatch, because the next line reads either the value or the
    // error according to c.ok.
    ASSERT_EQ(got.has_value(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.in;
  }
}

TEST(PercentDecode, LenientKeepsWhatIsNoEscape) {
  struct Case {
    std::string_view in;
    bool plusIsSpace;
    std::string want;
  };
  // In "%%41" the first "%" is followed by "%4", which is not two hex digits, so it stays and the
  // scan moves on by one byte to decode "%41".
  const Case cases[] = {
      {"", false, ""},          {"p%41ss", false, "pAss"},   {"100%", false, "100%"},
      {"%4", false, "%4"},      {"%zz%4g", false, "%zz%4g"}, {"%%41", false, "%A"},
      {"%2541", false, "%41"},  {"%00", false, "\0"s},       {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},  // an escaped "+" stays a "+"
      {"++", true, "  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecodeLenient(c.in, c.plusIsSpace), c.want) << c.in;
  }
}

}  // namespace
}  // namespace tavix::base
