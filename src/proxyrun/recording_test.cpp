// Recording: file naming, availability, the RECORDING command against the test relay, and real
// ffmpeg recording RTP into a playable MP4.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/subprocess.h"
#include "clilog/clilog.h"
#include "fixtures/relay/rtp_requests.h"
#include "proxyrun/media_support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace mediatest;
using namespace std::chrono_literals;
namespace wire = tavix::testing::wire;
using tavix::testing::Bytes;
using tavix::testing::kRoleProxy;
using tavix::testing::Message;

MediaProxyOptions RecIn(const std::string& dir) {
  MediaProxyOptions o;
  o.recordingDir = dir;
  return o;
}

// The decoded payload of one RECORDING_STATUS. The defaults equal an idle answer (status 0, no
// file, no reason), and NthStatus returns them on a timeout, so there the failed expectation is
// what tells the two apart.
struct RecStatus {
  uint8_t status = 0;
  std::string file;
  std::string reason;
  double freeGB = 0;
};

// Reads the payload in order: a status byte, the file and the reason each behind a one-byte
// length, then eight bytes of free space. With file "ab" and an empty reason, the status is at 0,
// the file's length at 1, its text at 2 and 3, the reason's length at 4 and the number at 5 to 12.
RecStatus ParseRecStatus(const Bytes& p) {
  RecStatus s;
  size_t i = 0;
  s.status = p.at(i++);
  // A single length byte can describe at most 255 characters, which is the cut that
  // LongPathsAreCutInTheStatusMessage expects.
  size_t n = p.at(i++);
  s.file.assign(p.begin() + i, p.begin() + i + n);
  i += n;
  size_t m = p.at(i++);
  s.reason.assign(p.begin() + i, p.begin() + i + m);
  i += m;
  uint64_t bits = 0;
  // The most significant byte comes first. The collected bits are the double's own representation,
  // so they are copied with memcpy; a cast would convert the integer's value instead.
  for (int k = 0; k < 8; ++k) bits = bits << 8 | p.at(i + k);
  std::memcpy(&s.freeGB, &bits, 8);
  return s;
}

std::vector<RecStatus> Statuses(const Relay& relay) {
  std::vector<RecStatus> out;
  for (const auto& m : relay.Messages(Relay::OfType(wire::kRecordingStatus))) {
    out.push_back(ParseRecStatus(m.payload));
  }
  return out;
}

// Waits for the n-th RECORDING_STATUS (1-based).
RecStatus NthStatus(const Relay& relay, size_t n, std::chrono::milliseconds timeout = 5000ms) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(relay.WaitCount(Relay::OfType(wire::kRecordingStatus), n, timeout))
      << "RECORDING_STATUS #" << n << " did not arrive";
  auto all = Statuses(relay);
  return all.size() >= n ? all[n - 1] : RecStatus{};
}

std::chrono::system_clock::time_point LocalTime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // A negative value lets mktime decide whether daylight saving applies on that date; a fixed 0 or
  // 1 could shift the hour, and near midnight the day as well.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// ffprobe's view of a recording: codec, size and duration as "key=value" lines.
std::string Probe(const std::string& file) {
  base::Subprocess::Options probe;
  probe.argv = {"ffprobe",
                "-v",
                "error",
                "-select_streams",
                "v:0",
                "-show_entries",
                "stream=codec_name,width,height:format=duration",
                "-of",
                "default=nw=1",
                file};
  probe.pipe_stdout = true;
  auto p = base::Subprocess::Start(probe);
  EXPECT_TRUE(p.has_value());
  if (!p) return "";
  std::string out;
  std::vector<uint8_t> buf(4096);
  // Drains the output before waiting for the exit, so ffprobe cannot block on a full pipe. The
  // loop ends on a read error, a timeout or an empty read.
  for (;;) {
    auto n = (*p)->ReadStdout(buf, 5s);
    if (!n || *n == 0) break;
    out.append(buf.begin(), buf.begin() + *n);
  }
  // A failed wait becomes -1, so it cannot pass for exit code 0.
  EXPECT_EQ((*p)->Wait(5s).value_or(-1), 0) << out;
  return out;
}

