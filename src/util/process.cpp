#include "util/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <sstream>

#include "util/files.h"

extern char** environ;

namespace kestrix::util {
namespace {

// Moves `fd` above the standard descriptors (keeping close-on-exec), so that
// duplicating it onto 1 and 2 in the child never meets itself when the tool
// was started with a standard descriptor closed.
int aboveStandard(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  int err = errno;
  close(fd);
  errno = err;
  return moved;
}

std::string signalText(int sig) {
  const char* description = sigdescr_np(sig);
  std::string text = description ? description : "signal " + std::to_string(sig);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Where the child's output goes; reports false once the output has failed.
using Sink = std::function<bool(const char*, std::size_t)>;

// The most bytes one step of the relay reads from the child and passes on.
constexpr std::size_t kRelayStep = 64 * 1024;

// Runs the child and relays its output to `sink`, at most kRelayStep bytes per
// step, each step passed on as soon as it arrives. Once the output has failed the
// rest is read and dropped, so the child never blocks on a full pipe.
Result<> run(const std::string& name, const std::vector<std::string>& arg, const Sink& sink) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Failed(std::string("pipe: ") + std::strerror(errno));
  int readEnd = aboveStandard(fds[0]);
  int writeEnd = aboveStandard(fds[1]);
  if (readEnd < 0 || writeEnd < 0) {
    int err = errno;
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
    return Failed(std::string("pipe: ") + std::strerror(err));
  }

  // Both pipe ends are close-on-exec: the child keeps only its copies on 1 and
  // 2, so end of output arrives as soon as it (and its children) are done.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO);

  // The child starts with no blocked signals and the default broken-pipe
  // action, whatever the tool's HTTP libraries set for themselves.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipeOnly;
  sigemptyset(&none);
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> words{name};
  words.insert(words.end(), arg.begin(), arg.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(writeEnd);
  if (rc != 0) {
    close(readEnd);
    if (rc == ENOENT && name.find('/') == std::string::npos) {
      return Failed("start \"" + name + "\": executable file not found in PATH");
    }
    return Failed("start \"" + name + "\": " + std::strerror(rc));
  }

  char buffer[kRelayStep];
  bool relaying = true;
  for (;;) {
    ssize_t n = read(readEnd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (relaying) relaying = sink(buffer, static_cast<std::size_t>(n));
  }
  // Closing first means a child still writing after a failed read gets a broken
  // pipe instead of filling it and blocking the wait forever.
  close(readEnd);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Failed(std::string("wait: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return Failed("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return Failed("signal: " + signalText(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core dumped)" : ""));
  }
  return Failed("wait: unexpected status " + std::to_string(status));
}

}  // namespace

Result<> RunCommand(const std::string& name, const std::vector<std::string>& arg, int outFd) {
  if (outFd == STDOUT_FILENO) {
    std::cout.flush();
    std::fflush(stdout);
  }
  return run(name, arg, [outFd](const char* data, std::size_t size) { return WriteAll(outFd, data, size) == 0; });
}

ProcessRunner RelayingRunner(int outFd) {
  return [outFd](const std::string& name, const std::vector<std::string>& arg) { return RunCommand(name, arg, outFd); };
}

Result<> RunCommand(const std::string& name, const std::vector<std::string>& arg, std::ostream& out) {
  out.flush();
  return run(name, arg, [&out](const char* data, std::size_t size) {
    out.write(data, static_cast<std::streamsize>(size));
    out.flush();
    return static_cast<bool>(out);
  });
}

ProcessRunner QuietRunner() {
  return [](const std::string& name, const std::vector<std::string>& arg) -> Result<> {
    std::ostringstream output;
    Result<> ran = RunCommand(name, arg, output);
    if (ran) return ran;
    std::string text = output.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const auto lineStart = text.find_last_of('\n');
    const std::string lastLine = lineStart == std::string::npos ? text : text.substr(lineStart + 1);
    return lastLine.empty() ? ran : Failed(ran.error() + ": " + lastLine);
  };
}

}  // namespace kestrix::util
