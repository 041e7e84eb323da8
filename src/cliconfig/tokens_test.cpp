#include "cliconfig/tokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/crypto.h"
#include "base/json_fields.h"
#include "cliconfig/context.h"
#include "cliconfig/files_internal.h"
#include "cliconfig/support_test.h"
#include "cliconfig/tokens_internal.h"
#include "clilog/clilog.h"

namespace tavix::cliconfig {
namespace {

namespace fs = std::filesystem;
using testing::ConfigFixture;
using testing::FakeStore;
using testing::ModeOf;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

Tokens Sample(const std::string& access) {
  Tokens t;
  t.AccessToken = access;
  t.RefreshToken = "refresh-" + access;
  t.AccessExpiresAt = base::FromUnixSeconds(1769860800);  // 2026-01-31T12:00:00Z
  t.UserID = "u1";
  return t;
}

std::vector<std::string> CredsAsides(const fs::path& dir) {
  return testing::Asides(dir, "credentials.json");
}

std::string Blob(const Tokens& t) { return base::DumpJSON(internal::tokensToJSON(t)); }

void UseServers(const fs::path& dir, const std::string& active) {
  WriteText(dir / "config.json",
            R"({"servers":[{"name":"Default","url":"https://d"},{"name":"lab","url":"https://l"}],
                "active_server":")" +
                active + "\"}");
}

// Writes `bytes` as the credentials.json of `fx`, with "Default" the active server; without
// `store` the keyring is switched off, so the tokens live in the file alone. Returns the file.
fs::path WriteCreds(ConfigFixture& fx, bool store, const std::string& bytes) {
  if (!store) fx.env().Set("TAVIX_NO_KEYRING", "1");
  UseServers(fx.dir(), "Default");
  const auto path = fx.dir() / "credentials.json";
  WriteText(path, bytes);
  return path;
}

TEST(TokensTest, NothingStoredAnywhereIsEmptyAndNoError) {
  ConfigFixture fx;
  auto t = LoadTokens();
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(*t, Tokens{});
  EXPECT_EQ(fx.store().Calls(), (std::vector<std::string>{"get server:Default", "get default"}));
}

TEST(TokensTest, JSONForms) {
  Tokens t = Sample("a");
  t.RefreshExpiresAt =
      base::WallTime(std::chrono::seconds(1769860800) + std::chrono::milliseconds(250));
  EXPECT_EQ(
      Blob(t),
      R"({"access_token":"a","refresh_token":"refresh-a","access_expires_at":"2026-01-31T12:00:00Z",)"
      R"("refresh_expires_at":"2026-01-31T12:00:00.25Z","user_id":"u1"})");
  t.UserEmail = "x@y";
  t.RefreshExpiresAt.reset();
  EXPECT_EQ(
      Blob(t),
      R"({"access_token":"a","refresh_token":"refresh-a","access_expires_at":"2026-01-31T12:00:00Z",)"
      R"("refresh_expires_at":"0001-01-01T00:00:00Z","user_id":"u1","user_email":"x@y"})");
  auto back = internal::tokensFromJSON(*base::ParseJSON(Blob(t)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  EXPECT_EQ(Blob(Tokens{}),
            R"({"access_token":"","refresh_token":"","access_expires_at":"0001-01-01T00:00:00Z",)"
            R"("refresh_expires_at":"0001-01-01T00:00:00Z","user_id":""})");
}

TEST(TokensTest, SaveReachesTheStoreAndRemovesFileCopies) {
  ConfigFixture fx;
  UseServers(fx.dir(), "lab");
  // An older file copy of both servers, and the old shared store entry.
  WriteText(
      fx.dir() / "credentials.json",
      R"({"servers":{"lab":{"access_token":"file-lab"},"Default":{"access_token":"file-d"}}})");
  fx.store().Put("default", Blob(Sample("legacy")));

  ASSERT_TRUE(SaveTokens(Sample("new")));
  EXPECT_EQ(fx.store().Value("server:lab"), Blob(Sample("new")));
  EXPECT_FALSE(fx.store().Value("default"));  // superseded for the active server
  auto file = internal::parseCreds(ReadText(fx.dir() / "credentials.json"));
  EXPECT_EQ(file.servers.size(), 1u);
  EXPECT_TRUE(file.servers.contains("Default"));

  // The other server's save empties the file, which is then removed.
  ASSERT_TRUE(SaveTokensFor("Default", Sample("d")));
  EXPECT_FALSE(fs::exists(fx.dir() / "credentials.json"));
  EXPECT_EQ(fx.store().Value("server:Default"), Blob(Sample("d")));

  auto loaded = LoadTokens();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, Sample("new"));
}

TEST(TokensTest, LegacyStoreEntryIsReadThenSuperseded) {
  ConfigFixture fx;
  fx.store().Put("default", Blob(Sample("legacy")));
  auto t = LoadTokens();
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, Sample("legacy"));

  // An entry with an empty access token counts as absent: the legacy entry is used.
  fx.store().Put("server:Default", Blob(Tokens{}));
  EXPECT_EQ(*LoadTokens(), Sample("legacy"));

  ASSERT_TRUE(SaveTokens(Sample("next")));
  EXPECT_EQ(fx.store().Entries(),
            (std::map<std::string, std::string>{{"server:Default", Blob(Sample("next"))}}));
}

TEST(TokensTest, EmptyStoreEntriesFallBackToTheFile) {
  ConfigFixture fx;
  fx.store().Put("server:Default", Blob(Tokens{}));
  fx.store().Put("default", R"({"access_token":""})");
  WriteText(fx.dir() / "credentials.json", R"({"access_token":"flat"})");
  auto t = LoadTokens();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->AccessToken, "flat");
}

TEST(TokensTest, UndecodableStoreEntryIsAnErrorAndTheFileIsNotRead) {
  ConfigFixture fx;
  fx.store().Put("server:Default", "not json");
  WriteText(fx.dir() / "credentials.json", R"({"access_token":"flat"})");
  auto t = LoadTokens();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Message().starts_with("keychain: parse keychain blob: "))
      << t.error().Message();

