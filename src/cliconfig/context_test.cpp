#include "cliconfig/context.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "base/json_fields.h"
#include "cliconfig/config_paths.h"
#include "cliconfig/files_internal.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"

namespace tavix::cliconfig {
namespace {

namespace fs = std::filesystem;
using testing::ConfigFixture;
using testing::Entries;
using testing::ModeOf;
using testing::ReadText;
using testing::WriteText;

TEST(ContextTest, NoFileGivesTheDefaultServerAndWritesNothing) {
  ConfigFixture fx;
  auto ctx = LoadContext();
  ASSERT_TRUE(ctx) << ctx.error().Message();
  Context want;
  want.Servers = {{"Default", std::string(DefaultServerURL())}};
  want.ActiveServer = "Default";
  EXPECT_EQ(*ctx, want);
  EXPECT_EQ(ctx->ActiveServerURL(), DefaultServerURL());
  EXPECT_TRUE(Entries(fx.dir()).empty());
  EXPECT_TRUE(DefaultServerURL().starts_with("https://"));
}

TEST(ContextTest, SaveWritesKeysInOrderWithEmptyValuesLeftOut) {
  ConfigFixture fx;
  Context ctx;
  ctx.Servers = {{"Default", "https://a.example"}, {"lab", ""}};
  ctx.ActiveServer = "lab";
  ctx.Server = "https://old.example";  // not written back by migration, but SaveContext is literal
  ctx.TenantID = "t1";
  ctx.OrgID = "o1";
  ctx.VideoMode = "sink";
  ctx.RTPSinkPort = 5600;
  ctx.RTPCodec = "h265";
  ASSERT_TRUE(SaveContext(ctx));
  EXPECT_EQ(ReadText(fx.dir() / "config.json"),
            "{\n"
            "  \"servers\": [\n"
            "    {\n"
            "      \"name\": \"Default\",\n"
            "      \"url\": \"https://a.example\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"lab\",\n"
            "      \"url\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"active_server\": \"lab\",\n"
            "  \"server\": \"https://old.example\",\n"
            "  \"org_id\": \"o1\",\n"
            "  \"tenant_id\": \"t1\",\n"
            "  \"video_mode\": \"sink\",\n"
            "  \"rtp_sink_port\": 5600,\n"
            "  \"rtp_codec\": \"h265\"\n"
            "}");

  // Every field survives a round trip through the file; the empty record is "{}".
  Context full{{{"s", "u"}}, "s",   "",     "owner", "org", "tenant", "team", "dep",
               "asset",      "mav", "rtsp", "rtsp",  5004,  "h264",   {}};
  ASSERT_TRUE(SaveContext(full));
  EXPECT_EQ(*LoadContext(), full);
  ASSERT_TRUE(SaveContext(Context{}));
  EXPECT_EQ(ReadText(fx.dir() / "config.json"), "{}");
}

// The older single "server" is migrated into the list and not written back; a key this version
// does not know is carried over as it stands.
TEST(ContextTest, LegacyServerKeyIsMigratedAndDroppedOnSave) {
  ConfigFixture fx;
  WriteText(fx.dir() / "config.json",
            R"({"server": "https://relay.example:8443/api/v1?x=1", "tenant_id": "t",
                "future_key": {"a": 1}})");
  auto ctx = LoadContext();
  ASSERT_TRUE(ctx) << ctx.error().Message();
  ASSERT_EQ(ctx->Servers.size(), 1u);
  EXPECT_EQ(ctx->Servers[0].Name, "relay.example:8443");
  EXPECT_EQ(ctx->Servers[0].URL, "https://relay.example:8443/api/v1?x=1");
  EXPECT_EQ(ctx->ActiveServer, "relay.example:8443");
  EXPECT_EQ(ctx->Server, "");
  EXPECT_EQ(ctx->TenantID, "t");
  // Loading never writes.
  EXPECT_NE(ReadText(fx.dir() / "config.json").find("future_key"), std::string::npos);

