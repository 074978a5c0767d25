#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "util/process_relay.h"

extern char** environ;

namespace kestrix::util {
namespace {

using Clock = std::chrono::steady_clock;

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

// ---- the signals that tell the tool to end ---------------------------------

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

// Where the handler notes a signal: the write ends of the EndSignals pipes of
// the programs running now, each kept as its descriptor + 1 in a slot of its
// own (0: a free slot); a handler has no other way to reach them. Programs may
// run side by side on several threads, and a signal is noted for each.
constexpr std::size_t kNoteSlots = 64;
std::atomic<int> signalNoteEnds[kNoteSlots];
// Handlers writing to the pipes now: a pipe is closed only once none is.
std::atomic<int> notingHandlers{0};

void noteSignal(int sig) {
  const int saved = errno;
  notingHandlers.fetch_add(1);
  const unsigned char number = static_cast<unsigned char>(sig);
  for (std::atomic<int>& slot : signalNoteEnds) {
    const int end = slot.load();
    if (end > 0 && write(end - 1, &number, 1) < 0) {
      // A full pipe already holds a signal to act on.
    }
  }
  notingHandlers.fetch_sub(1);
  errno = saved;
}

// The handlers are set while any EndSignals lives, and the actions that were
// in force before the first are put back when the last ends.
std::mutex handlersMutex;
int handlersUsers = 0;
struct sigaction previousActions[kEndSignalCount];
bool caughtSignals[kEndSignalCount] = {};

void catchEndSignals() {
  std::lock_guard<std::mutex> lock(handlersMutex);
  if (handlersUsers++ > 0) return;
  for (std::size_t i = 0; i < kEndSignalCount; ++i) {
    caughtSignals[i] = false;
    sigaction(kEndSignals[i], nullptr, &previousActions[i]);
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    struct sigaction noting {};
    noting.sa_handler = noteSignal;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = SA_RESTART;
    caughtSignals[i] = sigaction(kEndSignals[i], &noting, nullptr) == 0;
  }
}

void releaseEndSignals() {
  std::lock_guard<std::mutex> lock(handlersMutex);
  if (--handlersUsers > 0) return;
  for (std::size_t i = 0; i < kEndSignalCount; ++i) {
    if (caughtSignals[i]) sigaction(kEndSignals[i], &previousActions[i], nullptr);
  }
}

// While it lives, SIGINT, SIGTERM and SIGHUP no longer end the tool: each is
// noted on a pipe that the relay watches. A signal the tool was started
// ignoring stays ignored (nohup, a background job).
class EndSignals {
 public:
  EndSignals() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      error_ = errno;
      return;
    }
    for (std::size_t i = 0; i < kNoteSlots && slot_ < 0; ++i) {
      int free = 0;
      if (signalNoteEnds[i].compare_exchange_strong(free, fds_[1] + 1)) slot_ = static_cast<int>(i);
    }
    if (slot_ < 0) {
      close(fds_[0]);
      close(fds_[1]);
      error_ = EMFILE;
      return;
    }
    catchEndSignals();
  }
  ~EndSignals() {
    if (error_ != 0) return;
    releaseEndSignals();
    signalNoteEnds[slot_].store(0);
    while (notingHandlers.load() != 0) {
      // A handler on another thread is writing; it is done in an instant.
    }
    close(fds_[0]);
    close(fds_[1]);
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // The system's error number when the pipe could not be made; 0 otherwise.
  int Error() const { return error_; }
  // Readable once a signal has been noted.
  int Fd() const { return fds_[0]; }
  // The first signal noted since the last call; 0 when none was.
  int Take() {
    int first = 0;
    unsigned char number = 0;
    while (read(fds_[0], &number, 1) == 1) {
      if (first == 0) first = number;
    }
    return first;
  }

 private:
  int fds_[2] = {-1, -1};
  int error_ = 0;
  int slot_ = -1;
};

// ---- children ----------------------------------------------------------------

// A started child, the leader of its own process group.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;  // readable once it has ended
  bool ended = false;
  int status = 0;
  int waitError = 0;  // set when it could not be waited for

  bool Running() const { return pid > 0 && !ended; }

  // Its process group gets `sig` (also what it left running once it ended).
  void SignalGroup(int sig) const {
    if (pid > 0) kill(-pid, sig);
  }