  fx.store().Put("server:Default", R"({"access_token": 5})");
  t = LoadTokens();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Message().starts_with("keychain: parse keychain blob: json: field "))
      << t.error().Message();
  // The secret-bearing value is never part of the error.
  for (const char* blob : {R"({"access_token":"s3cret","access_expires_at":"soon"})",
                           R"({"access_token":"s3cret)", R"({"access_token":s3cret})"}) {
    fx.store().Put("server:Default", blob);
    t = LoadTokens();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message().find("s3cret"), std::string::npos) << t.error().Message();
  }
}

TEST(TokensTest, UnavailableStoreUsesTheFlatFileAndRewritesItInTheCurrentForm) {
  ConfigFixture fx;
  UseServers(fx.dir(), "lab");
  fx.store().SetMode(FakeStore::Mode::kFailing);
  WriteText(fx.dir() / "credentials.json",
            R"({"access_token":"flat","refresh_token":"r","user_id":"u","unknown":1})");
  auto t = LoadTokens();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->AccessToken, "flat");
  // The legacy entry is not tried when the store is unavailable.
  EXPECT_EQ(fx.store().Calls(), std::vector<std::string>{"get server:lab"});

  // A save for another server keeps the flat tokens under the active server's name.
  ASSERT_TRUE(SaveTokensFor("Default", Sample("d")));
  auto creds = internal::parseCreds(ReadText(fx.dir() / "credentials.json"));
  ASSERT_EQ(creds.servers.size(), 2u);
  EXPECT_EQ(creds.servers["lab"].AccessToken, "flat");
  EXPECT_EQ(creds.servers["Default"], Sample("d"));

  // A key the flat file held that this version does not know stays, after the known ones.
  ASSERT_TRUE(SaveTokens(Sample("new")));
  EXPECT_EQ(ReadText(fx.dir() / "credentials.json"),
            "{\n"
            "  \"servers\": {\n"
            "    \"Default\": {\n"
            "      \"access_token\": \"d\",\n"
            "      \"refresh_token\": \"refresh-d\",\n"
            "      \"access_expires_at\": \"2026-01-31T12:00:00Z\",\n"
            "      \"refresh_expires_at\": \"0001-01-01T00:00:00Z\",\n"
            "      \"user_id\": \"u1\"\n"
            "    },\n"
            "    \"lab\": {\n"
            "      \"access_token\": \"new\",\n"
            "      \"refresh_token\": \"refresh-new\",\n"
            "      \"access_expires_at\": \"2026-01-31T12:00:00Z\",\n"
            "      \"refresh_expires_at\": \"0001-01-01T00:00:00Z\",\n"
            "      \"user_id\": \"u1\"\n"
            "    }\n"
            "  },\n"
            "  \"unknown\": 1\n"
            "}");
  EXPECT_EQ(ModeOf(fx.dir() / "credentials.json"), 0600u);
  EXPECT_EQ(*LoadTokens(), Sample("new"));
}

