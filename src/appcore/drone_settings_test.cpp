#include "appcore/drone_settings.h"

#include <gtest/gtest.h>

#include "appcore/lan_address.h"
#include "appcore/log_line.h"
#include "appcore/relay_run.h"
#include "base/json_fields.h"
#include "cliconfig/secrets.h"
#include "cliconfig/support_test.h"
#include "clilog/clilog.h"
#include "rtsp/userinfo.h"

namespace tavix::appcore {
namespace {

using cliconfig::testing::ConfigFixture;
using cliconfig::testing::ReadText;
using cliconfig::testing::WriteText;

TEST(DroneChecks, Table) {
  struct Case {
    std::string_view text;
    bool ipv4, port, hostPort;
  };
  const Case cases[] = {
      {"10.0.0.5", true, false, false},
      {"  10.0.0.5\t", true, false, false},
      {"010.0.0.5", true, false, false},  // leading zeros are digits
      {"255.255.255.255", true, false, false},
      {"10.0.0.5x", false, false, false},
      {"256.1.1.1", false, false, false},
      {"1.2.3", false, false, false},
      {"1.2.3.4.5", false, false, false},
      {"1..2.3", false, false, false},
      {"1.2.3.0004", false, false, false},
      {"1.+2.3.4", false, false, false},
      {"1.-2.3.4", false, false, false},
      {"1.2 .3.4", false, false, false},
      {"", false, false, false},
      {"554", false, true, false},
      {" 65535 ", false, true, false},
      {"0", false, false, false},
      {"65536", false, false, false},
      {"+80", false, false, false},
      {"-1", false, false, false},
      {"080", false, true, false},
      {"[fe80::1]:14550", false, false, true},
      {"drone.local:14550", false, false, true},
      {" 10.0.0.9:14550 ", false, false, true},
      {":14550", false, false, false},
      {"fe80::1:14550", false, false, false},
      {"10.0.0.9", true, false, false},  // no port
      {"10.0.0.9:0", false, false, false},
      {"[fe80::1:14550", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isIPv4(c.text), c.ipv4) << c.text;
    EXPECT_EQ(isPort(c.text), c.port) << c.text;
    EXPECT_EQ(isHostPort(c.text), c.hostPort) << c.text;
  }
  EXPECT_TRUE(isDroneRTSPAddr("10.0.0.9:8554"));
  EXPECT_TRUE(isDroneRTSPAddr("rtsp://u:p@10.0.0.9:554/live"));
  EXPECT_FALSE(isDroneRTSPAddr("   "));
  EXPECT_FALSE(isDroneRTSPAddr("rtsp://10.0.0.9/live"));  // no port
  EXPECT_FALSE(isDroneRTSPAddr("http://10.0.0.9:554/"));
}

TEST(DroneSettings, DerivedValuesAndValidity) {
  struct Case {
    std::string name;
    DroneSettings s;
    std::string role, mav, rtsp;
    bool valid;
  };
  auto with = [](auto fn) {
    DroneSettings s;
    fn(s);
    return s;
  };
  const Case cases[] = {
      {"defaults", {}, "proxy", "192.168.0.203:14550", "192.168.0.203:554", true},
      {"spaces around ip", with([](auto& s) { s.droneIP = " 10.0.0.5 "; }), "proxy",
       "10.0.0.5:14550", "10.0.0.5:554", true},
      {"bad ip", with([](auto& s) { s.droneIP = "10.0.0.5x"; }), "proxy", "", "", false},
      {"bad ip, client role", with([](auto& s) { s.droneIP = "x"; }), "client", "", "", true},
      {"no role yet", with([](auto& s) { s.droneIP = "x"; }), "", "", "", true},
      {"rtsp port 0", with([](auto& s) { s.droneRTSPPort = "0"; }), "proxy", "192.168.0.203:14550",
       "", false},
      {"rtsp port 65535", with([](auto& s) { s.droneRTSPPort = "65535"; }), "proxy",
       "192.168.0.203:14550", "192.168.0.203:65535", true},
      {"sink, bad sink port", with([](auto& s) {
         s.videoMode = "sink";
         s.rtpSinkPort = "abc";
       }),
       "proxy", "192.168.0.203:14550", "192.168.0.203:554", false},
      {"sink, empty rtsp port", with([](auto& s) {
         s.videoMode = "sink";
         s.droneRTSPPort = "";
       }),
       "proxy", "192.168.0.203:14550", "", true},
      {"advanced", with([](auto& s) {
         s.droneAdv = true;
         s.droneMav = " [fe80::1]:14550 ";
         s.droneRTSPManual = "rtsp://u:p@drone:554/x";
       }),
       "proxy", "[fe80::1]:14550", "rtsp://u:p@drone:554/x", true},
      {"advanced, empty mavlink", with([](auto& s) {
         s.droneAdv = true;
         s.droneRTSPManual = "drone:554";
       }),
       "proxy", "", "drone:554", false},
      {"advanced sink, blank rtsp", with([](auto& s) {
         s.droneAdv = true;
         s.droneMav = "drone:14550";
         s.videoMode = "sink";
       }),
       "proxy", "drone:14550", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.droneMavAddr(), c.mav) << c.name;
    EXPECT_EQ(c.s.droneRTSPAddr(), c.rtsp) << c.name;
    EXPECT_EQ(c.s.droneCfgValid(parseRole(c.role)), c.valid) << c.name;
  }
  DroneSettings s;
  for (auto [typed, used] :
       {std::pair{"H265", "h265"}, {"h265", "h265"}, {"vp9", "h264"}, {"", "h264"}}) {
    s.rtpCodec = typed;
    EXPECT_EQ(s.rtpCodecVal(), used) << typed;
  }
  s.rtpSinkPort = " 5004 ";
  EXPECT_EQ(s.rtpSinkPortNum(), 5004);
  s.rtpSinkPort = "70000";
  EXPECT_EQ(s.rtpSinkPortNum(), 0);
}

// The run takes the address already parsed; text the form refuses gives no address, never an
// error for the run to log.
TEST(DroneSettings, LinkCarriesTheParsedAddress) {
  struct Case {
    std::string name;
    bool adv;
    std::string ip, port, manual;
    std::string addr, path, user, pass;
  };
  const Case cases[] = {
      {"simple", false, " 10.0.0.9 ", "8554", "", "10.0.0.9:8554", "", "", ""},
      {"simple, bad port", false, "10.0.0.9", "0", "", "", "", "", ""},
      {"simple, bad ip", false, "10.0.0.x", "554", "", "", "", "", ""},
      {"advanced url", true, "", "", " rtsp://admin:p%40ss@[fe80::1]:554/live ", "[fe80::1]:554",
       "/live", "admin", "p@ss"},
      {"advanced host:port", true, "", "", "drone:554", "drone:554", "", "", ""},
      {"advanced, no port", true, "", "", "rtsp://admin:s3cret@10.0.0.9/live", "", "", "", ""},
      {"advanced, blank", true, "", "", "  ", "", "", "", ""},
  };
  for (const auto& c : cases) {
    DroneSettings s;
    s.droneAdv = c.adv;
    s.droneIP = c.ip;
    s.droneRTSPPort = c.port;
    s.droneRTSPManual = c.manual;
    const DroneLink link = s.link();
    ASSERT_TRUE(link.rtsp) << c.name << ": " << link.rtsp.error().Message();
    EXPECT_EQ(link.rtsp->Addr, c.addr) << c.name;
    EXPECT_EQ(link.rtsp->Path, c.path) << c.name;
    EXPECT_EQ(link.rtsp->User, c.user) << c.name;
    EXPECT_EQ(link.rtsp->Pass, c.pass) << c.name;
    EXPECT_EQ(link.rtsp->empty(), s.droneRTSPAddr().empty()) << c.name;
  }
}

TEST(DroneSettings, ModeChosenFromTheSavedKeys) {
  struct Case {
    std::string mav, rtsp;
    bool adv;
    std::string ip, port;
  };
  const Case cases[] = {
      {"10.0.0.9:14550", "10.0.0.9:8554", false, "10.0.0.9", "8554"},
      {"10.0.0.9:14551", "10.0.0.9:8554", true, "", ""},
      {"10.0.0.9:14550", "10.0.0.8:8554", true, "", ""},
      {"10.0.0.9:14550", "rtsp://10.0.0.9:554/live", true, "", ""},
      {"", "10.0.0.9:8554", true, "", ""},
      {"drone:14550", "drone:554", true, "", ""},  // not an IPv4 address
      {"", "", false, "192.168.0.203", "554"},
  };
  for (const auto& c : cases) {
    cliconfig::Context ctx;
    ctx.DroneMavlink = c.mav;
    ctx.DroneRTSP = c.rtsp;
    auto s = droneSettingsFromContext(ctx, "");
    EXPECT_EQ(s.droneAdv, c.adv) << c.mav << " " << c.rtsp;
    if (c.adv) {
      EXPECT_EQ(s.droneMav, c.mav);
      EXPECT_EQ(s.droneRTSPManual, c.rtsp);
    } else {
      EXPECT_EQ(s.droneIP, c.ip);
      EXPECT_EQ(s.droneRTSPPort, c.port);
    }
  }
  cliconfig::Context ctx;
  ctx.RTPCodec = "H265";
  ctx.VideoMode = "SINK";  // only exactly "sink" counts
  ctx.RTPSinkPort = 5004;
  auto s = droneSettingsFromContext(ctx, "");
  EXPECT_EQ(s.rtpCodec, "H265");
  EXPECT_EQ(s.videoMode, "rtsp");
  EXPECT_EQ(s.rtpSinkPort, "5004");
  applyDroneKeys(s, ctx);
  EXPECT_EQ(ctx.RTPCodec, "h265");
}

// "Set both endpoints manually" starts the advanced form from what the simple form derives; a
// typed IP that is not valid is carried over for the user to mend rather than dropped.
TEST(DroneSettings, SimpleFormDerivationsAndTheSwitchToAdvanced) {
  struct Case {
    std::string_view ip;
    std::string host, mav, rtsp;
    bool invalid;
    std::string advancedMav;
  };
  const Case cases[] = {
      {" 10.0.0.9 ", "10.0.0.9", "10.0.0.9:14550", "10.0.0.9:554", false, "10.0.0.9:14550"},
      {"10.0.0", "", "", "", true, "10.0.0:14550"},
      {"  ", "", "", "", false, ":14550"},
  };
  for (const auto& c : cases) {
    DroneSettings s;
    s.droneIP = c.ip;
    EXPECT_EQ(s.droneHost(), c.host) << c.ip;
    EXPECT_EQ(s.droneMavAddr(), c.mav) << c.ip;
    EXPECT_EQ(s.droneIPInvalid(), c.invalid) << c.ip;
    const DroneSettings adv = s.toAdvanced();
    EXPECT_TRUE(adv.droneAdv) << c.ip;
    EXPECT_EQ(adv.droneMav, c.advancedMav) << c.ip;
    EXPECT_EQ(adv.droneRTSPManual, c.rtsp) << c.ip;
    EXPECT_EQ(adv.droneIP, s.droneIP) << c.ip;  // going back finds the IP as typed
  }
}

// The RTSP password stays out of config.json; a legacy file that still holds one is rewritten
// once without it and the password moves into the credential store.
TEST(DroneSettingsStore, PasswordLivesInTheCredentialStore) {
  ConfigFixture fx;
  const auto config = fx.dir() / "config.json";
  WriteText(config, R"({"drone_mavlink":"10.0.0.9:14550",)"
                    R"("drone_rtsp":"rtsp://admin:s3cret@10.0.0.9:554/live"})");
  DroneSettingsStore store;
  DroneSettings s = store.Load();
  EXPECT_TRUE(s.droneAdv);
  EXPECT_EQ(s.droneRTSPManual, "rtsp://admin:s3cret@10.0.0.9:554/live");
  EXPECT_EQ(fx.store().Value(std::string(kDronePasswordAccount)), "s3cret");
  EXPECT_EQ(ReadText(config).find("s3cret"), std::string::npos) << ReadText(config);
  EXPECT_NE(ReadText(config).find("rtsp://admin@10.0.0.9:554/live"), std::string::npos);

  // A fresh start joins it back; a password with reserved characters is escaped in the URL.
  DroneSettingsStore again;
  EXPECT_EQ(again.Load(), s);
  s.droneRTSPManual = "rtsp://admin:a%2Fb%40c@10.0.0.9:554/live";
  again.Save(s, Role::kProxy);
  EXPECT_EQ(fx.store().Value(std::string(kDronePasswordAccount)), "a/b@c");
  EXPECT_EQ(DroneSettingsStore().Load().droneRTSPManual, s.droneRTSPManual);

  // Dropping the password from the URL removes the entry.
  s.droneRTSPManual = "rtsp://10.0.0.9:554/live";
  again.Save(s, Role::kProxy);
  EXPECT_EQ(fx.store().Value(std::string(kDronePasswordAccount)), std::nullopt);
}

// Older versions stored the URL as typed, so a password may hold an unescaped "/", "?" or "#",
// which ends a URL's authority early. Such a password moves out of config.json all the same, and
// the URL joined back from the two halves is one the proxy accepts.
TEST(DroneSettingsStore, LegacyPasswordWithReservedCharactersMovesOut) {
  for (const std::string password : {"Qz/9", "Qz#9", "Qz?9", "/Qz9", "Qz/@#9"}) {
    ConfigFixture fx;
    const auto config = fx.dir() / "config.json";
    WriteText(config, R"({"drone_mavlink":"10.0.0.9:14550",)"
                      R"("drone_rtsp":"rtsp://admin:)" +
                          password + R"(@10.0.0.9:554/live"})");
    DroneSettings s = DroneSettingsStore().Load();
    EXPECT_EQ(fx.store().Value(std::string(kDronePasswordAccount)), password);
    const std::string written = ReadText(config);
    EXPECT_EQ(written.find("Qz"), std::string::npos) << written;
    EXPECT_NE(written.find("\"rtsp://admin@10.0.0.9:554/live\""), std::string::npos) << written;
    EXPECT_TRUE(isDroneRTSPAddr(s.droneRTSPManual)) << s.droneRTSPManual;
    EXPECT_EQ(rtsp::maskRTSPPassword(s.droneRTSPManual), "rtsp://admin:***@10.0.0.9:554/live");
    EXPECT_EQ(DroneSettingsStore().Load(), s) << password;
  }
}

// With TAVIX_NO_KEYRING the password lives in credentials.json (owner-only), beside nothing else.
TEST(DroneSettingsStore, PasswordInCredentialsFileWithoutKeyring) {
  ConfigFixture fx;
  fx.env().Set("TAVIX_NO_KEYRING", "1");
  DroneSettings s;
  s.droneAdv = true;
  s.droneMav = "10.0.0.9:14550";
  s.droneRTSPManual = "rtsp://admin:p%40ss@10.0.0.9:554/live";
  DroneSettingsStore store;
  store.Save(s, Role::kProxy);
  const auto creds = fx.dir() / "credentials.json";
  EXPECT_EQ(cliconfig::testing::ModeOf(creds), 0600u);
  EXPECT_NE(ReadText(creds).find("\"drone-rtsp\": \"p@ss\""), std::string::npos) << ReadText(creds);
  EXPECT_EQ(ReadText(fx.dir() / "config.json").find("p@ss"), std::string::npos);
  EXPECT_TRUE(fx.store().Calls().empty());  // the credential store is never asked
  EXPECT_EQ(DroneSettingsStore().Load(), s);
}

TEST(DroneSettingsStore, WritesOnlyValidChangedValuesAndKeepsOtherKeys) {
  ConfigFixture fx;
  const auto config = fx.dir() / "config.json";
  WriteText(config, R"({"deployment":"dep-1","org_id":"org-1"})");
  DroneSettingsStore store;
  DroneSettings s = store.Load();
  EXPECT_EQ(s, DroneSettings{});

  s.droneIP = "10.0.0.";  // invalid: nothing written
  store.Save(s, Role::kProxy);
  EXPECT_EQ(ReadText(config), R"({"deployment":"dep-1","org_id":"org-1"})");

  s.droneIP = "10.0.0.7";
  store.Save(s, Role::kProxy);
  const std::string written = ReadText(config);
  for (auto key :
       {"\"deployment\": \"dep-1\"", "\"org_id\": \"org-1\"",
        "\"drone_mavlink\": \"10.0.0.7:14550\"", "\"drone_rtsp\": \"10.0.0.7:554\"",
        "\"video_mode\": \"rtsp\"", "\"rtp_sink_port\": 11500", "\"rtp_codec\": \"h264\""}) {
    EXPECT_NE(written.find(key), std::string::npos) << key << " in " << written;
  }
  // The same values again (a rebuild, going back to the simple form): the file is not touched.
  const auto mtime = std::filesystem::last_write_time(config);
  WriteText(fx.dir() / "marker", "");
  std::filesystem::last_write_time(config, mtime - std::chrono::hours(1));
  store.Save(s, Role::kProxy);
  DroneSettings adv = s;
  adv.droneAdv = true;
  adv.droneMav = s.droneMavAddr();
  adv.droneRTSPManual = s.droneRTSPAddr();
  store.Save(adv, Role::kProxy);
  EXPECT_EQ(std::filesystem::last_write_time(config), mtime - std::chrono::hours(1));
  EXPECT_EQ(DroneSettingsStore().Load(), s);
}

// A settings file with one field of the wrong type. The rest of the file loads (the
// user's server and drone address), and a new drone IP is written next to what was there.
TEST(DroneSettingsStore, AnOddFieldDoesNotStopAnEdit) {
  ConfigFixture fx;
  const auto config = fx.dir() / "config.json";
  WriteText(config, R"({"servers":[{"name":"lab","url":"https://l"}],"active_server":"lab",)"
                    R"("drone_mavlink":"10.0.0.1:14550","drone_rtsp":"10.0.0.1:8554",)"
                    R"("rtp_sink_port":"5600","fleet_tag":"north"})");
  DroneSettingsStore store;
  DroneSettings s = store.Load();
  EXPECT_EQ(s.droneIP, "10.0.0.1");
  EXPECT_EQ(s.droneRTSPPort, "8554");
  clilog::Capture logs;
  s.droneIP = "10.0.0.7";
  store.Save(s, Role::kProxy);
  EXPECT_TRUE(logs.Messages().empty());
  EXPECT_EQ(DroneSettingsStore().Load(), s);
  const auto ctx = cliconfig::LoadContext();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->ActiveServerURL(), "https://l");
  EXPECT_NE(ReadText(config).find("\"fleet_tag\": \"north\""), std::string::npos);
  EXPECT_TRUE(cliconfig::testing::Asides(fx.dir(), "config.json").empty());
}

// A drone field of the wrong type is not used, and the file keeps it as it stood through saves
// that leave its setting alone: a save of the settings as loaded (the card makes one when it is
// drawn in sink mode), and edits of other settings. Once the user changes that setting, the new
// value takes its place.
TEST(DroneSettingsStore, AnOddFieldStaysInTheFileUntilItsSettingIsChanged) {
  const struct {
    const char* key;
    const char* odd;                             // the field's value as the file holds it
    std::function<void(DroneSettings&)> change;  // an edit of that setting
    const char* written;                         // the field's value after it
  } cases[] = {
      {"rtp_sink_port", R"("5600")", [](DroneSettings& s) { s.rtpSinkPort = "5601"; }, "5601"},
      {"rtp_codec", "265", [](DroneSettings& s) { s.rtpCodec = "h265"; }, R"("h265")"},
      {"video_mode", R"(["sink"])", [](DroneSettings& s) { s.videoMode = "sink"; }, R"("sink")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ConfigFixture fx;
    const auto config = fx.dir() / "config.json";
    const std::string file = std::string(R"({"drone_mavlink":"10.0.0.1:14550",)") +
                             R"("drone_rtsp":"10.0.0.1:554",")" + c.key + "\":" + c.odd + "}";
    WriteText(config, file);
    const auto field = [&] { return base::ParseJSON(ReadText(config))->at(c.key).dump(); };
    DroneSettingsStore store;
    DroneSettings s = store.Load();
    clilog::Capture logs;
    ASSERT_TRUE(store.Save(s, Role::kProxy));
    EXPECT_EQ(field(), c.odd);

    s.droneIP = "10.0.0.7";
    ASSERT_TRUE(store.Save(s, Role::kProxy));
    EXPECT_NE(ReadText(config).find("10.0.0.7:14550"), std::string::npos);
    EXPECT_EQ(field(), c.odd);

    c.change(s);
    ASSERT_TRUE(store.Save(s, Role::kProxy));
    EXPECT_EQ(field(), c.written);
    EXPECT_EQ(DroneSettingsStore().Load(), s);
    EXPECT_TRUE(logs.Messages().empty());
  }
}

// A config.json that does not parse at all keeps the defaults; the next valid edit keeps the file
// aside, byte for byte, and is written into a new one.
TEST(DroneSettingsStore, AnEditOverAFileThatDoesNotParseIsWrittenAfterKeepingItAside) {
  ConfigFixture fx;
  const auto config = fx.dir() / "config.json";
  const std::string damaged =
      R"({"servers":[{"name":"lab","url":"https://l"}],"drone_mavlink":"10.0.0.1:14550")";
  WriteText(config, damaged);
  DroneSettingsStore store;
  DroneSettings s = store.Load();
  EXPECT_EQ(s, DroneSettings{});
  clilog::Capture logs;
  s.droneIP = "10.0.0.7";
  store.Save(s, Role::kProxy);
  const auto kept = cliconfig::testing::Asides(fx.dir(), "config.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadText(fx.dir() / kept[0]), damaged);
  EXPECT_EQ(DroneSettingsStore().Load(), s);
  ASSERT_EQ(logs.Messages().size(), 2u);
  EXPECT_TRUE(logs.Messages()[0].starts_with("[drone-cfg] load for save: parse config.json"))
      << logs.Messages()[0];
  EXPECT_NE(logs.Messages()[1].find("kept as " + kept[0]), std::string::npos);
}

// A save that cannot be written says so at error level and to the caller, and the relay run keeps
// the reason until a save goes through.
TEST(DroneSettingsStore, ASaveThatFailsIsAnErrorLineAndReported) {
  ConfigFixture fx;
  const auto config = fx.dir() / "config.json";
  std::filesystem::create_directories(config / "inner");  // root may write anywhere; not here
  RelayRun run;
  run.setRole(Role::kProxy);
  run.loadDroneConfig();
  clilog::Capture logs;
  run.editDrone([](DroneSettings& s) { s.droneIP = "10.0.0.7"; });
  ASSERT_FALSE(run.droneSaveError().empty());
  EXPECT_TRUE(run.droneSaveError().starts_with("rename ")) << run.droneSaveError();
  ASSERT_FALSE(logs.Messages().empty());
  const std::string line = logs.Messages().back();
  EXPECT_TRUE(line.starts_with("[drone-cfg] save: " + run.droneSaveError())) << line;
  EXPECT_EQ(parseLogLine("2026/01/02 03:04:05.000000 " + line).lvl, "error") << line;

  // An invalid edit saves nothing and changes nothing; the next valid one is written.
  run.editDrone([](DroneSettings& s) { s.droneIP = "10.0.0."; });
  EXPECT_FALSE(run.droneSaveError().empty());
  std::filesystem::remove_all(config);
  run.editDrone([](DroneSettings& s) { s.droneIP = "10.0.0.8"; });
  EXPECT_EQ(run.droneSaveError(), "");
  EXPECT_EQ(DroneSettingsStore().Load().droneIP, "10.0.0.8");
}

}  // namespace
}  // namespace tavix::appcore

namespace tavix::appcore {
namespace {

TEST(SinkTexts, HintAndStatus) {
  EXPECT_EQ(sinkStatusText(nullptr), "Waiting for stream…");
  proxyrun::SinkStatus s;
  s.Packets = 12;
  EXPECT_EQ(sinkStatusText(std::make_shared<const proxyrun::SinkStatus>(s)), "Waiting for stream…");
  s.Receiving = true;
  EXPECT_EQ(sinkStatusText(std::make_shared<const proxyrun::SinkStatus>(s)),
            "Receiving (12 packets)");
  EXPECT_EQ(sinkHint("", " 11500 ", "h265", "Waiting for stream…"),
            "Set the camera's stream Destination IP to this-machine:11500 (H265). Waiting for "
            "stream…");
  EXPECT_EQ(sinkHint("192.168.1.20", "11500", "h264", "x"),
            "Set the camera's stream Destination IP to 192.168.1.20:11500 (H264). x");
  // Whatever the machine's network, the answer is a dotted IPv4 address or nothing.
  const std::string ip = localLANIP();
  EXPECT_TRUE(ip.empty() || isIPv4(ip)) << ip;
}

}  // namespace
}  // namespace tavix::appcore
