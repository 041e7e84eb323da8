// Token storage through a real Secret Service. with_keyring.sh runs this binary inside a private
// session bus with an unlocked gnome-keyring-daemon in a temporary home; the entries are checked
// with the desktop's own secret-tool. Outside that wrapper every test skips, so a developer's own
// keyring is never touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>

#include "base/json_fields.h"
#include "cliconfig/keyring.h"
#include "cliconfig/keyring_it/secret_tool_test.h"
#include "cliconfig/support_test.h"
#include "cliconfig/tokens.h"
#include "cliconfig/tokens_internal.h"

namespace tavix::cliconfig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Lookup;
using testing::ReadText;
using testing::SecretTool;
using testing::WriteText;

Tokens Sample(const std::string& access) {
  Tokens t;
  t.AccessToken = access;
  t.RefreshToken = "r-" + access;
  t.AccessExpiresAt = base::FromUnixSeconds(1769860800);
  t.UserID = "user";
  t.UserEmail = "pilot@example.com";
  return t;
}

std::string Blob(const Tokens& t) { return base::DumpJSON(internal::tokensToJSON(t)); }

class SecretServiceTest : public testing::KeyringSessionTest {
 protected:
  void SetUp() override {
    KeyringSessionTest::SetUp();
    if (IsSkipped()) return;
    WriteText(
        dir_.path() / "config.json",
        R"({"servers":[{"name":"Default","url":"https://d"},{"name":"lab 2","url":"https://l"}]})");
  }
  void TearDown() override {
    for (const char* account : {"default", "server:Default", "server:lab 2"}) {
      SecretTool({"clear", "service", "com.kovra.cli", "account", account});
    }
  }
};

TEST_F(SecretServiceTest, SaveLoadAndClearThroughTheStore) {
  // A file copy from before the store was reachable is superseded by the store save.
  WriteText(dir_.path() / "credentials.json", R"({"servers":{"Default":{"access_token":"old"}}})");
  ASSERT_TRUE(SaveTokens(Sample("a1")));
  EXPECT_EQ(Lookup("server:Default"), Blob(Sample("a1")));
  EXPECT_FALSE(fs::exists(dir_.path() / "credentials.json"));

  ASSERT_TRUE(SaveTokensFor("lab 2", Sample("b1")));
  EXPECT_EQ(Lookup("server:lab 2"), Blob(Sample("b1")));
  auto loaded = LoadTokens();
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, Sample("a1"));

  // Replacing keeps one entry.
  ASSERT_TRUE(SaveTokens(Sample("a2")));
  EXPECT_EQ(*LoadTokens(), Sample("a2"));

  // Sign-out is of the active server alone.
  ASSERT_TRUE(ClearTokens());
  EXPECT_EQ(Lookup("server:Default"), std::nullopt);
  EXPECT_EQ(Lookup("server:lab 2"), Blob(Sample("b1")));
  EXPECT_EQ(*LoadTokens(), Tokens{});
}

TEST_F(SecretServiceTest, LegacyEntryWrittenByAnotherToolIsReadAndSuperseded) {
  ASSERT_EQ(SecretTool({"store", "--label=old", "service", "com.kovra.cli", "account", "default"},
                       Blob(Sample("legacy")))
                .exit_code,
            0);
  auto loaded = LoadTokens();
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, Sample("legacy"));

  ASSERT_TRUE(SaveTokens(Sample("new")));
  EXPECT_EQ(Lookup("default"), std::nullopt);
  EXPECT_EQ(Lookup("server:Default"), Blob(Sample("new")));
}

TEST_F(SecretServiceTest, StoreReadsBackExactlyAndTellsNotFoundApart) {
  auto keyring = DefaultKeyring();
  auto none = keyring->Get("com.kovra.cli", "server:Default");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, std::nullopt);
  auto removed = keyring->Delete("com.kovra.cli", "server:Default");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_FALSE(*removed);

  const std::string value = "{\"k\":\"\xc3\xa9 \\\"quoted\\\" " + std::string(8000, 'x') + "\"}";
  ASSERT_TRUE(keyring->Set("com.kovra.cli", "server:Default", value));
  EXPECT_EQ(*keyring->Get("com.kovra.cli", "server:Default"), value);
  EXPECT_EQ(Lookup("server:Default"), value);
  EXPECT_TRUE(*keyring->Delete("com.kovra.cli", "server:Default"));
}

TEST_F(SecretServiceTest, NoKeyringLeavesTheStoreAlone) {
  ASSERT_TRUE(SaveTokens(Sample("in-store")));
  env_.Set("TAVIX_NO_KEYRING", "1");
  EXPECT_EQ(*LoadTokens(), Tokens{});
  ASSERT_TRUE(SaveTokens(Sample("in-file")));
  ASSERT_TRUE(ClearTokens());
  EXPECT_EQ(Lookup("server:Default"), Blob(Sample("in-store")));
}

}  // namespace
}  // namespace tavix::cliconfig
