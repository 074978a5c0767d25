#pragma once
// Running an external program with its output relayed as it arrives, and
// stopping it when the tool is told to end while it runs.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "util/failure.h"

namespace kestrix::util {

// Why a program did not run to success.
struct ProgramFailure {
  std::string text;  // the start error, "exit status N", "signal: <name>" or "stopped on signal: <name>"
  // The signal (SIGINT, SIGTERM or SIGHUP) that told the tool to end while the
  // program ran; the program was stopped and waited for. 0 otherwise.
  int stoppedFor = 0;
};

using ProgramResult = Result<void, ProgramFailure>;

// How long a stopped program has to end before it is killed.
inline constexpr std::chrono::seconds kStopGrace{10};

// How a program is stopped when the tool is told to end while it runs. Either
// way the tool waits for it and, kStopGrace after the stop (twice that with a
// stop command, which may wait as long itself), kills whatever of its process
// group is left.
struct Stopping {
  // A program run to stop it, its output dropped (e.g. docker stop <container>);
  // empty: the program's process group gets the tool's signal.
  std::vector<std::string> command;
};

// The environment a program starts with: NAME=VALUE entries.
using Environment = std::vector<std::string>;

// Runs `name` (looked up on PATH when it has no "/") with `arg` in a process
// group of its own, standard input from /dev/null, standard output and error
// on one pipe whose bytes are written to `outFd` as they arrive, at most 64
// KiB at a time. The child's environment is `environment`, or the tool's own
// when that is null. SIGINT, SIGTERM and SIGHUP (those the tool does not
// ignore) are caught while it runs and stop it as `stopping` says; programs
// run on several threads at once are each stopped so.
// Returns no error for exit status 0, else the start error ("start ...",
// nothing relayed), "exit status N", "signal: <name>" or, when the tool was
// told to end, "stopped on signal: <name>" with the signal. Standard output's
// pending buffers (std::cout, stdout) are flushed first when `outFd` is 1.
//
// On Windows (util/process_windows.cpp) the same holds with the system's own
// means: each argument quoted so that the program reads it back as it is
// (util/command_line.h); `name` without a folder is NAME.exe (or NAME as it
// is, ending in .exe or .com) in a folder of the PATH in `environment`, else
// of the tool's, never the working directory's; standard input from NUL; the
// program in a console process group and a job object of its own. Ctrl-C
// and Ctrl-Break stop it as SIGINT does (stoppedFor SIGINT, "interrupt"),
// closing the console as SIGHUP does (stoppedFor 1, "hangup"); without a stop
// command its process group gets Ctrl-Break (killed where none can be sent),
// and what is left is ended with the job. A status of the system's own
// (0xC0000000 and above) is shown in hexadecimal: "exit status 0xC0000005".
ProgramResult RunCommand(const std::string& name, const std::vector<std::string>& arg,
                         int outFd = STDOUT_FILENO, const Stopping& stopping = {},
                         const Environment* environment = nullptr);

// The same, relaying to a stream: every chunk is written and flushed at once.
ProgramResult RunCommand(const std::string& name, const std::vector<std::string>& arg, std::ostream& out,
                         const Stopping& stopping = {}, const Environment* environment = nullptr);

// Runs an external program as RunCommand does; the commands reach programs
// only through one of these, so tests can stand in for them.
using ProcessRunner = std::function<ProgramResult(
    const std::string& name, const std::vector<std::string>& arg, const Stopping& stopping)>;

// The runner that relays to `outFd` through RunCommand, starting every
// program with `environment`.
ProcessRunner RelayingRunner(int outFd, Environment environment);

// The runner that shows nothing of the program's output; a failure's text
// ends with the last line the program printed (docker says there why).
ProcessRunner QuietRunner(Environment environment);

}  // namespace kestrix::util
