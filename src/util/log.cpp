#include "util/log.h"

#include <ctime>

namespace kestrix::util {

void LogLine(const std::string& message, std::ostream& err) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  err << stamp << message;
  if (message.empty() || message.back() != '\n') err << '\n';
  err.flush();
}

}  // namespace kestrix::util
