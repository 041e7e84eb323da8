/*
 * Parses one document with fields of different kinds, reads them back through the typed readers
 * and dumps a second value. Another test drives both parsers with nesting at, just past and far
 * past the depth limit.
 */
#include "base/json_fields.h"

#include <gtest/gtest.h>

namespace tavix::base {
namespace {

TEST(JSONFieldsTest, TypedReadsAndSafeWrites) {
  // The last field sits in an ordinary literal because a raw string would keep \xff as four
  // characters instead of one invalid byte.
  auto doc = ParseJSON(R"({"s":"x","n":-5,"u":18446744073709551615,"b":true,"z":null,
                           "t":"2026-01-31T12:00:00Z","l":["a","b"],)"
                       "\"bad\":\"\xff\"}");
  ASSERT_TRUE(doc) << doc.error().Message();
  std::string s = "keep";
  EXPECT_TRUE(ReadString(*doc, "missing", s));
  EXPECT_TRUE(ReadString(*doc, "z", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(ReadString(*doc, "bad", s));
  EXPECT_EQ(s, "\xef\xbf\xbd");  // invalid UTF-8 replaced, not thrown on
  EXPECT_EQ(ReadString(*doc, "n", s).error().Message(),
            "json: field \"n\": want string, got number");
  int64_t n = 0;
  EXPECT_TRUE(ReadInt64(*doc, "n", n));
  EXPECT_EQ(n, -5);
  // 18446744073709551615 is 2^64-1, above the int64_t maximum, so the read has to fail rather than
  // wrap to -1.
  EXPECT_FALSE(ReadInt64(*doc, "u", n));
  bool b = false;
  EXPECT_TRUE(ReadBool(*doc, "b", b));
  EXPECT_TRUE(b);
  OptionalTime t;
  EXPECT_TRUE(ReadTime(*doc, "t", t));
  EXPECT_EQ(t, FromUnixSeconds(1769860800));
  EXPECT_FALSE(ReadTime(*doc, "s", t));
  std::vector<std::string> l;
  EXPECT_TRUE(ReadStringList(*doc, "l", l));
  EXPECT_EQ(l, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(RequireObject(nlohmann::json::array()));

  auto bad = ParseJSON("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("parse error")) << bad.error().Message();

  nlohmann::ordered_json out{{"z", "\xff"}, {"a", 1}};
  EXPECT_EQ(DumpJSON(out), "{\"z\":\"\xef\xbf\xbd\",\"a\":1}");
  EXPECT_EQ(DumpJSON(out, 2), "{\n  \"z\": \"\xef\xbf\xbd\",\n  \"a\": 1\n}");
}

// Both parsers refuse nesting deeper than any record before building it; depth in texts does not
// count, and what follows the first value is refused by one and ignored by the other.
TEST(JSONFieldsTest, NestingIsBoundedAndTheFirstValueReadAlone) {
  const std::string deepest = std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']');
  const std::string tooDeep = "[" + deepest + "]";
  for (auto parse : {&ParseJSON, &ParseFirstJSONValue}) {
    EXPECT_TRUE(parse(deepest));
    // 65, 4194304 and 100 levels. The last two are also unfinished JSON, yet the depth message is
    // expected, so the depth check has to win over syntax errors.
    for (const std::string& text :
         {tooDeep, std::string(4u << 20, '['), std::string(100, '{') + "\"a\":"}) {
      auto r = parse(text);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), "nesting deeper than 64 levels");
    }
    // 70 brackets would pass the limit of 64 if brackets inside texts counted.
    const std::string inText = std::string(70, '[') + "\\\"{{";
    auto quoted = parse("{\"a\":\"" + inText + "\"}");
    ASSERT_TRUE(quoted) << quoted.error().Message();
    EXPECT_EQ(quoted->at("a"), std::string(70, '[') + "\"{{");
  }
  // Only four levels deep, so the text after [1] gets this refused, not the depth.
  EXPECT_FALSE(ParseJSON("[1] [[[["));
  auto first = ParseFirstJSONValue("{\"a\":1} trailing [[[[");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->at("a"), 1);
  EXPECT_FALSE(ParseFirstJSONValue(""));
}

}  // namespace
}  // namespace tavix::base
