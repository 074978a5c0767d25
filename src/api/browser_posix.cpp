#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "api/browser.h"

extern char** environ;

namespace kestrix::api {
namespace {

// Starts `program` with `url` as its one argument, standard input and output on
// /dev/null and no descriptor of ours beyond standard error.
int spawnBrowser(const std::string& program, const std::string& url, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
#ifdef __GLIBC__
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  std::string arg0 = program;
  std::string arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

bool BrowserNeedsDisplay() {
#ifdef __APPLE__
  return false;
#else
  return true;
#endif
}

BrowserLauncher SystemBrowser(const std::string& program, const std::string& /*systemRoot*/) {
#ifdef __APPLE__
  const std::string chosen = program.empty() ? "open" : program;
#else
  const std::string chosen = program.empty() ? "xdg-open" : program;
#endif
  return [chosen](const std::string& url, std::function<void()> failedLater) -> util::Result<> {
    pid_t pid = 0;
    if (int rc = spawnBrowser(chosen, url, pid); rc != 0)
      return util::Failed("start \"" + chosen + "\": " + std::strerror(rc));
    // The browser may run for as long as the user keeps it open: it is reaped
    // on a thread of its own, and a failed end is reported when it comes.
    std::thread([pid, failedLater = std::move(failedLater)] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return;
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failedLater();
    }).detach();
    return {};
  };
}

}  // namespace kestrix::api
