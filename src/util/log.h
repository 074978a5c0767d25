#pragma once
// The process logger: one line on standard error prefixed with the local time.
#include <iostream>
#include <string>

namespace kestrix::util {

// Writes "YYYY/MM/DD hh:mm:ss message", adding a line feed unless the message
// already ends with one.
void LogLine(const std::string& message, std::ostream& err = std::cerr);

}  // namespace kestrix::util