  ASSERT_TRUE(SaveContext(*ctx));
  EXPECT_EQ(ReadText(fx.dir() / "config.json"),
            "{\n"
            "  \"servers\": [\n"
            "    {\n"
            "      \"name\": \"relay.example:8443\",\n"
            "      \"url\": \"https://relay.example:8443/api/v1?x=1\"\n"
            "    }\n"
            "  ],\n"
            "  \"active_server\": \"relay.example:8443\",\n"
            "  \"tenant_id\": \"t\",\n"
            "  \"future_key\": {\n"
            "    \"a\": 1\n"
            "  }\n"
            "}");
}

// One field of the wrong type, or one odd server entry, costs that setting alone: the rest of the
// file loads and is used, the odd part is named by its field and types (never its value), and a
// save of another edit writes it back as it stood.
TEST(ContextTest, AnOddFieldCostsOnlyItselfAndSurvivesASave) {
  using Unread = KeptJSON::Unread;
  const std::string lab = R"({"name":"lab","url":"http://op:SrvPw55@lab:8080"})";
  const std::string b = R"({"name":"b","url":"https://b"})";
  const struct {
    const char* what;
    std::string json;
    std::vector<ServerEntry> servers;
    std::string active;
    std::vector<Unread> unread;
  } cases[] = {
      {"a port as text",
       R"({"servers":[)" + lab + "," + b + R"(],"active_server":"b","rtp_sink_port":"5600"})",
       {{"lab", "http://op:SrvPw55@lab:8080"}, {"b", "https://b"}},
       "b",
       {{"rtp_sink_port", "want integer, got string"}}},
      {"a port out of range",
       R"({"servers":[)" + lab + R"(],"rtp_sink_port":18446744073709551615})",
       {{"lab", "http://op:SrvPw55@lab:8080"}},
       "lab",
       {{"rtp_sink_port", "want integer, got number out of range"}}},
      {"odd server entries",
       R"({"servers":[)" + lab + R"(,{"name":7,"url":"http://op:SrvPw55@x"},"junk",)" + b +
           R"(],"active_server":"b","video_mode":["sink"]})",
       {{"lab", "http://op:SrvPw55@lab:8080"}, {"b", "https://b"}},
       "b",
       {{"servers[1]", R"(field "name": want string, got number)"},
        {"servers[2]", "want object, got string"},
        {"video_mode", "want string, got array"}}},
      {"servers not a list",
       R"({"servers":{"lab":"http://op:SrvPw55@lab:8080"},"tenant_id":"t"})",
       {{"Default", std::string(DefaultServerURL())}},
       "Default",
       {{"servers", "want list, got object"}}},
      {"the active server a number",
       R"({"servers":[)" + lab + "," + b + R"(],"active_server":2})",
       {{"lab", "http://op:SrvPw55@lab:8080"}, {"b", "https://b"}},
       "lab",
       {{"active_server", "want string, got number"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigFixture fx;
    const auto path = fx.dir() / "config.json";
    WriteText(path, c.json);
    auto ctx = LoadContext();
    ASSERT_TRUE(ctx) << ctx.error().Message();
    EXPECT_EQ(ctx->Servers, c.servers);
    EXPECT_EQ(ctx->ActiveServer, c.active);
    EXPECT_EQ(ctx->Kept.unread, c.unread);
    for (const auto& u : ctx->Kept.unread) {
      for (const char* value : {"SrvPw55", "5600", "junk", "sink", "1844"}) {
        EXPECT_EQ(u.why.find(value), std::string::npos) << u.why;
      }
    }

    // A drone edit is written, and every odd part goes back as it stood.
    ctx->DroneMavlink = "10.0.0.7:14550";
    ASSERT_TRUE(SaveContext(*ctx));
    EXPECT_TRUE(testing::Asides(fx.dir(), "config.json").empty());
    const auto before = *base::ParseJSON(c.json);
    const auto after = *base::ParseJSON(ReadText(path));
    EXPECT_EQ(after.at("drone_mavlink"), "10.0.0.7:14550");
    for (const auto& u : c.unread) {
      const std::string key = u.field.substr(0, u.field.find('['));
      EXPECT_EQ(after.at(key), before.at(key)) << key;
    }
    auto again = LoadContext();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Servers, c.servers);
    EXPECT_EQ(again->Kept.unread, c.unread);
    EXPECT_EQ(again->DroneMavlink, "10.0.0.7:14550");
  }

  // A field the caller sets itself replaces what was kept.
  ConfigFixture fx;
  WriteText(fx.dir() / "config.json", R"({"rtp_sink_port":"5600","rtp_codec":"h265"})");
  auto ctx = LoadContext();
  ASSERT_TRUE(ctx);
  ctx->RTPSinkPort = 5600;
  ASSERT_TRUE(SaveContext(*ctx));
  ctx = LoadContext();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->RTPSinkPort, 5600);
  EXPECT_EQ(ctx->RTPCodec, "h265");
  EXPECT_TRUE(ctx->Kept.unread.empty());
}

// A server entry is read key by key like the record around it: a key this version does not know
// and a "url" it cannot read stay in the entry and go back as they stood, after the entry's own
// keys, through saves of other edits; the entry itself is loaded and used. A URL the caller sets
// replaces the kept one, and a renamed entry keeps what it carried.
TEST(ContextTest, AServerEntryKeepsWhatItDoesNotKnow) {
  ConfigFixture fx;
  const auto path = fx.dir() / "config.json";
  WriteText(path, R"({"servers":[
      {"region":"eu","name":"lab","url":"https://lab","weight":2},
      {"url":{"primary":"https://b1"},"name":"b","pinned":true}],
    "active_server":"b"})");
  auto ctx = LoadContext();
  ASSERT_TRUE(ctx) << ctx.error().Message();
  ASSERT_EQ(ctx->Servers.size(), 2u);
  EXPECT_EQ(ctx->Servers[0].Name, "lab");
  EXPECT_EQ(ctx->Servers[0].URL, "https://lab");
  EXPECT_EQ(ctx->Servers[1].Name, "b");
  EXPECT_EQ(ctx->Servers[1].URL, "");
  EXPECT_EQ(ctx->ActiveServer, "b");
  EXPECT_EQ(ctx->Kept.unread,
            (std::vector<KeptJSON::Unread>{{"servers[1].url", "want string, got object"}}));
  EXPECT_EQ(ctx->Servers[1].URLUnread(), "want string, got object");
  EXPECT_EQ(ctx->Servers[0].URLUnread(), std::nullopt);
  EXPECT_EQ(ctx->ActiveEntry(), &ctx->Servers[1]);

