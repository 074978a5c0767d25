#pragma once
// The failure model. A failure the caller may recover from is a value: a
// Result holds what was asked for or the text that says why there is none.
// Nothing below main() ends the process: a fatal end is an ExitRequest thrown
// up to main(), which shows its text and returns its status.
#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <type_traits>

namespace kestrix::util {

// How main() shows the text of an ExitRequest.
enum class Shown {
  LogLine,    // "YYYY/MM/DD hh:mm:ss text" on standard error
  PlainLine,  // the text and a line feed on standard output
  Nothing,    // already shown (or nothing to show)
};

// Thrown to end the process; caught once in main().
struct ExitRequest {
  int status;
  Shown shown;
  std::string text;
};

// The value an operation gives, or its failure: a text, or a record where the
// caller needs more than a text (where in a file the failure is, say).
template <class T = void, class Failure = std::string>
using Result = tl::expected<T, Failure>;

// The failed Result that says `text`.
inline tl::unexpected<std::string> Failed(std::string text) {
  return tl::unexpected<std::string>(std::move(text));
}

// A failure that ends the run when its caller cannot go on: its text, and
// how the fatal end shows it. Libraries return it; only the commands and the
// gate end the run with it (EndWith).
struct Failure {
  std::string text;
  Shown shown = Shown::LogLine;
};

// The failed Result whose text is shown as a plain standard-output line.
inline tl::unexpected<Failure> FailedPlain(std::string text) {
  return tl::unexpected<Failure>(Failure{std::move(text), Shown::PlainLine});
}

// Ends the process with `failure` as it asks to be shown, status 1.
[[noreturn]] void EndWith(const Failure& failure);

// The value of `result`, or the fatal end with its failure.
template <class T>
T ValueOrEnd(Result<T, Failure> result) {
  if (!result) EndWith(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Ends the process with the logger line of `message` and status 1.
[[noreturn]] void Fatal(const std::string& message);

// Ends the process with `message` as a plain standard-output line and status 1.
[[noreturn]] void FailPlain(const std::string& message);

// Ends the process with the logger line of `message` and status 128 +
// `signal`, as a shell reports a program that `signal` ended.
[[noreturn]] void EndForSignal(int signal, const std::string& message);

// Ends the process with `status` and no further output.
[[noreturn]] void ExitQuietly(int status);

// Shows an ExitRequest's text as its `shown` says, on the given streams; a
// logger line is stamped with `now`.
void ShowExit(const ExitRequest& request, std::ostream& out, std::ostream& err,
              std::chrono::system_clock::time_point now);

}  // namespace kestrix::util
