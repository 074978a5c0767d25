#pragma once
// The process logger: one line on standard error prefixed with the local time.
#include <chrono>
#include <functional>
#include <iostream>
#include <string>

namespace kestrix::util {

// The run's clock: the wall-clock time now.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The system's wall clock.
Clock SystemClock();

// Writes "YYYY/MM/DD hh:mm:ss message" with `now` as local time, adding a line
// feed unless the message already ends with one.
void LogLine(const std::string& message, std::ostream& err, std::chrono::system_clock::time_point now);

}  // namespace kestrix::util