  // Reaps it when it has ended; with `block`, waits for that.
  void Reap(bool block) {
    if (!Running()) return;
    int got = 0;
    pid_t reaped = 0;
    do {
      reaped = waitpid(pid, &got, block ? 0 : WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return;
    if (reaped < 0) waitError = errno;
    status = got;
    ended = true;
    close(pidfd);
    pidfd = -1;
  }
};

// Starts `words` in a process group of its own with `actions` and the
// environment `envp`: no blocked signals and SIGPIPE at its default, whatever
// the tool's HTTP libraries set for themselves. Returns 0 or the system's
// error number.
int startChild(Child& child, std::vector<std::string> words, const posix_spawn_file_actions_t* actions,
               char* const* envp) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipeOnly;
  sigemptyset(&none);
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipeOnly);
  // Its own group: the terminal's Ctrl-C reaches the tool alone, which then
  // stops the child in the one way the caller chose.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&child.pid, words[0].c_str(), actions, &attributes, argv.data(), envp);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    child.pid = -1;
    return rc;
  }
  // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
  child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
  if (child.pidfd < 0) {
    // Nothing could tell when it ends without blocking the relay.
    rc = errno;
    child.SignalGroup(SIGKILL);
    child.Reap(true);
    child.pid = -1;
  }
  return rc;
}

// Starts the stop command with nothing to read and its output dropped.
Child startStopper(const std::vector<std::string>& command, char* const* envp) {
  Child stopper;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  startChild(stopper, command, &actions, envp);
  posix_spawn_file_actions_destroy(&actions);
  return stopper;
}

// How the stop of a child goes once the tool has been told to end.
class Stop {
 public:
  Stop(const Stopping& stopping, char* const* envp) : stopping_(stopping), envp_(envp) {}

  int Signal() const { return signal_; }
  Child& Stopper() { return stopper_; }

  // Notes a signal that came when there was nothing left to stop.
  void Note(int sig) {
    if (signal_ == 0) signal_ = sig;
  }

  // Stops `child` for `sig` as the caller chose; later signals change nothing.
  void Begin(int sig, Child& child) {
    if (signal_ != 0 || sig == 0) return;
    signal_ = sig;
    if (stopping_.command.empty()) {
      child.SignalGroup(sig);
      killAt_ = Clock::now() + kStopGrace;
      return;
    }
    stopper_ = startStopper(stopping_.command, envp_);
    if (stopper_.pid < 0) child.SignalGroup(sig);
    killAt_ = Clock::now() + 2 * kStopGrace;
  }

  // After the stop command: a failed one leaves the child to the signal.
  void StopperEnded(Child& child) const {
    const bool stopped =
        stopper_.waitError == 0 && WIFEXITED(stopper_.status) && WEXITSTATUS(stopper_.status) == 0;
    if (!stopped && child.Running()) child.SignalGroup(signal_);
  }

  // Milliseconds until whatever is left is killed; -1: no such time.
  int Timeout() const {
    if (!killAt_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*killAt_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) + 1 : 0;
  }

  // Kills the child's group and the stop command's once their time is up.
  void KillWhenDue(Child& child) {
    if (!killAt_ || Clock::now() < *killAt_) return;
    child.SignalGroup(SIGKILL);
    stopper_.SignalGroup(SIGKILL);
    killAt_.reset();
  }

 private:
  const Stopping& stopping_;
  char* const* envp_;
  int signal_ = 0;
  Child stopper_;
  std::optional<Clock::time_point> killAt_;
};

// ---- the relay -----------------------------------------------------------------

// The most bytes one step of the relay reads from the child and passes on.
constexpr std::size_t kRelayStep = 64 * 1024;

ProgramResult failed(std::string text) { return tl::unexpected(ProgramFailure{std::move(text), 0}); }

ProgramResult howItEnded(const Child& child) {
  if (child.waitError != 0) return failed(std::string("wait: ") + std::strerror(child.waitError));
  const int status = child.status;
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return failed("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    return failed("signal: " + signalText(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core dumped)" : ""));
  }
  return failed("wait: unexpected status " + std::to_string(status));
}

