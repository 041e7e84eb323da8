/*
 * Checks wrapping, cutting and padding with tables of exact results and with sweeps over a range
 * of widths. The tables pin single edge cases; the sweeps assert rules that hold whatever the
 * width, such as lines staying within the limit. Measured wrapping runs on a made-up font with
 * whole-number widths, so the expected breaks can be worked out by hand.
 */
#include "appcore/text_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace tavix::appcore {
namespace {

using Lines = std::vector<std::string>;

// All cases run in one loop, so the name is what tells a failing row apart.
struct wrapCase {
  const char* name;
  std::string text;
  int maxChars;
  Lines want;
};

TEST(WrapLines, Table) {
  // The euro text below is written as two literals because a hex escape takes in every hex digit
  // after it, and "b" is one.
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
  // Starts at 8 because wrapLines raises smaller limits to 8, and its lines could then exceed the
  // limit asked for. At 9 to 11 the run of four-byte characters must be cut back to 8 bytes.
  for (int limit = 8; limit <= 20; ++limit) {
    for (const std::string& line : wrapLines(text, limit)) {
      EXPECT_LE(line.size(), static_cast<size_t>(limit)) << line;
      EXPECT_EQ(utf8Floor(line, line.size()), line.size());
      // An empty line would slip through the next check, as its line[0] is the terminating null.
      ASSERT_FALSE(line.empty());
      EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80) << "starts mid-character";
    }
  }
}

// A proportional face: "W" and "m" take 3 units, "i" and the space 1, every other character 2.
double fakeWidth(std::string_view s) {
  double w = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // one width per character
    w += c == 'W' || c == 'm' ? 3 : c == 'i' || c == ' ' ? 1 : 2;
  }
  return w;
}

TEST(WrapToFit, PacksByMeasuredWidth) {
  // The inner lambda copies room because it outlives the call to within that made it.
  auto within = [](double room) {
    return [room](std::string_view line) { return fakeWidth(line) <= room; };
  };
  // In the link case "go" is flushed first, as the link is too wide for one line. "https:" fills
  // the 12 units; "//ex/" takes 10 and a "W" would make 13, so the cut falls before it. The lone
  // "W" is 3 units in a room of 2: longestFit still returns one character, which is the whole
  // word, so the loop ends instead of cutting forever.
  const std::vector<std::tuple<const char*, std::string, double, Lines>> cases = {
      {"empty", "", 10, {}},
      // "iii iii" is 7 units, "mmm mmm" 19: the same byte count, different room.
      {"narrow letters share a line", "iii iii", 7, {"iii iii"}},
      {"wide letters of the same length do not", "mmm mmm", 9, {"mmm", "mmm"}},
      {"one unit short splits", "ab cd", 8, {"ab", "cd"}},
      // Cut where the width runs out: "https:" is 12 units, "//ex/" 10 and "WWWW" 12.
      {"a long link is cut into pieces that fit",
       "go https://ex/WWWW",
       12,
       {"go", "https:", "//ex/", "WWWW"}},
      {"a character wider than the room still takes a line", "W", 2, {"W"}},
      {"a cut never splits a character",
       "\xC3\xA9\xC3\xA9\xC3\xA9",
       4,
       {"\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
  };
  for (const auto& [name, text, room, want] : cases) {
    EXPECT_EQ(wrapToFit(text, within(room)), want) << name;
  }
}

TEST(WrapToFit, EveryLineFitsAndNoWordIsLost) {
  // The link is wider than 60 units, so it has to be cut at every room tried below.
  const std::string text =
      "Uploads the full-rate records + reconciles the SD tier against "
      "live data via CMD_SET_RADIO_PARAMS https://example.com/WWWWWWWWWWWW";
  // Starts above the widest character, 3 units, so the rule that places one character even when it
  // does not fit never applies and the width check can be strict.
  for (double room = 6; room <= 60; room += 1) {
    std::string joined;
    for (const std::string& line :
         wrapToFit(text, [room](std::string_view l) { return fakeWidth(l) <= room; })) {
      EXPECT_LE(fakeWidth(line), room) << line;
      joined += line;
    }
    // Wrapping drops spaces at line breaks and adds none where a word is cut, so both sides are
    // compared without spaces. Equality then means that no character was lost, repeated or
    // reordered.
    std::string words = text;
    std::erase(words, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, words) << "room " << room;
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
  // The id has 13 bytes and byte 8 is the second half of "é", so the cut moves back and keeps 7
  // bytes.
  EXPECT_EQ(shortDep("dep_47Y\xC3\xA9xyzw"), "dep_47Y\u2026");  // never half of "é"
}

}  // namespace
}  // namespace tavix::appcore