TEST(TokensTest, FileIsOwnerOnlyInAnOwnerOnlyDirectory) {
  ConfigFixture fx;
  auto dir = fx.dir() / "new" / "kovra";
  fx.env().Set("TAVIX_CONFIG_DIR", dir.c_str());
  fx.env().Set("TAVIX_NO_KEYRING", "1");
  ASSERT_TRUE(SaveTokens(Sample("a")));
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir / "credentials.json"), 0600u);
  EXPECT_EQ(testing::Entries(dir), std::vector<std::string>{"credentials.json"});
}

TEST(TokensTest, NoKeyringKeepsEveryOperationAwayFromTheStore) {
  ConfigFixture fx;
  fx.env().Set("TAVIX_NO_KEYRING", "1");
  UseServers(fx.dir(), "lab");
  fx.store().Put("server:lab", Blob(Sample("in-store")));

  EXPECT_EQ(*LoadTokens(), Tokens{});
  ASSERT_TRUE(SaveTokens(Sample("a")));
  EXPECT_EQ(*LoadTokens(), Sample("a"));
  EXPECT_TRUE(fs::exists(fx.dir() / "credentials.json"));
  ASSERT_TRUE(ClearTokens());
  EXPECT_FALSE(fs::exists(fx.dir() / "credentials.json"));
  EXPECT_TRUE(fx.store().Calls().empty());
  EXPECT_TRUE(fx.store().Value("server:lab"));
}

// A damaged file reads as signed out, but it may hold other servers' tokens: the next save keeps
// it aside under a clear name instead of replacing it.
TEST(TokensTest, ADamagedFileIsKeptAsideNotOverwrittenBySave) {
  ConfigFixture fx;
  fx.env().Set("TAVIX_NO_KEYRING", "1");
  const std::string damaged[] = {
      R"({"servers":{"lab":{"access_token":"lab-token"}},)",  // cut short
      "[1,2,3]",                                              // not an object
      "\xff\xfe garbage",
      // Well formed, but nested deeper than any record: refused unparsed.
      std::string(1u << 20, '[') + std::string(1u << 20, ']'),
  };
  for (const auto& bytes : damaged) {
    for (const auto& e : fs::directory_iterator(fx.dir())) fs::remove(e.path());
    WriteText(fx.dir() / "credentials.json", bytes);
    EXPECT_EQ(*LoadTokens(), Tokens{}) << bytes;
    ASSERT_TRUE(SaveTokens(Sample("a"))) << bytes;
    EXPECT_EQ(*LoadTokens(), Sample("a"));
    const auto kept = CredsAsides(fx.dir());
    ASSERT_EQ(kept.size(), 1u) << bytes;
    EXPECT_EQ(ReadText(fx.dir() / kept[0]), bytes);
    // The drone's secret lands in a fresh file too, not over a damaged one.
    fs::remove(fx.dir() / kept[0]);
    WriteText(fx.dir() / "credentials.json", bytes);
    ASSERT_TRUE(internal::writeSecretToPaths({fx.dir()}, "drone", std::string("pw"))) << bytes;
    EXPECT_EQ(testing::Entries(fx.dir()).size(), 2u) << bytes;
  }
}

TEST(TokensTest, OversizedFilesAreRefusedWithAClearError) {
  ConfigFixture fx;
  fx.env().Set("TAVIX_NO_KEYRING", "1");
  for (const char* name : {"credentials.json", "config.json"}) {
    const auto path = fx.dir() / name;
    WriteText(path, std::string(internal::kMaxConfigFileBytes + 1, ' '));
    auto r = internal::readFirstExisting({fx.dir()}, name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Message(), "read " + path.string() + ": file larger than 16777216 bytes");
    fs::remove(path);
  }
  WriteText(fx.dir() / "credentials.json", std::string(internal::kMaxConfigFileBytes + 1, ' '));
  auto loaded = LoadTokens();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().Message().find("file larger than"), std::string::npos);
}

