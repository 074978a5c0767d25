#include "util/failure.h"

#include <ostream>

#include "util/log.h"

namespace kestrix::util {

void EndWith(const Failure& failure) { throw ExitRequest{1, failure.shown, failure.text}; }

void Fatal(const std::string& message) { throw ExitRequest{1, Shown::LogLine, message}; }

void FailPlain(const std::string& message) { throw ExitRequest{1, Shown::PlainLine, message}; }

void EndForSignal(int signal, const std::string& message) {
  throw ExitRequest{128 + signal, Shown::LogLine, message};
}

void ExitQuietly(int status) { throw ExitRequest{status, Shown::Nothing, {}}; }

void ShowExit(const ExitRequest& request, std::ostream& out, std::ostream& err,
              std::chrono::system_clock::time_point now) {
  switch (request.shown) {
    case Shown::LogLine:
      LogLine(request.text, err, now);
      break;
    case Shown::PlainLine:
      out << request.text << '\n';
      break;
    case Shown::Nothing:
      break;
  }
  out.flush();
  err.flush();
}

}  // namespace kestrix::util