// "duration=3.2" gives 3.2: the key is nine characters long and stod stops at the first character
// that is not part of the number. A missing key gives 0, which fails the callers' lower bound.
double Duration(const std::string& probe) {
  const auto at = probe.find("duration=");
  return at == std::string::npos ? 0 : std::stod(probe.substr(at + 9));
}

// The two moments lie two seconds apart on either side of midnight, so both the folder and the
// file name must move to the new day. The third case checks the zero padding of single digits in
// the minute and second fields.
TEST(RecordingFiles, DatedFolderAndFileNameAcrossMidnight) {
  auto a = recordingPaths("/base", LocalTime(2025, 3, 7, 23, 59, 59));
  auto b = recordingPaths("/base", LocalTime(2025, 3, 8, 0, 0, 1));
  EXPECT_EQ(a.dayDir, "/base/2025.03.07");
  EXPECT_EQ(a.file, "/base/2025.03.07/2025.03.07.23.59.59.mp4");
  EXPECT_EQ(b.dayDir, "/base/2025.03.08");
  EXPECT_EQ(b.file, "/base/2025.03.08/2025.03.08.00.00.01.mp4");
  auto c = recordingPaths("/b", LocalTime(2025, 11, 17, 14, 5, 9));
  EXPECT_EQ(c.file, "/b/2025.11.17/2025.11.17.14.05.09.mp4");
}

TEST(RecordingFiles, FreeNameNeverMeetsAnExistingFile) {
  TempDir dir;
  const std::string f = dir.path + "/2025.03.07.14.05.09.mp4";
  EXPECT_EQ(freeRecordingName(f, ""), f);
  // The last recording's name is taken even before ffmpeg has created the file.
  EXPECT_EQ(freeRecordingName(f, f), dir.path + "/2025.03.07.14.05.09-2.mp4");
  // With the plain name and "-2" on disk the search ends at "-3". Passing "-3" as taken then moves
  // it to "-4", though no such file exists.
  std::ofstream(f) << "x";
  std::ofstream(dir.path + "/2025.03.07.14.05.09-2.mp4") << "x";
  EXPECT_EQ(freeRecordingName(f, ""), dir.path + "/2025.03.07.14.05.09-3.mp4");
  EXPECT_EQ(freeRecordingName(f, dir.path + "/2025.03.07.14.05.09-3.mp4"),
            dir.path + "/2025.03.07.14.05.09-4.mp4");
}

TEST(RecordingFiles, DiskFree) {
  EXPECT_EQ(diskFreeGB(""), 0);
  EXPECT_EQ(diskFreeGB("/no/such/place"), 0);
  EXPECT_GT(diskFreeGB("/tmp"), 0);
}

TEST(Recording, UnavailableStorageAnswersStatusTwoWithTheReason) {
  TempDir home;
  const char* oldHome = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", home.path.c_str(), 1);
  auto relay = testsupport::StartRelay();
  {
    MediaProxy proxy(*relay, {});  // default folder: ~/Desktop/Recordings, which is missing
    const std::string base = home.path + "/Desktop/Recordings";
    EXPECT_EQ(proxy.peer().recording().BaseDir(), base);
    const std::string reason = "recording unavailable, storage not mounted at " + base;

    // Capturing starts before the command is sent, so the lines it causes cannot be missed.
    clilog::Capture cap;
    relay->SendControl(kRoleProxy, wire::kRecording, {1});
    auto st = NthStatus(*relay, 1);
    EXPECT_EQ(st.status, 2);
    EXPECT_EQ(st.file, "");
    EXPECT_EQ(st.reason, reason);
    // Contains does not wait, so this passes only if the reason was logged by the time the status
    // reached the relay.
    EXPECT_TRUE(cap.Contains("[REC] " + reason));

    auto rec = proxy->Status(base::Clock::now()).Recording;
    EXPECT_FALSE(rec.Active);
    EXPECT_FALSE(rec.Available);
    EXPECT_EQ(rec.Reason, reason);
    EXPECT_EQ(rec.Filename, "");
  }
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(Recording, DisabledAndUnreadableBase) {
  auto relay = testsupport::StartRelay();
  {
    MediaProxyOptions o = RecIn("/tmp");
    // The folder itself is usable, so the flag alone must make recording unavailable.
    o.noRecording = true;
    MediaProxy proxy(*relay, o);
    auto [ok, reason] = proxy.peer().recording().Availability();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, "recording disabled (-no-recording flag set)");
  }
  // Root passes permission checks, so the closed parent folder below would not produce the
  // expected error for it.
  if (::geteuid() != 0) {
    // Mode 0 on the parent makes stat of the "inner" path fail with "permission denied" rather
    // than "no such file". The mode is put back at the end so that the folder can be removed.
    TempDir dir;
    ::chmod(dir.path.c_str(), 0);
    MediaProxy proxy(*relay, RecIn(dir.path + "/inner"));
    auto [ok, reason] = proxy.peer().recording().Availability();
    EXPECT_FALSE(ok);
    EXPECT_EQ(reason, fmt::format("recording unavailable, cannot access {0}/inner: stat {0}/inner: "
                                  "permission denied",
                                  dir.path));
    ::chmod(dir.path.c_str(), 0700);
  }
}

