/*
 * Two loops share one UDP socket, the gimbal state and the sequence counter. Each datagram goes
 * from commandLoop to reactToCommand, which may move the gimbal target and answers through send;
 * the telemetry loop calls slew with the elapsed time and sends the angles it returns. Outgoing
 * frames all pass through send, which alone assigns sequence numbers. Run ties the two loops
 * together: the context closes the socket to release the reader, and the end of the reader cancels
 * telemetry.
 */
#include "simulator/drone.h"

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "clilog/clilog.h"
#include "mavlink/frame.h"
#include "mavlink/ids.h"
#include "simulator/command_values.h"
#include "simulator/drone_messages.h"
#include "simulator/frame_print.h"

namespace tavix::simulator {
namespace {

using base::Clock;

constexpr size_t readBufferSize = 2048;
constexpr double stickDegPerFrame = 5;  // a full stick (1000) moves the target this much

// The next tick of a ticker that drops the ticks it missed rather than firing them in a burst.
Clock::time_point nextTick(Clock::time_point tick, base::Duration every, Clock::time_point now) {
  // With a 100 ms interval, a tick due at 100 and handled at 130 is followed by 200, so the grid
  // holds. Handled at 350, 200 has already passed and the next tick is 450, which starts a new
  // grid.
  tick += every;
  return tick > now ? tick : now + every;
}

}  // namespace

DroneAddrs DefaultDroneAddrs() { return {"127.0.0.1:14550", "127.0.0.1:14552"}; }

DroneAddrs DroneAddrsForRole(std::string_view role) {
  if (role == "proxy") return {"127.0.0.1:14555", "127.0.0.1:14550"};
  return DefaultDroneAddrs();
}

std::chrono::nanoseconds poseInterval(int poseHz) {
  // Also keeps zero out of the division, which drops the remainder: 30 Hz gives 33,333,333 ns.
  if (poseHz <= 0) poseHz = 10;
  return std::chrono::nanoseconds(1'000'000'000 / poseHz);
}

void reactToCommand(std::span<const uint8_t> frame, const DroneConfig& cfg, GimbalState& gimbal,
                    const FrameSender& send) {
  auto msg = mavlink::Parse(frame);
  if (!msg) return;
  const auto p = msg->Payload;
  if (msg->MsgID == mavlink::MsgManualControl && p.size() >= 8) {
    // The r axis ends at byte 8, hence the length check. Each frame adds to the target, so a stick
    // held over keeps it moving: r = 500 gives 500 / 1000 * 5 = 2.5 degrees per frame.
    const double x = base::LoadLE<int16_t>(p, 0);
    const double r = base::LoadLE<int16_t>(p, 6);
    gimbal.nudgeTarget(r / 1000 * stickDegPerFrame, x / 1000 * stickDegPerFrame);
  }
  const bool isCommand =
      msg->MsgID == mavlink::MsgCommandLong || msg->MsgID == mavlink::MsgCommandInt;
  // Past this point the command number at bytes 28 and 29 can be read, and so can the ROI fields
  // at 16, 20 and 24.
  if (!isCommand || p.size() < commandPayloadMin) return;
  const uint16_t command = base::LoadLE<uint16_t>(p, commandNumberOffset);
  uint8_t result = mavResultAccepted;
  if (!commandValuesFinite(msg->MsgID, p)) {
    // A NaN never compares as reached: an aim taken from one would slew the gimbal for ever.
    result = mavResultDenied;
  } else if (msg->MsgID == mavlink::MsgCommandInt && command == mavlink::CmdDoSetROILocation) {
    // The altitude is taken as metres above mean sea level whatever the frame field says.
    const double lat = base::LoadLE<int32_t>(p, 16) / 1e7;
    const double lon = base::LoadLE<int32_t>(p, 20) / 1e7;
    const double alt = base::LoadLE<float>(p, 24);
    auto [az, el] = roiToBodyAimDeg(cfg, lat, lon, alt);
    gimbal.setTarget(az, el);
  }
  // Commands that have no effect here are still answered as accepted. The sequence number is
  // filled in by the sender, so the reply shares one numbering with telemetry.
  send([command, result](uint8_t seq) { return commandAck(seq, command, result); });
}

base::Result<std::unique_ptr<DroneEndpoint>> DroneEndpoint::Listen(const base::Context& ctx,
                                                                   std::string_view listenAddr,
                                                                   std::string_view heartbeatDst,
                                                                   DroneConfig cfg,
                                                                   Options options) {
  auto local = base::net::ResolveHostPort(ctx, listenAddr);
  if (!local) {
    return base::FailWrap(fmt::format("simulator mavlink: resolve listen {}", listenAddr),
                          local.error());
  }
  auto conn = base::net::UDPSocket::Bind(*local);
  if (!conn) {
    return base::FailWrap(fmt::format("simulator mavlink: listen {}", listenAddr), conn.error());
  }
  auto dst = base::net::ResolveHostPort(ctx, heartbeatDst);
  if (!dst) {
    return base::FailWrap(fmt::format("simulator mavlink: resolve heartbeat dst {}", heartbeatDst),
                          dst.error());
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<DroneEndpoint>(
      new DroneEndpoint(std::move(*conn), *dst, cfg, std::move(options)));
}

// gimbal_ is built from the member cfg_, which works because cfg_ is declared before it; members
// are initialised in declaration order.
DroneEndpoint::DroneEndpoint(std::unique_ptr<base::net::UDPSocket> conn, base::net::Addr dst,
                             DroneConfig cfg, Options options)
    : conn_(std::move(conn)), dst_(dst), cfg_(cfg), options_(std::move(options)), gimbal_(cfg_) {}

DroneEndpoint::~DroneEndpoint() = default;

base::Status DroneEndpoint::Run(const base::Context& parent) {
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  // Ends the blocking read: the socket closes as soon as the context ends, including when the
  // command loop fails and cancels it below.
  std::stop_callback watcher(ctx.StopToken(), [this] { conn_->Close(); });
  std::jthread telemetryTask([this, ctx] { telemetry(ctx); });
  auto result = commandLoop(parent);
  // Needed when the command loop ended on a read error: the parent context is then still live, and
  // without this the telemetry loop would keep running and the join below would not return.
  cancel();
  telemetryTask.join();
  conn_->Close();
  return result;
}

void DroneEndpoint::send(const base::Context& ctx, const FrameBuilder& build, bool logFailure) {
  // Held across the write as well, so that frames leave in the order of their sequence numbers
  // even when the telemetry task and the command loop send at the same moment.
  base::MutexLock lock(seqMu_);
  // The counter is one byte and wraps from 255 to 0. It advances even when the write fails, so a
  // receiver sees a lost frame as a gap.
  const Frame frame = build(seq_++);
  auto written = conn_->SendTo(frame, dst_);
  // Once the context has ended the socket may already be closed, so a failed write is then
  // expected and not logged.
  if (!written && logFailure && !ctx.Done()) {
    clilog::Printf("simulator/mavlink: telemetry write: {}", written.error().Message());
  }
}

void DroneEndpoint::sendPose(const base::Context& ctx, std::pair<double, double> gimbalAzEl) {
  const DroneConfig& cfg = cfg_;
  send(ctx, [&cfg](uint8_t seq) { return globalPositionInt(seq, cfg); });
  if (cfg.EmitAttitude) send(ctx, [&cfg](uint8_t seq) { return attitude(seq, cfg); });
  send(ctx, [gimbalAzEl](uint8_t seq) {
    return mountOrientation(seq, gimbalAzEl.first, gimbalAzEl.second);
  });
  send(ctx, [&cfg](uint8_t seq) { return gpsRawInt(seq, cfg); });
  send(ctx, [&cfg](uint8_t seq) { return homePosition(seq, cfg); });
}

void DroneEndpoint::telemetry(const base::Context& ctx) {
  const DroneConfig& cfg = cfg_;
  auto sendHeartbeat = [&](bool logFailure) {
    send(
        ctx, [&cfg](uint8_t seq) { return heartbeat(seq, cfg); }, logFailure);
  };
  sendHeartbeat(false);
  const base::Duration poseEvery = poseInterval(cfg.PoseHz);
  const base::Duration heartbeatEvery = options_.timings.Heartbeat;
  // The heartbeat above went out at once, while the first pose waits a full interval, which gives
  // slew a real time span to work with.
  Clock::time_point prevPose = Clock::now();
  Clock::time_point nextPose = prevPose + poseEvery;
  Clock::time_point nextHeartbeat = prevPose + heartbeatEvery;
  for (;;) {
    if (!ctx.SleepFor(std::min(nextPose, nextHeartbeat) - Clock::now())) return;
    const Clock::time_point now = Clock::now();
    if (now >= nextHeartbeat) {
      sendHeartbeat(true);
      nextHeartbeat = nextTick(nextHeartbeat, heartbeatEvery, now);
    }
    if (now >= nextPose) {
      // Passes the time really elapsed since the last pose, not the nominal interval, so the time
      // of dropped ticks still counts towards the gimbal's movement.
      sendPose(ctx, gimbal_.slew(now - prevPose));
      prevPose = now;
      nextPose = nextTick(nextPose, poseEvery, now);
    }
  }
}

base::Status DroneEndpoint::commandLoop(const base::Context& ctx) {
  std::array<uint8_t, readBufferSize> buf{};
  FrameSender ack = [this, &ctx](const FrameBuilder& build) { send(ctx, build); };
  for (;;) {
    base::net::Addr from;
    // Waits without a time limit; Run's stop callback closes the socket to end it. The context
    // check below tells that shutdown, which is no error, from a real read failure.
    auto n = conn_->RecvFrom(buf, from, base::Duration::max());
    if (!n) {
      if (ctx.Done()) return {};
      return base::Fail(n.error());
    }
    const std::vector<uint8_t> datagram(buf.begin(), buf.begin() + static_cast<long>(*n));
    // The reaction comes before the printing, so a slow console does not delay the acknowledgement
    // of this datagram.
    reactToCommand(datagram, cfg_, gimbal_, ack);
    if (!options_.console) {
      printMAVLinkFrame(datagram);
    } else if (const std::string line = formatMAVLinkFrame(datagram); !line.empty()) {
      options_.console(line);
    }
  }
}

base::Status RunDroneMAVLink(const base::Context& ctx, std::string_view listenAddr,
                             std::string_view heartbeatDst) {
  return RunDroneMAVLinkConfig(ctx, listenAddr, heartbeatDst, DefaultDroneConfig());
}

base::Status RunDroneMAVLinkConfig(const base::Context& ctx, std::string_view listenAddr,
                                   std::string_view heartbeatDst, DroneConfig cfg) {
  auto endpoint = DroneEndpoint::Listen(ctx, listenAddr, heartbeatDst, cfg, {});
  if (!endpoint) return base::Fail(endpoint.error());
  return (*endpoint)->Run(ctx);
}

}  // namespace tavix::simulator
