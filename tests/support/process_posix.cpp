/*
 * Runs a child program with its standard streams on pipes and collects what it writes, its status
 * and its peak memory. RunProcess spawns the child, then a single poll loop feeds input and drains
 * both outputs together, so that neither side blocks on a full pipe. The loop ends when both
 * outputs are closed and the input is dealt with, or at the deadline, and the child is then
 * reaped. RunReleasedToolIn is the same run with a temporary HOME.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"
#include "util/failure.h"

extern char** environ;

namespace kestrix::testing {
namespace {

std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // Split at the first equals sign: "A=b=c" gives A the value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv) merged.erase(name);
  // Applied after the removals, so a name in both unsetEnv and env ends up set.
  for (const auto& [k, v] : options.env) merged[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : merged) out.push_back(k + "=" + v);
  return out;
}

void MustPipe(int fds[2]) {
  // Close-on-exec leaves the child only the copies made on 0, 1 and 2; if it kept the write end of
  // its own input, it would never see that input end.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int outPipe[2], errPipe[2], inPipe[2];
  MustPipe(outPipe);
  MustPipe(errPipe);
  MustPipe(inPipe);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input || options.respond) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argvStrings, which must stay unchanged until the spawn has returned.
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envStrings = BuildEnvironment(options);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held these write ends, its reads would never reach the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  ProcessResult result;
  // The spawn returns its error number instead of setting errno; status stays -1.
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    close(inPipe[1]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }

  std::string pending = options.input.value_or("");
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (pending.empty() && !options.respond) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a long input could stall here while the child waits for its output to be
    // read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  // Writing to a child that has closed its input must return an error, which ends the input below,
  // instead of killing the test program.
  signal(SIGPIPE, SIG_IGN);

  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int openReaders = 2;
  int fds[2] = {outPipe[0], errPipe[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  while (openReaders > 0 || (inFd >= 0 && !options.respond)) {
    std::vector<pollfd> polls;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) polls.push_back({fds[i], POLLIN, 0});
    // Polled only while something is left to send; an idle writable pipe would make the loop spin
    // during a dialogue.
    if (inFd >= 0 && written < pending.size()) polls.push_back({inFd, POLLOUT, 0});
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The wait below then reports 128 + 9 = 137 along with timedOut.
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    if (poll(polls.data(), polls.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (const auto& p : polls) {
      if (!p.revents) continue;
      if (p.fd == inFd) {
        ssize_t n = write(inFd, pending.data() + written, pending.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 || (written == pending.size() && !options.respond)) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (p.fd != fds[i]) continue;
        char buf[65536];
        ssize_t n = read(fds[i], buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
          // The reply only joins the queue; the next round polls for room and sends it.
          if (i == 0 && options.respond) pending += options.respond(result.out);
        } else {
          close(fds[i]);
          fds[i] = -1;
          --openReaders;
        }
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) close(fd);
  // Closed before the wait, so a child still reading in a dialogue sees the end of its input and
  // can finish.
  if (inFd >= 0) close(inFd);
  int wstatus = 0;
  rusage usage{};
  wait4(pid, &wstatus, 0, &usage);
  result.peakKiB = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

bool RunsAsRoot() { return geteuid() == 0; }

ProcessResult RunReleasedToolIn(const std::string& cwd, const std::vector<std::string>& args) {
  // Lives until the run has returned, so the program's HOME exists throughout and is removed
  // afterwards.
  TempDir home;
  ProcessOptions options;
  options.cwd = cwd;
  options.env["HOME"] = home.path();
  return RunProcess(KESTRIX_BINARY, args, options);
}

}  // namespace kestrix::testing
