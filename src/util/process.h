#pragma once
// Running an external program with its output relayed as it arrives.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <unistd.h>

#include "util/failure.h"

namespace kestrix::util {

// Runs `name` (looked up on PATH when it has no "/") with `arg`, standard input
// from /dev/null, standard output and error on one pipe whose bytes are written
// to `outFd` as they arrive, at most 64 KiB at a time. Returns
// no error for exit status 0, else the start error ("start ...", nothing
// relayed), "exit status N" or "signal: <name>". Standard output's pending
// buffers (std::cout, stdout) are flushed first when `outFd` is 1.
Result<> RunCommand(const std::string& name, const std::vector<std::string>& arg,
                 int outFd = STDOUT_FILENO);

// Runs an external program as RunCommand does; the commands reach programs
// only through one of these, so tests can stand in for them.
using ProcessRunner = std::function<Result<>(const std::string& name, const std::vector<std::string>& arg)>;

// The runner that relays to `outFd` through RunCommand.
ProcessRunner RelayingRunner(int outFd = STDOUT_FILENO);

// The runner that shows nothing of the program's output; a failure's text
// ends with the last line the program printed (docker says there why).
ProcessRunner QuietRunner();

// The same, relaying to a stream: every chunk is written and flushed at once.
Result<> RunCommand(const std::string& name, const std::vector<std::string>& arg, std::ostream& out);

}  // namespace kestrix::util
