#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "util/terminal.h"

namespace kestrix::util {
namespace {

// The terminal as it was before its echo was turned off, and the actions of
// the signals that end a run while it is off.
termios savedTerminal{};
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction savedActions[std::size(kEndingSignals)];

// A signal that ends the run while the echo is off first gives the terminal
// its echo back, then ends the run as the signal does.
void restoreTerminalAndEnd(int sig) {
  tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
  signal(sig, SIG_DFL);
  raise(sig);
}

void restoreEndingSignals() {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
    sigaction(kEndingSignals[i], &savedActions[i], nullptr);
}

}  // namespace

void UseUtf8Console() {}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

bool StandardInputReady(std::chrono::milliseconds wait) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&input, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready != 0;  // a failed poll lets the read find out why
}

void SetStandardInputEcho(bool on) {
  static bool hidden = false;
  if (!on) {
    if (hidden || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    struct sigaction restoring {};
    restoring.sa_handler = restoreTerminalAndEnd;
    sigemptyset(&restoring.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], nullptr, &savedActions[i]);
      // A signal the run was started ignoring stays ignored.
      if (savedActions[i].sa_handler != SIG_IGN) sigaction(kEndingSignals[i], &restoring, nullptr);
    }
    termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    hidden = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    if (!hidden) restoreEndingSignals();
  } else if (hidden) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    restoreEndingSignals();
    hidden = false;
  }
}

}  // namespace kestrix::util
