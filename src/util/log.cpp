/*
 * Supplies the wall clock as a callable and writes stamped log lines, flushing each so that it is
 * out before the caller goes on.
 */
#include "util/log.h"

#include <ctime>

namespace kestrix::util {

Clock SystemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

void LogLine(const std::string& message, std::ostream& err, std::chrono::system_clock::time_point now) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The stamp takes 20 characters plus the terminator for a four-digit year.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  err << stamp << message;
  if (message.empty() || message.back() != '\n') err << '\n';
  err.flush();
}

}  // namespace kestrix::util
