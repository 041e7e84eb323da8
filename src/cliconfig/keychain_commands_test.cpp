/*
 * Checks the keychain texts without running `security`: values must survive encoding and decoding,
 * and command arguments must be quoted exactly or refused.
 */
#include "cliconfig/keychain_commands.h"

#include <gtest/gtest.h>

namespace tavix::cliconfig::keychain {
namespace {

TEST(KeychainCommandsTest, ValuesRoundTripBehindTheMarker) {
  // The explicit length 4 keeps the bytes after the leading NUL, which would otherwise end the
  // string at once.
  const std::string values[] = {"", R"({"access_token":"a b\"c"})",
                                std::string("\x00\x01\xff\n", 4)};
  for (const auto& v : values) {
    auto stored = EncodeValue(v);
    EXPECT_TRUE(stored.starts_with("tavix-b64:"));
    // Only Base64 characters follow: nothing to quote, no line break, nothing printed as hex.
    EXPECT_EQ(stored.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=",
                  kValueMarker.size()),
              std::string::npos);
    auto back = DecodeValue(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
  }
  EXPECT_EQ(*DecodeValue("written by hand"), "written by hand");
  // The marker is present, so this is decoded rather than passed through, and '!' is outside the
  // Base64 alphabet.
  EXPECT_FALSE(DecodeValue("tavix-b64:!!"));
}

TEST(KeychainCommandsTest, AddCommandQuotesEveryArgument) {
  auto cmd = AddCommand("com.kovra.cli", "server:my \"lab\" \\ 1", "tavix-b64:e30=");
  ASSERT_TRUE(cmd);
  EXPECT_EQ(*cmd,
            "add-generic-password -U -s \"com.kovra.cli\" -a \"server:my \\\"lab\\\" \\\\ 1\" "
            "-w \"tavix-b64:e30=\"\n");
  // The break sits in the account, so its failed quoting must fail the whole command.
  EXPECT_FALSE(AddCommand("com.kovra.cli", "server:a\nb", "v"));
}

}  // namespace
}  // namespace tavix::cliconfig::keychain
