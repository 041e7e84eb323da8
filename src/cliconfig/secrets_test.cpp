#include "cliconfig/secrets.h"

#include <gtest/gtest.h>

#include "base/json_fields.h"
#include "cliconfig/support_test.h"
#include "cliconfig/tokens.h"

namespace tavix::cliconfig {
namespace {

using testing::ConfigFixture;
using testing::FakeStore;
using testing::ModeOf;
using testing::ReadText;
using testing::WriteText;

constexpr const char* kAccount = "drone-rtsp";

std::optional<std::string> Loaded() {
  auto v = LoadSecret(kAccount);
  EXPECT_TRUE(v) << v.error().Message();
  return v ? *v : std::nullopt;
}

TEST(SecretsTest, StoreFirstAndNoFileCopy) {
  ConfigFixture fx;
  ASSERT_TRUE(SaveSecret(kAccount, "p@ss"));
  EXPECT_EQ(fx.store().Value(kAccount), "p@ss");
  EXPECT_FALSE(std::filesystem::exists(fx.dir() / "credentials.json"));
  EXPECT_EQ(Loaded(), "p@ss");
  ASSERT_TRUE(DeleteSecret(kAccount));
  EXPECT_EQ(fx.store().Value(kAccount), std::nullopt);
  EXPECT_EQ(Loaded(), std::nullopt);
}

TEST(SecretsTest, FileWhenTheStoreIsOffOrRefuses) {
  for (bool refuse : {false, true}) {
    ConfigFixture fx;
    if (refuse) {
      fx.store().SetMode(FakeStore::Mode::kFailing);
    } else {
      fx.env().Set("TAVIX_NO_KEYRING", "1");
    }
    const auto creds = fx.dir() / "credentials.json";
    ASSERT_TRUE(SaveSecret(kAccount, "p@ss"));
    EXPECT_EQ(ReadText(creds), "{\n  \"secrets\": {\n    \"drone-rtsp\": \"p@ss\"\n  }\n}");
    EXPECT_EQ(ModeOf(creds), 0600u);
    EXPECT_EQ(Loaded(), "p@ss");
    if (refuse) {
      // Once the store answers again, saving moves the secret there and drops the file copy.
      fx.store().SetMode(FakeStore::Mode::kWorking);
      ASSERT_TRUE(SaveSecret(kAccount, "n3w"));
      EXPECT_FALSE(std::filesystem::exists(creds));
      EXPECT_EQ(Loaded(), "n3w");
    } else {
      ASSERT_TRUE(DeleteSecret(kAccount));
      EXPECT_FALSE(std::filesystem::exists(creds));
    }
  }
}

// Tokens and secrets share credentials.json: writing, superseding or clearing tokens keeps the
// secret, and setting the secret keeps the tokens.
TEST(SecretsTest, SharesCredentialsFileWithTokens) {
  ConfigFixture fx;
  fx.env().Set("TAVIX_NO_KEYRING", "1");
  Tokens t;
  t.AccessToken = "tok";
  ASSERT_TRUE(SaveTokens(t));
  ASSERT_TRUE(SaveSecret(kAccount, "p@ss"));
  ASSERT_TRUE(SaveTokens(t));
  auto loaded = LoadTokens();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->AccessToken, "tok");
  EXPECT_EQ(Loaded(), "p@ss");

  ASSERT_TRUE(ClearTokens());  // signing out
  EXPECT_EQ(LoadTokens()->AccessToken, "");
  EXPECT_EQ(Loaded(), "p@ss");
  EXPECT_EQ(ModeOf(fx.dir() / "credentials.json"), 0600u);

  // An older flat token file keeps its form when a secret joins it.
  WriteText(fx.dir() / "credentials.json", R"({"access_token":"flat"})");
  ASSERT_TRUE(SaveSecret(kAccount, "x"));
  EXPECT_EQ(LoadTokens()->AccessToken, "flat");
  EXPECT_EQ(Loaded(), "x");
}

}  // namespace
}  // namespace tavix::cliconfig