TEST(Recording, BadCommandsChangeNothingAndStopWhileIdleAnswersZero) {
  TempDir dir;
  auto relay = testsupport::StartRelay();
  MediaProxy proxy(*relay, RecIn(dir.path));
  clilog::Capture cap;
  relay->SendControl(kRoleProxy, wire::kRecording, {});
  EXPECT_TRUE(cap.WaitFor("Invalid RECORDING: truncated packet", 2000));
  relay->SendControl(kRoleProxy, wire::kRecording, {7});
  EXPECT_TRUE(cap.WaitFor("Unknown recording action: 7", 2000));
  // Both log lines have been seen by now, so the bad commands have been handled. As neither was
  // answered, the stop below produces status number 1.
  EXPECT_EQ(relay->Count(Relay::OfType(wire::kRecordingStatus)), 0u);

  relay->SendControl(kRoleProxy, wire::kRecording, {0});
  auto st = NthStatus(*relay, 1);
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.file, "");
  EXPECT_EQ(st.reason, "");
  EXPECT_GT(st.freeGB, 0);
  EXPECT_TRUE(cap.Contains("[REC] No recording in progress"));
}

// The recording of real H.264 RTP: started, stopped with "q", and read back by ffprobe.
TEST(Recording, RecordsRTPToAPlayableMP4) {
  TempDir dir;
  auto relay = testsupport::StartRelay();
  MediaProxy proxy(*relay, RecIn(dir.path));
  RTPSource source(*proxy);
  // Packets must be flowing before the start, since ffmpeg needs incoming video to recognise the
  // stream and write a header.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return source.Packets() > 0; }, 5000ms));

  clilog::Capture cap;
  relay->SendControl(kRoleProxy, wire::kRecording, {1});
  auto started = NthStatus(*relay, 1);
  ASSERT_EQ(started.status, 1);
  const std::string file = started.file;
  // rfind with position 0 can match only at the beginning, so this is a "starts with" test.
  EXPECT_EQ(file.rfind(dir.path + "/", 0), 0u) << file;
  EXPECT_TRUE(cap.Contains("[REC] Recording started: " + file));
  EXPECT_TRUE(proxy.peer().recording().Active());
  auto rec = proxy->Status(base::Clock::now()).Recording;
  EXPECT_TRUE(rec.Active);
  EXPECT_TRUE(rec.Available);
  EXPECT_EQ(rec.Filename, std::filesystem::path(file).filename().string());

  // A second start while recording answers with the current file.
  relay->SendControl(kRoleProxy, wire::kRecording, {1});
  // Numbers count all statuses since the relay started: 1 is the first start, 2 this repeated
  // start and 3 the stop.
  auto again = NthStatus(*relay, 2);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.file, file);
  EXPECT_TRUE(cap.WaitFor("[REC] Recording already in progress", 2000));

  // ffmpeg writes the file's header once it has found the stream; then let about three seconds
  // of video (15 frames a second, a packet or more each) reach it.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        std::error_code ec;
        // On an error file_size returns the largest possible value, which is also greater than 0,
        // so a missing file is ruled out only by the check of `ec`.
        return std::filesystem::file_size(file, ec) > 0 && !ec;
      },
      10000ms));
  const uint64_t atStart = source.Packets();
  // 45 packets are three seconds at 15 frames a second with one packet each, and less time when a
  // frame takes several. The lower duration limit of 1.5 seconds below leaves room for that.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return source.Packets() >= atStart + 45; }, 8000ms));

  relay->SendControl(kRoleProxy, wire::kRecording, {0});
  auto stopped = NthStatus(*relay, 3, 6000ms);
  EXPECT_EQ(stopped.status, 0);
  EXPECT_TRUE(cap.Contains("[REC] Stopping recording..."));
  {
    // ffmpeg ended on "q", before any signal.
    auto lines = cap.Messages();
    // Gives the index of the first matching line, or lines.size() when there is none, so a missing
    // line ranks after every real one. That lets the second comparison below hold when SIGTERM was
    // never logged, while the first proves that the stop was.
    auto first = [&](std::string_view needle) {
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(needle) != std::string::npos) return i;
      }
      return lines.size();
    };
    EXPECT_LT(first("[REC] Recording stopped"), lines.size());
    EXPECT_LT(first("[REC] Recording stopped"), first("[REC] Sending SIGTERM"));
  }
  EXPECT_FALSE(proxy.peer().recording().Active());
  EXPECT_EQ(proxy->Status(base::Clock::now()).Recording.Filename,
            std::filesystem::path(file).filename().string());

  const std::string out = Probe(file);
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_NE(out.find("width=320"), std::string::npos) << out;
  EXPECT_NE(out.find("height=240"), std::string::npos) << out;
  EXPECT_GT(Duration(out), 1.5) << out;
  EXPECT_LT(Duration(out), 15.0) << out;
}

