/*
 * Starts the sandbox service as a child process, waits until its port answers, and ends it again.
 * The port is picked once and shared by the constructor, both URL builders and RunTool, so the
 * tool finds the service without being handed an address. pid_ holds the child while it runs; Stop
 * clears it, so the destructor has no effect after an explicit Stop.
 */
#include "support/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrix::testing {

bool PortAcceptsConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Port 0 in the zeroed address makes the system pick a port at bind, and getsockname writes that
// choice back into `addr`.
int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // close may overwrite errno, so the cause is kept first.
    int err = errno;
    close(fd);
    throw std::runtime_error(std::string("cannot find a free port: ") + std::strerror(err));
  }
  close(fd);
  return ntohs(addr.sin_port);
}

int Sandbox::Port() {
  // Set at the first call; later calls must return the same number, because URLs are built from it
  // after the service has started.
  static const int port = FreeLoopbackPort();
  return port;
}

std::string Sandbox::Url() { return "http://127.0.0.1:" + std::to_string(Port()); }

std::vector<std::string> Sandbox::HttpsArgs(const std::string& certFile, const std::string& keyFile) {
  return {"--tls-cert", certFile, "--tls-key", keyFile};
}

std::string Sandbox::HttpsUrl(const std::string& host) {
  return "https://" + host + ":" + std::to_string(Port());
}

Sandbox::Sandbox(std::vector<std::string> extraArgs, const std::string& logPath) {
  // A stranger already listening here would satisfy the wait loop below and be mistaken for the
  // sandbox.
  if (PortAcceptsConnections(Port()))
    throw std::runtime_error("the sandbox port is taken: " + std::to_string(Port()));
  std::vector<std::string> args{KESTRIX_SANDBOX_BINARY, "--port", std::to_string(Port())};
  bool templatesGiven = false;
  // Only the exact word counts; when it is given, the default folder is left out.
  for (const auto& a : extraArgs) templatesGiven = templatesGiven || a == "--templates";
  if (!templatesGiven) {
    args.push_back("--templates");
    args.push_back(std::string(KESTRIX_SOURCE_DIR) + "/templates");
  }
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!logPath.empty())
    posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  int rc = posix_spawn(&pid, KESTRIX_SANDBOX_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) throw std::runtime_error(std::string("cannot start the sandbox: ") + std::strerror(rc));
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!PortAcceptsConnections(Port())) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the sandbox ended at start");
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the sandbox did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Sandbox::~Sandbox() { Stop(); }

int Sandbox::Stop() {
  if (pid_ <= 0) return -1;
  const pid_t pid = pid_;
  pid_ = -1;
  kill(pid, SIGTERM);
  int status = 0;
  bool ended = false;
  // 300 polls of 10 ms make up the 3 s of grace.
  for (int i = 0; i < 300 && !ended; ++i) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // A child ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProcessResult RunTool(const std::vector<std::string>& args, const ProcessOptions& options) {
  ProcessOptions withSandbox = options;
  // emplace leaves an entry that the caller already set.
  withSandbox.env.emplace("KESTRIX_SANDBOX_URL", Sandbox::Url());
  return RunProcess(KESTRIX_SANDBOXED_BINARY, args, withSandbox);
}

}  // namespace kestrix::testing
