/*
 * Turns a descriptor or a stream into the sink that RunRelayed feeds, and builds the runners on
 * top. A sink that returns false makes the relay drop the remaining output while the program runs
 * on. Each runner owns its environment and lends RunCommand a pointer to it.
 */
#include "util/process.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "util/files.h"
#include "util/process_relay.h"

namespace kestrix::util {

ProgramResult RunCommand(const std::string& name, const std::vector<std::string>& arg, int outFd,
                         const Stopping& stopping, const Environment* environment) {
  // The sink writes to the descriptor directly, past both buffers, so text left in them would
  // appear after the program's output.
  if (outFd == STDOUT_FILENO) {
    std::cout.flush();
    std::fflush(stdout);
  }
  return RunRelayed(
      name, arg, [outFd](const char* data, std::size_t size) { return WriteAll(outFd, data, size) == 0; },
      stopping, environment);
}

ProgramResult RunCommand(const std::string& name, const std::vector<std::string>& arg, std::ostream& out,
                         const Stopping& stopping, const Environment* environment) {
  out.flush();
  return RunRelayed(
      name, arg,
      [&out](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        out.flush();
        return static_cast<bool>(out);
      },
      stopping, environment);
}

ProcessRunner RelayingRunner(int outFd, Environment environment) {
  return [outFd, environment = std::move(environment)](
             const std::string& name, const std::vector<std::string>& arg, const Stopping& stopping) {
    return RunCommand(name, arg, outFd, stopping, &environment);
  };
}

ProcessRunner QuietRunner(Environment environment) {
  return [environment = std::move(environment)](const std::string& name, const std::vector<std::string>& arg,
                                                const Stopping& stopping) -> ProgramResult {
    std::ostringstream output;
    ProgramResult ran = RunCommand(name, arg, output, stopping, &environment);
    // A stopped run keeps its text, whatever the program printed last.
    if (ran || ran.error().stoppedFor != 0) return ran;
    std::string text = output.str();
    // Without this a closing line feed would leave the last line empty: "pulling\nno access\r\n"
    // turns "exit status 1" into "exit status 1: no access".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    const auto lineStart = text.find_last_of('\n');
    const std::string lastLine = lineStart == std::string::npos ? text : text.substr(lineStart + 1);
    if (!lastLine.empty()) ran.error().text += ": " + lastLine;
    return ran;
  };
}

}  // namespace kestrix::util
