#pragma once
// End-to-end runs: the sandbox service on a loopback port of this test
// program's own, and the tool built for it, told where it is.
#include <string>
#include <vector>

#include "support/process.h"

namespace kestrix::testing {

// Starts kestrix-sandbox on Port() (serving the repo's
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
  // A free loopback port chosen once per test program, so that test programs
  // and checkouts running side by side do not meet.
  static int Port();
  static std::string Url();  // http://127.0.0.1:<port>
  // Arguments that make it serve HTTPS with `certFile` and `keyFile` (PEM).
  static std::vector<std::string> HttpsArgs(const std::string& certFile, const std::string& keyFile);
  // https://<host>:<port>, where a sandbox started with HttpsArgs answers.
  static std::string HttpsUrl(const std::string& host = "127.0.0.1");

 private:
  int pid_ = -1;
};

// A loopback port that nothing listens on now, chosen by the system.
int FreeLoopbackPort();

// True when something accepts TCP connections on 127.0.0.1:port.
bool PortAcceptsConnections(int port);

// Runs the sandboxed build of the tool with KESTRIX_SANDBOX_URL set to the
// sandbox's URL (unless `options` names another).
ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace kestrix::testing
