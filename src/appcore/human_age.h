// Short ages for the window: "42s", "3m", "5h", "2d". Pure function, any thread.
#pragma once

#include <chrono>
#include <string>

namespace tavix::appcore {

// Below a minute the seconds, below an hour the minutes, below a day the hours, else the days;
// each the fractional count rounded to the nearest whole number (59.6 s reads "60s").
std::string humanAge(std::chrono::nanoseconds age);

}  // namespace tavix::appcore