// The whole path: a camera pushes RTP into the sink, the sink's tunnel carries it to the relay
// and copies it to the recording, and the file holds the camera's video.
TEST(Recording, RecordsWhatTheCameraPushesIntoTheSink) {
  TempDir dir;
  auto relay = testsupport::StartRelay();
  tavix::testing::RequestTunnelAnswerer answerer(*relay);
  // Installed before the proxy exists, so the sink's tunnel request finds the hook in place.
  relay->SetHook(answerer.Hook());
  MediaProxyOptions o = RecIn(dir.path);
  o.sinkPort = FreePortPair();
  MediaProxy proxy(*relay, o);
  // Run loops until its context ends, so it needs a task of its own; called directly it would
  // block the test.
  proxy.peer().go([&](const base::Context& ctx) { proxy.peer().rtpSink().Run(ctx); });
  // The sink binds and requests its tunnel asynchronously. Waiting for the relay's side of it
  // ensures that the camera does not start pushing before the path is up.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return answerer.TunnelFor(o.sinkPort).has_value(); }));

  relay->SendControl(kRoleProxy, wire::kRecording, {1});
  auto started = NthStatus(*relay, 1);
  ASSERT_EQ(started.status, 1);

  base::Subprocess::Options cam;
  cam.argv = TestPatternRTPArgs(fmt::format("rtp://127.0.0.1:{}?localaddr=127.0.0.1", o.sinkPort));
  auto camera = base::Subprocess::Start(cam);
  ASSERT_TRUE(camera.has_value());
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        std::error_code ec;
        return std::filesystem::file_size(started.file, ec) > 0 && !ec;
      },
      10000ms));
  auto sinkTunnel = proxy.peer().rtpTunnels().get(o.sinkPort);
  ASSERT_NE(sinkTunnel, nullptr);
  // There is no RTPSource here, so progress is measured on the sink tunnel's own packet counter,
  // counted from the moment the file has content.
  const uint64_t atStart = sinkTunnel->Packets.load();
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return sinkTunnel->Packets.load() >= atStart + 45; }, 8000ms));
  relay->SendControl(kRoleProxy, wire::kRecording, {0});
  EXPECT_EQ(NthStatus(*relay, 2, 6000ms).status, 0);
  camera->reset();

  const std::string out = Probe(started.file);
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_NE(out.find("width=320"), std::string::npos) << out;
  EXPECT_GT(Duration(out), 1.5) << out;
}

