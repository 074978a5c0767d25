#pragma once
// The sandboxed tool run on a pseudo-terminal, as a person at a terminal runs it.
#include <string>
#include <utility>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {

// What a terminal showed while the tool ran on it, and how the tool ended.
struct TerminalResult {
  int status = -1;           // the exit status; -1 when a signal ended it
  int signal = 0;            // the signal that ended it
  std::string screen;        // everything written to the terminal, the echo of typing included
  bool echoesAfter = false;  // the terminal echoes what is typed once the tool has ended
};

// Runs the sandboxed tool with a pseudo-terminal as its standard streams, on
// the sandbox unless `options` name another KESTRIX_SANDBOX_URL; each time the
// screen shows the next cue of `dialogue`, types its answer.
TerminalResult RunToolOnTerminal(const std::vector<std::string>& args, const ProcessOptions& options,
                                 const std::vector<std::pair<std::string, std::string>>& dialogue);

}  // namespace kestrix::testing
