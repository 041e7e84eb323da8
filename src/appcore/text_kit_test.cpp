#include "appcore/text_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::appcore {
namespace {

using Lines = std::vector<std::string>;

struct wrapCase {
  const char* name;
  std::string text;
  int maxChars;
  Lines want;
};

TEST(WrapLines, Table) {
  const std::string word20 = "abcdefghijklmnopqrst";
  // "é" is two bytes: the cut at byte 8 of "aaaaaaaé..." would fall inside it.
  const std::string accented = "aaaaaaa\xC3\xA9zzz";
  // A three-byte character ("€") straddling the cut at 8.
  const std::string euro =
      "aaaaaa\xE2\x82\xAC"
      "bbbb";
  const std::vector<wrapCase> cases = {
      {"empty", "", 20, {}},
      {"blank", "   \t\n ", 20, {}},
      {"limit below 8 counts as 8", "a b c", 3, {"a b c"}},
      {"3+1+4 fits exactly", "abc defg", 8, {"abc defg"}},
      {"4+1+4 does not fit", "abcd efgh", 8, {"abcd", "efgh"}},
      {"runs of space collapse", "a   b\t\tc", 20, {"a b c"}},
      {"word of exactly the limit is kept whole", "abcdefgh ij", 8, {"abcdefgh", "ij"}},
      {"20-byte word: 8, 8, then 4 joined by the next word",
       word20 + " xyz",
       8,
       {"abcdefgh", "ijklmnop", "qrst xyz"}},
      {"long word starts a fresh line", "ab " + word20, 8, {"ab", "abcdefgh", "ijklmnop", "qrst"}},
      {"cut moves back before a 2-byte character", accented, 8, {"aaaaaaa", "\xC3\xA9zzz"}},
      {"cut moves back before a 3-byte character",
       euro,
       8,
       {"aaaaaa",
        "\xE2\x82\xAC"
        "bbbb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapLines(c.text, c.maxChars), c.want) << c.name;
  }
}

TEST(WrapLines, NoLineIsLongerThanTheLimitOrSplitsACharacter) {
  const std::string text =
      "Relay ce\xC3\xA7\xC3\xA0 \xE2\x80\x94 d\xC3\xA9j\xC3\xA0vu \xF0\x9F\x9A\x81\xF0\x9F\x9A\x81"
      "\xF0\x9F\x9A\x81\xF0\x9F\x9A\x81 0123456789abcdef0123456789abcdef";
  for (int limit = 8; limit <= 20; ++limit) {
    for (const std::string& line : wrapLines(text, limit)) {
      EXPECT_LE(line.size(), static_cast<size_t>(limit)) << line;
      EXPECT_EQ(utf8Floor(line, line.size()), line.size());
      ASSERT_FALSE(line.empty());
      EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80) << "starts mid-character";
    }
  }
}

TEST(TextKit, TruncPadShortDep) {
  EXPECT_EQ(trunc("abcdef", 6), "abcdef");
  EXPECT_EQ(trunc("abcdefg", 6), "abcdef");
  EXPECT_EQ(trunc("abcde\xC3\xA9", 6), "abcde");  // would split "é"
  EXPECT_EQ(trunc("", 0), "");

  EXPECT_EQ(padRight("abc", 5), "abc  ");
  EXPECT_EQ(padRight("abcdef", 5), "abcdef");
  EXPECT_EQ(padRight("abcde", 5), "abcde");

  EXPECT_EQ(shortDep("dep_47Yc123"), "dep_47Yc123");            // 11 bytes: unchanged
  EXPECT_EQ(shortDep("dep_47Yc1234"), "dep_47Yc\u2026");        // 12 bytes: 8 and the ellipsis
  EXPECT_EQ(shortDep("dep_47Y\xC3\xA9xyzw"), "dep_47Y\u2026");  // never half of "é"
}

}  // namespace
}  // namespace tavix::appcore