// Relays the child's output to `sink` until it ends and the child (and any
// stop command) has been reaped, stopping them when the tool is told to end.
// Once the output has failed the rest is read and dropped, so the child never
// blocks on a full pipe. Returns the system's text of a failed poll.
std::optional<std::string> relay(int& readEnd, Child& child, EndSignals& signals, Stop& stop,
                                 const OutputSink& sink) {
  char buffer[kRelayStep];
  bool relaying = true;
  for (;;) {
    Child& stopper = stop.Stopper();
    if (readEnd < 0 && !child.Running() && !stopper.Running()) return std::nullopt;
    pollfd watched[4] = {{readEnd, POLLIN, 0},
                         {child.Running() ? child.pidfd : -1, POLLIN, 0},
                         {stopper.Running() ? stopper.pidfd : -1, POLLIN, 0},
                         {signals.Fd(), POLLIN, 0}};
    if (poll(watched, 4, stop.Timeout()) < 0) {
      if (errno == EINTR) continue;
      return std::string("poll: ") + std::strerror(errno);
    }
    if (watched[0].revents != 0) {
      ssize_t n = read(readEnd, buffer, sizeof buffer);
      if (n > 0 && relaying) relaying = sink(buffer, static_cast<std::size_t>(n));
      // Closing at once means a child still writing after a failed read gets
      // a broken pipe instead of filling it and blocking forever.
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        close(readEnd);
        readEnd = -1;
      }
    }
    if (watched[1].revents != 0) child.Reap(false);
    if (watched[2].revents != 0) {
      stopper.Reap(false);
      if (!stopper.Running()) stop.StopperEnded(child);
    }
    if (watched[3].revents != 0) stop.Begin(signals.Take(), child);
    stop.KillWhenDue(child);
  }
}

}  // namespace

// Runs the child and relays its output to `sink`, at most kRelayStep bytes per
// step, each step passed on as soon as it arrives.
ProgramResult RunRelayed(const std::string& name, const std::vector<std::string>& arg, const OutputSink& sink,
                         const Stopping& stopping, const Environment* environment) {
  std::vector<std::string> entries = environment ? *environment : std::vector<std::string>();
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char* const* childEnvironment = environment ? envp.data() : environ;

  // Caught before the child starts, so that no signal can end the tool with
  // the child left running.
  EndSignals signals;
  if (signals.Error() != 0) return failed(std::string("pipe: ") + std::strerror(signals.Error()));
  if (int sig = signals.Take(); sig != 0)
    return tl::unexpected(ProgramFailure{"stopped on signal: " + signalText(sig), sig});

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return failed(std::string("pipe: ") + std::strerror(errno));
  int readEnd = aboveStandard(fds[0]);
  int writeEnd = aboveStandard(fds[1]);
  if (readEnd < 0 || writeEnd < 0) {
    int err = errno;
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
    return failed(std::string("pipe: ") + std::strerror(err));
  }

  // Both pipe ends are close-on-exec: the child keeps only its copies on 1 and
  // 2, so end of output arrives as soon as it (and its children) are done.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, writeEnd, STDERR_FILENO);

  std::vector<std::string> words{name};
  words.insert(words.end(), arg.begin(), arg.end());
  Child child;
  int rc = startChild(child, words, &actions, childEnvironment);
  posix_spawn_file_actions_destroy(&actions);
  close(writeEnd);
  if (rc != 0) {
    close(readEnd);
    if (rc == ENOENT && name.find('/') == std::string::npos) {
      return failed("start \"" + name + "\": executable file not found in PATH");
    }
    return failed("start \"" + name + "\": " + std::strerror(rc));
  }

  Stop stop(stopping, childEnvironment);
  if (auto broken = relay(readEnd, child, signals, stop, sink)) {
    // Nothing can be watched any more: end everything and wait for it.
    if (readEnd >= 0) close(readEnd);
    child.SignalGroup(SIGKILL);
    stop.Stopper().SignalGroup(SIGKILL);
    child.Reap(true);
    stop.Stopper().Reap(true);
    return failed(*broken);
  }
  // A signal that came as the child ended still ends the run.
  stop.Note(signals.Take());
  if (stop.Signal() != 0) {
    // What the child left running in its group (a job that ignores the
    // signal) would outlive the tool.
    child.SignalGroup(SIGKILL);
    return tl::unexpected(ProgramFailure{"stopped on signal: " + signalText(stop.Signal()), stop.Signal()});
  }
  return howItEnded(child);
}

}  // namespace kestrix::util