// A stuck ffmpeg that ignores "q" and SIGTERM is ended by SIGKILL; both lines are logged and the
// relay hears status 0 once it is gone.
TEST(Recording, StopSequenceEndsAStuckFFmpegWithSIGKILL) {
  // The script ignores TERM and never reads its standard input, so neither "q" nor SIGTERM can end
  // it; SIGKILL cannot be ignored.
  FakeFFmpeg fake("trap '' TERM\nwhile :; do sleep 0.05; done");
  TempDir dir;
  auto relay = testsupport::StartRelay();
  MediaProxyOptions o = RecIn(dir.path);
  o.timings.media.recordingTermAfter = 100ms;
  o.timings.media.recordingKillAfter = 200ms;
  MediaProxy proxy(*relay, o);
  clilog::Capture cap;
  relay->SendControl(kRoleProxy, wire::kRecording, {1});
  ASSERT_EQ(NthStatus(*relay, 1).status, 1);
  // Taken before the command is sent, so the measured time covers both waits: 100 ms until SIGTERM
  // and 200 ms more until SIGKILL, hence the 300 ms minimum below.
  const auto stopAt = std::chrono::steady_clock::now();
  relay->SendControl(kRoleProxy, wire::kRecording, {0});
  auto st = NthStatus(*relay, 2);
  EXPECT_EQ(st.status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - stopAt, 300ms);
  auto lines = cap.Messages();
  // Returns -1 for a missing line. The chained comparison below starts at 0 or more and must rise
  // at each step, so it also fails when one of the four lines is absent.
  auto index = [&](std::string_view needle) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  const int stopping = index("[REC] Stopping recording...");
  const int term = index("[REC] Sending SIGTERM to FFmpeg...");
  const int kill = index("[REC] Sending SIGKILL to FFmpeg...");
  const int stopped = index("[REC] Recording stopped");
  EXPECT_TRUE(stopping >= 0 && stopping < term && term < kill && kill < stopped)
      << stopping << " " << term << " " << kill << " " << stopped;
}

// ffmpeg failing by itself while nobody asked for a stop is an error (status 2); the SDP file it
// was given is private to the user and gone once ffmpeg is.
TEST(Recording, FFmpegFailingByItselfReportsStatusTwo) {
  TempDir args;
  FakeFFmpeg fake(
      fmt::format("for a; do last=$a; done; printf '%s\\n' \"$@\" > {0}/argv; "
                  "sdp=$6; stat -c %a \"$sdp\" > {0}/mode; cat \"$sdp\" > {0}/sdp; exit 3",
                  args.path));
  TempDir dir;
  auto relay = testsupport::StartRelay();
  MediaProxyOptions o = RecIn(dir.path);
  const int port = o.timings.media.recordingRTPPort;
  MediaProxy proxy(*relay, o);
  clilog::Capture cap;
  relay->SendControl(kRoleProxy, wire::kRecording, {1});
  auto st1 = NthStatus(*relay, 1);
  ASSERT_EQ(st1.status, 1);
  // The start is answered with status 1 first; the exit of ffmpeg then brings a second status
  // without another command.
  auto st2 = NthStatus(*relay, 2);
  EXPECT_EQ(st2.status, 2);
  EXPECT_EQ(st2.file, "");
  EXPECT_EQ(st2.reason, "");
  EXPECT_TRUE(cap.WaitFor("[REC] FFmpeg exited with error: exit status 3", 2000));
  EXPECT_FALSE(proxy.peer().recording().Active());

  // The script finishes these files before it exits, and status 2 follows that exit, so they are
  // complete here.
  auto argv = base::ReadFile(args.path + "/argv");
  ASSERT_TRUE(argv.has_value());
  auto sdpPath = std::string();
  {
    std::istringstream in(*argv);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // ASSERT, because lines[5] is read right after and must exist.
    ASSERT_EQ(lines.size(), 15u);
    const std::vector<std::string> want = {"-protocol_whitelist",
                                           "file,udp,rtp",
                                           "-fflags",
                                           "+genpts",
                                           "-i",
                                           lines[5],
                                           "-c",
                                           "copy",
                                           "-bsf:v",
                                           "dump_extra",
                                           "-movflags",
                                           "frag_keyframe+empty_moov",
                                           "-f",
                                           "mp4",
                                           st1.file};
    // The SDP path differs from run to run, so `want` takes it from the output itself; its name
    // and extension are checked separately below.
    EXPECT_EQ(lines, want);
    sdpPath = lines[5];
  }
  EXPECT_EQ(std::filesystem::path(sdpPath).filename().string().rfind("tavix-recording-", 0), 0u);
  EXPECT_EQ(std::filesystem::path(sdpPath).extension(), ".sdp");
  EXPECT_EQ(*base::ReadFile(args.path + "/mode"), "600\n");
  EXPECT_EQ(*base::ReadFile(args.path + "/sdp"),
            fmt::format("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=Recording\nc=IN IP4 127.0.0.1\nt=0 0\n"
                        "m=video {} RTP/AVP 96\na=rtpmap:96 H264/90000\n",
                        port));
  // Polled, because the removal may come after the status that was already received.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists(sdpPath); }));
}

