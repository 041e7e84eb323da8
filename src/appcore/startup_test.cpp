#include "appcore/startup.h"

#include <gtest/gtest.h>

#include "appcore/config_problem.h"
#include "appcore/log_line.h"
#include "cliconfig/context.h"
#include "cliconfig/files_internal.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"

namespace tavix::appcore {
namespace {

using cliconfig::testing::ConfigFixture;
using cliconfig::testing::ReadText;
using cliconfig::testing::WriteText;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

TEST(StartupTest, TokenExpiry) {
  const Clock::time_point now = Clock::time_point(seconds(1'800'000'000));
  const struct {
    const char* what;
    const char* access;
    base::OptionalTime expiry;
    bool want;
  } cases[] = {
      {"unset expiry counts as valid", "tok", std::nullopt, true},
      {"future expiry", "tok", now + seconds(1), true},
      {"expiry equal to now is expired", "tok", now, false},
      {"past expiry", "tok", now - seconds(1), false},
      {"the Unix epoch is a real past instant", "tok", Clock::time_point(seconds(0)), false},
      {"no access token", "", std::nullopt, false},
  };
  for (const auto& c : cases) {
    cliconfig::Tokens t;
    t.AccessToken = c.access;
    t.AccessExpiresAt = c.expiry;
    t.RefreshExpiresAt = now + seconds(3600);  // a good refresh token does not help at start
    EXPECT_EQ(tokensUsable(t, now), c.want) << c.what;
  }
}

TEST(StartupTest, InitialSignInFromStoredTokens) {
  ConfigFixture fx;
  const auto now = Clock::now();
  EXPECT_EQ(initialSignIn(now).relayState, "signedout");

  cliconfig::Tokens t;
  t.AccessToken = "tok";
  t.UserEmail = "ada@example.com";
  t.AccessExpiresAt = now + seconds(60);
  ASSERT_TRUE(cliconfig::SaveTokens(t));
  auto in = initialSignIn(now);
  EXPECT_TRUE(in.signedIn);
  EXPECT_EQ(in.userEmail, "ada@example.com");
  EXPECT_EQ(in.relayState, "idle");

  t.AccessExpiresAt = now - seconds(60);
  ASSERT_TRUE(cliconfig::SaveTokens(t));
  in = initialSignIn(now);
  EXPECT_FALSE(in.signedIn);
  EXPECT_EQ(in.userEmail, "");
  EXPECT_EQ(in.relayState, "signedout");
}

TEST(StartupTest, SavedServer) {
  ConfigFixture fx;
  EXPECT_EQ(savedServer(), cliconfig::DefaultServerURL());
  WriteText(fx.dir() / "config.json",
            R"({"servers":[{"name":"a","url":"https://a"},{"name":"b","url":"https://b"}],
                "active_server":"b"})");
  EXPECT_EQ(savedServer(), "https://b");
  WriteText(fx.dir() / "config.json", "{not json");
  EXPECT_EQ(savedServer(), cliconfig::DefaultServerURL());
}

// A config.json that does not load starts the program on the built-in server; the user is told in
// an error line naming the file and the cause, and the next save keeps the file aside.
TEST(StartupTest, AConfigThatDoesNotLoadIsNamedAndKeptAside) {
  ConfigFixture fx;
  const auto path = fx.dir() / "config.json";
  {
    clilog::Capture logs;
    EXPECT_FALSE(logConfigLoadError());  // no file: the defaults, nothing to report
    WriteText(path, R"({"servers":[{"name":"lab","url":"https://l"}]})");
    EXPECT_FALSE(logConfigLoadError());
    EXPECT_TRUE(logs.Messages().empty());
  }

  const std::string damaged(cliconfig::internal::kMaxConfigFileBytes, '[');
  WriteText(path, damaged);
  EXPECT_EQ(savedServer(), cliconfig::DefaultServerURL());
  clilog::Capture logs;
  EXPECT_TRUE(logConfigLoadError());
  ASSERT_EQ(logs.Messages().size(), 1u);
  const std::string line = logs.Messages()[0];
  EXPECT_TRUE(line.starts_with("[cfg] error: cannot load " + path.string() +
                               ": parse config.json: nesting deeper than 64 levels"))
      << line;
  EXPECT_EQ(parseLogLine("2026/01/02 03:04:05.000000 " + line).lvl, "error");
  EXPECT_EQ(ReadText(path), damaged);  // reporting changes nothing

  ASSERT_TRUE(cliconfig::SaveContext(cliconfig::Context{}));
  const auto kept = cliconfig::testing::Asides(fx.dir(), "config.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadText(fx.dir() / kept[0]), damaged);
  EXPECT_FALSE(logConfigLoadError());
}

// A file that loads but holds fields of the wrong type: the user's server is used, and each such
// field is named at start-up, at warning level, with its types and never its value.
TEST(StartupTest, AnOddFieldIsNamedWithoutItsValue) {
  ConfigFixture fx;
  const auto path = fx.dir() / "config.json";
  WriteText(path, R"({"servers":[{"name":"lab","url":"https://l"}],"video_mode":7,)"
                  R"("rtp_sink_port":"5600"})");
  EXPECT_EQ(savedServer(), "https://l");
  clilog::Capture logs;
  EXPECT_FALSE(logConfigLoadError());
  const auto line = [&](const char* field, const char* why) {
    return "[cfg] warning: " + path.string() + ": the field \"" + field + "\" cannot be read (" +
           why +
           "); it is not used and is kept in the file as it stands until that setting is "
           "changed";
  };
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{
                                 line("video_mode", "want string, got number"),
                                 line("rtp_sink_port", "want integer, got string"),
                             }));
  EXPECT_EQ(parseLogLine("2026/01/02 03:04:05.000000 " + logs.Messages()[0]).lvl, "warn");
}

// What the sign-in screen shows for a settings file that cannot be read: its path and why.
TEST(StartupTest, TheSettingsFileProblemNamesThePathAndWhy) {
  ConfigFixture fx;
  const auto path = fx.dir() / "config.json";
  EXPECT_EQ(configLoadProblem(), std::nullopt);  // no file
  WriteText(path, R"({"rtp_sink_port":"5600"})");
  EXPECT_EQ(configLoadProblem(), std::nullopt);  // loads, all but one field
  WriteText(path, R"({"servers":[{"name":"lab","url":"https://op:SrvPw55@l"}])");
  const auto problem = configLoadProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->path, path.string());
  EXPECT_TRUE(problem->why.starts_with("parse config.json: parse error")) << problem->why;
  EXPECT_EQ(configProblemNote(*problem),
            "The settings file " + path.string() + " could not be read (" + problem->why +
                "). The built-in control server is in use; the file is kept aside at the next "
                "save.");
  EXPECT_EQ(configProblemNote(*problem).find("SrvPw55"), std::string::npos);
}

// A directory in the settings file's place is not the program's to move, and every save fails
// while it stands: the note and the console line say so rather than promise a keep-aside.
TEST(StartupTest, ADirectoryInPlaceOfTheSettingsFileIsNamedWithSavesThatFail) {
  ConfigFixture fx;
  const auto path = fx.dir() / "config.json";
  std::filesystem::create_directories(path / "inner");
  const auto problem = configLoadProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->path, path.string());
  const std::string why = "read " + path.string() + ": Is a directory";
  EXPECT_EQ(problem->why, why);
  const std::string follows =
      "The built-in control server is in use; no setting can be saved until the directory in its "
      "place is moved away.";
  EXPECT_EQ(configProblemNote(*problem),
            "The settings file " + path.string() + " could not be read (" + why + "). " + follows);
  clilog::Capture logs;
  EXPECT_TRUE(logConfigLoadError());
  ASSERT_EQ(logs.Messages(), (std::vector<std::string>{"[cfg] error: cannot load " + path.string() +
                                                       ": " + why + ". " + follows}));
  EXPECT_EQ(parseLogLine("2026/01/02 03:04:05.000000 " + logs.Messages()[0]).lvl, "error");

  // As the note says: a save fails, and the directory stays where it is.
  EXPECT_FALSE(cliconfig::SaveContext(cliconfig::Context{}));
  EXPECT_TRUE(std::filesystem::is_directory(path / "inner"));
  EXPECT_TRUE(cliconfig::testing::Asides(fx.dir(), "config.json").empty());
}

// An active control server whose url is no text leaves no server to reach. It is named as a file
// that cannot be read is, with its types (never the value) and what follows; the same odd url on
// a server that is not active costs only the warning.
TEST(StartupTest, AnActiveServerWhoseURLCannotBeReadIsNamed) {
  ConfigFixture fx;
  const auto path = fx.dir() / "config.json";
  const auto write = [&](const char* active) {
    WriteText(path, std::string(R"({"servers":[{"name":"lab","url":"https://l"},)") +
                        R"({"name":"b","url":5600}],"active_server":")" + active + "\"}");
  };
  write("lab");
  EXPECT_EQ(configLoadProblem(), std::nullopt);

  write("b");
  EXPECT_EQ(savedServer(), "");  // nothing to reach, and nothing else in its place
  const auto problem = configLoadProblem();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->path, path.string());
  const std::string follows =
      "No control server can be reached until the url is mended; the entry is kept in the file "
      "as it stands.";
  EXPECT_EQ(configProblemNote(*problem),
            "The settings file " + path.string() +
                " holds a url for the control server \"b\" that could not be read (want string, "
                "got number). " +
                follows);
  clilog::Capture logs;
  EXPECT_FALSE(logConfigLoadError());
  const auto lines = logs.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[cfg] warning: " + path.string() +
                                   ": the field \"servers[1].url\" cannot be read"))
      << lines[0];
  EXPECT_EQ(lines[1], "[cfg] error: " + path.string() +
                          ": the url of the control server \"b\" cannot be read (want string, got "
                          "number). " +
                          follows);
  EXPECT_EQ(parseLogLine("2026/01/02 03:04:05.000000 " + lines[1]).lvl, "error");
  EXPECT_EQ(lines[1].find("5600"), std::string::npos);
}