  ctx->DroneMavlink = "10.0.0.7:14550";
  ASSERT_TRUE(SaveContext(*ctx));
  const std::string entryB =
      "    {\n"
      "      \"name\": \"b\",\n"
      "      \"url\": {\n"
      "        \"primary\": \"https://b1\"\n"
      "      },\n"
      "      \"pinned\": true\n"
      "    }\n";
  EXPECT_EQ(ReadText(path),
            "{\n"
            "  \"servers\": [\n"
            "    {\n"
            "      \"name\": \"lab\",\n"
            "      \"url\": \"https://lab\",\n"
            "      \"region\": \"eu\",\n"
            "      \"weight\": 2\n"
            "    },\n" +
                entryB +
                "  ],\n"
                "  \"active_server\": \"b\",\n"
                "  \"drone_mavlink\": \"10.0.0.7:14550\"\n"
                "}");

  ctx = LoadContext();
  ASSERT_TRUE(ctx);
  ctx->Servers[0].Name = "lab2";
  ctx->Servers[1].URL = "https://b";
  ASSERT_TRUE(SaveContext(*ctx));
  const auto after = *base::ParseJSON(ReadText(path));
  EXPECT_EQ(after.at("servers"), nlohmann::json::parse(R"([
      {"name":"lab2","url":"https://lab","region":"eu","weight":2},
      {"name":"b","url":"https://b","pinned":true}])"));
  EXPECT_TRUE(LoadContext()->Kept.unread.empty());
}

