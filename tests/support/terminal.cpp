/*
 * Runs the tool in a child process on a pseudo-terminal and plays a scripted dialogue with it. The
 * environment and arguments are prepared first, then the child is forked, and the parent collects
 * output and types answers until the terminal closes. The exit state and the terminal's echo
 * setting are read last.
 */
#include "support/terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "support/sandbox.h"

extern char** environ;

namespace kestrix::testing {

// Runs the sandboxed tool with a pseudo-terminal as its standard streams; each
// time the screen shows the next cue of `dialogue`, types its answer.
TerminalResult RunToolOnTerminal(const std::vector<std::string>& args, const ProcessOptions& options,
                                 const std::vector<std::pair<std::string, std::string>>& dialogue) {
  // Later steps win: the inherited variables, then the removals, then the sandbox URL, then the
  // caller's own values.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& name : options.unsetEnv) env.erase(name);
  env["KESTRIX_SANDBOX_URL"] = Sandbox::Url();
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> envText, argText{KESTRIX_SANDBOXED_BINARY};
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  argText.insert(argText.end(), args.begin(), args.end());
  // The pointers lead into envText and argText, which must not grow from here on. Both lists are
  // ready before the fork, so the child only has to call chdir, execve and _exit.
  std::vector<char*> envp, argv;
  for (auto& text : envText) envp.push_back(text.data());
  for (auto& text : argText) argv.push_back(text.data());
  envp.push_back(nullptr);
  argv.push_back(nullptr);

  TerminalResult result;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) return result;
  if (child == 0) {
    // 126 tells a folder that cannot be entered from 127, a program that cannot be started.
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  std::size_t next = 0, seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{terminal, POLLIN, 0};
    // Waking after 100 ms lets the loop check its deadline while the tool is silent.
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the tool has ended and closed the terminal
    result.screen.append(buffer, static_cast<std::size_t>(got));
    if (next < dialogue.size()) {
      // Searching the collected screen finds a cue split over two reads; starting at `seen` keeps
      // an earlier prompt from matching twice.
      const auto cue = result.screen.find(dialogue[next].first, seen);
      if (cue != std::string::npos) {
        const std::string& answer = dialogue[next].second;
        EXPECT_EQ(write(terminal, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        seen = cue + dialogue[next].first.size();
        ++next;
      }
    }
  }
  int status = 0;
  if (waitpid(child, &status, 0) == child) {
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  }
  // Must come before close, which ends access to the terminal's settings.
  termios after{};
  result.echoesAfter = tcgetattr(terminal, &after) == 0 && (after.c_lflag & ECHO) != 0;
  close(terminal);
  return result;
}

}  // namespace kestrix::testing
