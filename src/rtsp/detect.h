// Recognising RTSP in the bytes of one socket read. Pure functions on ASCII bytes.
#pragma once

#include <array>
#include <string_view>

namespace tavix::rtsp {

inline constexpr std::array<std::string_view, 11> rtspMethods = {
    "DESCRIBE", "ANNOUNCE", "GET_PARAMETER", "OPTIONS",       "PAUSE",   "PLAY",
    "RECORD",   "REDIRECT", "SETUP",         "SET_PARAMETER", "TEARDOWN"};

// True when `data` begins with "RTSP/" or with a method name followed by one space.
bool IsRTSPData(std::string_view data);

// The method of a request whose first line begins with a method name and a space; empty
// otherwise.
std::string_view RequestMethod(std::string_view data);

// True when the upper-cased line begins with "SETUP ".
bool IsSetupRequest(std::string_view line);

}  // namespace tavix::rtsp
