// Finding the ffmpeg program, writing the temporary SDP files that describe the loopback RTP feeds
// to it, and describing how it ended. Shared by the recording and the detection grab.
//
// Free functions, any thread. Failures are returned as errors; nothing is logged here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tavix::proxyrun {

// The directories searched after PATH, in order.
const std::vector<std::string>& ffmpegFallbackDirs();

// "ffmpeg" on PATH (a regular file with an execute bit), else the first such file named "ffmpeg"
// in a fallback directory; else "ffmpeg not found on PATH or in [dir1 dir2]".
base::Result<std::string> resolveFFmpeg();
// The same with the search path and the fallback list given (for tests).
base::Result<std::string> resolveFFmpegIn(std::string_view pathEnv,
                                          const std::vector<std::string>& fallbackDirs);

// Creates "tavix-<prefix>-<random>.sdp" in `dir`, readable and writable by the owner only,
// holding `content`. On failure nothing is left behind.
base::Result<std::string> writeTempSDP(std::string_view dir, std::string_view prefix,
                                       std::string_view content);
// The temporary directory: $TMPDIR, else /tmp. Read once by whoever keeps it (the environment
// must not be read on tasks while another thread may change it).
std::string tempDirFromEnv();

// The SDP text of one loopback feed: session name, port and rtpmap codec ("H264"/"H265"), every
// line ending in a single line feed.
std::string feedSDP(std::string_view sessionName, int port, std::string_view codec);

// The error of a finished child from its wait status: none for a clean exit, "exit status N", or
// "killed by signal N".
std::optional<std::string> exitError(int waitStatus);

}  // namespace tavix::proxyrun
