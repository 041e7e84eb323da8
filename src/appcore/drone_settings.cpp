#include "appcore/drone_settings.h"

#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/net.h"
#include "base/text.h"
#include "cliconfig/secrets.h"
#include "clilog/clilog.h"
#include "rtsp/url.h"
#include "rtsp/userinfo.h"

namespace tavix::appcore {
namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits only, at most `maxDigits` of them (so the value cannot overflow).
std::optional<int> smallNumber(std::string_view s, size_t maxDigits) {
  if (!allDigits(s) || s.size() > maxDigits) return std::nullopt;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<int> portNumber(std::string_view s) {
  // Leading zeros are digits like any other; six or more digits are never a port.
  std::string_view t = base::TrimSpace(s);
  while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
  auto v = smallNumber(t, 5);
  if (!v || *v < 1 || *v > 65535) return std::nullopt;
  return v;
}

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view s) {
  auto hp = base::net::SplitHostPort(s);
  if (!hp) return std::nullopt;
  return *hp;
}

}  // namespace

bool isIPv4(std::string_view s) {
  s = base::TrimSpace(s);
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    auto v = smallNumber(part, 3);
    if (!v || *v > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

bool isPort(std::string_view s) { return portNumber(s).has_value(); }

bool isHostPort(std::string_view s) {
  auto hp = splitHostPort(base::TrimSpace(s));
  return hp && !hp->first.empty() && isPort(hp->second);
}

bool isDroneRTSPAddr(std::string_view s) {
  return !base::TrimSpace(s).empty() && rtsp::URL::Parse(s).has_value();
}

base::Result<rtsp::URL> parseDroneRTSP(std::string_view addr) {
  auto url = rtsp::URL::Parse(addr);
  if (url) return url;
  // The parse error may quote the user name; say why the address fails without it.
  const std::string stripped = rtsp::stripRTSPUserinfo(addr);
  if (stripped == addr) return url;
  auto again = rtsp::URL::Parse(stripped);
  return base::Fail(again ? std::string("invalid user information") : again.error().Message());
}

std::string DroneSettings::droneHost() const {
  return isIPv4(droneIP) ? std::string(base::TrimSpace(droneIP)) : std::string();
}

bool DroneSettings::droneIPInvalid() const {
  return !base::TrimSpace(droneIP).empty() && !isIPv4(droneIP);
}

std::string DroneSettings::droneMavAddr() const {
  if (droneAdv)
    return isHostPort(droneMav) ? std::string(base::TrimSpace(droneMav)) : std::string();
  const std::string host = droneHost();
  return host.empty() ? std::string() : host + ":" + std::string(kDroneMavlinkPort);
}

DroneSettings DroneSettings::toAdvanced() const {
  DroneSettings s = *this;
  s.droneMav = droneMavAddr();
  if (s.droneMav.empty()) {
    s.droneMav = std::string(base::TrimSpace(droneIP)) + ":" + std::string(kDroneMavlinkPort);
  }
  s.droneRTSPManual = droneRTSPAddr();
  s.droneAdv = true;
  return s;
}

std::string DroneSettings::droneRTSPAddr() const {
  if (droneAdv) {
    return isDroneRTSPAddr(droneRTSPManual) ? std::string(base::TrimSpace(droneRTSPManual))
                                            : std::string();
  }
  if (!isIPv4(droneIP) || !isPort(droneRTSPPort)) return {};
  return std::string(base::TrimSpace(droneIP)) + ":" + std::string(base::TrimSpace(droneRTSPPort));
}

int DroneSettings::rtpSinkPortNum() const { return portNumber(rtpSinkPort).value_or(0); }

bool DroneSettings::videoSink() const { return videoMode == "sink"; }

std::string DroneSettings::rtpCodecVal() const {
  return base::ascii::equalFold(rtpCodec, "h265") ? "h265" : "h264";
}

bool DroneSettings::droneCfgValid(Role role) const {
  if (role != Role::kProxy) return true;
  if (droneMavAddr().empty()) return false;
  return videoSink() ? rtpSinkPortNum() != 0 : !droneRTSPAddr().empty();
}

DroneLink DroneSettings::link() const {
  // Parsed once, here: the simple form's "ip:port" is checked already, the advanced form's text
  // is checked by this very parse, and text that fails names no address, as droneRTSPAddr() has
  // it.
  auto target = parseDroneRTSP(droneAdv ? droneRTSPManual : droneRTSPAddr());
  if (!target) target = rtsp::URL{};
  return DroneLink{droneMavAddr(), std::move(target), videoSink(), rtpSinkPortNum(), rtpCodecVal()};
}

std::string applyDroneKeys(const DroneSettings& s, cliconfig::Context& ctx) {
  auto split = rtsp::splitRTSPPassword(s.droneRTSPAddr());
  ctx.DroneMavlink = s.droneMavAddr();
  ctx.DroneRTSP = split.url;
  ctx.VideoMode = s.videoMode;
  ctx.RTPSinkPort = s.rtpSinkPortNum();
  ctx.RTPCodec = s.rtpCodecVal();
  return split.password;
}

DroneSettings droneSettingsFromContext(const cliconfig::Context& ctx,
                                       std::string_view storedPassword) {
  DroneSettings s;
  if (ctx.VideoMode == "sink") s.videoMode = "sink";
  if (ctx.RTPSinkPort != 0) s.rtpSinkPort = std::to_string(ctx.RTPSinkPort);
  if (!ctx.RTPCodec.empty()) s.rtpCodec = ctx.RTPCodec;
  const std::string_view mav = base::TrimSpace(ctx.DroneMavlink);
  const std::string_view rtsp = base::TrimSpace(ctx.DroneRTSP);
  if (mav.empty() && rtsp.empty()) return s;
  auto m = splitHostPort(mav);
  auto r = splitHostPort(rtsp);
  if (m && r && m->first == r->first && m->second == kDroneMavlinkPort && isIPv4(m->first)) {
    s.droneIP = m->first;
    s.droneRTSPPort = r->second;
    return s;
  }
  s.droneAdv = true;
  s.droneMav = std::string(mav);
  s.droneRTSPManual = rtsp::joinRTSPPassword(rtsp, storedPassword);
  return s;
}

namespace {

// Undoes in `next` (`loaded` with the settings' keys applied) each drone key whose field in the
// file did not read and whose setting the user left as loading gave it, so that a save writes the
// odd value back as it stood rather than the default that stood in for it.
void keepUnreadDroneKeys(const cliconfig::Context& loaded, cliconfig::Context& next) {
  // What the settings loaded from this very file write: where a field did not read, the default.
  cliconfig::Context asLoaded = loaded;
  (void)applyDroneKeys(droneSettingsFromContext(loaded, ""), asLoaded);
  const auto keep = [&](std::string_view key, auto cliconfig::Context::*field) {
    if (loaded.Kept.fields.contains(key) && next.*field == asLoaded.*field) {
      next.*field = loaded.*field;  // as loaded: the save writes the kept value back
    }
  };
  keep("drone_mavlink", &cliconfig::Context::DroneMavlink);
  keep("drone_rtsp", &cliconfig::Context::DroneRTSP);
  keep("video_mode", &cliconfig::Context::VideoMode);
  keep("rtp_sink_port", &cliconfig::Context::RTPSinkPort);
  keep("rtp_codec", &cliconfig::Context::RTPCodec);
}

}  // namespace

DroneSettings DroneSettingsStore::Load() {
  auto ctx = cliconfig::LoadContext();
  if (!ctx) return DroneSettings{};
  auto stored = cliconfig::LoadSecret(kDronePasswordAccount);
  storedPassword_ = stored && *stored ? **stored : std::string();

  auto legacy = rtsp::splitRTSPPassword(base::TrimSpace(ctx->DroneRTSP));
  if (!legacy.hadPassword) return droneSettingsFromContext(*ctx, *storedPassword_);
  // An older version wrote the password into config.json. Move it into the credential store and
  // rewrite the file once without it; should the store refuse, keep the file as it is rather
  // than lose the password.
  if (auto st = cliconfig::SaveSecret(kDronePasswordAccount, legacy.password); !st) {
    clilog::Printf("[drone-cfg] password: {}", st.error().Message());
    DroneSettings s = droneSettingsFromContext(*ctx, "");
    return s;
  }
  storedPassword_ = legacy.password;
  ctx->DroneRTSP = legacy.url;
  if (auto st = cliconfig::SaveContext(*ctx); !st) {
    clilog::Printf("[drone-cfg] save: {}", st.error().Message());
  }
  return droneSettingsFromContext(*ctx, legacy.password);
}

base::Status DroneSettingsStore::Save(const DroneSettings& s, Role role) {
  if (!s.droneCfgValid(role)) return {};
  auto loaded = cliconfig::LoadContext();
  if (!loaded) {
    // The save below keeps a file that does not load aside and writes the edit into a new one.
    clilog::Printf("[drone-cfg] load for save: {}", loaded.error().Message());
  }
  const cliconfig::Context ctx = loaded ? std::move(*loaded) : cliconfig::Context{};
  cliconfig::Context next = ctx;
  const std::string password = applyDroneKeys(s, next);
  keepUnreadDroneKeys(ctx, next);
  std::optional<base::Error> failed;
  // A write that fails loses the edit at the next start: the line is at error level.
  const auto notSaved = [&](std::string_view what, const base::Error& err) {
    clilog::Printf("[drone-cfg] {}: {} \u2014 error: the drone link is not saved", what,
                   err.Message());
    if (!failed) failed = err;
  };
  if (password != storedPassword_) {
    auto st = password.empty() ? cliconfig::DeleteSecret(kDronePasswordAccount)
                               : cliconfig::SaveSecret(kDronePasswordAccount, password);
    if (st) {
      storedPassword_ = password;
    } else {
      notSaved("password", st.error());
    }
  }
  if (loaded && next == ctx) return failed ? base::Fail(*failed) : base::Status();
  if (auto st = cliconfig::SaveContext(next); !st) notSaved("save", st.error());
  return failed ? base::Fail(*failed) : base::Status();
}

}  // namespace tavix::appcore