// Two starts in the same second: the second file gets a free name instead of meeting the first.
TEST(Recording, SecondStartInTheSameSecondGetsAFreeName) {
  // Creates the file named by its last argument, as ffmpeg would, then blocks in read until a line
  // or the end of input arrives. The file must exist for the second start to have something to
  // avoid.
  FakeFFmpeg fake("for a; do last=$a; done; : > \"$last\"; read line; exit 0");
  auto relay = testsupport::StartRelay();
  for (int attempt = 0; attempt < 3; ++attempt) {
    TempDir dir;
    MediaProxy proxy(*relay, RecIn(dir.path));
    // The relay outlives each attempt, so old statuses are dropped to make the numbering start at
    // 1 again.
    relay->ClearMessages();
    // Equal seconds before and after the whole sequence prove that both starts fell into the same
    // second; otherwise the "-2" name cannot be expected.
    const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    relay->SendControl(kRoleProxy, wire::kRecording, {1});
    auto a = NthStatus(*relay, 1);
    relay->SendControl(kRoleProxy, wire::kRecording, {0});
    ASSERT_EQ(NthStatus(*relay, 2).status, 0);
    relay->SendControl(kRoleProxy, wire::kRecording, {1});
    auto b = NthStatus(*relay, 3);
    relay->SendControl(kRoleProxy, wire::kRecording, {0});
    ASSERT_EQ(NthStatus(*relay, 4).status, 0);
    const auto after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    ASSERT_EQ(a.status, 1);
    ASSERT_EQ(b.status, 1);
    EXPECT_NE(a.file, b.file);
    if (before != after) continue;  // crossed a second boundary: try again
    EXPECT_EQ(b.file, a.file.substr(0, a.file.size() - 4) + "-2.mp4");
    EXPECT_TRUE(std::filesystem::exists(a.file));
    EXPECT_TRUE(std::filesystem::exists(b.file));
    return;
  }
  // Crossing a second each time says nothing about the naming, so the test is skipped rather than
  // failed.
  GTEST_SKIP() << "every attempt crossed a second boundary";
}

// RECORDING_STATUS carries the full path cut to 255 bytes; the status record only the file name.
TEST(Recording, LongPathsAreCutInTheStatusMessage) {
  FakeFFmpeg fake("read line; exit 0");
  TempDir dir;
  // The folder name stays below the usual 255-byte limit for one path component while making the
  // whole path long. After the temporary folder's path come 1 + 200 characters here, 1 + 10 for
  // the day and 1 + 23 for the file, 236 in all, so that path needs at least 20 characters to
  // exceed 255.
  const std::string base = dir.path + "/" + std::string(200, 'r');
  ASSERT_TRUE(std::filesystem::create_directory(base));
  auto relay = testsupport::StartRelay();
  MediaProxy proxy(*relay, RecIn(base));
  relay->SendControl(kRoleProxy, wire::kRecording, {1});
  auto st = NthStatus(*relay, 1);
  ASSERT_EQ(st.status, 1);
  // File returns the uncut path, which serves as the reference for both the shortened status and
  // the bare file name.
  const std::string full = proxy.peer().recording().File();
  ASSERT_GT(full.size(), 255u);
  EXPECT_EQ(st.file, full.substr(0, 255));
  EXPECT_EQ(proxy->Status(base::Clock::now()).Recording.Filename,
            std::filesystem::path(full).filename().string());
  relay->SendControl(kRoleProxy, wire::kRecording, {0});
  EXPECT_EQ(NthStatus(*relay, 2).status, 0);
}

}  // namespace
}  // namespace tavix::proxyrun