// A file too large to read may still be a valid one holding other servers' tokens and the drone's
// secret: a save keeps it aside whole, as it does a damaged one, instead of replacing it.
TEST(TokensTest, AnUnreadableFileIsKeptAsideNotOverwrittenBySave) {
  ConfigFixture fx;
  fx.env().Set("TAVIX_NO_KEYRING", "1");
  UseServers(fx.dir(), "lab");
  const auto path = fx.dir() / "credentials.json";
  const std::string big =  // valid JSON, only too large
      R"({"servers":{"Default":{"access_token":"default-token"}},"secrets":{"drone":"pw"},)"
      R"("pad":")" +
      std::string(internal::kMaxConfigFileBytes, 'x') + "\"}";

  WriteText(path, big);
  clilog::Capture logs;
  ASSERT_TRUE(SaveTokens(Sample("a")));
  EXPECT_EQ(*LoadTokens(), Sample("a"));
  auto kept = CredsAsides(fx.dir());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadText(fx.dir() / kept[0]), big);  // the other server's tokens are all there
  ASSERT_EQ(logs.Messages().size(), 1u);
  EXPECT_EQ(logs.Messages()[0], "Config: " + path.string() +
                                    " cannot be read (file larger than 16777216 bytes); kept as " +
                                    kept[0] + " and a new file started");

  // Storing a secret keeps it aside in the same way.
  fs::remove(fx.dir() / kept[0]);
  WriteText(path, big);
  ASSERT_TRUE(internal::writeSecretToPaths({fx.dir()}, "drone", std::string("pw2")));
  kept = CredsAsides(fx.dir());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadText(fx.dir() / kept[0]), big);
  EXPECT_EQ(*internal::loadSecretFromPaths({fx.dir()}, "drone"), "pw2");
}

// When the store takes the tokens, the file copies it supersedes are removed; a file that cannot
// be read whole may hold other servers' tokens and the drone's password, so it is kept aside byte
// for byte instead, with a line, and never deleted.
TEST(TokensTest, AStoreSaveKeepsAnUnreadableFileAside) {
  const struct {
    const char* what;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"cut short",
       R"({"servers":{"lab":{"access_token":"lab-token"}},"secrets":{"drone":"pw"},"x)",
       "is not valid JSON"},
      {"too large to read",
       R"({"servers":{"lab":{"access_token":"lab-token"}},"pad":")" +
           std::string(internal::kMaxConfigFileBytes, 'x') + "\"}",
       "cannot be read (file larger than 16777216 bytes)"},
      {"servers not a map", R"({"servers":[{"lab":{"access_token":"lab-token"}}]})",
       R"(holds what cannot be read (json: field "servers": want an object))"},
      {"flat tokens of the wrong type", R"({"access_token":"t","user_id":7})",
       R"(holds what cannot be read (json: field "user_id": want string, got number))"},
      {"secrets not texts", R"({"servers":{"lab":{"access_token":"lab-token"}},"secrets":[1]})",
       R"(holds what cannot be read (json: field "secrets": want an object of texts))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigFixture fx;
    const auto path = WriteCreds(fx, true, c.bytes);
    clilog::Capture logs;
    ASSERT_TRUE(SaveTokens(Sample("a")));
    EXPECT_EQ(fx.store().Value("server:Default"), Blob(Sample("a")));
    EXPECT_FALSE(fs::exists(path));
    const auto kept = CredsAsides(fx.dir());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadText(fx.dir() / kept[0]), c.bytes);
    ASSERT_EQ(logs.Messages().size(), 1u);
    EXPECT_EQ(logs.Messages()[0],
              "Config: " + path.string() + " " + c.why + "; kept as " + kept[0]);
    EXPECT_EQ(logs.Messages()[0].find("lab-token"), std::string::npos);
  }
}

