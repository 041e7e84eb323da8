// Finding ffmpeg, the temporary SDP files and exit descriptions.
#include "proxyrun/ffmpeg_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "proxyrun/media_support_test.h"

namespace tavix::proxyrun {
namespace {

using mediatest::TempDir;

void MakeFile(const std::string& path, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

TEST(FFmpegTools, ResolveSearchesPathThenFallbacks) {
  TempDir a, b, fb1, fb2;
  MakeFile(a.path + "/ffmpeg", 0644);                     // not executable: skipped
  std::filesystem::create_directory(b.path + "/ffmpeg");  // a directory: skipped
  MakeFile(fb2.path + "/ffmpeg", 0700);
  // The doubled colon puts an empty entry between the two directories, which the search has to get
  // past to reach the rest.
  const std::string path = a.path + "::" + b.path;

  // Neither PATH directory holds a usable file and fb1 is empty, so only a search that walks on
  // through the whole fallback list reaches fb2.
  auto found = resolveFFmpegIn(path, {fb1.path, fb2.path});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, fb2.path + "/ffmpeg");

  MakeFile(b.path + "/other", 0755);
  // fb2 still holds a usable ffmpeg at this point, so the expected result also shows that PATH
  // wins over the fallbacks.
  MakeFile(a.path + "/ffmpeg", 0744);  // one execute bit is enough
  EXPECT_EQ(*resolveFFmpegIn(path, {fb2.path}), a.path + "/ffmpeg");

  // The message names the fallback directories only, joined by a space; the PATH entry that was
  // searched is not listed.
  auto missing = resolveFFmpegIn(b.path, {fb1.path, "/no/such"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            fmt::format("ffmpeg not found on PATH or in [{} /no/such]", fb1.path));
  EXPECT_EQ(resolveFFmpegIn("", {}).error().Message(), "ffmpeg not found on PATH or in []");
}

TEST(FFmpegTools, TempSDPIsPrivateAndNamedByPrefix) {
  TempDir tmp;
  auto a = writeTempSDP(tmp.path, "recording", "v=0\n");
  auto b = writeTempSDP(tmp.path, "recording", "v=0\n");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  const auto name = std::filesystem::path(*a).filename().string();
  EXPECT_EQ(std::filesystem::path(*a).parent_path(), tmp.path);
  EXPECT_EQ(name.rfind("tavix-recording-", 0), 0u) << name;
  EXPECT_EQ(std::filesystem::path(*a).extension(), ".sdp");
  EXPECT_EQ(*base::ReadFile(*a), "v=0\n");
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask strips the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FFmpegTools, TempSDPFailureLeavesNothing) {
  auto r = writeTempSDP("/no/such/dir", "detection-grab", "v=0\n");
  ASSERT_FALSE(r.has_value());
  // The rest of the file name is random, so the message is matched only up to the prefix.
  EXPECT_NE(r.error().Message().find("/no/such/dir/tavix-detection-grab-"), std::string::npos);
}

TEST(FFmpegTools, FeedSDPText) {
  EXPECT_EQ(feedSDP("Detection", 15002, "H265"),
            "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=Detection\nc=IN IP4 127.0.0.1\nt=0 0\n"
            "m=video 15002 RTP/AVP 96\na=rtpmap:96 H265/90000\n");
}

TEST(FFmpegTools, ExitError) {
  EXPECT_FALSE(exitError(0).has_value());
  // A wait status keeps the exit code in its second byte, so code 3 is 3 << 8 = 768, while a bare
  // signal number in the low bits means death by that signal.
  EXPECT_EQ(exitError(3 << 8).value_or(""), "exit status 3");
  EXPECT_EQ(exitError(SIGKILL).value_or(""), "killed by signal 9");
}

TEST(FFmpegTools, SDPCodecName) {
  // Case is ignored, and an empty or unknown name falls back to H264. "h2655" shows that the whole
  // name must match, not just its beginning.
  const std::pair<const char*, const char*> cases[] = {
      {"h265", "H265"}, {"HEVC", "H265"}, {"HeVc", "H265"}, {"H265", "H265"},
      {"h264", "H264"}, {"", "H264"},     {"vp8", "H264"},  {"h2655", "H264"}};
  for (auto [in, want] : cases) EXPECT_STREQ(SDPCodecName(in), want) << in;
}

}  // namespace
}  // namespace tavix::proxyrun
