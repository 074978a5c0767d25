#pragma once
// Running the built programs from tests: arguments, environment, working
// directory and standard input in; both output streams and the status out.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrix::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
  bool timedOut = false;
  long peakKiB = 0;  // the most memory the program held at once (resident, KiB)
};

struct ProcessOptions {
  std::string cwd;                         // empty: the test's own
  std::map<std::string, std::string> env;  // set on top of the inherited environment
  std::vector<std::string> unsetEnv;       // removed from the inherited environment
  std::optional<std::string> input;        // standard input; none: /dev/null
  // A dialogue: asked each time standard output grows, with all of it so far;
  // what it returns is added to standard input, which stays open until the
  // program ends.
  std::function<std::string(const std::string& out)> respond;
  std::chrono::seconds timeout{60};
};

// Runs `program` with `args` and waits for it (killing it at the time limit).
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Runs the released tool in the folder `cwd`, with a fresh, empty HOME of its own.
ProcessResult RunReleasedToolIn(const std::string& cwd, const std::vector<std::string>& args);

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Writes a configuration file as the tool saves one: readable by its owner alone.
void WriteConfigFile(const std::string& path, const std::string& content);

// Runs `f`, expects it to end fatally with a logger line and status 1, and
// returns the fatal text (empty, with a test failure, when it does not end).
std::string FatalText(const std::function<void()>& f);

// Whether the tests run with the privileges that pass every permission check
// (root on POSIX; never on Windows, where no such check is made in these tests).
bool RunsAsRoot();

// The permission bits of `path` (a test failure when it cannot be looked at).
mode_t ModeOf(const std::string& path);

// True when `part` occurs in `text`.
bool Contains(const std::string& text, const std::string& part);

// True when `text` is lower-case hexadecimal digits only, `length` of them
// unless `length` is 0 (then at least one).
bool IsLowerHex(const std::string& text, std::size_t length = 0);

// The container's name in a `docker run` call (the word after "--name"),
// which must be "kestrix-run-<sign>-" and six random hexadecimal digits (a
// failure of the test otherwise).
std::string ContainerName(const std::vector<std::string>& call, const std::string& sign);

// Strips the "YYYY/MM/DD hh:mm:ss " prefix of every logger line; fails the
// test when a line lacks it.
std::string WithoutLogPrefix(const std::string& err);

// The fatal end of `err`: its last logger line and any lines after it,
// without the logger's prefix.
std::string FatalLine(const std::string& err);

}  // namespace kestrix::testing