// One server entry of the wrong shape costs that server alone: the others still load, and every
// save, to the file or to the store, carries the odd entry over as it stands.
TEST(TokensTest, AnOddEntryKeepsTheOtherServersTokens) {
  const std::string file =
      R"({"servers":{"Default":)" + Blob(Sample("d")) +
      R"(,"lab":{"access_token":"lab-token","user_id":7,"note":"kept"},)"
      R"("old":{"access_token":"old-token","access_expires_at":"lab-secret-time"}},)"
      R"("secrets":{"drone":"pw"}})";
  const auto oddEntries = [](const std::string& bytes) {
    auto doc = base::ParseJSON(bytes);
    EXPECT_TRUE(doc);
    return std::pair{doc->at("servers").at("lab"), doc->at("servers").at("old")};
  };
  const auto original = oddEntries(file);

  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "store path" : "file path");
    ConfigFixture fx;
    const auto path = WriteCreds(fx, store, file);
    EXPECT_EQ(*LoadTokens(), Sample("d"));  // the active server is still signed in

    clilog::Capture logs;
    ASSERT_TRUE(SaveTokens(Sample("d2")));
    EXPECT_EQ(*LoadTokens(), Sample("d2"));
    ASSERT_TRUE(fs::exists(path));
    EXPECT_TRUE(CredsAsides(fx.dir()).empty());
    EXPECT_EQ(oddEntries(ReadText(path)), original);
    EXPECT_EQ(*internal::loadSecretFromPaths({fx.dir()}, "drone"), "pw");
    auto creds = internal::parseCreds(ReadText(path));
    EXPECT_EQ(creds.servers.contains("Default"), !store);
    EXPECT_EQ(creds.odd.size(), 2u);
    // Each carried entry is named with its reason, and no value of it is written.
    EXPECT_TRUE(logs.Contains(
        "Config: " + path.string() +
        R"(: the entry of server "lab" cannot be read (json: field "user_id": want string, got number); kept as it stands)"));
    EXPECT_TRUE(logs.Contains(
        R"(the entry of server "old" cannot be read (json: field "access_expires_at": not an RFC 3339 time))"));
    for (const auto& line : logs.Messages()) {
      for (const char* secret : {"lab-token", "old-token", "lab-secret-time", "pw\""}) {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
      }
    }

    // A save for the odd server itself replaces its entry.
    ASSERT_TRUE(SaveTokensFor("lab", Sample("l")));
    EXPECT_EQ(internal::parseCreds(ReadText(path)).odd.size(), 1u);
    UseServers(fx.dir(), "lab");
    EXPECT_EQ(*LoadTokens(), Sample("l"));
  }
}

// Keys a newer version may have written into credentials.json, inside another server's entry or
// beside "servers" and "secrets", survive every rewrite: a file save, a store save that takes the
// active server's entry out of the file, a secret change and a sign-out. The entry of the server
// being saved is the new tokens alone: what stood beside the old tokens may not fit the new ones.
TEST(TokensTest, RewritesCarryKeysThisVersionDoesNotKnow) {
  const std::string lab = R"({"scope":["read","fly"],"access_token":"lab-token","user_id":"u9"})";
  const std::string file = R"({"device":{"id":"dev-1"},"servers":{)"
                           R"("Default":{"access_token":"d","scope":"old"},"lab":)" +
                           lab + R"(},"secrets":{"drone":"pw"},"format":2})";
  // The lab entry as a rewrite gives it: its own keys in order, then the one it does not know.
  auto labWant = internal::tokensToJSON(*internal::tokensFromJSON(*base::ParseJSON(lab)));
  labWant["scope"] = {"read", "fly"};

  for (const bool store : {false, true}) {
    SCOPED_TRACE(store ? "store path" : "file path");
    ConfigFixture fx;
    const auto path = WriteCreds(fx, store, file);
    const auto carried = [&](const char* step, const std::string& secret) {
      SCOPED_TRACE(step);
      auto doc = nlohmann::ordered_json::parse(ReadText(path));
      std::vector<std::string> keys;
      for (const auto& [key, value] : doc.items()) keys.push_back(key);
      EXPECT_EQ(keys, (std::vector<std::string>{"servers", "secrets", "device", "format"}));
      EXPECT_EQ(doc.at("servers").at("lab").dump(), labWant.dump());
      EXPECT_EQ(doc.at("device"), nlohmann::ordered_json::parse(R"({"id":"dev-1"})"));
      EXPECT_EQ(doc.at("format"), 2);
      EXPECT_EQ(doc.at("secrets").at("drone"), secret);
      return doc;
    };

    ASSERT_TRUE(SaveTokens(Sample("d2")));
    auto doc = carried("save", "pw");
    if (store) {
      EXPECT_FALSE(doc.at("servers").contains("Default"));
    } else {
      EXPECT_EQ(doc.at("servers").at("Default").dump(),
                internal::tokensToJSON(Sample("d2")).dump());
    }
    ASSERT_TRUE(internal::writeSecretToPaths({fx.dir()}, "drone", "pw2"));
    carried("secret", "pw2");
    ASSERT_TRUE(ClearTokens());
    EXPECT_FALSE(carried("sign-out", "pw2").at("servers").contains("Default"));
    EXPECT_TRUE(CredsAsides(fx.dir()).empty());
  }
}