// config.json may hold a server URL's user name and password: it is owner-only, and so is every
// copy kept aside of it, whatever mode the file had before.
TEST(ContextTest, TheFileAndItsAsidesAreOwnerOnly) {
  ConfigFixture fx;
  const auto path = fx.dir() / "config.json";
  const std::string file = R"({"servers":[{"name":"lab","url":"http://op:SrvPw55@lab"}]})";
  WriteText(path, file);
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(SaveContext(*LoadContext()));
  EXPECT_EQ(ModeOf(path), 0600u);

  WriteText(path, file.substr(0, file.size() - 2));  // cut short
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(SaveContext(Context{}));
  const auto kept = testing::Asides(fx.dir(), "config.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadText(fx.dir() / kept[0]), file.substr(0, file.size() - 2));
  EXPECT_EQ(ModeOf(fx.dir() / kept[0]), 0600u);
  EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(ContextTest, MigrationNormalisesTheServerList) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<ServerEntry> servers;
    const char* active;
  };
  const std::string def(DefaultServerURL());
  const Case cases[] = {
      {"duplicates and empty names",
       R"({"servers":[{"name":"a","url":"1"},{"name":"a","url":"2"},
         {"name":"","url":"3"},{"name":"b","url":"4"}],"active_server":"zz"})",
       {{"a", "1"}, {"b", "4"}},
       "a"},
      {"active kept when it names an entry",
       R"({"servers":[{"name":"a","url":"1"},{"name":"b","url":"2"}],"active_server":"b"})",
       {{"a", "1"}, {"b", "2"}},
       "b"},
      {"old server dropped when the list exists",
       R"({"servers":[{"name":"a","url":"1"}],"server":"https://x.example"})",
       {{"a", "1"}},
       "a"},
      {"only empty names",
       R"({"servers":[{"name":"","url":"1"},null]})",
       {{"Default", def}},
       "Default"},
      {"legacy server of spaces", R"({"server":"   "})", {{"Default", "   "}}, "Default"},
      {"null document", "null", {{"Default", def}}, "Default"},
      {"case differs",
       R"({"servers":[{"name":"Lab","url":"1"},{"name":"lab","url":"2"}]})",
       {{"Lab", "1"}, {"lab", "2"}},
       "Lab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigFixture fx;
    WriteText(fx.dir() / "config.json", c.json);
    auto ctx = LoadContext();
    ASSERT_TRUE(ctx) << ctx.error().Message();
    EXPECT_EQ(ctx->Servers, c.servers);
    EXPECT_EQ(ctx->ActiveServer, c.active);
    EXPECT_EQ(ctx->Server, "");
  }
}

TEST(ContextTest, ServerNameFromURL) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.example.com/v1", "api.example.com"},
      {"http://user@host:8080?q#f", "user@host:8080"},
      {"host.only", "host.only"},
      {"  https:// spaced /x", "spaced"},
      {"https://", "Default"},
      {"", "Default"},
      {"a://b://c/d", "b:"},
  };
  for (const auto& [url, name] : cases) {
    EXPECT_EQ(internal::serverNameFromURL(url), name) << url;
  }
}

TEST(ContextTest, ActiveServerURL) {
  Context ctx;
  EXPECT_EQ(ctx.ActiveServerURL(), DefaultServerURL());
  ctx.Servers = {{"a", "https://a"}, {"b", ""}};
  ctx.ActiveServer = "b";
  EXPECT_EQ(ctx.ActiveServerURL(), "");  // the named entry wins even with an empty URL
  ctx.ActiveServer = "missing";
  EXPECT_EQ(ctx.ActiveServerURL(), "https://a");
}

TEST(ContextTest, SetActiveServer) {
  ConfigFixture fx;
  WriteText(
      fx.dir() / "config.json",
      R"({"servers":[{"name":"a","url":"1"},{"name":"Lab","url":"2"},{"name":"a","url":"3"}]})");
  auto st = SetActiveServer("lab");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "no configured server named \"lab\"");
  EXPECT_EQ(SetActiveServer("x\"y").error().Message(), "no configured server named \"x\\\"y\"");
  // The file is untouched by a failure.
  EXPECT_EQ(ReadText(fx.dir() / "config.json").find("active_server"), std::string::npos);

  ASSERT_TRUE(SetActiveServer("Lab"));
  auto ctx = LoadContext();
  EXPECT_EQ(ctx->ActiveServer, "Lab");
  EXPECT_EQ(ctx->ActiveServerURL(), "2");
  // The save also wrote the normalisation.
  EXPECT_EQ(ReadText(fx.dir() / "config.json").find("\"3\""), std::string::npos);
}