// The screen by the role's and the relay state's texts.
Screen screenOf(std::string_view role, std::string_view relayState) {
  return screenFor(parseRole(role), parseRelayState(relayState).value());
}

TEST(StartupTest, ScreenFollowsRoleAndRelayState) {
  EXPECT_EQ(screenOf("", "idle"), Screen::kSetup);
  EXPECT_EQ(screenOf("", "signedout"), Screen::kSetup);
  EXPECT_EQ(screenOf("client", "signedout"), Screen::kSignIn);
  EXPECT_EQ(screenOf("proxy", "idle"), Screen::kShell);
  EXPECT_EQ(screenOf("proxy", "relaying"), Screen::kShell);
}

TEST(StartupTest, PreviewModes) {
  // "relaying" without a role: client role, sample account, two deployments, a run 4:12 old.
  StartState s;
  s.relayState = "signedout";
  applyPreview("relaying", s);
  EXPECT_EQ(s.role, "client");
  EXPECT_TRUE(s.signedIn);
  EXPECT_FALSE(s.userName.empty());
  EXPECT_NE(s.userEmail.find('@'), std::string::npos);
  EXPECT_EQ(s.relayState, "relaying");
  EXPECT_EQ(s.connState, ConnStatus::kConnected);
  ASSERT_EQ(s.deployments.size(), 2u);
  EXPECT_EQ(s.deployments[0].ID, "dep_47Yc");
  EXPECT_EQ(s.deployments[1].ID, "dep_5512");
  EXPECT_EQ(s.deployments[1].Status, "provisioned");
  EXPECT_EQ(s.selectedDep, 0);
  EXPECT_TRUE(s.cloudUp && s.peerUp);
  EXPECT_EQ(s.relayAge, seconds(252));
  EXPECT_EQ(s.relayRTTms, 38);
  EXPECT_EQ(s.relayAddr, hostOnly(cliconfig::DefaultServerURL()));

  // Any other text is a relay state; no run figures without "relaying"; a loaded role stays.
  s = StartState{};
  s.role = "proxy";
  applyPreview("dropped", s);
  EXPECT_EQ(s.role, "proxy");
  EXPECT_EQ(s.relayState, "dropped");
  EXPECT_FALSE(s.cloudUp);
  EXPECT_EQ(s.relayAge, seconds(0));

  s = StartState{};
  applyPreview("sim", s);
  EXPECT_EQ(s.role, "proxy");
  EXPECT_EQ(tabKeyText(s.tabKey), "sim");
  EXPECT_EQ(s.relayState, "idle");
  ASSERT_EQ(s.deployments.size(), 1u);
  EXPECT_EQ(s.selectedDep, 0);

  s = StartState{};
  s.role = "client";
  s.signedIn = true;
  s.relayState = "idle";
  applyPreview("setup", s);
  EXPECT_EQ(s.role, "");
  EXPECT_TRUE(s.signedIn);  // as loaded
  EXPECT_EQ(s.relayState, "idle");

  s = StartState{};
  s.signedIn = true;
  s.relayState = "idle";
  applyPreview("signedout", s);
  EXPECT_EQ(s.role, "client");
  EXPECT_FALSE(s.signedIn);
  EXPECT_EQ(s.relayState, "signedout");

  // Matched exactly: "Sim" is a relay state, and so is "mesh" (no tab of its own).
  for (const char* value : {"Sim", "mesh"}) {
    s = StartState{};
    applyPreview(value, s);
    EXPECT_EQ(s.role, "client") << value;
    EXPECT_EQ(s.relayState, value);
    EXPECT_EQ(tabKeyText(s.tabKey), "relay") << value;
    EXPECT_EQ(s.deployments.size(), 2u) << value;
  }
}

TEST(StartupTest, ScreenshotTab) {
  StartState s;
  applyPreview("sim", s);
  applyScreenshotTab("mesh", s);
  EXPECT_EQ(tabKeyText(s.tabKey), "mesh");
  EXPECT_EQ(s.relayState, "idle");
  applyScreenshotTab("Mesh", s);  // unknown tabs change nothing
  EXPECT_EQ(tabKeyText(s.tabKey), "mesh");
  applyScreenshotTab("", s);
  EXPECT_EQ(tabKeyText(s.tabKey), "mesh");
}

}  // namespace
}  // namespace tavix::appcore
