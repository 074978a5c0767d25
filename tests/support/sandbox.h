#pragma once
// End-to-end runs: the sandbox service on its fixed loopback port, and the tool
// built against it.
#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {

// Starts kestrix-sandbox on the sandboxed tool's port (serving the repo's
// templates/ folder unless the arguments say otherwise) and waits until it
// accepts connections; stops it on destruction. A non-empty `logPath` takes
// its standard error instead of the test's.
class Sandbox {
 public:
  explicit Sandbox(std::vector<std::string> extraArgs = {}, const std::string& logPath = {});
  ~Sandbox();
  // Sends SIGTERM and waits (SIGKILL after 3 s); the exit status, or 128 +
  // the signal's number. -1 when it was already stopped.
  int Stop();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  static std::string Url();  // http://127.0.0.1:<port>

 private:
  int pid_ = -1;
};

// True when something accepts TCP connections on 127.0.0.1:port.
bool PortAcceptsConnections(int port);

// Runs the sandboxed build of the tool.
ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace kestrix::testing