TEST(ContextTest, UnreadableAndDamagedFilesAreErrors) {
  ConfigFixture fx;
  WriteText(fx.dir() / "config.json", "{\"servers\": [");
  auto ctx = LoadContext();
  ASSERT_FALSE(ctx);
  EXPECT_TRUE(ctx.error().Message().starts_with("parse config.json: ")) << ctx.error().Message();

  WriteText(fx.dir() / "config.json", R"([{"servers": []}])");
  ctx = LoadContext();
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().Message(), "parse config.json: json: want an object, got array");

  // Nesting deeper than any record is refused before the parser builds it, whole file or not.
  for (const std::string& deep :
       {std::string(internal::kMaxConfigFileBytes, '['),
        R"({"servers":[)" + std::string(100, '{') + std::string(100, '}') + "]}"}) {
    WriteText(fx.dir() / "config.json", deep);
    ctx = LoadContext();
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error().Message(), "parse config.json: nesting deeper than 64 levels");
  }

  fs::remove(fx.dir() / "config.json");
  fs::create_directory(fx.dir() / "config.json");
  ctx = LoadContext();
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().Message(),
            "read " + (fx.dir() / "config.json").string() + ": Is a directory");
}

// A config.json that does not load still holds the user's servers and drone settings: a save keeps
// it aside byte for byte, with a line naming the file and the cause, before writing a new one.
TEST(ContextTest, SaveKeepsAFileThatDoesNotLoadAside) {
  const struct {
    const char* what;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"nested too deep", std::string(internal::kMaxConfigFileBytes, '['),
       "cannot be loaded (parse config.json: nesting deeper than 64 levels)"},
      {"not an object", R"([{"servers":[{"name":"lab","url":"https://l"}]}])",
       "cannot be loaded (parse config.json: json: want an object, got array)"},
      {"too large to read",
       R"({"drone_rtsp":"rtsp://cam/)" + std::string(internal::kMaxConfigFileBytes, 'x') + "\"}",
       "cannot be read (file larger than 16777216 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigFixture fx;
    const auto path = fx.dir() / "config.json";
    WriteText(path, c.bytes);
    ASSERT_FALSE(LoadContext());
    clilog::Capture logs;
    Context next;
    next.TenantID = "t";
    ASSERT_TRUE(SaveContext(next));
    EXPECT_EQ(*LoadContext(), [&] {
      Context want = next;
      internal::migrate(want);
      return want;
    }());
    const auto names = Entries(fx.dir());
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(names[1].starts_with("config.json.damaged-")) << names[1];
    EXPECT_EQ(ReadText(fx.dir() / names[1]), c.bytes);
    ASSERT_EQ(logs.Messages().size(), 1u);
    EXPECT_EQ(logs.Messages()[0], "Config: " + path.string() + " " + c.why + "; kept as " +
                                      names[1] + " and a new file started");

    // A file that loads is replaced as before, with nothing kept aside.
    ASSERT_TRUE(SaveContext(Context{}));
    EXPECT_EQ(Entries(fx.dir()).size(), 2u);
  }
  // Nor is an empty one: it holds nothing to lose.
  ConfigFixture fx;
  WriteText(fx.dir() / "config.json", " \n");
  ASSERT_TRUE(SaveContext(Context{}));
  EXPECT_EQ(Entries(fx.dir()), std::vector<std::string>{"config.json"});
}

// Asides are named by the second; two in the same second each keep a name of their own.
TEST(ContextTest, AsidesInTheSameSecondAreAllKept) {
  ConfigFixture fx;
  const auto path = fx.dir() / "config.json";
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));
  for (const char* bytes : {"first [", "second [", "third ["}) {
    WriteText(path, bytes);
    ASSERT_TRUE(internal::keepDamagedFile(path, "is not valid JSON", at));
  }
  EXPECT_EQ(Entries(fx.dir()), (std::vector<std::string>{
                                   "config.json.damaged-20260102T030405Z",
                                   "config.json.damaged-20260102T030405Z-2",
                                   "config.json.damaged-20260102T030405Z-3",
                               }));
  EXPECT_EQ(ReadText(fx.dir() / "config.json.damaged-20260102T030405Z"), "first [");
  EXPECT_EQ(ReadText(fx.dir() / "config.json.damaged-20260102T030405Z-2"), "second [");
  EXPECT_EQ(ReadText(fx.dir() / "config.json.damaged-20260102T030405Z-3"), "third [");

  // Nothing to keep: an error, and the earlier asides stay as they are.
  auto st = internal::keepDamagedFile(path, "is not valid JSON", at);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "keep damaged " + path.string() + ": No such file or directory");
  EXPECT_EQ(Entries(fx.dir()).size(), 3u);
}