// Sign-out is of the active server: its store entry, the older shared one and its file tokens go;
// other servers' tokens and the drone's password stay.
TEST(TokensTest, ClearTokensSignsOutOfTheActiveServerOnly) {
  ConfigFixture fx;
  UseServers(fx.dir(), "Default");
  for (const char* account : {"default", "server:Default", "server:lab", "server:gone"}) {
    fx.store().Put(account, Blob(Sample(account)));
  }
  const auto path = fx.dir() / "credentials.json";
  WriteText(path, R"({"servers":{"Default":{"access_token":"d"},"lab":{"access_token":"x"}},)"
                  R"("secrets":{"drone-rtsp":"pw"}})");
  ASSERT_TRUE(ClearTokens());
  EXPECT_EQ(fx.store().Calls(),
            (std::vector<std::string>{"delete default", "delete server:Default"}));
  EXPECT_EQ(fx.store().Entries().size(), 2u);
  EXPECT_TRUE(fx.store().Value("server:lab"));
  auto creds = internal::parseCreds(ReadText(path));
  EXPECT_FALSE(creds.servers.contains("Default"));
  EXPECT_EQ(creds.servers.at("lab").AccessToken, "x");
  EXPECT_EQ(*internal::loadSecretFromPaths({fx.dir()}, "drone-rtsp"), "pw");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(*LoadTokens(), Tokens{});

  // A store that refuses does not stop the file clean-up; older flat tokens are the active
  // server's; a missing file is no error.
  fx.store().SetMode(FakeStore::Mode::kFailing);
  WriteText(path, R"({"access_token":"x"})");
  ASSERT_TRUE(ClearTokens());
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(ClearTokens());
}

// A credentials.json that sign-out cannot read whole may hold other servers' tokens and the
// drone's password: it is kept aside, owner-only whatever its mode was, with a line naming it, and
// never deleted, with or without a credential store. A large file that is valid is read: only the
// active server's tokens leave it.
TEST(TokensTest, SignOutKeepsAsideWhatItCannotRead) {
  const std::string whole =
      R"({"servers":{"Default":{"access_token":"d-token"},"lab":{"access_token":"lab-token"}},)"
      R"("secrets":{"drone-rtsp":"pw"}})";
  const struct {
    const char* what;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() - 12), "is not valid JSON"},
      {"4 MiB of [", std::string(4u << 20, '['), "is not valid JSON"},
      {"secrets a list",
       R"({"servers":{"lab":{"access_token":"lab-token"}},"secrets":["drone-rtsp","pw"]})",
       R"(holds what cannot be read (json: field "secrets": want an object of texts))"},
      {"a top-level list", "[" + whole + "]", "is not valid JSON"},
      {"too large to read",
       R"({"servers":{"lab":{"access_token":"lab-token"}},"pad":")" +
           std::string(internal::kMaxConfigFileBytes, 'x') + "\"}",
       "cannot be read (file larger than 16777216 bytes)"},
  };
  for (const bool store : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (store ? ", store" : ", no store"));
      ConfigFixture fx;
      const auto path = WriteCreds(fx, store, c.bytes);
      fs::permissions(path, fs::perms(0644));
      clilog::Capture logs;
      ASSERT_TRUE(ClearTokens());
      EXPECT_FALSE(fs::exists(path));
      const auto kept = CredsAsides(fx.dir());
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(ReadText(fx.dir() / kept[0]) == c.bytes);
      EXPECT_EQ(ModeOf(fx.dir() / kept[0]), 0600u);
      ASSERT_EQ(logs.Messages().size(), 1u);
      EXPECT_EQ(logs.Messages()[0],
                "Config: " + path.string() + " " + c.why + "; kept as " + kept[0]);
    }

    SCOPED_TRACE(store ? "valid and large, store" : "valid and large, no store");
    ConfigFixture fx;
    const std::string longToken(5u << 20, 'r');
    const auto path = WriteCreds(fx, store,
                                 R"({"servers":{"Default":{"access_token":"d-token"},)"
                                 R"("lab":{"access_token":"lab-token","refresh_token":")" +
                                     longToken + R"("}},"secrets":{"drone-rtsp":"pw"}})");
    ASSERT_GT(fs::file_size(path), 5u << 20);
    ASSERT_TRUE(ClearTokens());
    EXPECT_TRUE(CredsAsides(fx.dir()).empty());
    EXPECT_EQ(*LoadTokens(), Tokens{});
    auto creds = internal::parseCreds(ReadText(path));
    EXPECT_EQ(creds.servers.size(), 1u);
    EXPECT_TRUE(creds.servers.at("lab").RefreshToken == longToken);
    EXPECT_EQ(*internal::loadSecretFromPaths({fx.dir()}, "drone-rtsp"), "pw");
    UseServers(fx.dir(), "lab");
    EXPECT_EQ(LoadTokens()->AccessToken, "lab-token");
  }
}

