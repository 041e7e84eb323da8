#include "base/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace tavix::base::ascii {
namespace {

TEST(ASCII, HexValueOfEveryByte) {
  // Every byte, so the neighbours of each digit range ("/", ":", "@", "G", "`", "g") and bytes
  // above 0x7f are all seen to be refused.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    int want = -1;
    if (b >= '0' && b <= '9') want = b - '0';
    if (b >= 'a' && b <= 'f') want = b - 'a' + 10;
    if (b >= 'A' && b <= 'F') want = b - 'A' + 10;
    EXPECT_EQ(hexValue(c), want) << "byte " << b;
  }
}

TEST(ASCII, CaseChangesTouchOnlyASCIILetters) {
  // "@" and "[" sit just outside A-Z, "`" and "{" just outside a-z; UTF-8 bytes stay as they are
  // whatever the locale.
  EXPECT_EQ(toLower("@AZ[`az{ \xc3\x89 0-9"), "@az[`az{ \xc3\x89 0-9");
  EXPECT_EQ(toUpper("@AZ[`az{ \xc3\xa9 0-9"), "@AZ[`AZ{ \xc3\xa9 0-9");
  EXPECT_EQ(toLower(""), "");
  for (char c : {'/', ':', '@', '[', '`', '{', '\x80', '\xff'}) {
    EXPECT_FALSE(isDigit(c) || isAlpha(c)) << static_cast<int>(c);
  }
  EXPECT_TRUE(isDigit('0') && isDigit('9') && isAlpha('A') && isAlpha('z'));
}

TEST(ASCII, FoldedComparisons) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-LENGTH", true},
      {"", "", true},
      {"abc", "abcd", false},
      {"@", "`", false},  // 0x40 and 0x60 differ only in the case bit, but are not letters
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},  // no folding outside ASCII
      {"\xc3\x89", "\xc3\x89", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(hasPrefixFold("SETUP rtsp://x", "setup "));
  EXPECT_TRUE(hasPrefixFold("anything", ""));
  EXPECT_FALSE(hasPrefixFold("SET", "setup"));  // shorter than the prefix
  EXPECT_FALSE(hasPrefixFold("SETUP", "setuq"));
}

}  // namespace
}  // namespace tavix::base::ascii