TEST(ContextTest, ConfigDirFromEnvironmentIsUsedAsGiven) {
  ConfigFixture fx;
  auto nested = fx.dir() / "a" / "b";
  fx.env().Set("TAVIX_CONFIG_DIR", nested.c_str());
  auto dirs = LookupPaths();
  ASSERT_TRUE(dirs);
  EXPECT_EQ(*dirs, std::vector<fs::path>{nested});
  ASSERT_TRUE(SaveContext(*LoadContext()));
  EXPECT_TRUE(fs::exists(nested / "config.json"));
  EXPECT_FALSE(fs::exists(nested / "kovra"));
  EXPECT_EQ(ModeOf(nested), 0700u);
  EXPECT_EQ(ModeOf(nested / "config.json"), 0600u);

  // Without it: the user configuration directory joined with "kovra".
  fx.env().Set("TAVIX_CONFIG_DIR", "");
  fx.env().Set("XDG_CONFIG_HOME", fx.dir().c_str());
  EXPECT_EQ(*Dir(), fx.dir() / "kovra");
  fx.env().Set("XDG_CONFIG_HOME", nullptr);
  fx.env().Set("HOME", nullptr);
  auto failed = LookupPaths();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("locate user config dir: "));
  EXPECT_FALSE(LoadContext());
}

TEST(ContextTest, ResolveConfigPaths) {
  using internal::resolveConfigPaths;
  EXPECT_EQ(resolveConfigPaths({{"TAVIX_CONFIG_DIR", "/x"}}, "windows", "/u"),
            std::vector<fs::path>{"/x"});
  EXPECT_EQ(resolveConfigPaths({}, "linux", "/u"), std::vector<fs::path>{"/u/kovra"});
  EXPECT_EQ(resolveConfigPaths({{"ProgramData", "/pd"}}, "windows", "/u"),
            (std::vector<fs::path>{"/u/kovra", "/pd/kovra"}));
  EXPECT_EQ(resolveConfigPaths({}, "windows", "/u").size(), 2u);
}

TEST(ContextTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  ConfigFixture fx;
  Context small;
  small.TenantID = "old";
  ASSERT_TRUE(SaveContext(small));
  const std::string before = ReadText(fx.dir() / "config.json");

  Context big = small;
  big.Deployment = std::string(4096, 'd');
  // A file size limit makes the write itself fail, even for root (permissions would not).
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto st = SaveContext(big);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st);
  const std::string prefix = "write " + (fx.dir() / "config.json.").string();
  EXPECT_TRUE(st.error().Message().starts_with(prefix)) << st.error().Message();
  EXPECT_TRUE(st.error().Message().find(".tmp: File too large") != std::string::npos)
      << st.error().Message();
  EXPECT_EQ(ReadText(fx.dir() / "config.json"), before);
  EXPECT_EQ(Entries(fx.dir()), std::vector<std::string>{"config.json"});
}

TEST(ContextTest, RenameOntoADirectoryFailsCleanly) {
  ConfigFixture fx;
  fs::create_directories(fx.dir() / "config.json" / "inner");
  auto st = SaveContext(Context{});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("rename " + (fx.dir() / "config.json.").string()))
      << st.error().Message();
  EXPECT_NE(st.error().Message().find(".tmp -> " + (fx.dir() / "config.json").string() + ": "),
            std::string::npos);
  EXPECT_EQ(Entries(fx.dir()), std::vector<std::string>{"config.json"});

  // A file in place of the directory.
  fx.env().Set("TAVIX_CONFIG_DIR", (fx.dir() / "config.json" / "inner" / "f" / "g").c_str());
  WriteText(fx.dir() / "config.json" / "inner" / "f", "x");
  st = SaveContext(Context{});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("mkdir ")) << st.error().Message();
}

}  // namespace
}  // namespace tavix::cliconfig