TEST(TokensTest, ParseCreds) {
  auto current = internal::parseCreds(R"({"servers":{"a":{"access_token":"1"}}})");
  EXPECT_EQ(current.servers.size(), 1u);
  EXPECT_EQ(current.flat, Tokens{});
  // An empty map is the flat form with no token.
  auto empty_map = internal::parseCreds(R"({"servers":{}})");
  EXPECT_TRUE(empty_map.servers.empty());
  EXPECT_EQ(empty_map.flat, Tokens{});
  for (const char* damaged : {"", "{", "[1]", R"({"servers":[]})", R"({"access_token":1})",
                              R"({"servers":{"a":{"access_expires_at":"x"}}})"}) {
    auto c = internal::parseCreds(damaged);
    EXPECT_TRUE(c.servers.empty()) << damaged;
    EXPECT_EQ(c.flat, Tokens{}) << damaged;
  }
  EXPECT_EQ(internal::parseCreds(R"({"access_token":"f"})").flat.AccessToken, "f");
}

TEST(TokensTest, StoreSaveRemovesEmptyMapAndFlatFiles) {
  struct Case {
    const char* name;
    const char* file;
    const char* server;  // saved server; "Default" is active
    bool kept;
  };
  const Case cases[] = {
      {"empty servers map", R"({"servers":{}})", "lab", false},
      {"flat file of the active server", R"({"access_token":"f"})", "Default", false},
      {"flat file kept for another server", R"({"access_token":"f"})", "lab", true},
      {"flat file without a token", R"({"refresh_token":"r"})", "lab", false},
      {"damaged file", "{oops", "lab", false},
      {"other servers remain", R"({"servers":{"x":{"access_token":"1"},"lab":{}}})", "lab", true},
      {"a key this version does not know remains", R"({"servers":{"lab":{}},"device":1})", "lab",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFixture fx;
    UseServers(fx.dir(), "Default");
    WriteText(fx.dir() / "credentials.json", c.file);
    ASSERT_TRUE(SaveTokensFor(c.server, Sample("s")));
    EXPECT_EQ(fs::exists(fx.dir() / "credentials.json"), c.kept);
  }
}

TEST(TokensTest, FileSaveMergesAcrossDirectories) {
  TempDir a, b;
  WriteText(a.path() / "credentials.json",
            R"({"servers":{"one":{"access_token":"a1"},"two":{"access_token":"a2"}}})");
  WriteText(b.path() / "credentials.json",
            R"({"servers":{"two":{"access_token":"b2"},"three":{"access_token":"b3"}}})");
  std::vector<fs::path> dirs{a.path(), b.path()};
  EXPECT_EQ(internal::selectTokensSaveDir(dirs), b.path());

  ASSERT_TRUE(internal::saveCredsToPaths(dirs, "four", Sample("4"), "one"));
  // The later directory already held a file: it gets the merge, the primary copy goes.
  EXPECT_FALSE(fs::exists(a.path() / "credentials.json"));
  auto merged = internal::parseCreds(ReadText(b.path() / "credentials.json"));
  EXPECT_EQ(merged.servers.size(), 4u);
  EXPECT_EQ(merged.servers["two"].AccessToken, "a2");  // the earlier directory wins
  EXPECT_EQ(merged.servers["three"].AccessToken, "b3");
  EXPECT_EQ(merged.servers["four"], Sample("4"));

  // Flat tokens go under the active server unless it already has an entry.
  TempDir c;
  WriteText(c.path() / "credentials.json", R"({"access_token":"flat"})");
  ASSERT_TRUE(internal::saveCredsToPaths({c.path()}, "x", Sample("x"), "act"));
  auto folded = internal::parseCreds(ReadText(c.path() / "credentials.json"));
  EXPECT_EQ(folded.servers["act"].AccessToken, "flat");
  EXPECT_EQ(folded.servers["x"], Sample("x"));

  // Clearing across directories: every file loses the entry.
  ASSERT_TRUE(internal::saveCredsToPaths({a.path()}, "two", Sample("2"), "one"));
  ASSERT_TRUE(internal::clearCredsFromPaths(dirs, "two", false));
  EXPECT_FALSE(fs::exists(a.path() / "credentials.json"));
  EXPECT_FALSE(
      internal::parseCreds(ReadText(b.path() / "credentials.json")).servers.contains("two"));
}

TEST(TokensTest, HangingStoreFallsBackToTheFileWithinTheLimit) {
  ConfigFixture fx;  // 300 ms limit
  fx.store().SetMode(FakeStore::Mode::kHanging);
  WriteText(fx.dir() / "credentials.json", R"({"servers":{"Default":{"access_token":"f"}}})");

  auto start = std::chrono::steady_clock::now();
  auto t = LoadTokens();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->AccessToken, "f");

  // The save lands in the file; the abandoned store write is dropped, not reported.
  ASSERT_TRUE(SaveTokens(Sample("new")));
  EXPECT_EQ(*internal::loadTokensFileFor("Default"), Sample("new"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // One bounded get, one bounded set and one bounded delete of the legacy entry.
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  fx.store().Release();
}

TEST(TokensTest, ConcurrentSavesAndLoadsNeverSeeAPartialFile) {
  ConfigFixture fx;
  fx.env().Set("TAVIX_NO_KEYRING", "1");
  ASSERT_TRUE(SaveTokens(Sample("start")));
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < 4; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < 25; ++i) {
          if (!SaveTokens(Sample(fmt::format("w{}-{}", w, i)))) ++failures;
          auto t = LoadTokens();
          if (!t || t->AccessToken.empty()) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(testing::Entries(fx.dir()), std::vector<std::string>{"credentials.json"});
}

TEST(TokensTest, OrgIDFromToken) {
  auto part = [](const std::string& json) { return base::Base64URLEncode(base::AsBytes(json)); };
  const std::pair<std::string, std::string> cases[] = {
      {"h." + part(R"({"org_id":"org_42","sub":"u"})") + ".sig", "org_42"},
      {"h." + part(R"({"org_id":"o"})"), "o"},
      {"nodot", ""},
      {"h." + part(R"({"sub":"u"})") + ".s", ""},
      {"h." + part(R"({"org_id":7})") + ".s", ""},
      {"h." + part(R"(["org_id"])") + ".s", ""},
      {"h." + part("not json") + ".s", ""},
      {"h.e30=.s", ""},  // "{}" padded
      {"h.!!!.s", ""},   // not Base64
      // The standard alphabet's "+" is not URL-safe Base64.
      {"h." + base::Base64Encode(base::AsBytes(R"({"org_id":"oo~~~"})")) + ".s", ""},
      {"h." + part(R"({"org_id":"oo~~~"})") + ".s", "oo~~~"},
      {"", ""},
  };
  for (const auto& [token, want] : cases) EXPECT_EQ(OrgIDFromToken(token), want) << token;
}

}  // namespace
}  // namespace tavix::cliconfig
