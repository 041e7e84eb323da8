#include "base/json_fields.h"

#include <gtest/gtest.h>

namespace tavix::base {
namespace {

TEST(JSONFieldsTest, TypedReadsAndSafeWrites) {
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

}  // namespace
}  // namespace tavix::base
